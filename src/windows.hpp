// The loop of a run: samples read, fitted and written window by window.
#pragma once

#include <vector>

#include "fitter.hpp"
#include "readers.hpp"
#include "tesmar/run.hpp"

namespace tesmar {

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
