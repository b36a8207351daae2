// The pieces of the intervals by resampling: the random generator, the quantile rule and
// the table of intervals. (The replicates themselves are checked against a resampling
// written in numpy: tests/resampling/check.py.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "resampling.hpp"
#include "tesmar/run.hpp"
#include "tesmar/writers.hpp"

namespace tesmar {
namespace {

// splitmix64's published first values from the state 0.
TEST(Resampling, GeneratorGivesSplitmixValues) {
    SplitMix64 rng(0);
    EXPECT_EQ(rng.next(), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(rng.next(), 0x6E789E6AA1B965F4ull);
    EXPECT_EQ(rng.next(), 0x06C45D188009454Full);
    // A draw below n is the next value modulo n.
    SplitMix64 again(0);
    EXPECT_EQ(again.below(1000), 0xE220A8397B1DCDAFull % 1000);
    // Every replicate of every sample has a stream of its own.
    EXPECT_EQ(replicateKey(1, 0, 0), SplitMix64(SplitMix64(1).next() ^ 0).next() ^ 0);
    EXPECT_NE(replicateKey(1, 0, 1), replicateKey(1, 1, 0));
    EXPECT_NE(replicateKey(1, 0, 0), replicateKey(2, 0, 0));
}

// The quantiles worked out by hand: position h = (n - 1) q between the sorted values.
TEST(Resampling, QuantilesInterpolateBetweenSortedValues) {
    struct Case {
        std::vector<double> values;
        double q;
        double expected;
    };
    const std::vector<Case> cases = {
        {{3, 1, 2, 0}, 0.25, 0.75},       // h = 0.75 between 0 and 1
        {{3, 1, 2, 0}, 0.5, 1.5},         // h = 1.5
        {{3, 1, 2, 0}, 0.0, 0.0},         // the least
        {{3, 1, 2, 0}, 1.0, 3.0},         // the most
        {{0.2, 0.4}, 0.025, 0.205},       // h = 0.025
        {{0.2, 0.4}, 0.975, 0.395},       // h = 0.975, taken back from the upper value
        {{5}, 0.3, 5.0},                  // one value
        {{0, 0, 0, 1}, 0.975, 0.925},     // h = 2.925
    };
    for (const Case& c : cases) {
        std::vector<double> v = c.values;
        EXPECT_NEAR(linearQuantile(v, c.q), c.expected, 1e-12) << c.q;
    }
    std::vector<double> none;
    EXPECT_TRUE(std::isnan(linearQuantile(none, 0.5)));
}

// The fit test's people per population, worked out by taking one person from each
// population that has any left, round after round, until the cap is reached.
TEST(Resampling, FitTestTakesPeopleEvenlyOverPopulations) {
    struct Case {
        std::vector<int> sizes;
        int cap;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {{3, 4, 2}, 200, {3, 4, 2}},                     // fewer people than the cap: all
        {{2, 2}, 4, {2, 2}},                             // exactly the cap
        {{5, 5, 5}, 7, {3, 2, 2}},                       // two rounds, then the first population
        {{1, 9}, 4, {1, 3}},                             // the small one runs out after a round
        {{150, 40, 20, 60, 10}, 200, {70, 40, 20, 60, 10}},  // rounds 1-10 all, ..., 61-70 the first
        {{0, 3, 1}, 2, {0, 1, 1}},                       // a population without people
    };
    for (const Case& c : cases) {
        std::vector<std::vector<int>> members;
        int row = 0;
        for (int n : c.sizes) {
            members.emplace_back();
            for (int i = 0; i < n; ++i) members.back().push_back(row++);
        }
        EXPECT_EQ(fitTestQuotas(members, c.cap), c.expected) << c.cap;
    }
}

// What progress says of a window's replicates: the one under way, then done.
TEST(Resampling, ReplicatesText) {
    EXPECT_EQ(replicatesText(0, 2400), "replicate 1 of 2400");
    EXPECT_EQ(replicatesText(1233, 2400), "replicate 1234 of 2400");
    EXPECT_EQ(replicatesText(2399, 2400), "replicate 2400 of 2400");
    EXPECT_EQ(replicatesText(2400, 2400), "replicates done");
}

// The table of intervals: its header, one row per interval in order, the population's
// cell as the table of best mixtures writes it, nothing for a fit without intervals.
TEST(Resampling, IntervalTableRows) {
    const std::vector<std::string> ids = {"French", "=Han", "Basque \"B\"", "Yoruba"};
    SampleFit fit;
    fit.sample = "S1";
    fit.band.found = true;
    fit.best = BestMixture{{1, 2, 0}, {0.75f, 0.25f, 0.0f}, 1.0f, 0.5};
    fit.intervals = {{1, 0.75f, 0.5, 0.875, 1.0}, {2, 0.25f, 0.0, 0.5, 0.625}, {3, 0.0f, 0.0, 0.125, 0.0625}};
    IntervalSink sink(ids);
    std::string out;
    sink.begin(out);
    sink.add(out, fit);
    SampleFit plain = fit;
    plain.intervals.clear();
    sink.add(out, plain);
    // The populations' cells of the table of best mixtures (largest share first).
    BestSink best(ids, 3);
    std::string bestText;
    best.add(bestText, fit);
    std::vector<std::string> cells;
    for (std::size_t at = 0, tab; at <= bestText.size(); at = tab + 1) {
        tab = bestText.find_first_of("\t\n", at);
        if (tab == std::string::npos) break;
        cells.push_back(bestText.substr(at, tab - at));
    }
    ASSERT_GE(cells.size(), 5u);
    EXPECT_EQ(out, "sample\tpopulation\tshare\tlow\thigh\tappears\n"
                   "S1\t" + cells[1] + "\t0.75\t0.5\t0.875\t1\n"
                   "S1\t" + cells[3] + "\t0.25\t0\t0.5\t0.625\n"
                   "S1\tYoruba\t0\t0\t0.125\t0.0625\n");
    EXPECT_NE(cells[1], ids[1]);  // made safe for a spreadsheet
}

// The last column of the table of best mixtures with intervals: the fit percentile, an
// empty cell without one; without intervals the table is as it was.
TEST(Resampling, BestTableEndsWithFitPercentile) {
    const std::vector<std::string> ids = {"A", "B", "C"};
    SampleFit fit;
    fit.sample = "S";
    fit.band.found = true;
    fit.best = BestMixture{{0, 1, 2}, {1.0f, 0.0f, 0.0f}, 2.0f, 1.0};
    fit.fitPercentile = 62.5;
    std::string with, without, header, plainHeader;
    BestSink percentile(ids, 3, false, false, true), plain(ids, 3);
    percentile.begin(header);
    plain.begin(plainHeader);
    percentile.add(with, fit);
    plain.add(without, fit);
    EXPECT_EQ(header, plainHeader.substr(0, plainHeader.size() - 1) + "\tfit_percentile\n");
    EXPECT_EQ(with, without.substr(0, without.size() - 1) + "\t62.5\n");
    fit.fitPercentile.reset();
    with.clear();
    percentile.add(with, fit);
    EXPECT_EQ(with, without.substr(0, without.size() - 1) + "\t\n");
}

}  // namespace
}  // namespace tesmar
