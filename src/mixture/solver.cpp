#include "mixture/solver.hpp"

#include <limits>

#include "driver.hpp"
#include "mixture/allowed.hpp"
#include "mixture/grid_search.hpp"
#include "mixture/subset_lp.hpp"
#include "system.hpp"

namespace tesmar {

namespace {

// More than three sources: the proven best of continuous shares over subsets of up to
// `sources` populations, kept when it scores below the best of three on the grid
// (which bounds its search and stands when it does not).
class SubsetLp final : public MixtureSolver {
public:
    SubsetLp(const Reference& table, int sources, std::vector<char> allowed, double budget, double seconds)
        : grid_(table, sources, allowed), sources_(sources), allowed_(std::move(allowed)), budget_(budget),
          seconds_(seconds) {
        requireSourcesSolver();
    }

    std::optional<BestMixture> solve(const SampleView& sample, const SolveContext& context) const override {
        std::optional<BestMixture> best = grid_.solve(sample, context);
        BestMixture more = bestOfSources(context.engine.table(), sample.values, sources_, best ? &*best : nullptr,
                                         nullptr, budget_, allowed_, seconds_);
        if (!more.pops.empty()) best = std::move(more);
        return best;
    }

private:
    GridSearch grid_;
    int sources_;
    std::vector<char> allowed_;  // the populations that may take a share (empty: every one)
    double budget_;  // the memory GLPK may take on a thread
    double seconds_;  // a sample's search may take (infinite: no limit)
};

}  // namespace

std::unique_ptr<MixtureSolver> makeMixtureSolver(const Reference& table, const FitSettings& settings) {
    if (!wantsBestMixture(settings)) return nullptr;
    if (needsLinearProgrammes(settings.sources)) {
        // GLPK may take on a thread at most what the process may still take now; the
        // fitter's plan of a window counts each thread's search (mixtureSolverBytes).
        const double budget = memoryHeadroomBytes();
        const double seconds =
            settings.timeLimit > 0.0 ? settings.timeLimit : std::numeric_limits<double>::infinity();
        return std::make_unique<SubsetLp>(table, settings.sources, allowedPopulations(table, settings), budget,
                                          seconds);
    }
    return std::make_unique<GridSearch>(table, settings.sources, allowedPopulations(table, settings));
}

double mixtureSolverTableBytes(const Reference& table, const FitSettings& settings) {
    return wantsBestMixture(settings) ? PopulationNorms::bytes(table.rows, table.cols) : 0.0;
}

double mixtureSolverBytes(const Reference& table, const FitSettings& settings, double triples) {
    if (!wantsBestMixture(settings)) return 0.0;
    double bytes = triples * gridSearchBytesPerTriple();
    if (needsLinearProgrammes(settings.sources)) bytes += subsetLpBytes(table.rows, table.cols, settings.sources);
    return bytes;
}

}  // namespace tesmar
