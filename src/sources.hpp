// The best mixture of any number of sources: continuous shares of at most N reference
// populations that minimise the summed absolute difference to the sample, proven
// optimal with linear programmes (GLPK), then rounded to thousandths and scored as
// the tool scores every mixture. docs/sources.md describes the method and its
// guarantee.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "tesmar/fit.hpp"
#include "tesmar/input.hpp"

namespace tesmar {

// Whether this build has the linear-programming solver that mixtures of more than
// three sources need.
bool haveSourcesSolver();
// Throws Error(Unsupported), saying how to get the solver, in a build without it.
void requireSourcesSolver();

// What the search did, for tests and benchmarks.
struct SourcesStats {
    std::int64_t linearProgrammes = 0;  // simplex solves
    std::int64_t nodes = 0;             // subsets of populations looked at in the search tree
    std::int64_t cuts = 0;              // dual bounds kept to rule subsets out
};

// The continuous optimum of one sample: shares w >= 0 summing to 1 over at most
// `sources` populations that minimise sum over c of |sum_i value(c, i) w_i - t_c|.
struct SourcesOptimum {
    bool found = false;           // false: no mixture scores below the cutoff (see solveSources)
    std::vector<int> pops;        // the populations with a share above 0, ascending
    std::vector<double> weights;  // their shares, summing to 1
    double value = 0.0;           // the objective of these shares, in double precision
    double bound = 0.0;           // proven: no mixture of at most `sources` populations scores below it
    SourcesStats stats;
};

// Solves the continuous problem for `sources` >= 1 populations (kAllSources or a
// number at or above the number of populations: every population may take a share).
// Populations with a value that is not finite take no share; identical populations
// are searched once, as the one with the lowest index. When `cutoff` is finite, only
// mixtures below it are looked for: `found` is false when the search proved that none
// scores below cutoff * (1 - 1e-7). Throws Error(Input) when a sample value is not
// finite or no population is usable, Error(Unsupported) in a build without the
// solver.
SourcesOptimum solveSources(const Reference& table, const float* sample, int sources,
                            double cutoff = std::numeric_limits<double>::infinity());

// Shares in thousandths that sum to 1000, by largest remainder: each share times 1000
// is cut to its whole part, and the thousandths still missing go one each to the
// largest remainders; among equal remainders, to the earlier share. `weights` must be
// non-negative and sum to about 1 (they are divided by their sum first).
std::vector<int> roundThousandths(const std::vector<double>& weights);

// The tool's single-precision score of a mixture of any number of populations: for c
// ascending, total += |(((T[c][p0]*s0 + T[c][p1]*s1) + T[c][p2]*s2) + ...) - t[c]|,
// the populations in the order given (ascending index for the mixtures found here).
float mixtureScore(const Reference& table, const float* sample, const std::vector<int>& pops,
                   const std::vector<float>& shares);
// The differences whose sizes mixtureScore sums: for c ascending, the mixed value,
// computed as there, minus t[c].
std::vector<float> mixtureDifferences(const Reference& table, const float* sample, const std::vector<int>& pops,
                                      const std::vector<float>& shares);

// The sample's best mixture of at most `sources` populations (4 or more, or
// kAllSources): the continuous optimum rounded to thousandths, zero shares dropped,
// scored with mixtureScore. When `incumbent` is given (the best mixture of at most
// three sources), it also serves as a cutoff, and the answer is whichever of the two
// has the lower score, the incumbent on equal scores; without one, a mixture without
// populations when no mixture scores as a number. Throws Error(Settings) for
// `sources` from 1 to 3 or below -1, Error(Unsupported) in a build without the
// solver, and Error(Input) as solveSources does. Safe to call from several threads at
// once; the same input gives the same answer.
BestMixture bestOfSources(const Reference& table, const float* sample, int sources, const BestMixture* incumbent,
                          SourcesStats* stats = nullptr);

}  // namespace tesmar
