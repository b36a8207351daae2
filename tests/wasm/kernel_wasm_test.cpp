// The kernel units of a WebAssembly build (wasm128, and the portable generic unit)
// against the scalar reference, bit for bit: the point scores, the coarse stage over
// every family of triples (one sample and several at once), the fine search, both
// searches of one triple together and whole sample fits. Built with Emscripten and
// run under Node by tests/wasm/run.
#include <gtest/gtest.h>

#include "grid.hpp"
#include "engine_cases.hpp"
#include "kernel_tests.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "driver.hpp"
#include "fast_engine.hpp"
#include "kernel.hpp"
#include "search.hpp"
#include "tesmar/fit.hpp"
#include "tesmar/input.hpp"

namespace tesmar {
namespace {

::testing::AssertionResult sameBits(float a, float b) {
    // Comparing the bytes is stricter than == in one way and looser in another: 0.0 and -0.0
    // differ here, while two NaNs with the same bits pass. A rounding difference in the last bit
    // is a failure too.
    if (std::memcmp(&a, &b, sizeof a) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a << " vs " << b;
}

::testing::AssertionResult sameFit(const Fit& a, const Fit& b) {
    // The order fixes the index in the failure message: 0 is the score, 1 to 3 the shares, 4
    // bandPercent. The field `lowest` is not among them, so expectSame checks it separately where
    // it matters.
    const float av[] = {a.score, a.shares[0], a.shares[1], a.shares[2], a.bandPercent},
                bv[] = {b.score, b.shares[0], b.shares[1], b.shares[2], b.bandPercent};
    for (int i = 0; i < 5; ++i)
        if (!sameBits(av[i], bv[i]))
            return ::testing::AssertionFailure() << "value " << i << ": " << av[i] << " vs " << bv[i];
    // The message prints the counts alone; two equal counts in it mean that `found` is what
    // differs.
    if (a.bandCount != b.bandCount || a.found != b.found)
        return ::testing::AssertionFailure() << "count " << a.bandCount << " vs " << b.bandCount;
    return ::testing::AssertionSuccess();
}

using testing::Case;
using testing::Draws;
using testing::Generator;
using testing::Outcome;
using testing::searchAll;

::testing::AssertionResult sameMixture(const Mixture& a, const Mixture& b) {
    // Slots are compared by position, so the same three populations in another order count as a
    // difference.
    for (int i = 0; i < 3; ++i)
        if (a.pops[i] != b.pops[i] || !sameBits(a.shares[i], b.shares[i]))
            return ::testing::AssertionFailure() << "population or share " << i;
    return sameBits(a.score, b.score);
}

// Both outcomes must come from the same Case, since the loops run over want's samples and index
// `got` with them. The ASSERT macros leave only this function at the first difference, so a caller
// that loops has to ask HasFatalFailure() itself.
void expectSame(const Outcome& want, const Outcome& got, const std::string& where) {
    for (std::size_t s = 0; s < want.coarse.size(); ++s) {
        // The sizes come first because the loop below indexes `got` by the reference's count; a
        // shorter result must stop here rather than be read past its end.
        ASSERT_EQ(want.coarse[s].size(), got.coarse[s].size());
        ASSERT_EQ(want.batch[s].size(), got.batch[s].size());
        for (std::size_t i = 0; i < want.coarse[s].size(); ++i) {
            ASSERT_TRUE(sameFit(want.coarse[s][i], got.coarse[s][i])) << where << " sample " << s << " triple " << i;
            ASSERT_TRUE(sameBits(want.coarse[s][i].lowest, got.coarse[s][i].lowest))
                << where << " sample " << s << " triple " << i << " lowest";
            ASSERT_TRUE(sameFit(want.batch[s][i], got.batch[s][i]))
                << where << " batch, sample " << s << " triple " << i;
            ASSERT_TRUE(sameBits(want.batch[s][i].lowest, got.batch[s][i].lowest))
                << where << " batch, sample " << s << " triple " << i << " lowest";
        }
    }
    ASSERT_TRUE(sameFit(want.fine, got.fine)) << where << " fine search";
    ASSERT_TRUE(sameFit(want.bothCoarse, got.bothCoarse)) << where << " both searches, coarse";
    ASSERT_TRUE(sameFit(want.bothFine, got.bothFine)) << where << " both searches, fine";
    for (std::size_t s = 0; s < want.fits.size(); ++s) {
        const SampleFit &a = want.fits[s], &b = got.fits[s];
        ASSERT_EQ(a.bestList, b.bestList) << where << " sample fit " << s;
        // Copied into vectors so that the three numbers are compared and printed; ASSERT_EQ on the
        // bare arrays would compare their addresses.
        ASSERT_EQ(std::vector<int>(a.triple, a.triple + 3), std::vector<int>(b.triple, b.triple + 3)) << where << " fit " << s;
        ASSERT_TRUE(sameFit(a.band, b.band)) << where << " sample fit " << s;
        ASSERT_EQ(a.localMinimumFound, b.localMinimumFound) << where << " fit " << s;
        ASSERT_TRUE(sameBits(a.lineHead.bandPercent, b.lineHead.bandPercent)) << where << " fit " << s;
        ASSERT_EQ(a.lineHead.bandCount, b.lineHead.bandCount) << where << " fit " << s;
        const Alternatives &x = a.alternatives, &y = b.alternatives;
        ASSERT_EQ(x.singles, y.singles) << where << " fit " << s;
        // As with the triples above, equal lengths are what allow the loop to index y by x's
        // positions.
        ASSERT_EQ(x.singleScores.size(), y.singleScores.size()) << where << " fit " << s;
        for (std::size_t i = 0; i < x.singleScores.size(); ++i)
            ASSERT_TRUE(sameBits(x.singleScores[i], y.singleScores[i])) << where << " fit " << s;
        ASSERT_EQ(x.mixtures.size(), y.mixtures.size()) << where << " fit " << s;
        for (std::size_t i = 0; i < x.mixtures.size(); ++i)
            ASSERT_TRUE(sameMixture(x.mixtures[i], y.mixtures[i])) << where << " fit " << s << " mixture " << i;
        // Once both sides are known to agree on having a best mixture, testing a.best alone is
        // enough to dereference b.best as well. The runner-up below relies on the same order of
        // checks.
        ASSERT_EQ(a.best.has_value(), b.best.has_value()) << where << " fit " << s;
        if (a.best) {
            ASSERT_EQ(a.best->pops, b.best->pops) << where << " fit " << s << " best mixture";
            ASSERT_EQ(a.best->shares.size(), b.best->shares.size()) << where << " fit " << s << " best mixture";
            for (std::size_t i = 0; i < a.best->shares.size(); ++i)
                ASSERT_TRUE(sameBits(a.best->shares[i], b.best->shares[i])) << where << " fit " << s << " best mixture";
            ASSERT_TRUE(sameBits(a.best->score, b.best->score)) << where << " fit " << s << " best mixture";
            ASSERT_EQ(a.best->runnerUp.has_value(), b.best->runnerUp.has_value()) << where << " fit " << s;
            if (a.best->runnerUp) {
                const RunnerUp &x = *a.best->runnerUp, &y = *b.best->runnerUp;
                ASSERT_EQ(x.pops, y.pops) << where << " fit " << s << " runner-up";
                ASSERT_EQ(x.shares.size(), y.shares.size()) << where << " fit " << s << " runner-up";
                for (std::size_t i = 0; i < x.shares.size(); ++i)
                    ASSERT_TRUE(sameBits(x.shares[i], y.shares[i])) << where << " fit " << s << " runner-up";
                ASSERT_TRUE(sameBits(x.score, y.score)) << where << " fit " << s << " runner-up";
            }
        }
    }
}

// One instance per unit this build holds; one this engine cannot run is skipped.
class WasmKernel : public testing::KernelUnitTest {};

// The three TEST_P bodies below run once per name, so the two units that WasmBuild expects make
// six tests.
INSTANTIATE_TEST_SUITE_P(Built, WasmKernel, ::testing::ValuesIn(testing::builtUnitNames()), testing::unitTestName);

TEST(WasmBuild, HoldsTheSimdUnitFirstAndTheGenericUnitLast) {
    const auto built = kernel::all();
    // Fatal, unlike the checks after it, because they index built[0] and built[1].
    ASSERT_EQ(built.size(), 2u);
    EXPECT_STREQ(built[0]->name, "wasm128");
    // Four 32-bit floats fill one 128-bit vector.
    EXPECT_EQ(built[0]->width, 4u);
    EXPECT_STREQ(built[1]->name, "generic");
    // Equality with the whole list means that the engine running the tests must offer both units,
    // in the same order, so neither is skipped above.
    EXPECT_EQ(kernel::available(), built);
    EXPECT_STREQ(kernel::best().name, "wasm128");
}

TEST_P(WasmKernel, PointScoresMatchTheScalarScore) {
    // The fixed seed makes a failing round repeatable. All rounds share one generator, so adding,
    // removing or reordering a draw changes the data of every later round.
    Generator gen(11, Draws::wide);
    for (int round = 0; round < 40; ++round) {
        const int rows = gen.uniform(3, 6), cols = gen.uniform(1, 20), flavour = gen.uniform(0, 4);
        const Reference table = gen.table(rows, cols, flavour);
        const std::vector<float> sample = gen.sample(table, flavour);
        const float step = round % 5 == 0 ? 0.01f : 0.05f;
        // The unit's width goes into the grid arrays, and S has room for npad scores because the
        // kernel is asked for that many. Only the first n are compared with the reference; the
        // rest are padding.
        const GridArrays g(gridStep(step), ops().width);
        std::vector<float> A(static_cast<std::size_t>(cols)), B(A), C(A), S(g.npad);
        // The three draws are independent, so one population can fill two or all three places.
        const int one = gen.uniform(0, rows - 1), two = gen.uniform(0, rows - 1), three = gen.uniform(0, rows - 1);
        // The kernel takes each population as one contiguous array over the components, whereas
        // the reference reads the table by row number.
        for (int c = 0; c < cols; ++c) {
            A[static_cast<std::size_t>(c)] = table.value(c, one);
            B[static_cast<std::size_t>(c)] = table.value(c, two);
            C[static_cast<std::size_t>(c)] = table.value(c, three);
        }
        ops().scoresTriple(A.data(), B.data(), C.data(), sample.data(), static_cast<std::size_t>(cols), g.k.data(),
                           g.kk.data(), g.kkk.data(), g.npad, S.data());
        // The reference gets the same k, kk and kkk values as the kernel, so a mismatch comes from
        // the scoring and not from how the grid was built.
        for (std::size_t p = 0; p < g.n; ++p)
            ASSERT_TRUE(sameBits(S[p], pointScore(table, sample.data(), one, two, three, g.k[p], g.kk[p], g.kkk[p])))
                << "round " << round << " point " << p;
    }
}

TEST_P(WasmKernel, SearchesAndFitsMatchTheReferenceOnRandomTables) {
    // Some steps do not divide 1 evenly (0.7, 0.03, 0.0999) and 1.5 is larger than 1. The draw
    // below uses 9 as the last index, so it has to change with the length of this list.
    const float steps[] = {0.05f, 0.1f, 0.25f, 0.5f, 0.7f, 1.5f, 0.02f, 0.03f, 0.01f, 0.0999f};
    Generator gen(20261215, Draws::wide);
    for (int round = 0; round < 48; ++round) {
        Case c;
        const int rows = gen.uniform(3, 8);
        // About one round in five forces a square table, with as many components as populations.
        const int cols = gen.uniform(0, 4) == 0 ? rows : gen.uniform(1, 14);
        const int flavour = gen.uniform(0, 4);
        c.table = gen.table(rows, cols, flavour);
        const int nsamples = gen.uniform(1, 5);
        for (int s = 0; s < nsamples; ++s) c.samples.push_back(gen.sample(c.table, flavour));
        // The settings cycle with the round: choosebest through 0 to 3 and sources through 1 to 3,
        // so each pairing comes up four times in 48 rounds. Alternatives are drawn only in rounds
        // 5, 11, 17 and so on, which always have sources 3 and choosebest 1 or 3.
        c.params.choosebest = round % 4;
        c.params.step = steps[gen.uniform(0, 9)];
        c.params.a1 = gen.fraction();
        c.params.a2 = gen.fraction();
        c.params.a3 = gen.fraction();
        c.params.alternatives = round % 6 == 5 ? gen.uniform(0, 4) : -1;
        c.params.sources = 1 + round % 3;
        // With at least three rows these are three different populations, wrapping at the end: 5
        // rows and a first draw of 4 give 4, 0, 1. The triple drawn after them may repeat a
        // population.
        c.best[0] = gen.uniform(0, rows - 1);
        c.best[1] = (c.best[0] + 1) % rows;
        c.best[2] = (c.best[0] + 2) % rows;
        for (int& t : c.triple) t = gen.uniform(0, rows - 1);
        expectSame(searchAll(c, nullptr), searchAll(c, &ops()), "round " + std::to_string(round));
        // A fatal failure inside expectSame returns only from there; without this check the
        // remaining rounds would still run.
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST_P(WasmKernel, FinestGridMatchesTheReference) {
    // A step of 0.001: 501501 grid points.
    Generator gen(7, Draws::wide);
    for (int round = 0; round < 2; ++round) {
        Case c;
        const int flavour = round == 0 ? 1 : 0;
        c.table = gen.table(4, 5, flavour);
        c.samples.push_back(gen.sample(c.table, flavour));
        c.params.choosebest = 3;
        // Three shares in thousandths that sum to 1000 can be chosen in 1002 * 1001 / 2 = 501501
        // ways.
        c.params.step = 0.001f;
        c.params.a1 = c.params.a2 = c.params.a3 = round == 0 ? 0.1f : 1.0f;
        c.params.alternatives = round == 0 ? 3 : -1;
        // Both `best` and `triple` name populations 2, 0 and 3 of the four, deliberately fixed
        // rather than drawn and not in ascending order.
        c.best[0] = 2;
        c.best[1] = 0;
        c.best[2] = 3;
        c.triple[0] = 2;
        c.triple[1] = 0;
        c.triple[2] = 3;
        expectSame(searchAll(c, nullptr), searchAll(c, &ops()), "round " + std::to_string(round));
        if (::testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace tesmar
