// Writers of the outputs of a run: each takes the fits in sample order and appends
// its text to a string that the caller writes out (the library does no I/O).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fit.hpp"
#include "input.hpp"
#include "records.hpp"

namespace tesmar {

class FitSink {
public:
    virtual ~FitSink() = default;
    virtual void begin(std::string& out) { (void)out; }
    virtual void add(std::string& out, const SampleFit& fit) = 0;
    virtual void finish(std::string& out) { (void)out; }
};

// The result file: one line per fitted sample (nothing for a rank-only fit), each as
// resultLine() writes it.
class ResultSink final : public FitSink {
public:
    explicit ResultSink(std::vector<std::string> ids);
    void add(std::string& out, const SampleFit& fit) override;

private:
    std::vector<std::string> ids_;
};

// The result line of one fitted sample, ending in a line feed. Identifiers are written
// on one line, as in the report: a tab, carriage return or line feed inside one becomes
// a space.
std::string resultLine(const std::vector<std::string>& ids, const SampleFit& fit);

// The result line's fields as the cells of a table row, for a spreadsheet: the
// sample, fractP1, fractPcount1, pop1, share1, pop2, share2, pop3, share3 ("-" in
// the fields of a missing entry, as the line pads them; empty where a line has no
// entry), score, fractP2, fractPcount2 (resultCellNames), each as the line writes it.
std::vector<std::string> resultCells(const std::vector<std::string>& ids, const SampleFit& fit);
const std::vector<std::string>& resultCellNames();

// The report of alternatives: a tab-separated table with a header line and, for every
// fitted sample, its best single populations, best candidate mixtures, final fit and
// lowest-scoring mixture; for a sample ranked only, its best single populations.
// Rows hold `pairs` population/share pairs (3, or more for best mixtures of more than
// three sources: see bestPairs).
class ReportSink final : public FitSink {
public:
    explicit ReportSink(const std::vector<std::string>& ids, int pairs = 3);
    ~ReportSink() override;
    void begin(std::string& out) override;
    void add(std::string& out, const SampleFit& fit) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Each population's mean share over the best mixtures of the fits added (a share of 0
// where a sample's mixture leaves the population out; fits without a best mixture do
// not count): the average of the table of best mixtures (BestSink).
class ShareAverage {
public:
    explicit ShareAverage(std::size_t populations);
    void add(const SampleFit& fit);
    // The samples counted.
    std::int64_t samples() const { return samples_; }
    // The populations with a mean above 0, largest first (equal means in the
    // reference's order); empty when no sample counted.
    std::vector<FitEntry> means() const;

private:
    std::vector<double> sums_;
    std::int64_t samples_ = 0;
};

// The table of best mixtures' average row for `ids` and `pairs` (see BestSink), with its
// line feed; empty when `average` counted no sample.
std::string bestAverageRow(const std::vector<std::string>& ids, int pairs, const ShareAverage& average,
                          bool objective = false);

// The table of best mixtures: a tab-separated table with a header line and, for every
// fitted sample, its best mixture: the sample (as the report names it), then `pairs`
// population/share pairs, largest share first (among equal shares the earlier
// population in the mixture first; empty cells for the pairs it does not fill), its
// score, the Euclidean distance of its profile to the sample, and the score of the
// band answer of the result line (empty when the band answer was not searched for:
// SampleFit::bestOnly). Cells follow the report's rules. With `objective` (a penalty
// on distant sources), a column objective after the runner-up's: the penalised objective the best
// mixture minimised (BestMixture::objective).
//
// With `average`, finish() ends the table with a row named average: each population's
// mean share over the samples that have a best mixture (a share of 0 where a sample's
// mixture leaves it out), the populations with a mean above 0 largest first (equal
// means in the reference's order), as many pairs as the table has columns; its score,
// distance and result-line cells are empty. Nothing when no sample had a best mixture.
//
// With `percentile` (a run with intervals by resampling), a last column fit_percentile
// holds SampleFit::fitPercentile (empty without one), after objective when both are there.
//
// With `aggregation` (best mixtures summed by population: `ids` are answerNames), a last
// column people says how many of each population's rows the best mixture takes
// (peopleText: "French: 3 of 29, Han: 1 of 44"); the average row leaves it empty.
class BestSink final : public FitSink {
public:
    BestSink(const std::vector<std::string>& ids, int pairs, bool average = false, bool objective = false,
             bool percentile = false, std::shared_ptr<const Aggregation> aggregation = nullptr);
    ~BestSink() override;
    void begin(std::string& out) override;
    void add(std::string& out, const SampleFit& fit) override;
    void finish(std::string& out) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The table of intervals: a tab-separated table with the header line "sample,
// population, share, low, high, appears" and, for every fitted sample, one row per
// interval of SampleFit::intervals, in their order; cells follow the report's rules.
class IntervalSink final : public FitSink {
public:
    explicit IntervalSink(const std::vector<std::string>& ids);
    void begin(std::string& out) override;
    void add(std::string& out, const SampleFit& fit) override;

private:
    std::vector<std::string> cells_;  // the population names, made safe for a cell
};

// The chart of the final fits, as one SVG document written at the end.
// Which answer of each sample the chart draws: the band answer (the populations and
// score of the result line) or the best mixture (SampleFit::best: its populations
// with a share above 0, and its score).
enum class ChartAnswer { Band, Best };

// The chart of the fits: one SVG document of stacked bars, one per fitted sample,
// written while the fits come so that its memory does not grow with them.
//
// The protocol: add() appends to `out` the text of each block of bars once it is
// complete (nothing until the bar after the block arrives), finish() appends the
// rest and the document's end, and then head() gives the document's start, which
// holds its size and title and so comes last. The document is head() followed by
// everything add() and finish() appended, in order. A caller can keep the appended
// texts aside (a file) and, once head() is known, write head and texts out as one
// document: memory stays within one block's bars whatever the number of samples.
//
// A sample ranked only (no fit) has no bar. With ChartAnswer::Best every fitted
// sample must carry its best mixture (FitSettings::bestMixture asks for it);
// add() refuses one without it with Error(Settings).
class ChartSink final : public FitSink {
public:
    explicit ChartSink(const std::vector<std::string>& ids, ChartAnswer answer = ChartAnswer::Band);
    // With the given style of each population (one per id), such as the colours that
    // follow a reference, populationStyles(table).
    ChartSink(const std::vector<std::string>& ids, std::vector<PopulationStyle> styles,
              ChartAnswer answer = ChartAnswer::Band);
    ~ChartSink() override;
    void add(std::string& out, const SampleFit& fit) override;
    void finish(std::string& out) override;
    // The document's start; throws Error(Settings) before finish().
    std::string head() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tesmar
