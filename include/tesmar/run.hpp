// A whole run over a sample table: samples read, fitted and written window by window.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "input.hpp"
#include "options.hpp"
#include "writers.hpp"

namespace tesmar {

struct PieceInfo;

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
    // The table of intervals (IntervalSink); its header arrives with the first window's rows.
    virtual void intervals(std::string_view text) { (void)text; }
    virtual void chartBody(std::string_view text) { (void)text; }
    virtual void chartHead(std::string_view text) { (void)text; }
    // Notes as they arise, each with its topic (Message::topic()).
    virtual void note(const Message& text) { (void)text; }
    // After every window: samples fitted so far and bytes of the table read. Returning
    // false stops the run with Error(Cancelled).
    virtual bool progress(std::int64_t samples, std::int64_t bytesRead) {
        (void)samples;
        (void)bytesRead;
        return true;
    }
    // The piece of the sample table a run with the chunk option fits, once it is
    // chosen (before the first sample is read).
    virtual void piece(const PieceInfo& piece) { (void)piece; }
    // While the run waits for more of the sample table (a pipe, FIFO or terminal whose
    // writer is slow), about every quarter second and when a signal interrupts the
    // wait: samples fitted so far. Returning false stops the run with Error(Cancelled).
    virtual bool waiting(std::int64_t samples) {
        (void)samples;
        return true;
    }
    // While a window of samples is being fitted, about every tenth of a second, on the
    // thread that called Run::fit(): samples fitted before the window, the samples in
    // it and the seconds it has taken so far. A window takes a fraction of a second
    // unless one sample's search is long (a best mixture of many sources over a large
    // reference). Returning false stops the run with Error(Cancelled) within about a
    // tenth of a second (the page's build, which fits on its one thread, never asks).
    virtual bool busy(std::int64_t samples, std::int64_t fitting, double seconds) {
        (void)samples;
        (void)fitting;
        (void)seconds;
        return true;
    }
    // With -bootstrap, just before each busy() call while a window's replicates run:
    // `done` of the window's `total` replicates are finished, and `text` says so
    // (replicatesText). Returning false stops the run as busy() does.
    virtual bool replicates(std::int64_t done, std::int64_t total, std::string_view text) {
        (void)done;
        (void)total;
        (void)text;
        return true;
    }
};

struct RunOptions {
    bool results = true;  // write the result file
    bool report = false;  // write the report (the fitter's settings say how many alternatives)
    bool chart = false;   // write the chart
    bool best = false;    // write the table of best mixtures (the fitter's settings must find them)
    bool bestAverage = false;  // end that table with the row of mean shares (BestSink)
    // Write the table of intervals (the fitter's settings must ask for replicates:
    // FitSettings::resampling).
    bool intervals = false;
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
    bool euclidean = false;            // whether those are the nearest by Euclidean distance
    std::int64_t unproven = 0;         // best mixtures the time limit or the limit on linear programmes left unproven
    std::int64_t outOfProgrammes = 0;  // of those, the ones the limit on linear programmes left unproven
    float unprovenScore = 0.0f;        // of those, the one with the widest gap: its score
    double unprovenBound = 0.0;        // and the proven lower bound
    std::int64_t poorFits = 0;         // samples that fit worse than 99 % of the reference's people
    std::string firstPoorFit;          // the first of them, as the report names it
};

class TableInput;
// Reads a reference as a run reads it: a table by `options` (format, populations,
// components, grouping), rows given as values by the value rule of TableInput::values
// (grouped by `options.group` too), a reference read already as it is. Its notes go
// into `log` (the tally of unusable values stays in the log for its closing note).
// While a table's writer is slow, `keepWaiting` is asked about every quarter second
// whether to go on; false stops the reading with Error(Cancelled).
Reference readReference(TableInput input, const ReferenceOptions& options, InputLog& log,
                        const std::function<bool()>& keepWaiting = {});
// The same with the settings of a run: a table's layout is detected as the run detects
// it (RunSettings::detectLayout), with its note.
Reference readReference(TableInput input, const RunSettings& settings, InputLog& log,
                        const std::function<bool()>& keepWaiting = {});

// What becomes of rows given as values that hold a missing value (NaN): the first is
// refused by its row's name and column, or every such row is left out with a note
// saying how many.
enum class MissingValues { Refuse, Drop };

// One table a run reads: a file the run opens, text held in memory, or names and
// values given row by row. A reference may also be
// given as read already.
class TableInput {
public:
    // A file, opened by Run::open().
    static TableInput file(std::string path);
    // Text held in memory; `name` is what notes call the table ("reference.csv") and
    // `label` what messages call it ("the pasted reference").
    static TableInput text(std::string text, std::string name, std::string label);
    // Rows given as names and values: `values` holds names.size() rows of `columns`
    // values, row after row; `label` is what notes call them ("the samples given"),
    // `columnNames` the columns' names (none: not named). A missing value (NaN) is never
    // read as 0: its row is refused or left out, as `missing` says. Another value that
    // single precision cannot hold (infinite, beyond its range) reads as 0 and is
    // counted for the closing note, as a table's field that is not a number is.
    static TableInput values(std::vector<std::string> names, std::vector<double> values, std::size_t columns,
                             std::string label, std::vector<std::string> columnNames = {},
                             MissingValues missing = MissingValues::Refuse);
    // A reference read (and grouped) already: the run fits against it as it is.
    static TableInput reference(std::shared_ptr<const Reference> reference);

    TableInput(TableInput&&) noexcept;
    TableInput& operator=(TableInput&&) noexcept;
    ~TableInput();

    // What the input holds: the library's own.
    struct Data;
    Data& data() const { return *d_; }

private:
    explicit TableInput(std::unique_ptr<Data> data);
    std::unique_ptr<Data> d_;
};

// For a run refused for too few populations: how many data lines the reference file
// of `settings` holds, and the settings that would use them all ("give refpops all");
// empty when the file cannot be read or holds fewer than 3.
Message referenceRowsNote(const RunSettings& settings);

// What progress says of a window's replicates (RunOutput::replicates): "replicate 1234
// of 2400" (`done` + 1, the one under way, at most `total`), "replicates done" once
// they all are.
std::string replicatesText(std::int64_t done, std::int64_t total);

// Which piece of the sample table a run fits (the chunk option): the 1-based index of
// `pieces` pieces, the 0-based position of its first sample, its number of samples and
// the table's fingerprint (its size, number of samples and a hash of its bytes: pieces
// of the same table have the same fingerprint).
struct PieceInfo {
    std::int64_t index = 0;
    std::int64_t pieces = 0;
    std::int64_t first = 0;
    std::int64_t count = 0;
    std::string fingerprint;
    std::string table;  // what messages call the sample table ("sample file 'x.txt'")
};

// A piece's record as a table for scripts: the header line "piece, pieces,
// first_sample, samples, fingerprint" (tab-separated) and one row; first_sample counts
// from 1 (a piece without samples: 0 samples from the next one).
std::string pieceTableText(const PieceInfo& piece);

// A whole run, as every client makes it: resolved settings and the two inputs;
// open() opens the files, prepare() reads the reference and the start of the samples
// (every check that can refuse the run, so that a client touches its outputs only
// after it), fit() fits every sample into a RunOutput, and closingNotes() gives the
// notes that end it. Each step calls the ones before it that have not run yet.
//
//   Run run(settings, TableInput::file(settings.referencePath), TableInput::file(settings.samplesPath));
//   run.prepare(output);            // notes reach output.note()
//   run.fit(output, RunOptions{});  // texts and fits reach output
//   for (const Message& note : run.closingNotes()) ...
class Run {
public:
    Run(RunSettings settings, TableInput reference, TableInput samples);
    Run(Run&&) noexcept;
    Run& operator=(Run&&) noexcept;
    ~Run();

    // Opens the tables given as files (Error(Io) when one cannot be opened), reading
    // nothing yet: a client can check that no output it will write is one of them.
    void open();
    // The files open for the reference and the samples (nullptr for other inputs).
    std::FILE* referenceFile() const;
    std::FILE* samplesFile() const;

    // Reads (and groups) the reference, binds the search to it, checks that one sample's
    // search fits in memory, and reads the sample table's header and first data line
    // (counting the samples first when a piece is asked for). Notes reach
    // output.note() as they arise; output.waiting() is asked while a table's writer is
    // slow.
    void prepare(RunOutput& output);
    // After prepare(): the reference as fitted (grouped), the fit settings as the
    // engine holds them, the piece fitted (none without the chunk option), and the
    // sample table's size in bytes (-1: unknown, or samples given as values).
    const Reference& reference() const;
    const FitSettings& fitSettings() const;
    const std::optional<PieceInfo>& piece() const;
    std::int64_t sampleBytes() const;

    // Whether the reference has been read, after prepare() or a failure in it.
    bool referenceRead() const;

    // Fits every sample (of the piece), window by window, and hands fits and texts to
    // `output` (see RunOutput). When the sample table comes from a pipe, a FIFO or a
    // terminal, a window is fitted as soon as no further sample is at hand a quarter of
    // a second after its first arrived, so that each result reaches `output` soon after
    // its sample; the texts are the same however the samples fall into windows.
    // Running out of memory throws Error(Memory) naming what could not be held. A run
    // fits once.
    RunSummary fit(RunOutput& output, const RunOptions& options);
    // Reads every sample (of the piece) without fitting it, as a check of the table:
    // how many there are; their notes reach output.note(). In place of fit().
    std::int64_t countSamples(RunOutput& output);
    // After fit(): the notes that end the run, in order: the tally of values that were
    // not numbers or were empty (Topic::Samples), then the notes on the answers
    // (summaryNotes, Topic::Run).
    std::vector<Message> closingNotes() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace tesmar
