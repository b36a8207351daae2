// A self-updating progress line on standard error for long runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tesmar {

class Progress {
public:
    // totalBytes: size of the sample file, or -1 when unknown. Shows nothing unless
    // standard error is a terminal (isatty(2)).
    explicit Progress(std::int64_t totalBytes);
    ~Progress();  // clears the line if one was drawn
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Called after each batch of samples is written; cheap; redraws at most ~4 times a
    // second and only once the run has taken more than about one second.
    void update(std::int64_t samplesDone, std::int64_t bytesRead);
    // While a window of `fitting` samples after the `samplesDone` ones has been fitting
    // for `seconds` (one sample's long search): the line of the last update with how
    // long the window has taken, from the first second of the window on; before any
    // sample is done, what is being done alone ("tesmar: fitting sample 1 for 9s").
    void busy(std::int64_t samplesDone, std::int64_t fitting, double seconds);
    // What the next busy line adds after the time the window has taken (the library's
    // text of its replicates: ", replicate 12 of 200"); cleared by update().
    void also(std::string text) { also_ = std::move(text); }
    void finish();  // clears the line (idempotent)
    // Clears the line so that a note can be printed; the next update draws it again.
    void clear();

private:
    using Clock = std::chrono::steady_clock;
    std::int64_t totalBytes_;
    bool enabled_;
    bool drawn_ = false;
    Clock::time_point start_;
    Clock::time_point lastDraw_;
    std::int64_t bytesRead_ = 0;  // at the last update
    std::string also_;
};

// The text of the progress line (without the carriage return and the erase-to-end
// sequence): samples done, share of the sample file read, samples per second and
// time left. The share and the time left are left out when the file size is unknown
// (totalBytes <= 0); the rate and the time left when nothing can be estimated yet.
std::string progressLine(std::int64_t samplesDone, std::int64_t bytesRead, std::int64_t totalBytes,
                         double elapsedSeconds);

// What the progress line adds while a window of samples takes long: ", fitting sample
// 7 for 42s" (one sample, the 7th: `samplesDone` 6, `fitting` 1) or ", fitting samples 7
// to 14 for 3m05s".
std::string busyText(std::int64_t samplesDone, std::int64_t fitting, double seconds);

// A duration for the progress line: "42s", "3m05s", "2h07m".
std::string progressDuration(double seconds);

}  // namespace tesmar
