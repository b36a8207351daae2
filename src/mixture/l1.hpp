// The objective every mixture solver minimises today: the summed absolute difference
// between the mixed profile and the sample (L1). The driver's point scores (search.hpp
// and the kernels) compute it on the grid; this scores a mixture of any number of
// populations the same way. The grid search's lower bounds (grid_search.cpp) and the
// linear programmes' form (subset_lp.cpp) are derived for it.
#pragma once

#include <vector>

#include "tesmar/input.hpp"

namespace tesmar {

// The tool's single-precision score of a mixture of any number of populations: for c
// ascending, total += |(((T[c][p0]*s0 + T[c][p1]*s1) + T[c][p2]*s2) + ...) - t[c]|,
// the populations in the order given (ascending index for the mixtures found here).
float mixtureScore(const Reference& table, const float* sample, const std::vector<int>& pops,
                   const std::vector<float>& shares);
// The differences whose sizes mixtureScore sums: for c ascending, the mixed value,
// computed as there, minus t[c].
std::vector<float> mixtureDifferences(const Reference& table, const float* sample, const std::vector<int>& pops,
                                      const std::vector<float>& shares);

// Each population's score alone against the sample, in double precision: for c
// ascending, sum += |T[c][p] - t[c]| (+inf or NaN where a value is not finite). The
// weights of the penalty on distant sources (FitSettings::penalty).
std::vector<double> aloneScores(const Reference& table, const float* sample);

}  // namespace tesmar
