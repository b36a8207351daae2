#include "tesmar/fit.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "driver.hpp"
#include "engine.hpp"
#include "grid.hpp"

namespace tesmar {

FitEntries fitEntries(const SampleFit& fit) {
    const float shares[3] = {fit.band.shares[0], fit.band.shares[1], fit.band.shares[2]};
    FitEntries entries;
    for (int i = 0; i < 3; ++i) {
        if (shares[i] > 0) entries.entry[entries.count++] = FitEntry{fit.triple[i], shares[i]};
    }
    return entries;
}

namespace {
std::vector<FitEntry> positiveEntries(const std::vector<int>& pops, const std::vector<float>& shares) {
    std::vector<FitEntry> entries;
    const std::size_t n = pops.size() < shares.size() ? pops.size() : shares.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (shares[i] > 0) entries.push_back(FitEntry{pops[i], shares[i]});
    }
    return entries;
}
}  // namespace

std::vector<FitEntry> bestEntries(const BestMixture& best) { return positiveEntries(best.pops, best.shares); }
std::vector<FitEntry> bestEntries(const RunnerUp& runnerUp) { return positiveEntries(runnerUp.pops, runnerUp.shares); }

double runnerUpGap(float best, float runner) { return runnerUpGap(static_cast<double>(best), static_cast<double>(runner)); }

double runnerUpGap(double b, double r) {
    if (b == 0.0) return r == 0.0 ? 0.0 : std::numeric_limits<double>::infinity();
    return (r - b) / b * 100.0;
}

std::vector<FitEntry> largestFirst(std::vector<FitEntry> entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const FitEntry& a, const FitEntry& b) { return a.share > b.share; });
    return entries;
}

std::int64_t tripleCount(int choosebest, std::int64_t R) {
    // Counts beyond 64 bits (millions of populations) are held at the largest value.
    const double r = static_cast<double>(R);
    if (choosebest == 0 && r * (r - 1) * (r - 2) / 6 > 4e18) return INT64_MAX;
    switch (choosebest) {
        case 0: return R * (R - 1) * (R - 2) / 6;
        case 1: return (R - 1) * (R - 2) / 2;
        case 2: return R - 2;
        default: return 1;
    }
}

int bestPairs(const FitSettings& settings, int populations, int components) {
    if (settings.sources == kAllSources) return std::max(3, std::min(populations, components + 1));
    if (settings.sources <= 3) return 3;
    return std::max(3, std::min(settings.sources, populations));
}

namespace {

// The weights of SearchSize::cost, in units of one component of one grid point of a
// walk over a triple (measured with the WebAssembly kernel).
constexpr double kWalkPointCost = 6;      // a point of a walk besides its components
constexpr double kWalkCost = 1000;        // a walk's minima, band and averages
constexpr double kSharedComponent = 0.6;  // a component of a point scored from a pair's shared terms
constexpr double kSharedPointCost = 7.5;  // a point scored so, besides its components
// The best mixture's search bounds regions of every triple of the coarse stage and
// scores the points of the few regions it cannot rule out: a part for the sample and a
// part for each triple, each in proportion to the components (plus 7). How much it
// scores depends on the data; these weights put 10 runs of 0.3 s or more of the page's
// module (8 to 100 populations, 8 to 60 components, every choosebest) within a factor
// of 1.5 of their time.
constexpr double kBestComponentCost = 7;  // a component's share, and the rest of a scored point
constexpr double kBestSample = 60000;     // the regions and points of a sample's search
constexpr double kBestTriple = 200;       // a triple's bounds

}  // namespace

SearchSize searchSize(const FitSettings& settings, std::int64_t populations, int components) {
    SearchSize size;
    const int choosebest = choosebestLevel(settings.choosebest);
    size.triples = static_cast<double>(tripleCount(choosebest, populations));
    const int intstep = gridStep(settings.step);
    const double m = intstep > 0 ? 1000 / intstep : 0;
    size.points = intstep > 0 ? (m + 1) * (m + 2) / 2 : 0;
    size.work = (size.triples + 1) * size.points * (components + 1);

    const double K = components, P = size.points, T = size.triples;
    const double walk = P * (K + kWalkPointCost) + kWalkCost;
    double cost = static_cast<double>(populations) * (K + 1);  // the ranking
    if (settings.combinatorics) {
        const bool shared =
            planBatch(choosebest, populations, static_cast<std::size_t>(components), static_cast<std::size_t>(P),
                      settings.kernel != "reference", effectiveThreads(settings.threads))
                .pairTerms;
        // The coarse stage and the fine search; under choosebest 3 one walk serves both.
        // Without the band answer: no fine search, and the coarse stage only when
        // something else needs it.
        if (choosebest == 3) {
            cost += needsCoarseStage(settings) ? walk : 0.0;
        } else {
            if (needsCoarseStage(settings)) cost += shared ? T * P * (kSharedComponent * K + kSharedPointCost) : T * walk;
            if (settings.bandAnswer) cost += walk;
        }
        const double best = (K + kBestComponentCost) * (kBestSample + kBestTriple * T);
        if (settings.alternatives >= 0 || settings.bestMixture) cost += best;
        if (settings.resampling.replicates > 0) {
            // Each replicate of the intervals fits the sample again, alone, for its best
            // mixture only: the ranking, the coarse stage's walks when the best mixture
            // needs them (a lone sample shares no pair's terms) and the best mixture's
            // search.
            FitSettings one = settings;
            one.bandAnswer = false;
            one.alternatives = -1;
            one.bestMixture = true;
            const double coarse = choosebest == 3 ? walk : T * walk;
            const double replicate = static_cast<double>(populations) * (K + 1) +
                                     (needsCoarseStage(one) ? coarse : 0.0) + best;
            cost += settings.resampling.replicates * replicate;
        }
    }
    size.cost = cost;
    if (settings.combinatorics && wantsBestMixture(settings) && settings.sources != kAllSources &&
        settings.sources > 3 && settings.sources < populations) {
        // Measured: a sample's search over 100 populations of 25 components took a
        // fraction of a second, over 300 tens of seconds and over 700 minutes.
        constexpr std::int64_t kQuickPopulations = 100;
        size.subsetSearch = true;
        size.mayBeLong = populations > kQuickPopulations;
    }
    return size;
}

}  // namespace tesmar
