#include "mixture/solver.hpp"

#include "driver.hpp"
#include "mixture/allowed.hpp"
#include "mixture/euclidean_grid.hpp"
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
    SubsetLp(const Reference& table, int sources, std::vector<char> allowed, double budget)
        : grid_(table, sources, allowed), sources_(sources), allowed_(std::move(allowed)), budget_(budget) {
        requireSourcesSolver();
    }

    std::optional<BestMixture> solve(const SampleView& sample, const SolveContext& context) const override {
        std::optional<BestMixture> best = grid_.solve(sample, context);
        BestMixture more = bestOfSources(context.engine.table(), sample.values, sources_, best ? &*best : nullptr,
                                         nullptr, budget_, allowed_);
        if (!more.pops.empty()) best = std::move(more);
        return best;
    }

private:
    GridSearch grid_;
    int sources_;
    std::vector<char> allowed_;  // the populations that may take a share (empty: every one)
    double budget_;  // the memory GLPK may take on a thread
};

}  // namespace

Message euclideanSourcesRefusal(int sources) {
    return compose(settingRef("metric", "euclidean"), " finds the best mixture of up to 3 sources, but ",
                   settingRef("sources", sources == kAllSources ? std::string("all") : std::to_string(sources)),
                   " asks for more; give ", settingRef("sources", "3"), " or fewer, or leave ",
                   settingRef("metric", "euclidean"), " out for the summed absolute difference");
}

std::unique_ptr<MixtureSolver> makeMixtureSolver(const Reference& table, const FitSettings& settings) {
    if (!wantsBestMixture(settings)) return nullptr;
    if (needsLinearProgrammes(settings.sources)) {
        // GLPK may take on a thread at most what the process may still take now; the
        // fitter's plan of a window counts each thread's search (mixtureSolverBytes).
        const double budget = memoryHeadroomBytes();
        return std::make_unique<SubsetLp>(table, settings.sources, allowedPopulations(table, settings), budget);
    }
    if (settings.metric == Metric::Euclidean)
        return std::make_unique<EuclideanGridSearch>(table, settings.sources, allowedPopulations(table, settings));
    return std::make_unique<GridSearch>(table, settings.sources, allowedPopulations(table, settings));
}

double mixtureSolverTableBytes(const Reference& table, const FitSettings& settings) {
    if (!wantsBestMixture(settings)) return 0.0;
    if (settings.metric == Metric::Euclidean) return EuclideanGridSearch::bytes(table.rows);
    return PopulationNorms::bytes(table.rows, table.cols);
}

double mixtureSolverBytes(const Reference& table, const FitSettings& settings, double triples) {
    if (!wantsBestMixture(settings)) return 0.0;
    double bytes = triples * (settings.metric == Metric::Euclidean ? 2.0 * euclideanGridBytesPerTriple()
                                                                    : gridSearchBytesPerTriple());
    if (needsLinearProgrammes(settings.sources)) bytes += subsetLpBytes(table.rows, table.cols, settings.sources);
    return bytes;
}

}  // namespace tesmar
