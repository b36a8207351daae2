// The lowest-scoring mixture of a sample (the report's best row): never worse than a
// candidate mixture of the coarse stage, nor than a single population whose pure
// point the grid holds.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "driver.hpp"
#include "search.hpp"
#include "test_tables.hpp"
#include "tesmar/tesmar.hpp"

namespace tesmar {
namespace {

TEST(BestMixture, NeverAboveAMixtureOrAVisitedSinglePopulation) {
    std::mt19937 rng(314);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Steps whose grid holds every population of a triple alone (1000 is a multiple of
    // the grid step), so that each visited population's single score is a grid point.
    const float steps[] = {0.05f, 0.1f, 0.2f, 0.25f, 0.5f};
    int checked = 0;
    for (int round = 0; round < 40; ++round) {
        const int rows = uniform(3, 7), cols = uniform(1, 9);
        std::vector<float> values(static_cast<std::size_t>(rows * cols));
        for (float& v : values) v = uniform(0, 3) == 0 ? 0.0f : std::uniform_real_distribution<float>(0, 50)(rng);
        const Reference table = testing::makeTable(rows, cols, values);
        FitSettings settings;
        settings.choosebest = round % 4;
        settings.step = steps[uniform(0, 4)];
        settings.alternatives = 1000;
        settings.kernel = round % 2 ? "reference" : "fast";
        SampleFitter fitter(Engine(table, settings));
        for (int s = 0; s < 4; ++s) {
            Sample sample{"S", std::vector<float>(static_cast<std::size_t>(cols))};
            for (float& v : sample.values) v = std::uniform_real_distribution<float>(0, 50)(rng);
            if (s == 0) {  // an exact copy of a population
                for (int c = 0; c < cols; ++c) sample.values[static_cast<std::size_t>(c)] = table.value(c, rows - 1);
            }
            const SampleFit fit = fitter.fit(sample);
            ASSERT_TRUE(fit.alternatives.best.has_value());
            const Mixture& best = *fit.alternatives.best;
            SCOPED_TRACE(::testing::Message() << "round " << round << " sample " << s);
            // Its score is the score of its own point.
            EXPECT_EQ(best.score, pointScore(table, sample.values.data(), best.pops[0], best.pops[1], best.pops[2],
                                             best.shares[0], best.shares[1], best.shares[2]));
            for (const Mixture& m : fit.alternatives.mixtures) EXPECT_LE(best.score, m.score);
            // The populations of the visited triples, alone.
            const int b[3] = {fit.bestList[0], fit.bestList[1], fit.bestList[2]};
            const std::vector<float> single = singleScores(table, sample.values.data());
            TripleFamily(settings.choosebest, rows, b).forEach([&](std::int64_t, int one, int two, int three) {
                for (const int p : {one, two, three}) EXPECT_LE(best.score, single[static_cast<std::size_t>(p)]);
            });
            if (s == 0) {
                EXPECT_EQ(best.score, 0.0f);
            }
            ++checked;
        }
    }
    EXPECT_EQ(checked, 160);
}

// Ties: the earlier triple in call order, then the earlier point in walk order.
TEST(BestMixture, TiesGoToTheEarlierTripleAndPoint) {
    // Populations 1 and 2 are the same; the sample is that profile. Every triple
    // holding 1 or 2 reaches score 0; the first in call order is (0, 1, 2), whose
    // first point of score 0 in walk order is population 2 alone, (0, 0, 1000).
    const Reference table = testing::makeTable(4, 2, {9, 1, 1, 5, 9, 2, 2, 5});
    FitSettings settings;
    settings.alternatives = 0;
    for (const char* kernel : {"reference", "fast"}) {
        settings.kernel = kernel;
        SampleFitter fitter(Engine(table, settings));
        const SampleFit fit = fitter.fit(Sample{"S", {1, 2}});
        ASSERT_TRUE(fit.alternatives.best.has_value());
        const Mixture& best = *fit.alternatives.best;
        EXPECT_EQ((std::vector<int>{best.pops[0], best.pops[1], best.pops[2]}), (std::vector<int>{0, 1, 2}));
        EXPECT_EQ((std::vector<float>{best.shares[0], best.shares[1], best.shares[2]}),
                  (std::vector<float>{0.0f, 0.0f, 1.0f}));
        EXPECT_EQ(best.score, 0.0f);
    }
}

}  // namespace
}  // namespace tesmar
