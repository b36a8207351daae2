#include "mixture/solver.hpp"

#include <algorithm>
#include <limits>

#include "driver.hpp"
#include "mixture/allowed.hpp"
#include "mixture/euclidean_grid.hpp"
#include "mixture/grid_search.hpp"
#include "mixture/nearest_sources.hpp"
#include "mixture/subset_lp.hpp"
#include "system.hpp"
#include "tesmar/error.hpp"

namespace tesmar {

namespace {

// The populations of a mixture with a share above 0, ascending.
std::vector<int> shareSet(const std::vector<int>& pops, const std::vector<float>& shares) {
    std::vector<int> set;
    for (std::size_t k = 0; k < pops.size() && k < shares.size(); ++k)
        if (shares[k] > 0) set.push_back(pops[k]);
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    return set;
}

bool sameSet(const BestMixture& a, const BestMixture& b) {
    return shareSet(a.pops, a.shares) == shareSet(b.pops, b.shares);
}

RunnerUp asRunnerUp(const BestMixture& m) {
    RunnerUp r;
    r.pops = m.pops;
    r.shares = m.shares;
    r.score = m.score;
    r.distance = m.distance;
    r.objective = m.objective;
    return r;
}

// More than three sources: the proven best of continuous shares over subsets of up to
// `sources` populations, kept when it scores below the best of three on the grid
// (which bounds its search and stands when it does not).
class SubsetLp final : public MixtureSolver {
public:
    SubsetLp(const Reference& table, int sources, std::vector<char> allowed, bool runnerUp, double budget,
             double seconds, double penalty, std::vector<ShareLimit> limits, std::int64_t programmes)
        : grid_(table, sources, allowed, runnerUp, penalty, limits),
          sources_(sources),
          allowed_(std::move(allowed)),
          runnerUp_(runnerUp),
          budget_(budget),
          seconds_(seconds),
          penalty_(penalty),
          limits_(std::move(limits)),
          programmes_(programmes) {
        requireSourcesSolver();
    }

    std::optional<BestMixture> solve(const SampleView& sample, const SolveContext& context) const override {
        std::optional<BestMixture> best = grid_.solve(sample, context);
        BestMixture more = bestOfSources(context.engine.table(), sample.values, sources_, best ? &*best : nullptr,
                                         nullptr, budget_, allowed_, seconds_, penalty_, &context.engine.stopRequest(),
                                         limits_, programmes_);
        if (!more.pops.empty()) {
            // The runner-up: the best of three on the grid when it names another set
            // than the linear programmes' answer, else the grid's runner-up.
            if (best && runnerUp_) more.runnerUp = sameSet(*best, more) ? std::move(best->runnerUp) : asRunnerUp(*best);
            best = std::move(more);
        }
        return best;
    }

private:
    GridSearch grid_;
    int sources_;
    std::vector<char> allowed_;  // the populations that may take a share (empty: every one)
    bool runnerUp_;              // find the runner-up too
    double budget_;  // the memory GLPK may take on a thread
    double seconds_;  // a sample's search may take (infinite: no limit)
    double penalty_;  // FitSettings::penalty
    std::vector<ShareLimit> limits_;  // bounds on the shares (empty: none)
    std::int64_t programmes_;  // FitSettings::lpLimit
};

// More than three sources by Euclidean distance: the proven nearest mixture of
// continuous shares over subsets of up to `sources` populations, placed on the grid,
// kept when it lies nearer (with a penalty: has the lower objective) than the nearest
// of three on the grid (which bounds its search and stands when it does not). The
// runner-up as SubsetLp takes it.
class NearestOfSources final : public MixtureSolver {
public:
    NearestOfSources(const Reference& table, int sources, std::vector<char> allowed, bool runnerUp, double seconds,
                     double penalty)
        : grid_(table, sources, allowed, penalty, {}, runnerUp),
          sources_(sources),
          allowed_(std::move(allowed)),
          runnerUp_(runnerUp),
          seconds_(seconds),
          penalty_(penalty) {}

    std::optional<BestMixture> solve(const SampleView& sample, const SolveContext& context) const override {
        std::optional<BestMixture> best = grid_.solve(sample, context);
        BestMixture more = bestNearestOfSources(context.engine.table(), sample.values, sources_,
                                                best ? &*best : nullptr, nullptr, allowed_, seconds_,
                                                &context.engine.stopRequest(), penalty_);
        if (!more.pops.empty()) {
            if (best && runnerUp_) more.runnerUp = sameSet(*best, more) ? std::move(best->runnerUp) : asRunnerUp(*best);
            best = std::move(more);
        }
        return best;
    }

private:
    EuclideanGridSearch grid_;
    int sources_;
    std::vector<char> allowed_;  // the populations that may take a share (empty: every one)
    bool runnerUp_;              // find the runner-up too
    double seconds_;             // a sample's search may take (infinite: no limit)
    double penalty_;             // FitSettings::penalty
};

}  // namespace

double penalisedObjective(double plain, double penalty, const std::vector<double>& alone, const int* pops,
                          const float* shares, std::size_t count) {
    if (penalty == 0.0) return plain;
    double term = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
        // A share of 0 adds nothing, even for a population whose values are not finite.
        if (shares[k] != 0.0f) term += static_cast<double>(shares[k]) * alone[static_cast<std::size_t>(pops[k])];
    }
    return plain + penalty * term;
}

Message requireSourcesRefusal(int sources) {
    return compose(settingRef("require"), " with ", settingRef("metric", "euclidean"),
                   " bounds the best mixture of up to 3 sources, but ",
                   settingRef("sources", sources == kAllSources ? std::string("all") : std::to_string(sources)),
                   " asks for more; give ", settingRef("sources", "3"), " or fewer, ", settingRef("metric", "l1"),
                   ", or leave ", settingRef("require"), " out");
}

std::unique_ptr<MixtureSolver> makeMixtureSolver(const Reference& table, const FitSettings& settings) {
    if (!wantsBestMixture(settings)) return nullptr;
    if (needsLinearProgrammes(settings.sources) && !settings.require.empty() && settings.metric == Metric::Euclidean)
        throw Error(ErrorKind::Settings, requireSourcesRefusal(settings.sources));
    if (needsLinearProgrammes(settings.sources) && settings.metric == Metric::Euclidean) {
        const double seconds =
            settings.timeLimit > 0.0 ? settings.timeLimit : std::numeric_limits<double>::infinity();
        return std::make_unique<NearestOfSources>(table, settings.sources, allowedPopulations(table, settings),
                                                  settings.runnerUp, seconds, settings.penalty);
    }
    if (needsLinearProgrammes(settings.sources)) {
        // GLPK may take on a thread at most what the process may still take now; the
        // fitter's plan of a window counts each thread's search (mixtureSolverBytes).
        const double budget = memoryHeadroomBytes();
        const double seconds =
            settings.timeLimit > 0.0 ? settings.timeLimit : std::numeric_limits<double>::infinity();
        return std::make_unique<SubsetLp>(table, settings.sources, allowedPopulations(table, settings),
                                          settings.runnerUp, budget, seconds, settings.penalty,
                                          shareLimits(table, settings), std::max<std::int64_t>(settings.lpLimit, 0));
    }
    if (settings.metric == Metric::Euclidean)
        return std::make_unique<EuclideanGridSearch>(table, settings.sources, allowedPopulations(table, settings),
                                                     settings.penalty, shareLimits(table, settings),
                                                     settings.runnerUp);
    return std::make_unique<GridSearch>(table, settings.sources, allowedPopulations(table, settings),
                                        settings.runnerUp, settings.penalty, shareLimits(table, settings));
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
    if (needsLinearProgrammes(settings.sources))
        bytes += settings.metric == Metric::Euclidean ? nearestSourcesBytes(table.rows, table.cols)
                                                      : subsetLpBytes(table.rows, table.cols, settings.sources);
    return bytes;
}

}  // namespace tesmar
