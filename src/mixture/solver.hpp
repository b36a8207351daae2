// Finding a sample's best mixture: one interface, one solver per algorithm, chosen in
// one place (makeMixtureSolver) from the settings.
//
// The solvers minimise the summed absolute difference between the mixed profile and
// the sample (l1.hpp scores a finished mixture with it, as the tool scores every
// mixture; the grid search's bounds and the linear programmes' form are written for
// it), or with FitSettings::metric Euclidean their Euclidean distance. A penalty on
// the number of sources or constraints on them is another solver in this folder,
// chosen in makeMixtureSolver; the band answer (the driver's coarse and fine searches)
// does not pass through here.
//
//   grid_search  the lowest point of the grid of thousandths over the coarse stage's
//                triples, up to three sources, exact (bounds, no scan of every point)
//   euclidean_grid  the nearest point of the same grid by Euclidean distance, up to
//                three sources, exact (bounds from the continuous optimum of each triple)
//   subset_lp    the continuous optimum over subsets of up to N sources (GLPK),
//                placed on the grid (grid_nearby); the grid search's answer bounds its search
//   nearest_sources  the same by Euclidean distance (active-set least squares on the
//                simplex, branch and bound over subsets); the Euclidean grid bounds it
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "tesmar/fit.hpp"
#include "tesmar/input.hpp"
#include "tesmar/message.hpp"

namespace tesmar {

class SearchEngine;
class TripleFamily;
struct CoarseFit;

// The sample a solver works on: its values, one per component of the reference.
struct SampleView {
    const float* values = nullptr;
    int components = 0;
};

// What the driver has found before the best mixture is looked for: the engine (its
// table, grid step and kernels) and the coarse stage over the family of triples, in
// call order (each triple's lowest score recorded when the engine tracks it).
struct SolveContext {
    const SearchEngine& engine;
    const TripleFamily& family;
    const std::vector<CoarseFit>& coarse;
};

// Finds the best mixture of one sample. A solver is made once per engine (what it
// computes of the reference is kept) and is used by several threads at once: solve()
// keeps its scratch space per thread, and the same input gives the same answer.
class MixtureSolver {
public:
    virtual ~MixtureSolver() = default;
    // The best mixture, or no value when no mixture scores as a number.
    virtual std::optional<BestMixture> solve(const SampleView& sample, const SolveContext& context) const = 0;
};

// What a best mixture minimises with a penalty on distant sources: `plain` (its score,
// or its squared Euclidean distance) + penalty * (((s_0 a_0 + s_1 a_1) + s_2 a_2) + ...)
// in double precision, with s_k the k-th share (as its single-precision value) and a_k
// the k-th population's own `alone` value, in the order given. `plain` itself when
// the penalty is 0.
double penalisedObjective(double plain, double penalty, const std::vector<double>& alone, const int* pops,
                          const float* shares, std::size_t count);

// Whether a best mixture of at most `sources` populations (kAllSources: any number)
// is beyond the grid of three and needs the linear programmes.
inline bool needsLinearProgrammes(int sources) { return sources == kAllSources || sources > 3; }

// The refusal of bounds on the shares (FitSettings::require) on a best mixture by
// Euclidean distance of more than three sources (`sources`: the number asked for, or
// kAllSources).
Message requireSourcesRefusal(int sources);

// The solver of the settings' best mixture (their `sources`), for a reference: the
// grid search for up to three sources, the linear programmes for more (with the grid
// search's answer as their incumbent). Nullptr when the settings want no best mixture.
// Throws Error(Unsupported) for more than three sources in a build without the
// linear-programming solver.
std::unique_ptr<MixtureSolver> makeMixtureSolver(const Reference& table, const FitSettings& settings);

// The memory a solver of these settings keeps of the reference, made once per engine.
double mixtureSolverTableBytes(const Reference& table, const FitSettings& settings);

// The memory a solver of these settings may hold per thread at once, beyond what the
// driver holds: `triples` is the number of the family's triples.
double mixtureSolverBytes(const Reference& table, const FitSettings& settings, double triples);

}  // namespace tesmar
