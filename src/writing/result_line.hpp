// The result line of one fitted sample.
#pragma once

#include <string>
#include <vector>

#include "tesmar/fit.hpp"

namespace tesmar {

// Refuses (Error(Input)) a fit that names a population beyond the `names` given for
// the populations: one of its triple, ranking, alternatives or best mixture.
void checkNames(const SampleFit& fit, std::size_t names);

// Identifiers are written on one line (oneLineChar: a tab, carriage return or line
// feed inside one becomes a space), as the report writes them.

// The head: the sample identifier and the coarse stage's band statistics.
void appendHead(std::string& line, const std::string& sampleId, const Diagnostics& coarse);

// The rest: the populations with a positive proportion, padding up to three entries,
// the score and the fine search's band statistics, ending in a line feed.
void appendRest(std::string& line, const std::vector<std::string>& ids, const SampleFit& fit);

// The rest's fields: the entries (pop1, share1, ... as the line writes them: padded
// with "-" to three entries, or none) and the tail (score, fractP2, fractPcount2).
struct ResultRest {
    std::vector<std::string> entries;
    std::vector<std::string> tail;
};
ResultRest restCells(const std::vector<std::string>& ids, const SampleFit& fit);

}  // namespace tesmar
