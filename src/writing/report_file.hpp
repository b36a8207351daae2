// The report of alternatives: a tab-separated table with one header line and, for
// every fitted sample, its best single populations, its best candidate mixtures of
// the coarse stage and its final fit. The last column, distance, holds the Euclidean
// distance to the sample of a single population, a best mixture and its runner-up.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tesmar/fit.hpp"
#include "tesmar/records.hpp"

namespace tesmar {

class ReportWriter {
public:
    // The columns of every row: sample, kind, rank, `pairs` population/share pairs
    // (three but for best mixtures of more sources), score.
    static std::string header(int pairs);

    // `ids`: the reference population names, by population index. The writer keeps a
    // copy of them made safe for a cell (see reportCell).
    explicit ReportWriter(const std::vector<std::string>& ids, int pairs = 3);

    // Appends the rows of one fitted sample to `text`, each ending in a line feed; the
    // sample cell holds sampleLabel(fit):
    //   single  rank 1..: pop1 = the population, p1 = 1, pop2..p3 empty, score = its
    //                     single-population score, in ranking order;
    //   mix     rank 1..: the three populations and their proportions, score, in the
    //                     driver's order (ascending score, earlier first among equals);
    //   fit     rank 1:   the entries of the result line (triple[i] with a proportion
    //                     above 0, in pop order, moved left), empty cells in place of
    //                     the result line's "- -" padding, score = the fine score;
    //   best    rank 1:   the best mixture (SampleFit::best), its populations with a
    //                     share above 0 moved left, its score.
    // A sample that was ranked only (no mixture searched) gets its single rows alone:
    // the closest populations. Nothing else is written; the caller writes `text` out
    // in sample order.
    void appendRows(std::string& text, const SampleFit& fit) const;

private:
    std::vector<std::string> ids_;  // already made safe for a cell
    int pairs_;
};

// A text as one cell of the report. Only pathological files have identifiers with
// these characters, and only the report changes them (the result file writes
// identifiers as they were read):
//   - a tab, carriage return or line feed becomes a space, so that every row has
//     exactly ten cells on one line;
//   - a text that starts with = + - or @ and is not a number gets a leading
//     apostrophe, so that a spreadsheet shows it as text and evaluates no formula;
//   - a text with a double quote is enclosed in double quotes with its quotes
//     doubled, the convention by which spreadsheets and CSV readers take it back
//     as it was (a leading quote would otherwise start a quoted cell there).
std::string reportCell(std::string_view text);

}  // namespace tesmar
