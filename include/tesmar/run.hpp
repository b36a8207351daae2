// A whole run over a sample table: samples read, fitted and written window by window.
#pragma once

#include <cstdint>
#include <string>
#include <span>
#include <string_view>

#include "fitter.hpp"
#include "input.hpp"
#include "writers.hpp"

namespace tesmar {

// Where a run's texts and fits go. The result text of a window arrives before its
// report text, and that before its chart text. Nothing arrives before the first
// window's texts but notes and progress: the report's header comes with them (or at
// the end of a run without samples). So a caller that empties its files only when the
// first text arrives leaves them as they were when a run fails before it.
//
// The chart comes in two parts (see ChartSink). Its body arrives in pieces through
// chartBody() as its blocks of bars fill, the last piece (the rest and the document's
// end) at the end of the run; then chartHead() gives the document's start, once, as
// the last of the chart. The document is the head followed by the body's pieces in
// order. A run that fails gives no head: a caller that keeps the body aside (in a
// temporary file: it grows with the samples) and writes the document only when the
// head arrives never leaves a partial chart, and holds one block at most in memory.
class RunOutput {
public:
    virtual ~RunOutput() = default;
    // The fits of a window, in sample order, before its texts.
    virtual void fits(std::span<const SampleFit> fits) { (void)fits; }
    virtual void results(std::string_view text) { (void)text; }
    virtual void report(std::string_view text) { (void)text; }
    // The table of best mixtures; its header arrives with the first window's rows.
    virtual void best(std::string_view text) { (void)text; }
    virtual void chartBody(std::string_view text) { (void)text; }
    virtual void chartHead(std::string_view text) { (void)text; }
    // Notes taken from the log while the run goes on.
    virtual void note(const Message& text) { (void)text; }
    // After every window: samples fitted so far and bytes of the table read. Returning
    // false stops the run with Error(Cancelled).
    virtual bool progress(std::int64_t samples, std::int64_t bytesRead) {
        (void)samples;
        (void)bytesRead;
        return true;
    }
    // While the run waits for more of the sample table (a pipe, FIFO or terminal whose
    // writer is slow), about every quarter second and when a signal interrupts the
    // wait: samples fitted so far. Returning false stops the run with Error(Cancelled).
    virtual bool waiting(std::int64_t samples) {
        (void)samples;
        return true;
    }
};

struct RunOptions {
    bool results = true;  // write the result file
    bool report = false;  // write the report (the fitter's settings say how many alternatives)
    bool chart = false;   // write the chart
    bool best = false;    // write the table of best mixtures (the fitter's settings must find them)
    // The answer the chart draws. ChartAnswer::Best needs the fitter's settings to ask
    // for the best mixture (FitSettings::bestMixture, or alternatives >= 0); a run
    // that would draw best mixtures without them is refused with Error(Settings)
    // before anything is written.
    ChartAnswer chartAnswer = ChartAnswer::Band;
};

// What a run did.
struct RunSummary {
    std::int64_t samples = 0;          // samples read and fitted
    std::int64_t worseThanSingle = 0;  // band answers that score worse than their best single population
    std::int64_t farAboveBest = 0;     // band answers that score more than 1.5 times their best mixture
    bool bestMixtures = false;         // whether the fits found their best mixtures
};

// The notes on a run's fits: those whose band answer scores worse than the sample's
// best single population, and those whose band answer scores more than 1.5 times the
// best mixture (when the best mixtures were found); none when neither happened.
std::vector<Message> summaryNotes(const RunSummary& summary);

// Fits every sample that `samples` reads (or the piece of them it was asked for),
// window by window, and hands the fits and the texts to `output`. When the sample
// table comes from a pipe, a FIFO or a terminal, a window is fitted as soon as no
// further sample is at hand a quarter of a second after its first arrived, so that
// each result reaches `output` soon after its sample; the texts are the same however
// the samples fall into windows. Running out of memory throws Error(Memory) naming
// what could not be held. The log's notes reach output.note() as they arise (those
// from before the run first, those of the end of the table last); only the summary of
// fields that were not numbers stays for the caller (InputLog::badFieldNote).
RunSummary runSamples(SampleFitter& fitter, SampleReader& samples, InputLog& log, const RunOptions& options,
                      RunOutput& output);

}  // namespace tesmar
