// The best mixture of any number of sources: continuous shares of at most N reference
// populations that minimise the summed absolute difference to the sample, proven
// optimal with linear programmes (GLPK), then rounded to thousandths and scored as
// the tool scores every mixture. docs/sources.md describes the method and its
// guarantee.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

#include "mixture/allowed.hpp"
#include "mixture/l1.hpp"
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
    bool complete = true;         // false: the time limit or the limit on linear programmes ended the search
                                  // before its proof
    bool outOfProgrammes = false;  // the limit on linear programmes ended it
    SourcesStats stats;
};

// Solves the continuous problem for `sources` >= 1 populations (kAllSources or a
// number at or above the number of populations: every population may take a share).
// Populations with a value that is not finite take no share; identical populations
// are searched once, as the one with the lowest index. When `cutoff` is finite, only
// mixtures below it are looked for: `found` is false when the search proved that none
// scores below cutoff * (1 - 1e-7). Throws Error(Input) when a sample value is not
// finite or no population is usable, Error(Unsupported) in a build without the
// solver. GLPK may take at most `budget` bytes on the calling thread; when it runs out
// of memory (or fails otherwise) it throws Error(Memory) (Error(Input)), and it never
// writes to the terminal.
// `allowed`, when not empty, holds a flag per population: only those flagged may take
// a share. `seconds`, when finite, limits the search over subsets: when it has not
// ended by then, the best mixture found so far is returned with `complete` false and
// `bound` the lower bound proven so far.
// `penalty` (0 or more) adds penalty * (the population's score alone, aloneScores) per
// unit of share to the objective (FitSettings::penalty); the bound and cutoff are then
// of that objective. `stop`, when given, is looked at between the search's steps (at
// least every tenth of a second but for one linear programme that takes longer): once
// it is set, the search throws Error(Cancelled).
// `limits` (shareLimits) bound the shares: each a row of the linear programmes (the
// summed share of its group within its bounds), whose multipliers join the dual
// values that rule subsets out; a subset no mixture of which meets them is passed
// over. `found` is false when no mixture of at most `sources` meets them.
// `programmes`, when above 0, limits the search over subsets to about that many linear
// programmes (it stops at the first step at or past it): as with `seconds`, `complete`
// is then false, and `outOfProgrammes` says which limit ended it. Unlike the clock,
// the count ends the search at the same point on every machine and thread.
SourcesOptimum solveSources(const Reference& table, const float* sample, int sources,
                            double cutoff = std::numeric_limits<double>::infinity(),
                            double budget = std::numeric_limits<double>::infinity(),
                            const std::vector<char>& allowed = {},
                            double seconds = std::numeric_limits<double>::infinity(), double penalty = 0.0,
                            const std::atomic<bool>* stop = nullptr, const std::vector<ShareLimit>& limits = {},
                            std::int64_t programmes = 0);

// Whether some mixture of continuous shares of at most `sources` (4 or more, or
// kAllSources) of the populations `pops` (distinct, each of another membership of the
// groups of `limits`) meets every bound of `limits`: the linear programmes of a table
// of these populations alone. Throws Error(Unsupported) in a build without the solver.
bool someSourcesMeet(const std::vector<ShareLimit>& limits, const std::vector<int>& pops, int sources);

// The memory one search of solveSources holds at most, roughly (its linear programme
// in GLPK, its copy of the data and its kept dual vectors), for a reference of `rows`
// populations by `cols` components and `sources` as solveSources takes it.
double subsetLpBytes(int rows, int cols, int sources);

// Shares in thousandths that sum to 1000, by largest remainder: each share times 1000
// is cut to its whole part, and the thousandths still missing go one each to the
// largest remainders; among equal remainders, to the earlier share. `weights` must be
// non-negative and sum to about 1 (they are divided by their sum first).
std::vector<int> roundThousandths(const std::vector<double>& weights);

// The sample's best mixture of at most `sources` populations (4 or more, or
// kAllSources): the continuous optimum placed on the grid of thousandths near it
// (nearbyThousandths, grid_nearby.hpp), zero shares dropped,
// scored with mixtureScore (l1.hpp). When `incumbent` is given (the best mixture of at most
// three sources), it also serves as a cutoff, and the answer is whichever of the two
// has the lower score, the incumbent on equal scores; without one, a mixture without
// populations when no mixture scores as a number. Throws Error(Settings) for
// `sources` from 1 to 3 or below -1, Error(Unsupported) in a build without the
// solver, and Error(Input) or Error(Memory) as solveSources does. Safe to call from
// several threads at once; the same input gives the same answer.
// With `penalty` above 0, mixtures are ranked by BestMixture::objective (the incumbent
// must carry its own), the answer's being penalisedObjective of its score.
// `allowed`, `seconds`, `stop` and `limits` as solveSources takes them (the incumbent
// must keep to `allowed` and `limits` too); a search the time limit ended gives a
// mixture with `proven` false. With `limits` the grid point keeps to them
// (nearbyThousandths); where no point near the optimum does, the incumbent stands.
// `programmes` as solveSources takes it: a search it ended gives a mixture with
// `proven` false and `outOfProgrammes` true.
BestMixture bestOfSources(const Reference& table, const float* sample, int sources, const BestMixture* incumbent,
                          SourcesStats* stats = nullptr, double budget = std::numeric_limits<double>::infinity(),
                          const std::vector<char>& allowed = {},
                          double seconds = std::numeric_limits<double>::infinity(), double penalty = 0.0,
                          const std::atomic<bool>* stop = nullptr, const std::vector<ShareLimit>& limits = {},
                          std::int64_t programmes = 0);

}  // namespace tesmar
