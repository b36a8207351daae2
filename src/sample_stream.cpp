#include "sample_stream.hpp"

#include <omp.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "driver.hpp"
#include "engine.hpp"
#include "result_line.hpp"

namespace tesmar {
namespace {

struct Sample {
    std::string id;
    std::vector<float> values;  // at least `cols`
};

constexpr int kShortLineNotes = 5;

}  // namespace

RunOutcome runSamples(const RefTable& table, const Settings& s, std::FILE* in, std::FILE* out,
                      BadFieldTally& tally) {
    RunOutcome outcome;
    const auto engine = makeEngine(s.kernel, table, s.step);
    if (!engine) {
        outcome.ok = false;
        outcome.message = "tesmar: this CPU cannot run the instruction set that -kernel asks for";
        return outcome;
    }
    const FitParams params{s.choosebest, s.step, s.a1, s.a2, s.a3};
    const int threads = s.threads > 0 ? s.threads : omp_get_num_procs();
    // A bounded window of samples is read, fitted and written at a time.
    constexpr std::size_t batchSize = 256;

    LineReader reader(in);
    std::string line;
    if (s.headeryes == 1) reader.next(line);

    std::vector<Sample> batch;
    std::vector<SampleFit> fits;
    std::string text;
    Diagnostics carry;  // the last search's band statistics, carried between samples
    std::int64_t shortLines = 0;
    bool written = true;

    auto flush = [&]() -> bool {
        if (batch.empty()) return true;
        if (s.combinatorics == 1) {
            std::vector<const float*> values(batch.size());
            for (std::size_t i = 0; i < batch.size(); ++i) values[i] = batch[i].values.data();
            fits = fitBatch(table, values, params, *engine, threads);
            text.clear();
            for (std::size_t i = 0; i < batch.size(); ++i) {
                const SampleFit& f = fits[i];
                appendHead(text, batch[i].id, f.coarseDiagnostics.value_or(carry));
                appendRest(text, table.ids, f.pop, f.fine);
                carry = Diagnostics{f.fine.fractP, f.fine.fractPcount};
            }
            if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) return false;
        }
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
            if (shortLines++ < kShortLineNotes) {
                std::fprintf(stderr,
                             "tesmar: note: sample file '%s' line %lld has %zu value(s) for %d components; "
                             "the missing ones count as 0\n",
                             s.Filename.c_str(), static_cast<long long>(reader.lineNumber()), given, s.cols);
            }
            sample.values.resize(static_cast<std::size_t>(s.cols), 0.0f);
        }
        batch.push_back(std::move(sample));
        if (batch.size() >= batchSize && !(written = flush())) break;
    }
    if (reader.failed()) {
        outcome.ok = false;
        outcome.message = "tesmar: cannot read sample file '" + s.Filename + "': " + std::strerror(errno);
        return outcome;
    }
    if (written) written = flush();
    if (!written || std::fflush(out) != 0 || std::ferror(out)) {
        outcome.ok = false;
        outcome.message = "tesmar: cannot write result file '" + s.Outname + "': " + std::strerror(errno);
        return outcome;
    }
    if (shortLines > kShortLineNotes) {
        std::fprintf(stderr, "tesmar: note: %lld more sample line(s) had fewer values than components\n",
                     static_cast<long long>(shortLines - kShortLineNotes));
    }
    return outcome;
}

}  // namespace tesmar
