// The fast engine against the scalar reference: every fit register and every result
// line must be identical, bit for bit, on every instruction set and thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "windows.hpp"
#include "driver.hpp"
#include "fast_engine.hpp"
#include "kernel.hpp"
#include "kernel_tests.hpp"
#include "tesmar/tesmar.hpp"
#include "tool_runner.hpp"

namespace tesmar {
namespace {

// Equal bits, or both not a number.
bool same(float a, float b) {
    // The bit test tells +0 from -0, which == would call equal. The second half accepts two NaNs
    // whatever their payload bits, since a != a holds only for NaN.
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (a != a && b != b);
}

::testing::AssertionResult sameFit(const Fit& a, const Fit& b) {
    if (a.found != b.found) return ::testing::AssertionFailure() << "found differs";
    // The index in the failure message is 0 for the score and 1 to 3 for the shares. These four
    // are compared even when neither side found a fit, so the values left behind by a fruitless
    // search must agree too.
    const float av[] = {a.score, a.shares[0], a.shares[1], a.shares[2]},
                bv[] = {b.score, b.shares[0], b.shares[1], b.shares[2]};
    for (int i = 0; i < 4; ++i)
        if (!same(av[i], bv[i]))
            return ::testing::AssertionFailure() << "register " << i << ": " << av[i] << " vs " << bv[i];
    // Testing a.found alone is enough here because the flags were shown equal above. Without a fit
    // the band fields are not compared.
    if (a.found && (!same(a.bandPercent, b.bandPercent) || a.bandCount != b.bandCount))
        return ::testing::AssertionFailure()
               << "band: " << a.bandPercent << "/" << a.bandCount << " vs " << b.bandPercent << "/" << b.bandCount;
    return ::testing::AssertionSuccess();
}

// Fields not named here keep their defaults. The tests using this helper build the engines
// directly and pass thread counts per call, so they set neither kernel nor threads.
FitSettings searchSettings(float step, float a1, float a3) {
    FitSettings s;
    s.step = step;
    s.a1 = a1;
    s.a3 = a3;
    return s;
}

using testing::Generator;

// One instance per instruction set this build holds, best first; an instruction set
// this CPU cannot run is skipped.
class KernelExactness : public testing::KernelUnitTest {};

INSTANTIATE_TEST_SUITE_P(Built, KernelExactness, ::testing::ValuesIn(kernelNames(false)), testing::unitTestName);

// The lowest score that is a number, against a plain loop, over lengths around the
// vector widths and scores with NaN, infinities and zeros at every place.
TEST_P(KernelExactness, LowestIsTheLowestNumber) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        float fill;       // every score
        float special;    // one score at `at`
        float secondary;  // one more at the last place
    };
    // Each row reads name, fill, special, secondary. For "NaN last" with n 3 and at 0 the scores
    // become 1, 3, NaN, and the expected answer is 1.
    const Case cases[] = {{"ordinary", 7.5f, 2.25f, 3.0f},   {"one NaN", 7.5f, nan, 3.0f},
                          {"all NaN", nan, nan, nan},          {"infinite", inf, inf, inf},
                          {"one finite among +inf", inf, 4.0f, inf}, {"zero", 1.0f, 0.0f, 0.5f},
                          {"NaN last", 2.0f, 1.0f, nan},      {"NaN and +inf", inf, nan, inf}};
    for (const Case& c : cases) {
        // Lengths run from 0 to 51, so both whole vectors and leftover tails are met. The max
        // below lets the empty array run once, where the expected result is NaN.
        for (std::size_t n = 0; n <= 3 * 16 + 3; ++n) {
            for (std::size_t at = 0; at < std::max<std::size_t>(n, 1); ++at) {
                std::vector<float> S(n, c.fill);
                // Adding i % 5 makes a repeating ramp, for example 7.5 to 11.5, so lanes hold
                // different values. An infinite fill stays infinite, and a NaN fill fails the
                // self-comparison and is stored as NaN.
                for (std::size_t i = 0; i < n; ++i) S[i] = c.fill == c.fill ? c.fill + static_cast<float>(i % 5) : nan;
                if (at < n) S[at] = c.special;
                // This is written after the special score, so it wins when both fall on the last
                // place, and it is the only score when n is 1.
                if (n > 0) S[n - 1] = c.secondary;
                float expected = nan;
                for (const float v : S) {
                    // The negated comparison is true while expected is still NaN, so the first
                    // number seen is taken. Writing v < expected instead would never leave the
                    // initial NaN.
                    if (v == v && !(expected <= v)) expected = v;
                }
                const float got = ops().lowest(S.data(), n);
                float low = 0.0f, high = 0.0f;
                ops().lowHigh(S.data(), n, &low, &high);
                // NaN never equals itself, so EXPECT_EQ would fail even on a right answer; this
                // case needs its own check.
                if (expected != expected) {
                    EXPECT_TRUE(got != got) << c.what << ", n " << n << ", at " << at;
                } else {
                    EXPECT_EQ(got, expected) << c.what << ", n " << n << ", at " << at;
                }
                // Stricter than same(): lowest and lowHigh must agree on the very bits, NaN
                // payload included. Because low starts at 0, lowHigh has to write it even for an
                // empty array.
                EXPECT_EQ(std::memcmp(&got, &low, sizeof got), 0) << "differs from lowHigh: " << c.what << ", n " << n;
            }
        }
    }
}

TEST(Exactness, TheAvailableKernelsAreTheBuiltOnesThisCpuRunsBestFirst) {
    const auto built = kernel::all();
    const auto available = kernel::available();
    ASSERT_FALSE(available.empty());
    // Units are compared by address, so best() must refer to the same object that available()
    // lists first.
    EXPECT_EQ(&kernel::best(), available.front());
    // The last built unit runs on every CPU of the target.
    EXPECT_EQ(available.back(), built.back());
    // The cursor only moves forward. With built A, B, C and available B, A it stops at 1 for B,
    // then runs to 3 looking for A, and the assertion fails.
    std::size_t at = 0;  // available() keeps the order of all()
    for (const kernel::Ops* ops : available) {
        while (at < built.size() && built[at] != ops) ++at;
        ASSERT_LT(at, built.size()) << ops->name << " is available but not built, or out of order";
        EXPECT_EQ(kernel::byName(ops->name), ops);
    }
    // This covers units the CPU cannot run as well, which is fine because it only reads a field
    // and calls no kernel.
    for (const kernel::Ops* ops : built) EXPECT_GT(ops->width, 0u) << ops->name;
    EXPECT_EQ(kernel::byName("no-such-set"), nullptr);
}

TEST_P(KernelExactness, SearchesMatchTheReferenceOnRandomTables) {
    // The mix includes steps that do not divide 1 evenly, such as 0.7 and 0.03, and 1.5, which
    // exceeds 1. The draw below uses 8 as the last index, so it must change with the array.
    const float steps[] = {0.05f, 0.1f, 0.25f, 0.5f, 0.7f, 1.5f, 0.02f, 0.03f, 0.01f};
    Generator gen(20261215);
    int compared = 0;
    for (int round = 0; round < 60; ++round) {
        const int rows = gen.uniform(3, 8);
        // A draw of 0 makes the table square; otherwise the column count is independent of the
        // rows and may be smaller or larger.
        const int cols = gen.uniform(0, 4) == 0 ? rows : gen.uniform(1, 14);
        const int flavour = gen.uniform(0, 4);
        const Reference table = gen.table(rows, cols, flavour);
        const std::vector<float> sample = gen.sample(table, flavour);
        const float step = steps[gen.uniform(0, 8)];
        const float a1 = gen.fraction(), a3 = gen.fraction();
        // The three rows are distinct because rows is at least 3. With rows 3 and a first row of
        // 2, they are 2, 0, 1.
        int best[3] = {gen.uniform(0, rows - 1), 0, 0};
        best[1] = (best[0] + 1) % rows;
        best[2] = (best[0] + 2) % rows;
        const FitSettings settings = searchSettings(step, a1, a3);
        const ReferenceEngine reference(table, settings);
        const FastEngine fast(table, settings, ops());
        for (int choosebest = 0; choosebest <= 3; ++choosebest) {
            const TripleFamily family(choosebest, rows, best);
            std::vector<CoarseFit> want, got;
            reference.coarseStage(sample.data(), family, want, 1);
            // The thread count cycles through 1, 2 and 3 with the round, while the reference stays
            // on one thread.
            fast.coarseStage(sample.data(), family, got, 1 + round % 3);
            // The sizes must match before the loop indexes both lists, hence an assertion that
            // stops the test.
            ASSERT_EQ(want.size(), got.size());
            for (std::size_t i = 0; i < want.size(); ++i) {
                ASSERT_TRUE(sameFit(got[i], want[i]))
                    << "round " << round << " choosebest " << choosebest << " triple " << i;
                ++compared;
            }
        }
        // These are drawn independently, so rows can repeat, and the engines must agree on such
        // triples too.
        const int one = gen.uniform(0, rows - 1), two = gen.uniform(0, rows - 1), three = gen.uniform(0, rows - 1);
        ASSERT_TRUE(sameFit(fast.fineSearch(sample.data(), one, two, three),
                            reference.fineSearch(sample.data(), one, two, three)))
            << "round " << round << " fine";
    }
    // Guards against passing on empty families. There are 60 * 4 = 240 of them, so they must
    // average more than four triples each.
    EXPECT_GT(compared, 1000);
}

TEST_P(KernelExactness, FinestGridMatchesTheReference) {
    // A step of 0.001: 501501 grid points, over a million band entries in the fine search.
    Generator gen(7);
    for (int round = 0; round < 3; ++round) {
        const int flavour = round == 2 ? 0 : 1;
        const Reference table = gen.table(4, 5, flavour);
        const std::vector<float> sample = gen.sample(table, flavour);
        // The rounds use a small value and then both ends, 0 and 1, for a1 and a3 alike.
        const float a = round == 0 ? 0.1f : (round == 1 ? 0.0f : 1.0f);
        // One share takes 1001 values at this step, and the pairs leaving a non-negative third
        // share number 1001 * 1002 / 2 = 501501.
        const FitSettings settings = searchSettings(0.001f, a, a);
        const ReferenceEngine reference(table, settings);
        const FastEngine fast(table, settings, ops());
        const int best[3] = {2, 0, 3};
        const TripleFamily family(3, 4, best);
        std::vector<CoarseFit> want, got;
        reference.coarseStage(sample.data(), family, want, 1);
        fast.coarseStage(sample.data(), family, got, 2);
        ASSERT_TRUE(sameFit(got[0], want[0])) << "round " << round;
        ASSERT_TRUE(sameFit(fast.fineSearch(sample.data(), 2, 0, 3), reference.fineSearch(sample.data(), 2, 0, 3)))
            << "round " << round;
    }
}

TEST_P(KernelExactness, SampleFitsAndLinesMatchForEveryThreadCountAndWindowing) {
    Generator gen(99);
    for (int round = 0; round < 12; ++round) {
        const int rows = gen.uniform(3, 9);
        const int flavour = gen.uniform(0, 2);
        const Reference table = gen.table(rows, rows, flavour);
        FitSettings params;
        // Cycles of 4 and 3 meet every combination once in twelve rounds, so each choosebest runs
        // with both steps.
        params.choosebest = round % 4;
        params.step = round % 3 == 0 ? 0.1f : 0.05f;
        params.a1 = gen.fraction();
        params.a2 = gen.fraction();
        params.a3 = gen.fraction();
        std::vector<Sample> samples;
        for (int s = 0; s < 7; ++s) samples.push_back(Sample{"S" + std::to_string(s), gen.sample(table, flavour)});

        // Every other round also keeps the alternatives and the best mixture.
        params.alternatives = round % 2 == 0 ? 2 : -1;

        // The result lines and report rows of every sample, fitted `window` samples
        // per call.
        auto lines = [&](const std::string& kernelName, int threads, std::size_t window) {
            // Works on a copy, so the kernel and thread count of one call do not leak into the
            // next. The fitter and sinks are also new each time.
            FitSettings settings = params;
            settings.kernel = kernelName;
            settings.threads = threads;
            SampleFitter fitter(Engine(table, settings));
            ResultSink sink(table.ids);
            ReportSink report(table.ids);
            std::string text;
            for (std::size_t first = 0; first < samples.size(); first += window) {
                // The last window may be short: seven samples with a window of 3 are fitted as 3,
                // 3 and 1.
                const std::size_t n = std::min(window, samples.size() - first);
                for (const SampleFit& f : fitter.fit(std::span<const Sample>(samples.data() + first, n))) {
                    sink.add(text, f);
                    if (params.alternatives >= 0) report.add(text, f);
                }
            }
            return text;
        };
        // The baseline fits one sample per call on one thread, so any effect of windowing or
        // threading shows up as a text difference.
        const std::string want = lines("reference", 1, 1);
        for (int threads : {1, 2, 3}) {
            EXPECT_EQ(lines(GetParam(), threads, 1 + static_cast<std::size_t>(round % 4)), want)
                << "threads " << threads;
        }
        EXPECT_EQ(lines("fast", 2, samples.size()), want);
    }
}

// Whole runs of the binary with `-kernel kernelName`: the result file is the same as
// the reference's for every thread count.
void expectWholeRunsLikeTheReference(const std::string& kernelName) {
    using namespace tesmar::testing;
    ScratchDir dir;
    Generator gen(4242);
    // The same number is spelled as the text "7" after -refpops below; the two must change
    // together.
    const int R = 7;
    std::string ref, samples;
    for (int i = 0; i < R; ++i) {
        ref += "Pop" + std::to_string(i);
        // Both kernels parse the same text, so digits lost by to_string cannot cause a difference
        // between them.
        for (int c = 0; c < R; ++c) ref += "\t" + std::to_string(gen.value(gen.uniform(0, 2)));
        ref += "\n";
    }
    for (int s = 0; s < 300; ++s) {  // more than one window of samples
        samples += "S" + std::to_string(s);
        for (int c = 0; c < R; ++c) samples += "\t" + std::to_string(gen.value(s % 3 == 0 ? 0 : 1));
        // Six of the lines, at s = 0, 50 and so on to 250, end in CR LF, mixing both line endings
        // in one file.
        samples += s % 50 == 0 ? "\r\n" : "\n";
    }
    dir.write("ref.txt", ref);
    dir.write("s.txt", samples);
    for (const char* choosebest : {"0", "1", "2", "3"}) {
        const std::vector<std::string> base = {"-file", "s.txt",       "-ref",     "ref.txt", "-refpops",
                                               "7",     "-choosebest", choosebest, "-a2",     "0.3"};
        // Every run writes the same r.out, so its content is read back before the next run
        // replaces it.
        auto run = [&](std::vector<std::string> more) {
            std::vector<std::string> args = base;
            args.insert(args.end(), more.begin(), more.end());
            args.insert(args.end(), {"-out", "r.out"});
            const ToolRun r = runTool(args, dir.path());
            EXPECT_EQ(r.status, 0) << r.err;
            return dir.read("r.out");
        };
        const std::string want = run({"-kernel", "reference", "-threads", "1"});
        // One line per sample must be present; otherwise two equally empty or truncated files
        // would compare as identical.
        EXPECT_EQ(std::count(want.begin(), want.end(), '\n'), 300);
        for (const char* threads : {"1", "2", "5"}) {
            EXPECT_EQ(run({"-kernel", kernelName, "-threads", threads}), want)
                << "choosebest " << choosebest << " kernel " << kernelName << " threads " << threads;
        }
    }
}

TEST_P(KernelExactness, WholeRunsGiveIdenticalResultFiles) { expectWholeRunsLikeTheReference(GetParam()); }

TEST(Exactness, WholeRunsWithTheBestKernelGiveIdenticalResultFiles) { expectWholeRunsLikeTheReference("fast"); }

}  // namespace
}  // namespace tesmar
