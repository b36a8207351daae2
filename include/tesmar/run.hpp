// A whole run over a sample table: samples read, fitted and written window by window.
#pragma once

#include <cstdint>
#include <string_view>

#include "fitter.hpp"
#include "input.hpp"

namespace tesmar {

// Where a run's texts go. The result text of a window arrives before its report
// text; the chart arrives once, at the end.
class RunOutput {
public:
    virtual ~RunOutput() = default;
    virtual void results(std::string_view text) = 0;
    virtual void report(std::string_view text) { (void)text; }
    virtual void chart(std::string_view text) { (void)text; }
    // Notes taken from the log while the run goes on.
    virtual void note(const std::string& text) { (void)text; }
    // After every window: samples fitted so far and bytes of the table read. Returning
    // false stops the run with Error(Cancelled).
    virtual bool progress(std::int64_t samples, std::int64_t bytesRead) {
        (void)samples;
        (void)bytesRead;
        return true;
    }
};

struct RunOptions {
    bool report = false;  // write the report (the fitter's settings say how many alternatives)
    bool chart = false;   // write the chart
};

// Fits every sample that `samples` reads, window by window, and hands the texts to
// `output`. Notes of the sample table reach output.note() as they arise (those of the
// log from before the run first). Returns the number of samples fitted.
std::int64_t runSamples(SampleFitter& fitter, SampleReader& samples, InputLog& log, const RunOptions& options,
                        RunOutput& output);

}  // namespace tesmar
