// The point of the grid of thousandths near a continuous optimum: where a mixture of
// more than three sources is found with continuous shares, its answer is a grid point
// of the same populations that scores as low as a short search around the rounding
// finds, not the rounding itself.
#pragma once

#include <vector>

#include "tesmar/fit.hpp"
#include "tesmar/input.hpp"

namespace tesmar {

// How a grid point of populations `pops` (ascending) is measured: with Metric::L1 its
// score (mixtureScore), with Metric::Euclidean the sum of its squared single-precision
// differences (mixtureDifferences) in double precision, c ascending. Populations with
// a share of 0 are left out, as in the mixture reported.
double gridPointObjective(const Reference& table, const float* sample, const std::vector<int>& pops,
                          const std::vector<int>& thousandths, Metric metric);

// Thousandths summing to 1000 for the continuous shares `weights` of `pops`: from
// their largest-remainder rounding (roundThousandths), the best single move of one
// thousandth from one population to another (pairs taken in order, giver first; the
// first of equal improvements) is made while it lowers gridPointObjective, then the
// same with moves of two to five thousandths, until no move of any of these sizes
// lowers it. The answer never measures above the rounding.
std::vector<int> nearbyThousandths(const Reference& table, const float* sample, const std::vector<int>& pops,
                                   const std::vector<double>& weights, Metric metric);

}  // namespace tesmar
