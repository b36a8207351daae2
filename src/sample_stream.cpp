/*
 * Reads samples line by line into a bounded window, fits a whole window at once across threads,
 * then writes its rows in input order before reading on. Memory use therefore follows the window
 * size, not the file length. Report rows go out with each window, while the chart collects every
 * fit and is rendered only after the last window has been written. A read or write failure ends
 * the run with a message in the outcome, and rows from earlier windows stay written.
 */
#include "sample_stream.hpp"

#include <omp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "driver.hpp"
#include "progress.hpp"
#include "report_file.hpp"
#include "result_line.hpp"
#include "svg_chart.hpp"

namespace tesmar {
namespace {

struct Sample {
    std::string id;
    std::vector<float> values;  // at least `cols`
};

constexpr int kShortLineNotes = 5;

// The size of a regular file, or -1.
std::int64_t fileSize(std::FILE* f) {
    struct stat st {};
    if (::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

// Samples per window: a fraction of a second's work for the fast kernel on each
// thread, at least one sample per thread, at most 256.
std::size_t windowSize(const Settings& s, int threads) {
    const double R = s.rows;
    double triples = 1;
    switch (s.choosebest) {
        case 0: triples = R * (R - 1) * (R - 2) / 6; break;
        case 1: triples = (R - 1) * (R - 2) / 2; break;
        case 2: triples = R - 2; break;
        default: break;
    }
    const int intstep = gridStep(s.step);
    // This is an integer division, so a step that does not divide 1000 rounds down. A step of 0 or
    // less gives m = 0 and a single point.
    const double m = intstep > 0 ? 1000 / intstep : 0;
    const double points = (m + 1) * (m + 2) / 2;
    const double work = (triples + 1) * points * (s.cols + 1);  // element operations per sample
    const double perWindow = 2e9 * threads;
    const double samples = perWindow / work;
    if (samples >= 256) return 256;
    return static_cast<std::size_t>(std::max<double>(samples, threads));
}

}  // namespace

RunOutcome runSamples(const RefTable& table, const Settings& s, const CoarseEngine& engine, std::FILE* in,
                      std::FILE* out, BadFieldTally& tally, const ExtraOutputs& extras) {
    RunOutcome outcome;
    FitParams params{s.choosebest, s.step, s.a1, s.a2, s.a3};
    std::optional<ReportWriter> report;
    if (extras.report) {
        // Alternatives are requested only when there is a report to show them; otherwise the field
        // keeps its default.
        params.alternatives = s.top;
        report.emplace(extras.report, table.ids);
        report->header();
    }
    std::optional<SvgChart> chart;
    if (extras.svg) chart.emplace(table.ids);
    std::string reportText;
    const int threads = s.threads > 0 ? s.threads : omp_get_num_procs();
    // A bounded window of samples is read, fitted and written at a time: enough work
    // to keep every thread busy, little enough that results and progress come often.
    const std::size_t batchSize = windowSize(s, threads);
    Progress progress(fileSize(in));
    std::int64_t samplesDone = 0;

    LineReader reader(in);
    std::string line;
    if (s.headeryes == 1) reader.next(line);

    std::vector<Sample> batch;
    std::vector<SampleFit> fits;
    std::string text;
    // Declared outside `flush` so that it survives from one window to the next.
    Diagnostics carry;  // the last search's band statistics, carried between samples
    std::int64_t shortLines = 0;
    bool written = true;
    const char* failedOutput = "result";  // which output a failed write was for

    // Fits and writes the current window, then empties it. Returns false on a failed write,
    // leaving `failedOutput` to say which output it was. When `combinatorics` is not 1, samples
    // are only counted and no rows are written.
    auto flush = [&]() -> bool {
        if (batch.empty()) return true;
        if (s.combinatorics == 1) {
            // These pointers borrow from `batch`, so it must not change until the fit is done.
            std::vector<const float*> values(batch.size());
            for (std::size_t i = 0; i < batch.size(); ++i) values[i] = batch[i].values.data();
            fits = fitBatch(table, values, params, engine, threads);
            text.clear();
            reportText.clear();
            for (std::size_t i = 0; i < batch.size(); ++i) {
                const SampleFit& f = fits[i];
                // A fit without coarse diagnostics prints those of the sample before it. This loop
                // must therefore stay serial and in file order, even though the fitting is
                // parallel.
                appendHead(text, batch[i].id, f.coarseDiagnostics.value_or(carry));
                appendRest(text, table.ids, f.pop, f.fine);
                carry = Diagnostics{f.fine.fractP, f.fine.fractPcount};
                if (report) report->appendRows(reportText, batch[i].id, f);
                if (chart) chart->add(batch[i].id, f);
            }
            if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) return false;
            if (std::fflush(out) != 0) return false;
            if (report && (std::fwrite(reportText.data(), 1, reportText.size(), extras.report) != reportText.size() ||
                           std::fflush(extras.report) != 0)) {
                failedOutput = "report";
                return false;
            }
        }
        samplesDone += static_cast<std::int64_t>(batch.size());
        progress.update(samplesDone, reader.bytesRead());
        batch.clear();
        return true;
    };

    while (reader.next(line)) {
        if (line.empty()) continue;
        const auto fields = splitFields(line, s.Delim);
        Sample sample;
        sample.id.assign(fields[0]);
        sample.values.reserve(static_cast<std::size_t>(s.cols));
        const std::size_t given = readValues(fields, static_cast<std::size_t>(s.cols), sample.values, tally,
                                             s.Filename, reader.lineNumber());
        if (given < static_cast<std::size_t>(s.cols)) {
            // With 12 short lines, the first 5 get their own note and the closing note reports 7
            // more.
            if (shortLines++ < kShortLineNotes) {
                std::fprintf(stderr,
                             "tesmar: note: sample file '%s' line %lld has %zu value(s) for %d components; "
                             "the missing ones count as 0\n",
                             s.Filename.c_str(), static_cast<long long>(reader.lineNumber()), given, s.cols);
            }
            // The fit receives bare pointers with no lengths, so each sample must hold `cols`
            // values.
            sample.values.resize(static_cast<std::size_t>(s.cols), 0.0f);
        }
        batch.push_back(std::move(sample));
        // `flush` runs only once the window is full. A failure is kept in `written`, which also
        // stops the final flush below from trying again.
        if (batch.size() >= batchSize && !(written = flush())) break;
    }
    if (reader.failed()) {
        // Samples still waiting in `batch` are dropped here without being fitted.
        outcome.ok = false;
        outcome.message = "tesmar: cannot read sample file '" + s.Filename + "': " + std::strerror(errno);
        return outcome;
    }
    // Handles the last, partly filled window; an empty one succeeds at once.
    if (written) written = flush();
    if (written && (std::fflush(out) != 0 || std::ferror(out))) written = false;
    if (written && chart) {
        const std::string svg = chart->render();
        if (std::fwrite(svg.data(), 1, svg.size(), extras.svg) != svg.size() || std::fflush(extras.svg) != 0) {
            failedOutput = "svg";
            written = false;
        }
    }
    if (!written) {
        const std::string name = failedOutput == std::string("report") ? s.Reportname
                                 : failedOutput == std::string("svg")  ? s.Svgname
                                                                       : s.Outname;
        outcome.ok = false;
        outcome.message = std::string("tesmar: cannot write ") + failedOutput + " file '" + name +
                          "': " + std::strerror(errno);
        return outcome;
    }
    progress.finish();
    if (reader.innerCarriageReturns() > 0) {
        std::fprintf(stderr, "%s\n", carriageReturnNote("sample file", s.Filename, reader).c_str());
    }
    if (shortLines > kShortLineNotes) {
        std::fprintf(stderr, "tesmar: note: %lld more sample line(s) had fewer values than components\n",
                     static_cast<long long>(shortLines - kShortLineNotes));
    }
    return outcome;
}

}  // namespace tesmar
