// What a fit shows, as records for clients to present: the rows of the report of
// alternatives, and the colours the chart gives populations.
#pragma once

#include <cstddef>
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
        Best,    // the best mixture: its populations with a share above 0
    };
    Kind kind = Kind::Single;
    std::size_t rank = 1;
    std::vector<int> pops;  // population indices, with their shares
    std::vector<float> shares;
    float score = 0.0f;
};

// "single", "mix", "fit" or "best".
const char* reportKindName(ReportRow::Kind kind);

// The report's rows of one fit, in the report's order: its best single populations,
// then (for a fitted sample) its best candidate mixtures, its answer and its best
// mixture. A sample ranked only has its single rows alone.
std::vector<ReportRow> reportRows(const SampleFit& fit);

// What the report and the page call a sample: its name, or, for a sample without one
// (its line starts with the delimiter), "(no name, line N)" ("(no name)" when it was
// not read from a table). The result line writes the name as it is.
std::string sampleLabel(const SampleFit& fit);

// A value as the result file and the report write it: 6 significant digits as %g
// writes them ("0.123457", "1e-05"), "nan" without a sign.
std::string numberText(float value);

// The colour ("#rrggbb") the chart gives each name of `names`, the populations one
// chart shows. A name's colour depends only on the name (see the chart's legend):
// while the names fit in the palette of 64 colours, no two different names share one.
std::vector<std::string> populationColours(const std::vector<std::string>& names);

// The colours of the populations a chart of fits shows: the populations that some
// fit's answer holds (fitEntries), each coloured among them by populationColours, as
// the chart colours its bars and legend. A client that shows the fits beside the chart
// takes its colours from here, fit by fit as they come.
class AnswerColours {
public:
    explicit AnswerColours(std::size_t populations);
    void add(const SampleFit& fit);
    // For every population of `ids` (the reference's, in its order): its colour in the
    // chart, or "" for a population that no answer holds.
    std::vector<std::string> colours(const std::vector<std::string>& ids) const;

private:
    std::vector<bool> shown_;
};

}  // namespace tesmar
