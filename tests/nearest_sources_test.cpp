// The nearest mixture (Euclidean distance) of more than three sources: the simplex
// least squares on hand-solved tables, the grid point near a continuous optimum, and
// the solver through the engine (threads, kernels, exclusions, a time limit). The
// exhaustive check over subsets is tests/sources/nearest_check.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "mixture/grid_nearby.hpp"
#include "mixture/l1.hpp"
#include "mixture/nearest_sources.hpp"
#include "mixture/subset_lp.hpp"
#include "search.hpp"
#include "test_tables.hpp"
#include "tesmar/tesmar.hpp"
#include "windows.hpp"

namespace tesmar {
namespace {

// Points given row by row (one population after another), as nearestOnSimplex takes them.
std::vector<double> columns(const std::vector<std::vector<double>>& points) {
    std::vector<double> a;
    for (const auto& p : points) a.insert(a.end(), p.begin(), p.end());
    return a;
}

// Hand-solved projections of a point onto the hull of a few points: the populations
// and shares when they are unique, the squared distance, and the mixed profile.
TEST(NearestOnSimplex, HandSolvedProjections) {
    const struct {
        const char* name;
        std::vector<std::vector<double>> points;
        std::vector<double> t;
        std::vector<char> on;
        std::vector<int> pops;  // empty: the shares are not unique
        std::vector<double> weights;
        double value;
        std::vector<double> mixed;
    } cases[] = {
        {"on a line, between the second and third", {{0}, {1}, {3}}, {2}, {1, 1, 1}, {1, 2}, {0.5, 0.5}, 0.0, {2}},
        {"on a line, beyond the last", {{0}, {1}, {3}}, {5}, {1, 1, 1}, {2}, {1.0}, 4.0, {3}},
        {"on a line, the nearest left out", {{0}, {1}, {3}}, {5}, {1, 1, 0}, {1}, {1.0}, 16.0, {1}},
        {"inside a triangle", {{0, 0}, {1, 0}, {0, 1}}, {0.2, 0.3}, {1, 1, 1}, {0, 1, 2}, {0.5, 0.2, 0.3}, 0.0,
         {0.2, 0.3}},
        {"beyond an edge", {{0, 0}, {1, 0}, {0, 1}}, {1, 1}, {1, 1, 1}, {1, 2}, {0.5, 0.5}, 0.5, {0.5, 0.5}},
        {"beyond a corner", {{0, 0}, {1, 0}, {0, 1}}, {-1, -2}, {1, 1, 1}, {0}, {1.0}, 5.0, {0, 0}},
        {"an edge, off-centre", {{0, 0}, {4, 0}, {0, 9}}, {3, -1}, {1, 1, 1}, {0, 1}, {0.25, 0.75}, 1.0, {3, 0}},
        {"equal populations: the first", {{0, 0}, {0, 0}, {1, 1}}, {2, 2}, {1, 1, 1}, {2}, {1.0}, 2.0, {1, 1}},
        {"a square's centre (shares not unique)", {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {0.5, 0.5}, {1, 1, 1, 1}, {}, {},
         0.0, {0.5, 0.5}},
        {"a tetrahedron in 3-D, beyond a face", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {1, 1, 1},
         {1, 1, 1, 1}, {1, 2, 3}, {1.0 / 3, 1.0 / 3, 1.0 / 3}, 4.0 / 3, {1.0 / 3, 1.0 / 3, 1.0 / 3}},
    };
    for (const auto& c : cases) {
        const int K = static_cast<int>(c.t.size());
        const SimplexLeastSquares got = nearestOnSimplex(columns(c.points), c.t, K, c.on);
        EXPECT_NEAR(got.value, c.value, 1e-12) << c.name;
        double sum = 0.0;
        std::vector<double> mixed(static_cast<std::size_t>(K), 0.0);
        for (std::size_t k = 0; k < got.pops.size(); ++k) {
            EXPECT_GT(got.weights[k], 0.0) << c.name;
            EXPECT_TRUE(c.on[static_cast<std::size_t>(got.pops[k])]) << c.name;
            sum += got.weights[k];
            for (int d = 0; d < K; ++d)
                mixed[static_cast<std::size_t>(d)] +=
                    got.weights[k] * c.points[static_cast<std::size_t>(got.pops[k])][static_cast<std::size_t>(d)];
        }
        EXPECT_NEAR(sum, 1.0, 1e-14) << c.name;
        for (int d = 0; d < K; ++d) EXPECT_NEAR(mixed[static_cast<std::size_t>(d)], c.mixed[static_cast<std::size_t>(d)], 1e-12) << c.name;
        if (c.pops.empty()) continue;
        ASSERT_EQ(got.pops, c.pops) << c.name;
        for (std::size_t k = 0; k < c.weights.size(); ++k) EXPECT_NEAR(got.weights[k], c.weights[k], 1e-12) << c.name;
    }
}

// A random admixture-like sheet: `rows` populations of `cols` components summing to 1,
// and samples that mix a few of them with noise.
struct Sheet {
    Reference table;
    std::vector<Sample> samples;
};

Sheet sheet(int rows, int cols, int count, unsigned seed) {
    unsigned state = seed;
    auto next = [&]() {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;
    };
    std::vector<float> values(static_cast<std::size_t>(rows) * cols);
    for (int i = 0; i < rows; ++i) {
        float total = 0.0f;
        std::vector<float> p(static_cast<std::size_t>(cols));
        for (float& v : p) total += (v = next() * next());
        for (int c = 0; c < cols; ++c) values[static_cast<std::size_t>(c) * rows + i] = p[static_cast<std::size_t>(c)] / total;
    }
    Sheet s;
    s.table = testing::makeTable(rows, cols, values);
    for (int k = 0; k < count; ++k) {
        std::vector<float> t(static_cast<std::size_t>(cols), 0.0f);
        float left = 1.0f;
        for (int m = 0; m < 5; ++m) {
            const int pop = static_cast<int>(next() * static_cast<float>(rows)) % rows;
            const float w = m == 4 ? left : left * next();
            left -= w;
            for (int c = 0; c < cols; ++c) t[static_cast<std::size_t>(c)] += w * s.table.value(c, pop);
        }
        for (float& v : t) v = std::fabs(v + 0.01f * (next() - 0.5f));
        s.samples.push_back(Sample{"S" + std::to_string(k), t});
    }
    return s;
}

// Through the engine: the same answers with 1 and 3 threads and both kernels; with
// every population as sources the answer lies no farther than the nearest of three
// and at or above the proven continuous optimum; excluded populations take no share;
// the shares are thousandths summing to 1 and the score and distance are those of
// every mixture.
TEST(NearestOfSources, ThroughTheEngine) {
    const Sheet s = sheet(24, 8, 12, 27);
    for (const int sources : {kAllSources, 4, 6}) {
        for (const bool exclude : {false, true}) {
            std::vector<std::vector<SampleFit>> runs;
            for (const char* kernel : {"reference", "fast"}) {
                for (const int threads : {1, 3}) {
                    FitSettings settings;
                    settings.metric = Metric::Euclidean;
                    settings.sources = sources;
                    settings.kernel = kernel;
                    settings.threads = threads;
                    settings.bestMixture = true;
                    if (exclude) settings.exclude = {s.table.ids[3], s.table.ids[10]};
                    SampleFitter fitter{Engine(s.table, settings)};
                    runs.push_back(fitter.fit(s.samples));
                }
            }
            FitSettings three;
            three.metric = Metric::Euclidean;
            three.bestMixture = true;
            if (exclude) three.exclude = {s.table.ids[3], s.table.ids[10]};
            SampleFitter fitter3{Engine(s.table, three)};
            const std::vector<SampleFit> base = fitter3.fit(s.samples);
            for (std::size_t k = 0; k < s.samples.size(); ++k) {
                const std::string where = "sources " + std::to_string(sources) + ", sample " + std::to_string(k) +
                                          (exclude ? ", excluded" : "");
                ASSERT_TRUE(runs[0][k].best) << where;
                const BestMixture& m = *runs[0][k].best;
                for (const auto& run : runs) {
                    ASSERT_TRUE(run[k].best) << where;
                    EXPECT_EQ(run[k].best->pops, m.pops) << where;
                    EXPECT_EQ(run[k].best->shares, m.shares) << where;
                    EXPECT_EQ(run[k].best->distance, m.distance) << where;
                }
                EXPECT_LE(m.distance, base[k].best->distance) << where;
                if (sources != kAllSources) {
                    EXPECT_LE(m.pops.size(), static_cast<std::size_t>(sources)) << where;
                }
                int total = 0;
                for (std::size_t j = 0; j < m.pops.size(); ++j) {
                    total += static_cast<int>(std::lround(m.shares[j] * 1000.0f));
                    if (exclude) {
                        EXPECT_TRUE(m.pops[j] != 3 && m.pops[j] != 10) << where;
                    }
                }
                EXPECT_EQ(total, 1000) << where;
                if (m.pops.size() > 3) {
                    const float* t = s.samples[k].values.data();
                    EXPECT_EQ(m.score, mixtureScore(s.table, t, m.pops, m.shares)) << where;
                    EXPECT_EQ(m.distance, differenceLength(mixtureDifferences(s.table, t, m.pops, m.shares))) << where;
                    std::vector<char> allowed;
                    if (exclude) {
                        allowed.assign(static_cast<std::size_t>(s.table.rows), 1);
                        allowed[3] = allowed[10] = 0;
                    }
                    const NearestOptimum o = solveNearest(s.table, t, sources, std::numeric_limits<double>::infinity(), allowed);
                    EXPECT_GE(m.distance * m.distance, o.bound) << where;
                    EXPECT_LE(o.bound, o.value) << where;
                }
            }
        }
    }
}

// The time limit: a search it ends gives the best mixture found, marked unproven with a
// bound at or below its distance; a search that ends in time is proven and the same as
// without a limit.
TEST(NearestOfSources, TimeLimit) {
    const Sheet s = sheet(90, 25, 1, 5);
    const float* t = s.samples[0].values.data();
    NearestStats stats;
    const BestMixture cut = bestNearestOfSources(s.table, t, 5, nullptr, &stats, {}, 1e-9);
    EXPECT_FALSE(cut.proven);
    ASSERT_FALSE(cut.pops.empty());
    EXPECT_LE(cut.pops.size(), 5u);
    EXPECT_LE(cut.bound, cut.distance);
    const BestMixture free = bestNearestOfSources(s.table, t, 5, nullptr);
    const BestMixture limited = bestNearestOfSources(s.table, t, 5, nullptr, nullptr, {}, 600.0);
    EXPECT_TRUE(free.proven);
    EXPECT_TRUE(limited.proven);
    EXPECT_EQ(limited.pops, free.pops);
    EXPECT_EQ(limited.shares, free.shares);
    EXPECT_LE(free.distance, cut.distance);
}

// A request to stop (Ctrl-C through the run) ends the search over subsets as
// Cancelled; one never set changes nothing.
TEST(NearestOfSources, ARequestToStopEndsTheSearchAsCancelled) {
    const Sheet s = sheet(90, 25, 1, 5);
    const float* t = s.samples[0].values.data();
    const double none = std::numeric_limits<double>::infinity();
    std::atomic<bool> stop{true};
    try {
        bestNearestOfSources(s.table, t, 5, nullptr, nullptr, {}, none, &stop);
        ADD_FAILURE() << "the search must stop";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Cancelled);
    }
    stop = false;
    const BestMixture watched = bestNearestOfSources(s.table, t, 5, nullptr, nullptr, {}, none, &stop);
    const BestMixture free = bestNearestOfSources(s.table, t, 5, nullptr);
    EXPECT_EQ(watched.pops, free.pops);
    EXPECT_EQ(watched.shares, free.shares);
}

// The grid point near a continuous optimum: thousandths summing to 1000 that never
// measure above the rounding, and that no move of 1 to 5 thousandths from one
// population to another brings lower (beyond the rounding of single precision, as the
// moves are screened in double precision), each measured here as the tool measures a
// mixture (mixtureScore, or the square root of the squares of mixtureDifferences
// summed in double).
TEST(GridNearby, NeverAboveTheRoundingAndNoMoveLowersItMuch) {
    const Sheet s = sheet(8, 5, 10, 11);
    auto measure = [&](const float* t, const std::vector<int>& pops, const std::vector<int>& th, Metric metric) {
        std::vector<int> ps;
        std::vector<float> sh;
        for (std::size_t j = 0; j < pops.size(); ++j)
            if (th[j] > 0) ps.push_back(pops[j]), sh.push_back(share(th[j]));
        if (metric == Metric::L1) return static_cast<double>(mixtureScore(s.table, t, ps, sh));
        double v = 0.0;
        for (float d : mixtureDifferences(s.table, t, ps, sh)) v += static_cast<double>(d) * d;
        return std::sqrt(v);
    };
    const std::vector<std::vector<double>> starts = {
        {0.3337, 0.4441, 0.2222}, {0.25, 0.25, 0.25, 0.25}, {0.1004, 0.2996, 0.05, 0.35, 0.2}, {0.9995, 0.0005}};
    for (const Metric metric : {Metric::L1, Metric::Euclidean}) {
        for (std::size_t k = 0; k < s.samples.size(); ++k) {
            const float* t = s.samples[k].values.data();
            const std::vector<double>& weights = starts[k % starts.size()];
            std::vector<int> pops;
            for (std::size_t j = 0; j < weights.size(); ++j) pops.push_back(static_cast<int>((k + 2 * j) % 8));
            std::sort(pops.begin(), pops.end());
            const std::vector<int> got = nearbyThousandths(s.table, t, pops, weights, metric);
            const std::string where = std::string(metric == Metric::L1 ? "l1" : "euclidean") + ", sample " +
                                      std::to_string(k);
            ASSERT_EQ(got.size(), weights.size()) << where;
            int total = 0;
            for (int x : got) total += x;
            EXPECT_EQ(total, 1000) << where;
            const double value = measure(t, pops, got, metric);
            EXPECT_EQ(value, gridPointObjective(s.table, t, pops, got, metric)) << where;
            EXPECT_LE(value, measure(t, pops, roundThousandths(weights), metric)) << where;
            // Moves are screened in double precision: one may lower the objective by the
            // rounding of the single-precision differences only (values below 1, each
            // difference within a few roundings of 2^-24).
            const double err = 8.0 * 0x1p-24;
            const double screening = metric == Metric::L1
                                         ? 2.0 * err * s.table.cols
                                         : 2.0 * err * std::sqrt(static_cast<double>(s.table.cols));
            for (std::size_t i = 0; i < got.size(); ++i)
                for (std::size_t j = 0; j < got.size(); ++j)
                    for (int size = 1; size <= 5 && i != j; ++size) {
                        if (got[i] < size) continue;
                        std::vector<int> moved = got;
                        moved[i] -= size;
                        moved[j] += size;
                        EXPECT_GE(measure(t, pops, moved, metric), value - screening) << where << ", move " << size;
                    }
        }
    }
}

}  // namespace
}  // namespace tesmar
