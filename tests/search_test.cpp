// The grid, the point score and the two searches on small hand-made tables whose
// scores can be worked out exactly. Floats are compared exactly: every expected value
// below follows from the definitions in single precision.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "grid.hpp"
#include "options.hpp"
#include "search.hpp"
#include "test_tables.hpp"
#include "tesmar/input.hpp"

namespace tesmar {
namespace {

using testing::makeTable;

// Expected registers of a search, by their names in the result line's terms.
struct Expected {
    float minP, P1, P2, P3, fractP;
    int fractPcount;
};

void expectFit(const Fit& f, const Expected& e) {
    EXPECT_TRUE(f.found);
    EXPECT_EQ(f.score, e.minP);
    EXPECT_EQ(f.shares[0], e.P1);
    EXPECT_EQ(f.shares[1], e.P2);
    EXPECT_EQ(f.shares[2], e.P3);
    EXPECT_EQ(f.bandPercent, e.fractP);
    EXPECT_EQ(f.bandCount, e.fractPcount);
}

void expectNoResult(const Fit& f) {
    EXPECT_FALSE(f.found);
    EXPECT_EQ(f.score, -1.0f);
    EXPECT_EQ(f.shares[0], -1.0f);
    EXPECT_EQ(f.shares[1], -1.0f);
    EXPECT_EQ(f.shares[2], -1.0f);
}

// Three populations that are the unit vectors of three components: a mixture's
// profile is the share of population 0, of population 1 and of population 2.
Reference identity3() { return makeTable(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}); }

// ---------------------------------------------------------------------------
// Grid of thousandths

TEST(GridStep, TruncatesTheStepWidenedToDoublePrecision) {
    const struct {
        float step;
        int intstep;
    } cases[] = {
        {0.05f, 50}, {0.01f, 9},   {0.02f, 19}, {0.03f, 29},  {0.005f, 4},     {0.001f, 1},
        {0.1f, 100}, {0.25f, 250}, {0.6f, 600}, {1.0f, 1000}, {1.0001f, 1000}, {1.0005f, 1000},
    };
    for (const auto& c : cases) EXPECT_EQ(gridStep(c.step), c.intstep) << "step " << c.step;
}

TEST(GridStep, StepsOfOnePointZeroZeroOneAndMoreGiveTheOnePointGrid) {
    for (const float step : {1.001f, 1.5f, 2.0f, 1000.0f, 1e30f, std::numeric_limits<float>::max()}) {
        const int intstep = gridStep(step);
        EXPECT_GT(intstep, 1000) << "step " << step;
        EXPECT_EQ(Grid(intstep).points, 1u) << "step " << step;
    }
}

TEST(Grid, PointCounts) {
    const struct {
        int intstep;
        std::size_t points;
    } cases[] = {{50, 231}, {9, 6328}, {1, 501501}, {250, 15}, {500, 6}, {501, 3}, {600, 3}, {1000, 3}, {1001, 1}};
    for (const auto& c : cases) EXPECT_EQ(Grid(c.intstep).points, c.points) << "intstep " << c.intstep;
}

// The fine search keeps every visited point twice, so on a table where every score
// is equal it counts twice the number of points the walk visits.
TEST(SearchSize, TheCostCountsEveryWalkOfAFit) {
    // One sample over 12 populations of 10 components at the default step (231 points),
    // in units of one component of one point of a walk: a walk costs its points' 10
    // components and 6 units more per point, and 1000 for its minima, band and averages.
    // The best mixture's search: 60000 + 200 per triple of the coarse stage, times the
    // components plus 7.
    const double walk = 231.0 * (10 + 6) + 1000, ranking = 12.0 * 11;
    const auto best = [](double triples) { return (10 + 7) * (60000 + 200 * triples); };
    struct Case {
        const char* what;
        int choosebest;
        int alternatives;
        bool bestMixture;
        const char* kernel;
        bool combinatorics;
        double cost;
        int replicates = 0;
    };
    const Case cases[] = {
        {"choosebest 3: one walk serves both searches", 3, -1, false, "fast", true, ranking + walk},
        {"choosebest 2: 10 coarse walks and the fine one", 2, -1, false, "fast", true, ranking + 11 * walk},
        {"choosebest 1: 55 coarse walks and the fine one", 1, -1, false, "fast", true, ranking + 56 * walk},
        {"choosebest 0: 220 triples scored from the pairs' shared terms", 0, -1, false, "fast", true,
         ranking + 220 * 231 * (0.6 * 10 + 7.5) + walk},
        {"choosebest 0 on the scalar kernel: a walk per triple", 0, -1, false, "reference", true, ranking + 221 * walk},
        {"a report's alternatives: the search for the best mixture", 3, 10, false, "fast", true,
         ranking + walk + best(1)},
        {"no alternatives kept, still the best mixture", 2, 0, false, "fast", true, ranking + 11 * walk + best(10)},
        {"the best mixture asked for", 3, -1, true, "fast", true, ranking + walk + best(1)},
        {"the best mixture over every triple", 0, -1, true, "fast", true,
         ranking + 220 * 231 * (0.6 * 10 + 7.5) + walk + best(220)},
        {"ranked only", 3, 10, false, "fast", false, ranking},
        // Each replicate of the intervals fits the sample again, alone, for its best
        // mixture: the ranking, the coarse walks (one per triple: a lone sample shares
        // no pair's terms; under choosebest 3 the one walk) and the best mixture.
        {"the best mixture and 50 replicates", 3, -1, true, "fast", true, 51 * (ranking + walk + best(1)), 50},
        {"a report's alternatives and 200 replicates over every triple", 0, 10, false, "fast", true,
         ranking + 220 * 231 * (0.6 * 10 + 7.5) + walk + best(220) + 200 * (ranking + 220 * walk + best(220)), 200},
        {"replicates of a run ranked only: nothing searched", 3, 10, false, "fast", false, ranking, 50},
    };
    for (const Case& c : cases) {
        FitSettings s;
        s.threads = 1;
        s.choosebest = c.choosebest;
        s.alternatives = c.alternatives;
        s.bestMixture = c.bestMixture;
        s.kernel = c.kernel;
        s.combinatorics = c.combinatorics;
        s.resampling.replicates = c.replicates;
        const SearchSize size = searchSize(s, 12, 10);
        EXPECT_DOUBLE_EQ(size.cost, c.cost) << c.what;
        // The work keeps its meaning: the coarse and fine walks' score evaluations.
        EXPECT_EQ(size.work, (size.triples + 1) * 231 * 11) << c.what;
    }
    // Many threads take the triples of a sample each when there are few pairs to share.
    FitSettings s;
    s.threads = 16;
    EXPECT_DOUBLE_EQ(searchSize(s, 12, 10).cost, ranking + 221 * walk);
}

TEST(SearchSize, SaysWhenTheSearchOverSubsetsOfSourcesIsNotCounted) {
    struct Case {
        const char* what;
        int sources;
        bool bestMixture;
        std::int64_t populations;
        bool subsetSearch, mayBeLong;
    };
    const Case cases[] = {
        {"three sources: the grid, counted", 3, true, 1340, false, false},
        {"four sources over few populations", 4, true, 100, true, false},
        {"four sources over many populations", 4, true, 101, true, true},
        {"every population: one linear programme", kAllSources, true, 1340, false, false},
        {"as many sources as populations: one linear programme", 12, true, 12, false, false},
        {"more sources than populations", 20, true, 12, false, false},
        {"no best mixture asked for", 5, false, 1340, false, false},
    };
    for (const Case& c : cases) {
        FitSettings s;
        s.threads = 1;
        s.sources = c.sources;
        s.bestMixture = c.bestMixture;
        const SearchSize size = searchSize(s, c.populations, 25);
        EXPECT_EQ(size.subsetSearch, c.subsetSearch) << c.what;
        EXPECT_EQ(size.mayBeLong, c.mayBeLong) << c.what;
    }
}

TEST(Grid, TheWalkVisitsEveryPointOnce) {
    const Reference zero = makeTable(3, 3, std::vector<float>(9, 0.0f));
    const float sample[3] = {0, 0, 0};
    const struct {
        float step;
        int fractPcount;
    } cases[] = {{0.05f, 462}, {0.01f, 12656}, {0.25f, 30}, {0.5f, 12},
                 {0.6f, 6},    {1.0005f, 6},   {1.001f, 2}, {2.0f, 2}};
    for (const auto& c : cases) {
        const Fit f = combMatrix_finetuning(zero, sample, 0, 1, 2, c.step, 0.1f);
        EXPECT_EQ(f.bandCount, c.fractPcount) << "step " << c.step;
        EXPECT_EQ(f.bandPercent, 100.0f) << "step " << c.step;
    }
}

TEST(Share, ThousandthsDividedInDoubleAndNarrowed) {
    for (int th : {0, 1, 9, 50, 333, 950, 999, 1000})
        EXPECT_EQ(share(th), static_cast<float>(static_cast<double>(th) / 1000.0)) << th;
    EXPECT_EQ(share(500), 0.5f);
    EXPECT_EQ(share(1000), 1.0f);
}

// ---------------------------------------------------------------------------
// Point score

TEST(PointScore, MixesSecondAndThirdFirstThenAddsTheFirstThenSubtractsTheSample) {
    // One component: populations 1 and 2 cancel exactly, so the first population's
    // term survives; adding it first would lose it against 1e8.
    const Reference t = makeTable(3, 1, {1.0f, 1e8f, -1e8f});
    const float sample[1] = {0.0f};
    EXPECT_EQ(pointScore(t, sample, 0, 1, 2, 1.0f, 1.0f, 1.0f), 1.0f);
    const float sample2[1] = {0.25f};
    EXPECT_EQ(pointScore(t, sample2, 0, 1, 2, 1.0f, 1.0f, 1.0f), 0.75f);
}

TEST(PointScore, SumsComponentsInAscendingOrder) {
    // |d| = 1e8, 4, 4: ascending gives (1e8 + 4) + 4 = 1e8 (each addition rounds to
    // even); any other order would reach 1e8 + 8.
    const Reference t = makeTable(3, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0});
    const float sample[3] = {-1e8f, 4.0f, -4.0f};
    EXPECT_EQ(pointScore(t, sample, 0, 1, 2, 0.0f, 0.0f, 1.0f), 1e8f);
}

TEST(PointScore, NoComponentsScoreZero) {
    const Reference t = makeTable(3, 0, {});
    EXPECT_EQ(pointScore(t, nullptr, 0, 1, 2, 0.2f, 0.3f, 0.5f), 0.0f);
}

TEST(PointScore, EqualIndicesReadTheSameColumn) {
    const Reference t = makeTable(3, 1, {2.0f, 100.0f, 100.0f});
    const float sample[1] = {0.0f};
    EXPECT_EQ(pointScore(t, sample, 0, 0, 0, 0.25f, 0.25f, 0.5f), 2.0f);
}

// ---------------------------------------------------------------------------
// Coarse search: what a walk records

// One component and step 0.5: the six points (k, kk, kkk) are (0,0,1), (0,.5,.5),
// (0,1,0), (.5,0,.5), (.5,.5,0), (1,0,0), and the score is |a k + b kk + c kkk - t|
// with every value exact.
struct WalkCase {
    const char* name;
    float a, b, c, t;
    bool found;
    Expected e;
};

TEST(CoarseSearch, WhatASixPointWalkRecords) {
    const WalkCase cases[] = {
        // scores 1, 1.5, 2, 2, 2.5, 3: the second score is higher, so the first point's
        // score is recorded with the second point's shares.
        {"rise at the second point", 3, 2, 1, 0, true, {1.0f, 0.0f, 0.5f, 0.5f, 100.0f, 1}},
        // scores 3, 2, 1, 0.75, 1.75, 4.5: the valley at (.5,0,.5) is recorded with the
        // shares of the point after it.
        {"valley", -3.5f, 2, 4, 1, true, {0.75f, 0.5f, 0.5f, 0.0f, 100.0f, 1}},
        // scores 3, 2, 1, 1, 2, 5: a fall, an equal score, a rise records nothing.
        {"fall equal rise", -4, 2, 4, 1, false, {}},
        // scores 5, 4.5, 4, 3, 2.5, 1: the walk ends falling, so the last point is
        // recorded with its own score and shares.
        {"end of walk", 1, 4, 5, 0, true, {1.0f, 1.0f, 0.0f, 0.0f, 100.0f, 1}},
        // every score equal: nothing.
        {"all equal", 2, 2, 2, 0, false, {}},
        // scores 0, .5, 1, .5, 0, 1 (|kk - k|): two recorded minima of 0, both within
        // the band of width 0, both averaged.
        {"equal minima", -1, 1, 0, 0, true, {0.0f, 0.5f, 0.25f, 0.25f, 100.0f, 2}},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Reference t = makeTable(3, 1, {c.a, c.b, c.c});
        const float sample[1] = {c.t};
        const Fit f = combMatrix(t, sample, 0, 1, 2, 0.5f, 0.0f);
        if (c.found) {
            expectFit(f, c.e);
        } else {
            expectNoResult(f);
        }
    }
}

// Two components, three populations: score = |k - t| + kk with t the first share of
// the last row. Every row rises from its start, every row start lies below the end
// of the row before it, and the last row (one point) lies below the point before it.
// So the walk records each row start with the shares of the row's second point, and
// ends with the last point's own record at score 0. With a band of width 0 the
// average covers the end record and the record of the last row but one.
TEST(CoarseSearch, WalkOrderAndTheSharesOneStepPastTheMinimum) {
    const Reference t = makeTable(3, 2, {1, 0, 0, 0, 1, 0});
    for (const float step : {0.05f, 0.01f, 0.1f, 0.25f}) {
        SCOPED_TRACE(step);
        const int i = gridStep(step);
        const int m = 1000 / i;
        const int lastRow = m * i, rowBefore = (m - 1) * i;
        const float sample[2] = {share(lastRow), 0.0f};
        const float s = std::fabs(share(rowBefore) - share(lastRow));
        const Fit f = combMatrix(t, sample, 0, 1, 2, step, 0.0f);
        expectFit(f, {s / 2.0f, (share(rowBefore) + share(lastRow)) / 2.0f, share(i) / 2.0f,
                      (share(1000 - rowBefore - i) + share(1000 - lastRow)) / 2.0f,
                      (1.0f / static_cast<float>(m + 1)) * 100.0f, 1});
    }
}

TEST(CoarseSearch, StepOfPointZeroOneEndsAtNineNineNine) {
    // The same construction, spelled out for 0.01: rows are 0, 9, ..., 990, 999; the
    // last point is (999, 0, 1) and the one before it (990, 9, 1).
    const Reference t = makeTable(3, 2, {1, 0, 0, 0, 1, 0});
    const float sample[2] = {0.999f, 0.0f};
    const Fit f = combMatrix(t, sample, 0, 1, 2, 0.01f, 0.0f);
    EXPECT_EQ(f.shares[0], (0.99f + 0.999f) / 2.0f);
    EXPECT_EQ(f.shares[1], 0.009f / 2.0f);
    EXPECT_EQ(f.shares[2], 0.001f);
    EXPECT_EQ(f.bandPercent, (1.0f / 112.0f) * 100.0f);
}

// Three components: a constant 1, 3|k + kk - 0.5| and 4k. At step 0.25 the walk
// scores 2.5, 1.75, 1, 1.75, 2.5 | 2.75, 2, 2.75, 3.5 | 3, 3.75, 4.5 | 4.75, 5.5 | 6.5
// and records exactly three minima: 1 with shares (0, .75, .25), 2 with
// (.25, .5, .25) and 3 with (.5, .25, .25).
Reference bandTable() { return makeTable(3, 3, {0, 0, 0, 3, 3, 0, 4, 0, 0}); }
const float kBandSample[3] = {-1.0f, 1.5f, 0.0f};

TEST(CoarseSearch, BandOverRecordedScoresOneTwoThree) {
    const Reference t = bandTable();
    const struct {
        float consider;
        Expected e;
    } cases[] = {
        // limit 1: one entry within; the cut-off is the first score beyond, 2, so the
        // entries scored 1 and 2 are averaged.
        {0.0f, {1.5f, 0.125f, 0.625f, 0.25f, 33.333336f, 1}},
        {0.25f, {1.5f, 0.125f, 0.625f, 0.25f, 33.333336f, 1}},
        // limit 2: two within, cut-off 3, all three averaged.
        {0.5f, {2.0f, 0.25f, 0.5f, 0.25f, 66.66667f, 2}},
        // limit 3: all within, no cut-off.
        {1.0f, {2.0f, 0.25f, 0.5f, 0.25f, 100.0f, 3}},
        // out of range: the nearer end.
        {-1.0f, {1.5f, 0.125f, 0.625f, 0.25f, 33.333336f, 1}},
        {7.0f, {2.0f, 0.25f, 0.5f, 0.25f, 100.0f, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.consider);
        expectFit(combMatrix(t, kBandSample, 0, 1, 2, 0.25f, c.consider), c.e);
    }
}

TEST(CoarseSearch, ThreePointGrids) {
    const Reference t = identity3();
    const float sample[3] = {0, 1, 0};
    // intstep 1000: the points are the third, the second and the first population
    // alone. The sample is population 1: scores 2, 0, 2, one valley recorded with the
    // first population's shares.
    for (const float step : {1.0f, 1.0005f}) {
        SCOPED_TRACE(step);
        expectFit(combMatrix(t, sample, 0, 1, 2, step, 0.1f), {0.0f, 1.0f, 0.0f, 0.0f, 100.0f, 1});
    }
    // intstep 600: (0, 0, 1000), (0, 600, 400), (600, 0, 400); the third share takes
    // the remainder. Scores 2, (1 - 0.6) + 0.4, 0.6 + 1 + 0.4: the middle point is
    // recorded with the last point's shares. Likewise for intstep 501.
    for (const float step : {0.502f, 0.6f}) {
        SCOPED_TRACE(step);
        const int i = gridStep(step);
        const float mid = (0.0f + std::fabs(share(i) - 1.0f)) + share(1000 - i);
        expectFit(combMatrix(t, sample, 0, 1, 2, step, 0.1f), {mid, share(i), 0.0f, share(1000 - i), 100.0f, 1});
    }
}

TEST(CoarseSearch, OnePointGridRecordsNothing) {
    const Reference t = identity3();
    const float sample[3] = {0, 1, 0};
    for (const float step : {1.001f, 2.0f, 1e30f}) {
        SCOPED_TRACE(step);
        expectNoResult(combMatrix(t, sample, 0, 1, 2, step, 0.1f));
    }
}

TEST(CoarseSearch, AllZeroRecordsNothing) {
    const Reference zero = makeTable(3, 3, std::vector<float>(9, 0.0f));
    const float sample[3] = {0, 0, 0};
    expectNoResult(combMatrix(zero, sample, 0, 1, 2, 0.05f, 0.1f));
    expectNoResult(combMatrix(zero, sample, 2, 1, 0, 0.01f, 0.0f));
}

TEST(CoarseSearch, NotANumberInTheInputNeitherHangsNorRecords) {
    const Reference t = identity3();
    const float sample[3] = {std::numeric_limits<float>::quiet_NaN(), 1, 0};
    expectNoResult(combMatrix(t, sample, 0, 1, 2, 0.05f, 0.1f));
}

// ---------------------------------------------------------------------------
// Fine search

TEST(FineSearch, AllZeroAtPointZeroFive) {
    const Reference zero = makeTable(3, 3, std::vector<float>(9, 0.0f));
    const float sample[3] = {0, 0, 0};
    const Fit f = combMatrix_finetuning(zero, sample, 0, 1, 2, 0.05f, 0.1f);
    expectFit(f, {0.0f, 0.33333337f, 0.33333337f, 0.33333337f, 100.0f, 462});
}

TEST(FineSearch, CountsEveryScoreTwice) {
    // |kk - k| at step 0.5: scores 0, .5, 1, .5, 0, 1 in walk order.
    const Reference t = makeTable(3, 1, {-1, 1, 0});
    const float sample[1] = {0.0f};
    const struct {
        float consider;
        Expected e;
    } cases[] = {
        // two points tie at the lowest score: 4 of 12 entries; the cut-off 0.5 takes in
        // the points scored 0.5 as well.
        {0.0f, {0.25f, 0.25f, 0.25f, 0.5f, 33.333336f, 4}},
        {-2.0f, {0.25f, 0.25f, 0.25f, 0.5f, 33.333336f, 4}},
        // limit 0.5: four points within (8 entries); cut-off 1 takes in every point.
        {0.5f, {0.5f, 2.0f / 6.0f, 2.0f / 6.0f, 2.0f / 6.0f, 66.66667f, 8}},
        {1.0f, {0.5f, 2.0f / 6.0f, 2.0f / 6.0f, 2.0f / 6.0f, 100.0f, 12}},
        {3.0f, {0.5f, 2.0f / 6.0f, 2.0f / 6.0f, 2.0f / 6.0f, 100.0f, 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.consider);
        expectFit(combMatrix_finetuning(t, sample, 0, 1, 2, 0.5f, c.consider), c.e);
    }
}

TEST(FineSearch, KeepsEachPointsOwnShares) {
    // On the band table the lowest score, 1, lies at (0, .5, .5) alone, the next, 1.75,
    // at (0, .25, .75) and (0, .75, .25): a band of width 0 averages those three.
    const Fit f = combMatrix_finetuning(bandTable(), kBandSample, 0, 1, 2, 0.25f, 0.0f);
    expectFit(f, {4.5f / 3.0f, 0.0f, 1.5f / 3.0f, 1.5f / 3.0f, (2.0f / 30.0f) * 100.0f, 2});
}

TEST(FineSearch, OnePointGrid) {
    // Only (0, 0, 1000) is visited: the third population alone, score 2.5 on the band
    // table.
    for (const float step : {1.001f, 2.0f, 1e30f}) {
        SCOPED_TRACE(step);
        expectFit(combMatrix_finetuning(bandTable(), kBandSample, 0, 1, 2, step, 0.1f),
                  {2.5f, 0.0f, 0.0f, 1.0f, 100.0f, 2});
    }
}

TEST(FineSearch, ThreePointGrid) {
    // intstep 1000. Scores 0 (population 1 alone), 2 (population 2), 2 (population 0): two of six
    // entries within the band; the cut-off 2 takes in every point.
    const Reference t = identity3();
    const float sample[3] = {0, 1, 0};
    for (const float step : {1.0f, 1.0005f}) {
        SCOPED_TRACE(step);
        expectFit(combMatrix_finetuning(t, sample, 0, 2, 1, step, 0.1f),
                  {4.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f, 33.333336f, 2});
    }
}

TEST(FineSearch, InfiniteScoresDoNotBreakTheSearch) {
    // Values near the single-precision limit overflow every score to infinity.
    const float big = std::numeric_limits<float>::max();
    const Reference t = makeTable(3, 2, {big, big, big, big, big, big});
    const float sample[2] = {-big, -big};
    const Fit f = combMatrix_finetuning(t, sample, 0, 1, 2, 0.05f, 0.1f);
    EXPECT_EQ(f.score, std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isfinite(f.shares[0]) && std::isfinite(f.shares[1]) && std::isfinite(f.shares[2]));
}

}  // namespace
}  // namespace tesmar
