// The per-sample driver: single-population scores and ranking, the triples that
// `choosebest` selects, the candidate band, the choice of the fine triple and the
// whole fit of one sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "windows.hpp"
#include "driver.hpp"
#include "search.hpp"
#include "test_tables.hpp"
#include "tesmar/input.hpp"

namespace tesmar {
namespace {

using Triple = std::array<int, 3>;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using testing::makeTable;

// ---------------------------------------------------------------------------
// Single-population scores and ranking

TEST(SingleScores, SumOfAbsoluteDifferencesOverComponentsAscending) {
    // Populations are the unit vectors; the sample is population 1.
    const Reference t = makeTable(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    const float sample[3] = {0, 1, 0};
    // Population 0 is (1, 0, 0) against (0, 1, 0): 1 + 1 + 0 = 2. Population 1 matches exactly and
    // scores 0.
    EXPECT_EQ(singleScores(t, sample), (std::vector<float>{2, 0, 2}));

    // |d| = 1e8, 4, 4 for population 0: ascending, each addition rounds back to 1e8.
    const Reference big = makeTable(3, 3, {1e8f, 0, 0, 0, 0, 0, 0, 0, 0});
    // Floats near 1e8 are 8 apart, so adding 4 is a tie that rounds back to the even neighbour,
    // 1e8. Summing the two 4s first would give 1e8 + 8, which is why the order of the additions is
    // part of the result.
    const float zero[3] = {0, 4, -4};
    EXPECT_EQ(singleScores(big, zero)[0], 1e8f);
}

TEST(SingleScores, PopulationsAndComponentsAreDistinctSizes) {
    // Four populations over two components.
    const Reference t = makeTable(4, 2, {1, 2, 3, 4, 10, 20, 30, 40});
    // The table values run component by component: population 0 is (1, 10), not (1, 2). Its score
    // is |1 - 2| + |10 - 20| = 11, and population 3, (4, 40), gets 2 + 20 = 22. Mixing up the two
    // sizes would change these sums.
    const float sample[2] = {2, 20};
    EXPECT_EQ(singleScores(t, sample), (std::vector<float>{11, 0, 11, 22}));
}

TEST(Ranking, AscendingScoreLowerIndexFirstUnrankedLast) {
    // order holds population indices, best first, not the rank of each population: scores 3, 1, 2
    // give 1, 2, 0. The not-a-number cases matter because such a score compares false with
    // everything, so a plain sort by score would have no valid order.
    const struct {
        const char* name;
        std::vector<float> scores;
        std::vector<int> order;
    } cases[] = {
        {"distinct", {3, 1, 2}, {1, 2, 0}},
        {"all equal", {2, 2, 2, 2}, {0, 1, 2, 3}},
        {"pairs of ties", {5, 1, 5, 1}, {1, 3, 0, 2}},
        {"zeros", {0, 3, 0}, {0, 2, 1}},
        {"9999.9 and above, and NaN, after all others in index order",
         {9999.9f, 1, kNaN, 0.5f, 1e30f},
         {3, 1, 0, 2, 4}},
        {"just below 9999.9 is ranked", {9999.8f, 9999.9f, 10000, kInf}, {0, 1, 2, 3}},
        {"nothing ranked", {kNaN, kInf, kNaN}, {0, 1, 2}},
        {"unranked first in index order", {kInf, 7, kNaN, 7}, {1, 3, 0, 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(rankPopulations(c.scores), c.order) << c.name;
}

// ---------------------------------------------------------------------------
// Triple families

std::vector<Triple> triplesOf(const TripleFamily& f) {
    std::vector<Triple> out;
    // Indices must count up from 0 without gaps, in call order. ScriptedEngine below relies on
    // this when it uses the index to pick a result from its script.
    std::int64_t expectIndex = 0;
    f.forEach([&](std::int64_t index, int one, int two, int three) {
        EXPECT_EQ(index, expectIndex++);
        out.push_back({one, two, three});
    });
    return out;
}

TEST(TripleFamily, CallOrderExamples) {
    // choosebest n puts the first n of these in front, in this order, and fills the remaining
    // places in ascending order. With 2 fixed out of five populations, the pairs from 0, 1, 3, 4
    // give six triples. The first check passes only four populations although 4 is listed here,
    // because the triples of choosebest 0 do not depend on the best ones.
    const int b[3] = {2, 0, 4};
    EXPECT_EQ(triplesOf(TripleFamily(0, 4, b)), (std::vector<Triple>{{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}}));
    EXPECT_EQ(triplesOf(TripleFamily(1, 5, b)),
              (std::vector<Triple>{{2, 0, 1}, {2, 0, 3}, {2, 0, 4}, {2, 1, 3}, {2, 1, 4}, {2, 3, 4}}));
    EXPECT_EQ(triplesOf(TripleFamily(2, 5, b)), (std::vector<Triple>{{2, 0, 1}, {2, 0, 3}, {2, 0, 4}}));
    EXPECT_EQ(triplesOf(TripleFamily(3, 5, b)), (std::vector<Triple>{{2, 0, 4}}));
    // With three populations each family is a single triple, so these four checks differ only in
    // the order of its members. That order matters later, as shares are reported by position.
    const int b3[3] = {1, 2, 0};
    EXPECT_EQ(triplesOf(TripleFamily(0, 3, b3)), (std::vector<Triple>{{0, 1, 2}}));
    EXPECT_EQ(triplesOf(TripleFamily(1, 3, b3)), (std::vector<Triple>{{1, 0, 2}}));
    EXPECT_EQ(triplesOf(TripleFamily(2, 3, b3)), (std::vector<Triple>{{1, 2, 0}}));
    EXPECT_EQ(triplesOf(TripleFamily(3, 3, b3)), (std::vector<Triple>{{1, 2, 0}}));
}

TEST(TripleFamily, CountsAndShapeForEveryBestTriple) {
    for (int R = 3; R <= 8; ++R) {
        const std::int64_t r = R;
        // For R = 5 these are 10, 6, 3 and 1: all triples, pairs of the other four, the remaining
        // three, and the best triple itself.
        const std::int64_t counts[4] = {r * (r - 1) * (r - 2) / 6, (r - 1) * (r - 2) / 2, r - 2, 1};
        for (int b0 = 0; b0 < R; ++b0)
            for (int b1 = 0; b1 < R; ++b1)
                for (int b2 = 0; b2 < R; ++b2) {
                    // A best triple names three different populations; repeats are no valid input
                    // to a family.
                    if (b0 == b1 || b0 == b2 || b1 == b2) continue;
                    const int b[3] = {b0, b1, b2};
                    for (int cb = 0; cb <= 3; ++cb) {
                        SCOPED_TRACE(::testing::Message()
                                     << "R " << R << " choosebest " << cb << " best " << b0 << "," << b1 << "," << b2);
                        const TripleFamily f(cb, R, b);
                        const auto ts = triplesOf(f);
                        ASSERT_EQ(static_cast<std::int64_t>(ts.size()), counts[cb]);
                        EXPECT_EQ(f.size(), counts[cb]);
                        EXPECT_TRUE(std::is_sorted(ts.begin(), ts.end()) || cb == 3);
                        // In a sorted list equal triples are neighbours, so this rules out any
                        // duplicate. Together with the count and the shape checks below it proves
                        // that no triple of the family is left out.
                        EXPECT_EQ(std::adjacent_find(ts.begin(), ts.end()), ts.end());
                        for (const Triple& t : ts) {
                            EXPECT_TRUE(t[0] != t[1] && t[0] != t[2] && t[1] != t[2]);
                            for (int x : t) EXPECT_TRUE(x >= 0 && x < R);
                            switch (cb) {
                                case 0: EXPECT_TRUE(t[0] < t[1] && t[1] < t[2]); break;
                                case 1: EXPECT_TRUE(t[0] == b0 && t[1] < t[2] && t[1] != b0 && t[2] != b0); break;
                                case 2: EXPECT_TRUE(t[0] == b0 && t[1] == b1 && t[2] != b0 && t[2] != b1); break;
                                default: EXPECT_EQ(t, (Triple{b0, b1, b2})); break;
                            }
                        }
                    }
                }
    }
}

// ---------------------------------------------------------------------------
// The candidate band

// The band as defined, literally: sort, limit, strict count, threshold.
std::vector<bool> literalBand(const std::vector<float>& scores, float a2) {
    // Needs at least one score and no not-a-number among them, since the first element is read and
    // sorting has to be well defined.
    std::vector<float> Mins = scores;
    std::sort(Mins.begin(), Mins.end());
    const std::size_t n = Mins.size();
    const float lowest = Mins[0];
    const float delta = Mins[n - 1] - lowest;
    // Evaluated in float and in this order on purpose: the rounding decides whether the highest
    // score falls below the limit, and one example below depends on it.
    const float limit = delta * a2 + lowest;
    std::size_t k = 0;
    for (const float m : Mins)
        if (m < limit) ++k;
    // With a2 0 the limit equals the lowest score and nothing lies strictly below it, so the
    // lowest would be lost without this.
    if (k < 1) k = 1;
    std::vector<bool> in;
    // Membership is decided by the first score outside the band, not by the limit. For 1, 2, 1
    // with a2 0, k is 1 and the sorted scores are 1, 1, 2, so the test is s < 1 and nobody is in.
    // When k equals n there is no such score to read, and everyone is in.
    for (const float s : scores) in.push_back(k == n || s < Mins[k]);
    return in;
}

std::vector<bool> bandOf(const std::vector<float>& scores, float a2) {
    const DriverBand band = driverBand(scores, a2);
    std::vector<bool> in;
    // Answers follow the order of the input, although the band itself is derived once from all the
    // scores together.
    for (const float s : scores) in.push_back(band.contains(s));
    return in;
}

TEST(DriverBand, Examples) {
    using B = std::vector<bool>;
    // Chosen so that h - l rounds up far enough for the sum with l to exceed h. All three scores
    // are then strictly below the limit, unlike the case before it in the table, where the limit
    // is exactly the highest score.
    const float l = 0.24876064f, h = 1.8067087f;
    ASSERT_GT((h - l) * 1.0f + l, h) << "the example needs a sum that rounds above the highest score";
    const struct {
        const char* name;
        std::vector<float> scores;
        float a2;
        B in;
    } cases[] = {
        {"a single candidate", {5}, 0.0f, {true}},
        {"a2 0: the unique lowest alone", {2, 1, 3}, 0.0f, {false, true, false}},
        {"a2 0: two equal lowest, nobody", {1, 2, 1}, 0.0f, {false, false, false}},
        {"a2 0: two equal candidates, nobody", {4, 4}, 0.0f, {false, false}},
        {"a2 0.5: strictly below the limit 2", {1, 2, 3}, 0.5f, {true, false, false}},
        {"a2 1: limit equals the highest, which is left out", {1, 2, 3, 3}, 1.0f, {true, true, false, false}},
        {"a2 1: limit rounds above the highest, all in", {l, 1.0f, h}, 1.0f, {true, true, true}},
        {"zeros below the limit", {0, 0, 1}, 0.1f, {true, true, false}},
        {"zero lowest alone", {0, 1, 1}, 0.0f, {true, false, false}},
        {"infinite highest: an infinite limit takes in every finite score", {1, 2, kInf}, 0.1f, {true, true, false}},
        {"infinite highest with a2 0: the limit is not a number, the lowest alone",
         {2, kInf, 1},
         0.0f,
         {false, false, true}},
        {"all infinite: nobody", {kInf, kInf}, 0.5f, {false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bandOf(c.scores, c.a2), c.in);
        // Checks the literal definition against the same hand-made answers, since the random test
        // below takes it as the truth.
        EXPECT_EQ(literalBand(c.scores, c.a2), c.in);
    }
}

TEST(DriverBand, AgreesWithTheSortBasedDefinitionOnRandomInputs) {
    // The fixed seed makes a failure repeatable with the same standard library; the real-valued
    // distribution may differ between libraries.
    std::mt19937 rng(20240611);
    // Repeated values make ties frequent, and infinity and 3.4e38 strain the arithmetic of the
    // limit. Not-a-number is left out because literalBand has to sort the scores.
    const float pool[] = {0.0f, 0.0f, 0.5f, 1.0f, 1.0f, 1.5f, 2.0f, 2.25f, 3.0f, 7.75f, kInf, 1e-30f, 3.4e38f};
    const float a2s[] = {0.0f, 0.1f, 0.25f, 0.5f, 0.9f, 1.0f};
    for (int round = 0; round < 20000; ++round) {
        // From 1 to 12 scores; an empty list has no lowest score.
        const std::size_t n = 1 + rng() % 12;
        std::vector<float> scores;
        for (std::size_t i = 0; i < n; ++i) {
            if (rng() % 3 == 0) {
                scores.push_back(std::uniform_real_distribution<float>(0.0f, 50.0f)(rng));
            } else {
                scores.push_back(pool[rng() % (sizeof pool / sizeof pool[0])]);
            }
        }
        const float a2 = rng() % 4 == 0 ? std::uniform_real_distribution<float>(0.0f, 1.0f)(rng)
                                        : a2s[rng() % (sizeof a2s / sizeof a2s[0])];
        const auto want = literalBand(scores, a2);
        const auto got = bandOf(scores, a2);
        if (got != want) {
            std::string text;
            for (const float s : scores) text += std::to_string(s) + " ";
            ADD_FAILURE() << "scores " << text << "a2 " << a2;
            // One report is enough, as a broken rule would otherwise fail in thousands of rounds.
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// The fine triple

TEST(SelectFineTriple, LargestTotalsHigherIndexFirstAmongEquals) {
    // Totals .5, .2, .5, .1 give 2, 0, 1: populations 0 and 2 tie and the higher index goes first.
    // This is the opposite of rankPopulations, where the lower index wins, so the two must not
    // share a tie rule. All-zero totals yield the last three populations in falling order.
    const struct {
        std::vector<float> totals;
        Triple pop;
    } cases[] = {
        {{0.5f, 0.2f, 0.5f, 0.1f}, {2, 0, 1}}, {{0.1f, 0.9f, 0.3f}, {1, 2, 0}},
        {{0, 0.7f, 0, 0}, {1, 3, 2}},          {{1, 1, 1}, {2, 1, 0}},
        {{0, 0, 0, 0, 0}, {4, 3, 2}},          {{0.3f, 0, 0.3f, 0, 0.2f}, {2, 0, 4}},
    };
    for (const auto& c : cases) {
        // No population has index -7, so an entry that selectFineTriple fails to write shows up in
        // the comparison.
        int pop[3] = {-7, -7, -7};
        selectFineTriple(c.totals, pop);
        EXPECT_EQ((Triple{pop[0], pop[1], pop[2]}), c.pop);
    }
}

// ---------------------------------------------------------------------------
// The fit of one sample

// Delegates to the reference engine and records the triples it is asked for.
class RecordingEngine final : public SearchEngine {
public:
    RecordingEngine(const Reference& table, const FitSettings& s) : SearchEngine(table, s), reference_(table, s) {}
    void coarseStage(const float* sample, const TripleFamily& family, std::vector<CoarseFit>& out,
                     int threads) const override {
        // Walks the family once just to record it, then lets the reference engine do the real
        // search over the same family.
        family.forEach([&](std::int64_t, int one, int two, int three) { coarse.push_back({one, two, three}); });
        reference_.coarseStage(sample, family, out, threads);
    }
    Fit fineSearch(const float* sample, int one, int two, int three) const override {
        fine.push_back({one, two, three});
        return reference_.fineSearch(sample, one, two, three);
    }
    void scorePoints(const float* sample, int one, int two, int three, const float* k, const float* kk,
                     const float* kkk, std::size_t n, float* S) const override {
        reference_.scorePoints(sample, one, two, three, k, kk, kkk, n, S);
    }
    // Mutable because the overrides are const. The lists grow over all calls and are not cleared,
    // so each case builds a fresh engine before it compares them.
    mutable std::vector<Triple> coarse, fine;

private:
    ReferenceEngine reference_;
};

// Hands out scripted coarse results in call order.
class ScriptedEngine final : public SearchEngine {
public:
    ScriptedEngine(const Reference& table, std::vector<CoarseFit> script)
        : SearchEngine(table, FitSettings{}), script_(std::move(script)) {}
    void coarseStage(const float*, const TripleFamily& family, std::vector<CoarseFit>& out, int) const override {
        out.clear();
        family.forEach([&](std::int64_t index, int one, int two, int three) {
            coarse.push_back({one, two, three});
            // The script must have an entry for each triple of the family: four for choosebest 0
            // with four populations, one for choosebest 3. A shorter script makes at throw instead
            // of reading past the end.
            out.push_back(script_.at(static_cast<std::size_t>(index)));
        });
    }
    Fit fineSearch(const float*, int one, int two, int three) const override {
        fine.push_back({one, two, three});
        // The same result whatever the triple, so these tests show which triple the driver asked
        // for and not how good it is. The count of 4 also serves as a mark that a reported band
        // came from the fine search.
        Fit f;
        f.found = true;
        f.score = 0.5f;
        f.shares[0] = 0.25f;
        f.shares[1] = 0.25f;
        f.shares[2] = 0.5f;
        f.bandPercent = 10.0f;
        f.bandCount = 4;
        return f;
    }
    void scorePoints(const float*, int, int, int, const float*, const float*, const float*, std::size_t n,
                     float* S) const override {
        for (std::size_t p = 0; p < n; ++p) S[p] = 0.0f;
    }
    mutable std::vector<Triple> coarse, fine;

private:
    std::vector<CoarseFit> script_;
};

// The arguments follow the fields of Fit: the score, the three shares in the order of the triple,
// the percentage and count of the band, and last the found flag.
CoarseFit found(float minP, float P1, float P2, float P3, float fractP = 50.0f, int fractPcount = 1) {
    return Fit{minP, P1, P2, P3, fractP, fractPcount, true};
}
// The flag is what excludes this result. Judged by score alone, -1 would be lower than each real
// candidate and would win the band.
CoarseFit none() { return Fit{-1, -1, -1, -1, -1, -1, false}; }

const std::vector<float> kSampleB = {0, 1, 0};

FitSettings params(int choosebest, float step, float a1, float a2, float a3) {
    FitSettings s;
    s.choosebest = choosebest;
    s.step = step;
    s.a1 = a1;
    s.a2 = a2;
    s.a3 = a3;
    return s;
}
// The unit vectors again; the matrix is symmetric, so the layout of the values makes no difference
// here.
Reference identity3() { return makeTable(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}); }

TEST(FitSample, ThreePopulationsForEveryChoosebest) {
    // The sample is population 1; population 0 and 2 tie, so bestList is 1, 0, 2.
    // At step 0.25 the coarse search on (0, 1, 2) averages the records with shares
    // (.25, 0, .75) and (.5, 0, .5): totals 0.375, 0, 0.625 give the fine triple
    // (2, 0, 1). On (1, 0, 2) the score falls row by row and the only record is the
    // last point, population 1 alone: totals 0, 1, 0 give (1, 2, 0).
    const struct {
        int choosebest;
        Triple coarse, fine;
    } cases[] = {
        {0, {0, 1, 2}, {2, 0, 1}},
        {1, {1, 0, 2}, {1, 2, 0}},
        {2, {1, 0, 2}, {1, 2, 0}},
        {3, {1, 0, 2}, {1, 0, 2}},
    };
    const Reference t = identity3();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choosebest);
        const FitSettings p = params(c.choosebest, 0.25f, 0.1f, 0.1f, 0.1f);
        RecordingEngine engine(t, p);
        const SampleFit fit = fitSample(engine, p, kSampleB.data());
        EXPECT_EQ(fit.bestList, (std::vector<int>{1, 0, 2}));
        // Three populations leave one triple in each family, so one coarse search is expected
        // whatever choosebest is.
        EXPECT_EQ(engine.coarse, (std::vector<Triple>{c.coarse}));
        EXPECT_EQ(engine.fine, (std::vector<Triple>{c.fine}));
        EXPECT_EQ((Triple{fit.triple[0], fit.triple[1], fit.triple[2]}), c.fine);
        ASSERT_TRUE(fit.localMinimumFound);
    }
}

TEST(FitSample, CoarseDiagnosticsOfASampleWithMinima) {
    // (0, 1, 2) at step 0.25 records 0, 0.5, 1, 1.5; the band of 0.1 holds one of four.
    const Reference t = identity3();
    const FitSettings p = params(0, 0.25f, 0.1f, 0.1f, 0.1f);
    ReferenceEngine engine(t, p);
    const SampleFit fit = fitSample(engine, p, kSampleB.data());
    ASSERT_TRUE(fit.localMinimumFound);
    // One of four records is 25 percent. lineHead carries these coarse diagnostics, while band,
    // checked below, carries the result of the fine search.
    EXPECT_EQ(fit.lineHead.bandPercent, 25.0f);
    EXPECT_EQ(fit.lineHead.bandCount, 1);
    EXPECT_EQ(fit.band.score, 1.0f / 3.0f);
    // The settings are those of the first case in the test above, so the fine triple is (2, 0, 1)
    // and the third share belongs to population 1, the one equal to the sample.
    EXPECT_EQ(fit.band.shares[2], 2.5f / 3.0f);
}

TEST(FitSample, NoCoarseResultRunsTheFineSearchOnTheLastThreePopulations) {
    // Every score of an all-zero table is 0, so no coarse search finds a minimum and
    // the coarse stage leaves no diagnostics of its own: the result line then shows
    // what the previous search left.
    const Reference zero = makeTable(5, 5, std::vector<float>(25, 0.0f));
    const std::vector<float> sample(5, 0.0f);
    for (int cb = 0; cb <= 2; ++cb) {
        SCOPED_TRACE(cb);
        const FitSettings p = params(cb, 0.05f, 0.1f, 0.1f, 0.1f);
        RecordingEngine engine(zero, p);
        const SampleFit fit = fitSample(engine, p, sample.data());
        EXPECT_FALSE(fit.localMinimumFound);
        // No candidate adds to the totals, so all five stay 0 and the tie rule of selectFineTriple
        // gives the highest indices first.
        EXPECT_EQ(engine.fine, (std::vector<Triple>{{4, 3, 2}}));
        EXPECT_EQ(fit.band.bandCount, 462);
    }
    // choosebest 3 does not go through the totals. All five single scores tie at 0, so the ranking
    // is in index order and its first three serve both searches, instead of (4, 3, 2).
    const FitSettings p = params(3, 0.05f, 0.1f, 0.1f, 0.1f);
    RecordingEngine engine(zero, p);
    const SampleFit fit = fitSample(engine, p, sample.data());
    EXPECT_FALSE(fit.localMinimumFound);
    EXPECT_EQ(engine.coarse, (std::vector<Triple>{{0, 1, 2}}));
    EXPECT_EQ(engine.fine, (std::vector<Triple>{{0, 1, 2}}));
}

// R = 4, choosebest 0: the calls are (0,1,2), (0,1,3), (0,2,3), (1,2,3).
TEST(FitSample, BandAndTotalsOverScriptedCandidates) {
    // A zero table and a zero sample make the populations equal, so only the scripted results can
    // decide the fine triple.
    const Reference t = makeTable(4, 4, std::vector<float>(16, 0.0f));
    const std::vector<float> sample(4, 0.0f);
    // In the a2 1 case the scores 1, 2, 3 put the limit at 3 and let in the first two calls.
    // Population 0 collects .5 + .1 = .6, population 1 .25 + .1 = .35, population 2 .25 and
    // population 3 .8, hence (3, 0, 1). In the case with a score of 0 that call stands alone, and
    // populations 0 and 1 tie at .1, so 1 goes first.
    const struct {
        const char* name;
        std::vector<CoarseFit> script;
        float a2;
        Triple fine;
    } cases[] = {
        {"a2 0: the unique lowest alone",
         {found(1, .2f, .3f, .5f), found(1.5f, .9f, .05f, .05f), found(2, .1f, .1f, .8f), none()},
         0.0f,
         {2, 1, 0}},
        {"a2 0: two equal lowest, nobody",
         {found(1, .2f, .3f, .5f), found(1, .9f, .05f, .05f), found(2, .1f, .1f, .8f), none()},
         0.0f,
         {3, 2, 1}},
        {"a2 1: all but the highest",
         {found(1, .5f, .25f, .25f), found(2, .1f, .1f, .8f), found(3, 0, 0, 1), none()},
         1.0f,
         {3, 0, 1}},
        {"a score of 0 is a candidate; not-a-number is not",
         {found(kNaN, 1, 0, 0), found(0, .1f, .1f, .8f), none(), found(0.5f, .2f, .2f, .6f)},
         0.0f,
         {3, 1, 0}},
        {"no candidate at all", {none(), none(), none(), none()}, 0.1f, {3, 2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedEngine engine(t, c.script);
        const SampleFit fit = fitSample(engine, params(0, 0.05f, 0.1f, c.a2, 0.1f), sample.data());
        EXPECT_EQ(engine.coarse, (std::vector<Triple>{{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}}));
        EXPECT_EQ(engine.fine, (std::vector<Triple>{c.fine}));
        // 4 is the count from the scripted fine search; the coarse results in these scripts carry
        // 1.
        EXPECT_EQ(fit.band.bandCount, 4);
    }
}

TEST(FitSample, CoarseDiagnosticsComeFromTheLastCallThatFoundAMinimum) {
    const Reference t = makeTable(4, 4, std::vector<float>(16, 0.0f));
    const std::vector<float> sample(4, 0.0f);
    // The second call has the worse score, 2 against 1, yet its 20 percent and count of 2 are
    // expected: the last call that found something decides, not the best one. The two empty
    // results after it must not overwrite them.
    ScriptedEngine engine(t, {found(1, .2f, .3f, .5f, 10.0f, 1), found(2, .2f, .3f, .5f, 20.0f, 2), none(), none()});
    const SampleFit fit = fitSample(engine, FitSettings{}, sample.data());
    ASSERT_TRUE(fit.localMinimumFound);
    EXPECT_EQ(fit.lineHead.bandPercent, 20.0f);
    EXPECT_EQ(fit.lineHead.bandCount, 2);

    ScriptedEngine nothing(t, {none(), none(), none(), none()});
    EXPECT_FALSE(fitSample(nothing, FitSettings{}, sample.data()).localMinimumFound);
}

TEST(FitSample, ChoosebestThreeIgnoresTheCoarseResult) {
    // Population 0 scores not-a-number alone and ranks last: bestList 2, 1, 3, 0.
    const Reference t = makeTable(4, 1, {kNaN, 2, 1, 3});
    const std::vector<float> sample = {0};
    // Either script would change the answer if the totals were used: the found result gives
    // population 2 a total of 1 and would lead to (2, 3, 1), and the empty one to (3, 2, 1). Both
    // must give (2, 1, 3).
    for (const CoarseFit& coarse : {found(0.1f, 1, 0, 0), none()}) {
        ScriptedEngine engine(t, {coarse});
        const SampleFit fit = fitSample(engine, params(3, 0.05f, 0.1f, 0.1f, 0.1f), sample.data());
        EXPECT_EQ(fit.bestList, (std::vector<int>{2, 1, 3, 0}));
        EXPECT_EQ(engine.coarse, (std::vector<Triple>{{2, 1, 3}}));
        EXPECT_EQ(engine.fine, (std::vector<Triple>{{2, 1, 3}}));
    }
}

TEST(FitSample, UnrankedPopulationsStillGiveDefinedTriples) {
    // Every single-population score is not a number: bestList is 0, 1, 2, so
    // choosebest 1 searches (0, 1, 2) and choosebest 2 the same.
    const Reference t = makeTable(3, 1, {kNaN, kNaN, kNaN});
    const std::vector<float> sample = {0};
    for (int cb = 1; cb <= 2; ++cb) {
        ScriptedEngine engine(t, {none()});
        const SampleFit fit = fitSample(engine, params(cb, 0.05f, 0.1f, 0.1f, 0.1f), sample.data());
        EXPECT_EQ(fit.bestList, (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(engine.coarse, (std::vector<Triple>{{0, 1, 2}}));
        // The coarse search found nothing, so the totals are all 0 and the order turns round: ties
        // put the lower index first in bestList but the higher index first in the fine triple.
        EXPECT_EQ(engine.fine, (std::vector<Triple>{{2, 1, 0}}));
    }
}

}  // namespace
}  // namespace tesmar
