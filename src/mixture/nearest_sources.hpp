// The best mixture of any number of sources by Euclidean distance: continuous shares
// w >= 0 summing to 1 over at most N reference populations that minimise the squared
// distance |A w - t|^2 between the mixed profile and the sample, proven optimal, then
// placed on the grid of thousandths (grid_nearby.hpp) and measured as the tool measures
// every mixture.
//
// Over a fixed set of populations the problem is a convex quadratic programme on the
// simplex, solved exactly by an active-set method: the free populations' shares solve
// the least-squares problem with the sum-to-one constraint (by a QR factorisation of
// the differences to one of them, in double precision), and a population joins the
// free set while its Lagrange multiplier is negative, a share that would turn negative
// leaves it (the step stops at the boundary). With at most N populations, a branch
// and bound over subsets: a node allows every population of a set U and holds at most
// N - |C| beyond its chosen populations C; the optimum over U with any number of
// sources bounds every mixture of the node from below. When that optimum holds few
// enough populations it solves the node; else a population of its support outside C
// is branched on (chosen, or left out of U); with one place left, each population of U
// beside C is tried. The search may stop at a time limit with
// the best mixture found and the lowest bound of the nodes left.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

#include "tesmar/fit.hpp"
#include "tesmar/input.hpp"

namespace tesmar {

// What the search did, for tests and benchmarks.
struct NearestStats {
    std::int64_t programmes = 0;  // quadratic programmes solved
    std::int64_t nodes = 0;       // nodes of the search tree
};

// The continuous optimum of one sample (squared distances, in double precision).
struct NearestOptimum {
    bool found = false;           // false: no mixture lies below the cutoff (see solveNearest)
    std::vector<int> pops;        // the populations with a share above 0, ascending
    std::vector<double> weights;  // their shares, summing to 1
    double value = 0.0;           // the squared distance of these shares
    double bound = 0.0;           // proven: no mixture of at most `sources` populations lies below it
    bool complete = true;         // false: the time limit ended the search before its proof
    NearestStats stats;
};

// The nearest mixture of the columns `on` (flags per population) of a K x P table
// `a` (column-major: a[i * K + c] is population i's value c, in double precision)
// to `t`: shares over the flagged populations, ascending, with the squared distance
// (plus sum_i cost_i w_i when `cost`, one per population, is given). At least one
// population must be flagged. For tests.
struct SimplexLeastSquares {
    std::vector<int> pops;
    std::vector<double> weights;
    double value = 0.0;
};
SimplexLeastSquares nearestOnSimplex(const std::vector<double>& a, const std::vector<double>& t, int K,
                                     const std::vector<char>& on, const std::vector<double>& cost = {});

// Solves the continuous problem for `sources` >= 1 populations (kAllSources or a
// number at or above the number of populations: every population may take a share).
// Populations with a value that is not finite take no share. `cutoff` (a squared
// distance), when finite: only mixtures below it are looked for, and `found` is false
// when none lies below cutoff * (1 - 1e-7). `allowed`, `seconds` and `stop` as solveSources
// (subset_lp.hpp) takes them. `penalty` (0 or more) adds penalty * (the population's
// own squared distance alone, as the grid's squaredDistance measures it) per unit of
// share to the objective (FitSettings::penalty): a linear term of the quadratic
// programme, whose value, cutoff and bound are then of that objective. Throws
// Error(Input) when a sample value is not finite or no population is usable.
NearestOptimum solveNearest(const Reference& table, const float* sample, int sources,
                            double cutoff = std::numeric_limits<double>::infinity(),
                            const std::vector<char>& allowed = {},
                            double seconds = std::numeric_limits<double>::infinity(),
                            const std::atomic<bool>* stop = nullptr, double penalty = 0.0);

// The memory one search of solveNearest holds at most, roughly, for a reference of
// `rows` populations by `cols` components.
double nearestSourcesBytes(int rows, int cols);

// The sample's best mixture by Euclidean distance of at most `sources` populations
// (4 or more, or kAllSources): the continuous optimum placed on the grid of
// thousandths near it (nearbyThousandths), zero shares dropped, with its score and
// distance as every mixture's. When `incumbent` is given (the nearest mixture of at
// most three sources), its squared distance is the cutoff, and the answer is the
// nearer of the two, the incumbent on equal distances. Without one, a mixture without
// populations when no distance is a number. Throws as solveNearest; Error(Settings)
// for `sources` from 1 to 3. Safe to call from several threads at once. With
// `penalty` above 0, mixtures are ranked by BestMixture::objective (the incumbent must
// carry its own), the answer's being penalisedObjective of its squared distance, and
// its grid point the one nearby by that objective (nearbyThousandths). `bound` of a
// mixture not proven is then of that objective.
BestMixture bestNearestOfSources(const Reference& table, const float* sample, int sources,
                                 const BestMixture* incumbent, NearestStats* stats = nullptr,
                                 const std::vector<char>& allowed = {},
                                 double seconds = std::numeric_limits<double>::infinity(),
                                 const std::atomic<bool>* stop = nullptr, double penalty = 0.0);

}  // namespace tesmar
