// What a fit shows, as records for clients to present: the rows of the report of
// alternatives, and the colours and patterns the chart gives populations.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "fit.hpp"

namespace tesmar {

// One row of the report of alternatives.
struct ReportRow {
    enum class Kind {
        Single,  // a population alone: rank 1.. in ranking order, with its single-population score
        Mix,     // a candidate mixture of the coarse stage: rank 1.. by ascending score
        Fit,     // the result line's answer: its populations with a share above 0
        Best,    // the best mixture: its populations with a share above 0, largest share first
        RunnerUp,  // the best mixture's runner-up (BestMixture::runnerUp), the same way
        Objective,  // with a penalty (BestMixture::penalised): the best mixture again, its score
                    // the penalised objective (BestMixture::objective)
        FitTest,    // with replicates and a reference of people: no populations, its score the
                    // sample's fit percentile (SampleFit::fitPercentile), after the runner-up
    };
    Kind kind = Kind::Single;
    std::size_t rank = 1;
    std::vector<int> pops;  // population indices, with their shares
    std::vector<float> shares;
    float score = 0.0f;
    // The Euclidean distance to the sample: of a single population alone
    // (Alternatives::singleDistances), of the best mixture and of its runner-up; none for
    // the candidate mixtures and the band answer.
    std::optional<double> distance{};
};

// "single", "mix", "fit", "best", "objective", "runner_up" or "fit_test".
const char* reportKindName(ReportRow::Kind kind);

// The report's rows of one fit, in the report's order: its best single populations,
// then (for a fitted sample) its best candidate mixtures, its answer, its best
// mixture, the best mixture's runner-up and its fit test. A sample ranked only has its
// single rows alone.
std::vector<ReportRow> reportRows(const SampleFit& fit);

struct Aggregation;
// The people a best mixture summed by population (BestMixture::people) takes of each
// of its populations, largest share first: "French: 3 of 29, Han: 1 of 44"; empty when
// it was not summed.
std::string peopleText(const Aggregation& aggregation, const BestMixture& best);

// A mixture in one cell as the table of best mixtures writes its runner-up: names and
// shares (numberText) largest first, separated by spaces ("French 0.6 Sardinian 0.4").
std::string mixtureText(const std::vector<std::string>& ids, const std::vector<FitEntry>& entries);

// What the report and the page call a sample: its name, or, for a sample without one
// (its line starts with the delimiter), "(no name, line N)" ("(no name)" when it was
// not read from a table). The result line writes the name as it is.
std::string sampleLabel(const SampleFit& fit);

// A value as the result file and the report write it: 6 significant digits as %g
// writes them ("0.123457", "1e-05"), "nan" without a sign.
std::string numberText(float value);

// A share as every surface shows it in percent, with one decimal: "62.0%" (the
// decimal nearest to the share's exact value, so 0.0625f reads "6.2%").
std::string percentText(float share);

// A pattern the chart lays over a population's colour.
enum class ChartPattern { None, Stripes, BackStripes, Dots, CrossHatch };

// "none", "stripes", "back-stripes", "dots" or "cross-hatch".
const char* chartPatternName(ChartPattern pattern);

// How the chart draws a population: its colour, the ink of text on it, and a pattern
// over the colour (drawn in the other of black and white than the ink, so that a
// label on it reads at least as well as on the plain colour).
struct PopulationStyle {
    std::string colour;  // "#rrggbb"
    std::string ink;     // "#000000" or "#ffffff", whichever contrasts more with the colour
    ChartPattern pattern = ChartPattern::None;
};

// The style the chart gives each name of `names`, the populations of a reference;
// equal names share one. A name's colour depends only on the name: while the
// distinct names fit in the palette of 64 colours, no two share one (when two want
// the same, the name that sorts later moves to a free one). Beyond 64, the names
// that must share a colour take a different pattern each (five styles per colour).
// In a reference of more than 12 distinct names, neighbouring colours are told apart
// by more than hue: a colour beyond the palette's first 12 slots (the 12 farthest
// apart) carries a pattern, one of four by its slot.
std::vector<PopulationStyle> populationStyles(const std::vector<std::string>& names);

struct Reference;

// Each population's place on one line through the reference, so that populations with
// similar profiles mostly lie near each other: its coordinate on the first principal
// axis of the reference's rows (each row less the mean row; the axis found by power
// iteration in double precision from the row farthest from the mean, its largest
// component made positive). All 0 when the rows do not differ.
std::vector<double> referenceLine(const Reference& table);

// The style the chart gives each population of a reference: as populationStyles(ids)
// but with colours that follow the reference, so that populations close in it get
// related hues. The distinct names are ranked by their place on referenceLine (the
// first row of a name stands for it; equal places in byte order of the names); of
// the palette's first min(n, 64) slots, sorted by hue from the widest gap between
// neighbouring hues on, the population of rank r among n takes the one of index
// r * min(n, 64) / n. Beyond 64, the populations that share a colour take a different
// pattern each; beyond 12, a colour outside the palette's first 12 slots carries a
// pattern as well.
std::vector<PopulationStyle> populationStyles(const Reference& table);

// The style of each of answerNames(table): the rows' by populationStyles(table), then,
// when best mixtures are summed by population, each population's as populationStyles
// gives its first row in the reference with every row named by its population.
std::vector<PopulationStyle> answerStyles(const Reference& table);

// How the chart splits a bar: the shares of at least kChartOtherShare are drawn on
// their own, largest first; when two or more are smaller, they are drawn together as
// one grey part, "other", at the bar's end (a single small share keeps its own part:
// "other" would hide its name for nothing).
inline constexpr float kChartOtherShare = 0.02f;
inline constexpr const char* kChartOtherColour = "#b4b4b4";  // a grey no palette colour is near
struct ChartParts {
    std::vector<FitEntry> shown;  // largest share first
    std::vector<FitEntry> other;  // the shares drawn as "other", largest first
    float otherShare = 0.0f;      // their sum, added largest first
};
ChartParts chartParts(std::vector<FitEntry> entries);

// Where the chart draws a share's interval (SampleFit::intervals): a whisker across the
// end of the population's part of the bar. The parts are drawn one after another from
// the bar's start in the order given, each as long as its share, so a part starts where
// the parts before it end (their shares summed in that order). Its whisker runs from
// that start plus the interval's low end to the start plus its high end: where the
// part would end at either end of the interval, kept within the bar (0 to 1). A part
// whose population has no interval, or an interval of one point, gets no whisker; the
// others get one each, in the parts' order. Every surface that draws a bar of parts
// (the chart, the page's bars, Python's plot) places its whiskers by this rule.
struct ChartWhisker {
    int pop = 0;
    double from = 0.0;  // fractions of the bar's full length
    double to = 0.0;
};
std::vector<ChartWhisker> chartWhiskers(const std::vector<FitEntry>& drawn, const std::vector<ShareInterval>& intervals);

}  // namespace tesmar
