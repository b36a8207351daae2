// The point of the grid of thousandths near a continuous optimum: where a mixture of
// more than three sources is found with continuous shares, its answer is a grid point
// of the same populations that scores as low as a short search around the rounding
// finds, not the rounding itself.
#pragma once

#include <vector>

#include "mixture/allowed.hpp"
#include "tesmar/fit.hpp"
#include "tesmar/input.hpp"

namespace tesmar {

// How a grid point of populations `pops` (ascending) is measured: with Metric::L1 its
// score (mixtureScore), with Metric::Euclidean its distance (differenceLength of its
// mixtureDifferences), as the mixture is reported: populations with a share of 0 are
// left out.
double gridPointObjective(const Reference& table, const float* sample, const std::vector<int>& pops,
                          const std::vector<int>& thousandths, Metric metric);

// Thousandths summing to 1000 for the continuous shares `weights` of `pops`: from
// their largest-remainder rounding (roundThousandths), moves of 1 to 5 thousandths from
// one population to another are screened with the differences in double precision;
// the 16 most promising (the lowest screened value first, then the smaller move, the
// earlier giver and taker) are measured exactly (gridPointObjective) and the first that
// lowers the objective is made, until none does. With Metric::L1 and at most 12
// populations, two moves of one thousandth at once (i to j, k to l) are screened the
// same way when single moves stop. The answer never measures above the rounding.
// With `limits` (bounds on the shares, met by the continuous shares), a rounding that
// breaks one is first mended by moves of one thousandth, each the first that lowers
// the summed shortfall and excess the most, and only moves that keep every bound are
// made; when no move mends it the point is left as it is (see withinShareLimits).
// By Euclidean distance with `penalty` above 0, points are measured by their penalised
// objective (penalisedObjective of the squared distance, over `alone`, one value per
// population of the reference) and screened with its penalty term; with the summed
// absolute difference the penalty is not used.
std::vector<int> nearbyThousandths(const Reference& table, const float* sample, const std::vector<int>& pops,
                                   const std::vector<double>& weights, Metric metric,
                                   const std::vector<ShareLimit>& limits = {}, double penalty = 0.0,
                                   const std::vector<double>& alone = {});

// Whether the thousandths of `pops` meet every bound of `limits`.
bool withinShareLimits(const std::vector<ShareLimit>& limits, const std::vector<int>& pops,
                       const std::vector<int>& thousandths);

// The best mixture at that grid point (nearbyThousandths of `pops` with `weights`):
// the populations whose thousandths are above 0, their shares, and the mixture's
// score and distance as every mixture's.
BestMixture nearbyMixture(const Reference& table, const float* sample, const std::vector<int>& pops,
                          const std::vector<double>& weights, Metric metric,
                          const std::vector<ShareLimit>& limits = {}, double penalty = 0.0,
                          const std::vector<double>& alone = {});

}  // namespace tesmar
