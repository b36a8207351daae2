// A whole run over a sample table, window by window.
#include "tesmar/run.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "tesmar/error.hpp"
#include "tesmar/writers.hpp"

namespace tesmar {
namespace {

void passNotes(InputLog& log, RunOutput& output) {
    for (const std::string& note : log.take()) output.note(note);
}

}  // namespace

RunSummary runSamples(SampleFitter& fitter, SampleReader& samples, InputLog& log, const RunOptions& options,
                        RunOutput& output) {
    const Reference& table = fitter.engine().reference();
    ResultSink results(table.ids);
    std::unique_ptr<ReportSink> report;
    std::unique_ptr<ChartSink> chart;
    std::string resultText, reportText, chartText;
    if (options.report) {
        report = std::make_unique<ReportSink>(table.ids);
        if (options.reportHeader) {
            report->begin(reportText);
            output.report(reportText);
        }
    }
    if (options.chart) chart = std::make_unique<ChartSink>(table.ids);
    passNotes(log, output);

    // A bounded window of samples is read, fitted and written at a time: enough work
    // to keep every thread busy, little enough that results and progress come often.
    const std::size_t windowSize = fitter.windowSize();
    std::vector<Sample> window;
    window.reserve(windowSize);
    std::int64_t done = 0;
    RunSummary summary;
    bool more = true;
    while (more) {
        window.clear();
        Sample sample;
        std::size_t want = windowSize;
        if (options.maxSamples >= 0) {
            if (done >= options.maxSamples) break;
            want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(want), options.maxSamples - done));
        }
        while (window.size() < want && (more = samples.next(sample))) {
            window.push_back(std::move(sample));
            if (!log.notes.empty()) passNotes(log, output);
        }
        if (window.empty()) break;
        const std::vector<SampleFit> fits = fitter.fit(window);
        resultText.clear();
        reportText.clear();
        for (const SampleFit& fit : fits) {
            if (worseThanBestSingle(fit)) ++summary.worseThanSingle;
            results.add(resultText, fit);
            if (report) report->add(reportText, fit);
            if (chart) chart->add(chartText, fit);
        }
        if (!resultText.empty()) output.results(resultText);
        if (report && !reportText.empty()) output.report(reportText);
        done += static_cast<std::int64_t>(fits.size());
        if (!output.progress(done, samples.lines().bytesRead())) {
            throw Error(ErrorKind::Cancelled, "the run was cancelled");
        }
    }
    if (chart) {
        chart->finish(chartText);
        output.chart(chartText);
    }
    passNotes(log, output);
    summary.samples = done;
    return summary;
}

std::string summaryNote(const RunSummary& summary) {
    if (summary.worseThanSingle == 0) return {};
    return "note: for " + std::to_string(summary.worseThanSingle) + " of " + std::to_string(summary.samples) +
           " samples the result line's mixture scores worse than the sample's best single population (it follows "
           "the band of good mixtures, not the lowest score); the report's best rows (-report) give the "
           "lowest-scoring mixture of each sample";
}

Piece samplePiece(std::int64_t samples, std::int64_t index, std::int64_t pieces) {
    // In 128 bits: index * samples may pass 64 bits for absurd piece counts.
    __extension__ using Wide = unsigned __int128;
    const auto bound = [&](std::int64_t i) {
        return static_cast<std::int64_t>(static_cast<Wide>(i) * static_cast<Wide>(samples) / static_cast<Wide>(pieces));
    };
    Piece piece;
    piece.first = bound(index - 1);
    piece.count = bound(index) - piece.first;
    return piece;
}

Piece tablePiece(const std::string& path, const LineReader& samples, const TableFormat& format, int components,
                 std::int64_t index, std::int64_t pieces) {
    struct stat st {};
    if (!samples.file() || ::fstat(::fileno(samples.file()), &st) != 0 || !S_ISREG(st.st_mode)) {
        throw Error(ErrorKind::Input, samples.label() +
                                          " cannot be read twice (it is a pipe, a FIFO or a device); -chunk needs a "
                                          "regular file");
    }
    LineReader again = LineReader::open(path, "sample file");
    InputLog ignored;
    SampleReader reader(again, path, format, components, ignored);
    std::int64_t count = 0;
    for (Sample sample; reader.next(sample);) ++count;
    return samplePiece(count, index, pieces);
}

bool continueAt(SampleFitter& fitter, SampleReader& samples, std::int64_t first) {
    Sample sample;
    for (std::int64_t i = 0; i < first; ++i) {
        if (!samples.next(sample)) return false;
    }
    // The band statistics a sample carries into the next come from its own fine
    // search: fitting the sample before the piece reproduces them.
    if (first > 0) fitter.fit(sample);
    return true;
}

}  // namespace tesmar
