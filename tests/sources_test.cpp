// The best mixture of any number of sources: known optima of small sheets, the rounding
// to thousandths, the score's order of operations, the choice between the answer and
// the best mixture of three, bad settings and input, threads, and the build without
// the solver. tests/sources/check.py checks the optimum against an exhaustive search.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "mixture/subset_lp.hpp"
#include "windows.hpp"
#include "test_tables.hpp"
#include "tool_runner.hpp"
#include "mixture/l1.hpp"
#include "tesmar/error.hpp"
#include "tesmar/options.hpp"
#include "tesmar/run.hpp"

namespace tesmar {
namespace {

// A sheet from profiles given population by population.
Reference sheet(const std::vector<std::vector<float>>& profiles) {
    const int rows = static_cast<int>(profiles.size()), cols = static_cast<int>(profiles[0].size());
    std::vector<float> values(static_cast<std::size_t>(rows * cols));
    for (int i = 0; i < rows; ++i)
        for (int c = 0; c < cols; ++c) values[static_cast<std::size_t>(c * rows + i)] = profiles[i][c];
    return testing::makeTable(rows, cols, values);
}

// Every population a pure component: 100 in its own column, 0 elsewhere.
Reference identity(int n) {
    std::vector<std::vector<float>> rows(static_cast<std::size_t>(n), std::vector<float>(static_cast<std::size_t>(n)));
    for (int i = 0; i < n; ++i) rows[i][i] = 100.0f;
    return sheet(rows);
}

#define REQUIRE_SOLVER() \
    if (!haveSourcesSolver()) GTEST_SKIP() << "this build has no solver"

// Optima worked out by hand: on the identity sheet a sample with non-negative values
// summing to 100 is its own mixture, and with N populations the best drops the
// smallest components and scores twice their sum (what is dropped is missing there
// and must be added elsewhere); with one component the sample outside every mixture
// is nearest the largest population.
TEST(Sources, KnownOptima) {
    REQUIRE_SOLVER();
    struct Case {
        const char* name;
        Reference table;
        std::vector<float> sample;
        int sources;
        double value;
        std::vector<int> pops;  // the populations of the optimum
    };
    const Reference one = sheet({{1}, {2}, {3}, {6}, {4}, {5}});
    const Reference pcaLike = sheet({{-0.21f, 0.05f, -0.06f, 0.01f},
                                     {-0.07f, -0.06f, 0.01f, 0.08f},
                                     {0.13f, 0.02f, -0.03f, -0.02f},
                                     {0.02f, 0.11f, 0.04f, -0.05f},
                                     {0.05f, -0.09f, 0.07f, 0.03f},
                                     {-0.01f, 0.01f, -0.08f, 0.06f}});
    const Case cases[] = {
        {"inside, every population", identity(6), {30, 25, 20, 15, 10, 0}, kAllSources, 0.0, {0, 1, 2, 3, 4}},
        {"inside, five of six", identity(6), {30, 25, 20, 15, 10, 0}, 5, 0.0, {0, 1, 2, 3, 4}},
        {"inside, four of six", identity(6), {30, 25, 20, 15, 10, 0}, 4, 20.0, {0, 1, 2, 3}},
        {"inside, two of six", identity(6), {30, 25, 20, 15, 10, 0}, 2, 90.0, {0, 1}},
        {"one component, outside", one, {10}, kAllSources, 4.0, {3}},
        {"one component, outside, four", one, {10}, 4, 4.0, {3}},
        {"one component, below", one, {-2}, 4, 3.0, {0}},
        {"equal to a population", pcaLike, {0.02f, 0.11f, 0.04f, -0.05f}, 4, 0.0, {3}},
        {"equal to a population, all", pcaLike, {0.13f, 0.02f, -0.03f, -0.02f}, kAllSources, 0.0, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SourcesOptimum o = solveSources(c.table, c.sample.data(), c.sources);
        ASSERT_TRUE(o.found);
        EXPECT_NEAR(o.value, c.value, 1e-9 * std::max(1.0, c.value));
        EXPECT_LE(o.bound, o.value);
        EXPECT_GE(o.bound, c.value - 1e-6 * std::max(1.0, c.value));
        if (c.value > 0.0 && c.sources == 4 && c.table.cols == 6) {
            // Four populations with the dropped mass spread over them in any way.
            EXPECT_EQ(o.pops.size(), 4u);
        } else {
            EXPECT_EQ(o.pops, c.pops);
        }
        double sum = 0.0;
        for (double w : o.weights) sum += w;
        EXPECT_NEAR(sum, 1.0, 1e-12);
    }
}

TEST(Sources, SharesOfAnExactMixture) {
    REQUIRE_SOLVER();
    const Reference table = identity(7);
    const std::vector<float> sample = {0, 12.5f, 0, 37.5f, 20, 30, 0};
    const BestMixture best = bestOfSources(table, sample.data(), 4, nullptr);
    EXPECT_EQ(best.pops, (std::vector<int>{1, 3, 4, 5}));
    EXPECT_EQ(best.shares, (std::vector<float>{0.125f, 0.375f, 0.2f, 0.3f}));
    // The score of these shares: 100 * share against the sample, component by component.
    float expected = 0.0f;
    const float mixed[7] = {0, 100.0f * 0.125f, 0, 100.0f * 0.375f, 100.0f * 0.2f, 100.0f * 0.3f, 0};
    for (int c = 0; c < 7; ++c) expected += std::fabs(mixed[c] - sample[c]);
    EXPECT_EQ(best.score, expected);
}

TEST(Sources, IdenticalPopulationsGiveTheLowestIndex) {
    REQUIRE_SOLVER();
    const Reference table = sheet({{1, 9, 3}, {4, 4, 4}, {7, 1, 2}, {4, 4, 4}, {0, 5, 5}, {4, 4, 4}});
    const std::vector<float> sample = {4, 4, 4};
    for (int sources : {4, 5, kAllSources}) {
        const BestMixture best = bestOfSources(table, sample.data(), sources, nullptr);
        EXPECT_EQ(best.pops, (std::vector<int>{1}));
        EXPECT_EQ(best.shares, (std::vector<float>{1.0f}));
        EXPECT_EQ(best.score, 0.0f);
    }
}

TEST(Sources, AllZeroComponentsAndPopulations) {
    REQUIRE_SOLVER();
    // Component 1 is 0 everywhere; population 2 is 0 everywhere.
    const Reference table = sheet({{10, 0, 0, 0}, {0, 0, 10, 0}, {0, 0, 0, 0}, {0, 0, 0, 10}, {6, 0, 1, 3}});
    const std::vector<float> sample = {2, 0, 2, 2};  // 0.2 of each pure population, 0.4 of nothing
    // The optimum is not unique (population 4 can stand in for parts of 0 and 1), but
    // every optimum gives population 2 the 0.4 that the sample lacks.
    for (int sources : {4, kAllSources}) {
        const SourcesOptimum o = solveSources(table, sample.data(), sources);
        EXPECT_NEAR(o.value, 0.0, 1e-12);
        double zero = 0.0;
        for (std::size_t k = 0; k < o.pops.size(); ++k)
            if (o.pops[k] == 2) zero = o.weights[k];
        EXPECT_NEAR(zero, 0.4, 1e-9);
        const BestMixture best = bestOfSources(table, sample.data(), sources, nullptr);
        EXPECT_LT(best.score, 0.05f);
    }
}

// Largest remainder; among equal remainders the earlier share.
TEST(Sources, RoundingToThousandths) {
    struct Case {
        std::vector<double> weights;
        std::vector<int> thousandths;
    };
    const Case cases[] = {
        {{0.5, 0.5}, {500, 500}},
        {{1.0 / 3, 1.0 / 3, 1.0 / 3}, {334, 333, 333}},
        {{0.1234, 0.8766}, {123, 877}},
        {{0.0004, 0.9996}, {0, 1000}},
        {{0.2, 0.2, 0.2, 0.2, 0.2}, {200, 200, 200, 200, 200}},
        {{0.12345, 0.12355, 0.753}, {123, 124, 753}},
        {{2.0, 2.0}, {500, 500}},  // divided by their sum first
        {{0.25, 0.0005, 0.0005, 0.749}, {250, 1, 0, 749}},
        {{0.0004, 0.0004, 0.0004, 0.0004, 0.9984}, {1, 1, 0, 0, 998}},
        {{1.0}, {1000}},
        {{0.1, 0.2, 0.3, 0.4}, {100, 200, 300, 400}},
        {{0.3336, 0.3336, 0.3328}, {334, 333, 333}},  // .8 first, then the earlier .6
    };
    for (const Case& c : cases) {
        std::vector<int> got = roundThousandths(c.weights);
        EXPECT_EQ(got, c.thousandths) << "weights[0] " << c.weights[0];
        int sum = 0;
        for (int v : got) sum += v;
        EXPECT_EQ(sum, 1000);
    }
}

// Component by component, the populations' terms added left to right, then the sample
// value subtracted, all in single precision.
TEST(Sources, ScoreOrderOfOperations) {
    // Values where another association gives other bits.
    const Reference table = sheet({{1e8f, 0.3f}, {1.0f, 0.7f}, {-1e8f, 0.1f}, {3.0f, 0.9f}});
    const std::vector<float> sample = {0.5f, 0.55f};
    const std::vector<int> pops = {0, 1, 2, 3};
    const std::vector<float> shares = {0.25f, 0.25f, 0.25f, 0.25f};
    float expected = 0.0f;
    for (int c = 0; c < 2; ++c) {
        const float t0 = table.value(c, 0) * 0.25f, t1 = table.value(c, 1) * 0.25f, t2 = table.value(c, 2) * 0.25f,
                    t3 = table.value(c, 3) * 0.25f;
        const float mixed = ((t0 + t1) + t2) + t3;
        expected = expected + std::fabs(mixed - sample[c]);
    }
    EXPECT_EQ(mixtureScore(table, sample.data(), pops, shares), expected);
    // Right to left would lose the 1.0 and 3.0 terms differently: the order matters here.
    const float c0 = table.value(0, 0) * 0.25f +
                     (table.value(0, 1) * 0.25f + (table.value(0, 2) * 0.25f + table.value(0, 3) * 0.25f));
    EXPECT_NE(std::fabs(c0 - sample[0]),
              std::fabs((((table.value(0, 0) * 0.25f + table.value(0, 1) * 0.25f) + table.value(0, 2) * 0.25f) +
                         table.value(0, 3) * 0.25f) -
                        sample[0]));
}

// The answer is the lower-scoring of the mixture found and the best of three; the best
// of three on equal scores.
TEST(Sources, IncumbentRule) {
    REQUIRE_SOLVER();
    const Reference table = identity(6);
    const std::vector<float> sample = {30, 25, 20, 15, 10, 0};
    const BestMixture found = bestOfSources(table, sample.data(), kAllSources, nullptr);
    ASSERT_EQ(found.pops, (std::vector<int>{0, 1, 2, 3, 4}));
    struct Case {
        const char* name;
        BestMixture incumbent;
        bool keepsIncumbent;
    };
    const Case cases[] = {
        {"scores higher", {{0, 1, 2}, {0.4f, 0.3f, 0.3f}, 60.0f}, false},
        {"scores lower", {{0, 1, 2}, {0.4f, 0.3f, 0.3f}, found.score / 2}, true},
        {"scores the same", {{2, 0, 1}, {0.2f, 0.3f, 0.5f}, found.score}, true},
        {"score not a number", {{0, 1, 2}, {0.4f, 0.3f, 0.3f}, std::numeric_limits<float>::quiet_NaN()}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BestMixture got = bestOfSources(table, sample.data(), kAllSources, &c.incumbent);
        const BestMixture& want = c.keepsIncumbent ? c.incumbent : found;
        EXPECT_EQ(got.pops, want.pops);
        EXPECT_EQ(got.shares, want.shares);
        EXPECT_TRUE(got.score == want.score || (std::isnan(got.score) && std::isnan(want.score)));
    }
}

// An incumbent that scores lower than anything of four populations: the search proves
// that nothing beats it and keeps it.
TEST(Sources, IncumbentThatCannotBeBeaten) {
    REQUIRE_SOLVER();
    const Reference table = identity(6);
    const std::vector<float> sample = {30, 25, 20, 15, 10, 0};  // four sources score 20
    const BestMixture incumbent{{0, 1, 2}, {0.5f, 0.3f, 0.2f}, 19.0f};
    const SourcesOptimum o = solveSources(table, sample.data(), 4, incumbent.score);
    EXPECT_FALSE(o.found);
    EXPECT_LE(o.bound, 20.0);
    const BestMixture got = bestOfSources(table, sample.data(), 4, &incumbent);
    EXPECT_EQ(got.pops, incumbent.pops);
    EXPECT_EQ(got.score, 19.0f);
}

TEST(Sources, BadSettingsAndInput) {
    const Reference table = identity(5);
    const std::vector<float> sample = {20, 20, 20, 20, 20};
    for (int sources : {0, 1, 2, 3, -2, -100}) {
        try {
            bestOfSources(table, sample.data(), sources, nullptr);
            ADD_FAILURE() << "sources " << sources << " was taken";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Settings) << e.what();
        }
    }
    if (!haveSourcesSolver()) return;
    std::vector<float> bad = sample;
    bad[2] = std::numeric_limits<float>::quiet_NaN();
    try {
        bestOfSources(table, bad.data(), 4, nullptr);
        ADD_FAILURE() << "a sample value that is not a number was taken";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Input);
        EXPECT_NE(std::string(e.what()).find("sample value 3"), std::string::npos) << e.what();
    }
    // A population with a value that is not finite takes no share; the others do.
    Reference withInf = identity(5);
    withInf.values[1 * 5 + 1] = std::numeric_limits<float>::infinity();
    const BestMixture best = bestOfSources(withInf, sample.data(), kAllSources, nullptr);
    for (int p : best.pops) EXPECT_NE(p, 1);
    EXPECT_EQ(best.pops, (std::vector<int>{0, 2, 3, 4}));
}

TEST(Sources, TheBuildWithoutTheSolverRefusesClearly) {
    if (haveSourcesSolver()) GTEST_SKIP() << "this build has the solver";
    const Reference table = identity(5);
    const std::vector<float> sample = {20, 20, 20, 20, 20};
    for (int sources : {4, kAllSources}) {
        try {
            bestOfSources(table, sample.data(), sources, nullptr);
            ADD_FAILURE() << "a build without the solver gave an answer";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Unsupported);
            const std::string message = e.what();
            EXPECT_NE(message.find("no linear-programming solver"), std::string::npos) << message;
            EXPECT_NE(message.find("libglpk-dev"), std::string::npos) << message;
            EXPECT_NE(message.find("-DTESMAR_SOLVER=ON"), std::string::npos) << message;
        }
    }
    EXPECT_THROW(solveSources(table, sample.data(), 4), Error);
}

// Standard output sent to a file while an object lives (GLPK writes there directly).
class StdoutToFile {
public:
    explicit StdoutToFile(const std::string& path) : path_(path) {
        std::fflush(stdout);
        saved_ = ::dup(1);
        std::FILE* f = std::fopen(path.c_str(), "w");
        ::dup2(::fileno(f), 1);
        std::fclose(f);
    }
    ~StdoutToFile() { restore(); }
    // Restores standard output and returns what was written to it.
    std::string restore() {
        if (saved_ >= 0) {
            std::fflush(stdout);
            ::dup2(saved_, 1);
            ::close(saved_);
            saved_ = -1;
        }
        std::ifstream in(path_);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string path_;
    int saved_ = -1;
};

// GLPK's failures (its memory limit reached, here) become Error(Memory) naming GLPK's
// reason, nothing it says reaches standard output, and the thread's next searches work
// as if nothing had happened.
TEST(Sources, SolverFailuresAreErrorsAndSilent) {
    REQUIRE_SOLVER();
    const int P = 300, K = 120;
    std::vector<std::vector<float>> rows;
    unsigned state = 777u;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;  // [0, 1)
    };
    for (int i = 0; i < P; ++i) {
        std::vector<float> r(static_cast<std::size_t>(K));
        for (float& v : r) v = next();
        rows.push_back(r);
    }
    const Reference table = sheet(rows);
    std::vector<float> sample(static_cast<std::size_t>(K));
    for (float& v : sample) v = next();
    const BestMixture expected = bestOfSources(table, sample.data(), kAllSources, nullptr);
    ASSERT_FALSE(expected.pops.empty());

    const std::string out = ::testing::TempDir() + "sources_stdout.txt";
    StdoutToFile capture(out);
    const struct {
        const char* what;
        int sources;
        double budget;
    } cases[] = {
        {"every population, 1 byte", kAllSources, 1.0},
        {"four sources, 1 byte", 4, 1.0},
        {"every population, 1 MB", kAllSources, 1048576.0},
        {"every population, 2 MB", kAllSources, 2.0 * 1048576.0},
    };
    std::vector<std::string> failures;
    for (const auto& c : cases) {
        for (int round = 0; round < 2; ++round) {
            try {
                bestOfSources(table, sample.data(), c.sources, nullptr, nullptr, c.budget);
                failures.push_back(std::string(c.what) + ": no error");
            } catch (const Error& e) {
                const std::string message = e.what();
                if (e.kind() != ErrorKind::Memory || message.rfind("out of memory: ", 0) != 0 ||
                    message.find("memory allocation limit exceeded") == std::string::npos)
                    failures.push_back(std::string(c.what) + ": " + message);
            }
            // The same thread solves again, without a limit.
            const BestMixture again = bestOfSources(table, sample.data(), kAllSources, nullptr);
            if (again.pops != expected.pops || again.shares != expected.shares || again.score != expected.score)
                failures.push_back(std::string(c.what) + ": another answer after the failure");
        }
    }
    const std::string printed = capture.restore();
    EXPECT_EQ(printed, "");
    EXPECT_EQ(failures, std::vector<std::string>{});
}

// Several threads at once give the answers one thread gives, every time.
TEST(Sources, ThreadsAndRepeatsGiveTheSameAnswers) {
    REQUIRE_SOLVER();
    // A PCA-like sheet of 24 populations around three centres, samples mixing them.
    const int P = 24, K = 8;
    std::vector<std::vector<float>> rows;
    unsigned state = 12345u;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f - 0.5f;  // [-0.5, 0.5)
    };
    for (int i = 0; i < P; ++i) {
        std::vector<float> r(static_cast<std::size_t>(K));
        for (int c = 0; c < K; ++c)
            r[c] = 0.2f * static_cast<float>(i % 3 - 1) / static_cast<float>(c + 1) + 0.03f * next();
        rows.push_back(r);
    }
    const Reference table = sheet(rows);
    std::vector<std::vector<float>> samples;
    for (int s = 0; s < 8; ++s) {
        std::vector<float> t(static_cast<std::size_t>(K));
        for (int c = 0; c < K; ++c)
            t[c] = 0.5f * rows[s][c] + 0.3f * rows[s + 7][c] + 0.2f * rows[s + 13][c] + 0.01f * next();
        samples.push_back(t);
    }
    std::vector<BestMixture> serial;
    for (const auto& t : samples) serial.push_back(bestOfSources(table, t.data(), 4, nullptr));
    std::vector<std::vector<BestMixture>> parallel(4, std::vector<BestMixture>(samples.size()));
    std::vector<std::thread> threads;
    for (int th = 0; th < 4; ++th)
        threads.emplace_back([&, th] {
            for (std::size_t s = 0; s < samples.size(); ++s)
                parallel[th][s] = bestOfSources(table, samples[s].data(), 4, nullptr);
        });
    for (auto& t : threads) t.join();
    for (int th = 0; th < 4; ++th)
        for (std::size_t s = 0; s < samples.size(); ++s) {
            EXPECT_EQ(parallel[th][s].pops, serial[s].pops);
            EXPECT_EQ(parallel[th][s].shares, serial[s].shares);
            EXPECT_EQ(parallel[th][s].score, serial[s].score);
        }
}

}  // namespace
}  // namespace tesmar

namespace tesmar::testing {
namespace {

// A sheet where many subsets of four score alike: uniform random profiles (a fixed
// generator) and a sample at their mean, inside every population's reach. Its proof
// takes seconds; a time limit of a millisecond ends it long before.
struct HardSheet {
    std::string reference, samples;
    Reference table = Reference{};
    std::vector<float> sample;
};

HardSheet hardSheet(int pops, int comps) {
    HardSheet h;
    std::uint32_t state = 12345u;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;
    };
    std::vector<float> values(static_cast<std::size_t>(pops) * comps);
    std::vector<double> mean(static_cast<std::size_t>(comps), 0.0);
    std::ostringstream ref;
    for (int i = 0; i < pops; ++i) {
        ref << "P" << i + 1;
        for (int c = 0; c < comps; ++c) {
            // Four decimals, as the table's text gives them.
            const float v = std::round(next() * 10000.0f) / 10000.0f;
            values[static_cast<std::size_t>(c) * pops + i] = v;
            mean[static_cast<std::size_t>(c)] += v;
            char text[32];
            std::snprintf(text, sizeof text, "\t%.4f", static_cast<double>(v));
            ref << text;
        }
        ref << "\n";
    }
    std::ostringstream smp;
    smp << "S1";
    for (int c = 0; c < comps; ++c) {
        char text[32];
        std::snprintf(text, sizeof text, "%.4f", mean[static_cast<std::size_t>(c)] / pops);
        h.sample.push_back(std::strtof(text, nullptr));
        smp << "\t" << text;
    }
    smp << "\n";
    h.reference = ref.str();
    h.samples = smp.str();
    h.table = makeTable(pops, comps, values);
    return h;
}

// The time limit: a search it ends gives a mixture found (at most N populations, shares
// summing to 1, scored as any mixture) marked unproven with a lower bound at or below
// its score; a search that ends in time is proven and the same as without a limit.
TEST(SourcesTimeLimit, EndsWithTheBestFoundAndAProvenBound) {
    REQUIRE_SOLVER();
    const HardSheet h = hardSheet(90, 25);
    SourcesStats stats;
    const BestMixture cut = bestOfSources(h.table, h.sample.data(), 4, nullptr, &stats,
                                          std::numeric_limits<double>::infinity(), {}, 0.001);
    EXPECT_FALSE(cut.proven);
    ASSERT_FALSE(cut.pops.empty());
    EXPECT_LE(cut.pops.size(), 4u);
    int thousandths = 0;
    for (float s : cut.shares) thousandths += static_cast<int>(std::lround(s * 1000.0f));
    EXPECT_EQ(thousandths, 1000);
    EXPECT_EQ(cut.score, mixtureScore(h.table, h.sample.data(), cut.pops, cut.shares));
    EXPECT_LE(cut.bound, cut.score);
    EXPECT_GE(cut.bound, 0.0);

    // Small sheets end in time: proven, and the answer without a limit.
    const Reference small = identity(6);
    const std::vector<float> t = {40, 25, 15, 10, 6, 4};
    const BestMixture free = bestOfSources(small, t.data(), 4, nullptr);
    const BestMixture limited =
        bestOfSources(small, t.data(), 4, nullptr, nullptr, std::numeric_limits<double>::infinity(), {}, 60.0);
    EXPECT_TRUE(free.proven);
    EXPECT_TRUE(limited.proven);
    EXPECT_EQ(limited.pops, free.pops);
    EXPECT_EQ(limited.shares, free.shares);
    EXPECT_EQ(limited.score, free.score);
}

// Through the command line: the best mixture found is written, exit status 0, and the
// closing note says how many samples were left unproven, with the gap, and the fix.
TEST(SourcesTimeLimit, CommandLineWritesTheBestFoundAndSaysSo) {
    REQUIRE_SOLVER();
    const HardSheet h = hardSheet(90, 25);
    ScratchDir dir;
    dir.write("ref.txt", h.reference);
    dir.write("s.txt", h.samples);
    const ToolRun run = runTool({"-file", "s.txt", "-ref", "ref.txt", "-refpops", "all", "-components", "all",
                                 "-sources", "4", "-choosebest", "3", "-threads", "1", "-best", "b.tsv",
                                 "-timelimit", "0.001"},
                                dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("tesmar: note: for 1 of 1 samples the search for the best mixture did not finish its "
                           "proof within -timelimit: their best mixtures are the best found, not proven best (the "
                           "widest gap: one scores "),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("); give a larger -timelimit for proven answers"), std::string::npos) << run.err;
    const std::string best = dir.read("b.tsv");
    EXPECT_EQ(best.rfind("sample\tpop1\tshare1\tpop2\tshare2\tpop3\tshare3\tpop4\tshare4\tscore", 0), 0u) << best;
    EXPECT_NE(best.find("\nS1\t"), std::string::npos) << best;

    // A limit the search keeps: no note.
    const ToolRun easy = runTool({"-file", "s.txt", "-ref", "ref.txt", "-refpops", "all", "-components", "all",
                                  "-sources", "4", "-only", "P1,P2,P3,P4,P5,P6", "-best",
                                  "b.tsv", "-timelimit", "600"},
                                 dir.path());
    EXPECT_EQ(easy.status, 0) << easy.err;
    EXPECT_EQ(easy.err.find("-timelimit"), std::string::npos) << easy.err;
}

// The limit on linear programmes: a search it ends gives a mixture found, marked
// unproven (by that limit) with a lower bound at or below its score, after about that
// many programmes, the same on every call; a limit the search stays within changes
// nothing.
TEST(SourcesLpLimit, EndsAtTheSamePointEveryTimeWithTheBestFound) {
    REQUIRE_SOLVER();
    const HardSheet h = hardSheet(90, 25);
    const double memory = std::numeric_limits<double>::infinity();
    const double noClock = std::numeric_limits<double>::infinity();
    for (const std::int64_t limit : {std::int64_t{60}, std::int64_t{300}}) {
        SCOPED_TRACE(limit);
        SourcesStats stats, again;
        const BestMixture cut =
            bestOfSources(h.table, h.sample.data(), 4, nullptr, &stats, memory, {}, noClock, 0.0, nullptr, {}, limit);
        EXPECT_FALSE(cut.proven);
        EXPECT_TRUE(cut.outOfProgrammes);
        ASSERT_FALSE(cut.pops.empty());
        EXPECT_LE(cut.pops.size(), 4u);
        int thousandths = 0;
        for (float s : cut.shares) thousandths += static_cast<int>(std::lround(s * 1000.0f));
        EXPECT_EQ(thousandths, 1000);
        EXPECT_EQ(cut.score, mixtureScore(h.table, h.sample.data(), cut.pops, cut.shares));
        EXPECT_LE(cut.bound, cut.score);
        EXPECT_GE(cut.bound, 0.0);
        // It stops at the first step past the limit: a node solves a few programmes at most.
        EXPECT_GE(stats.linearProgrammes, limit);
        EXPECT_LE(stats.linearProgrammes, limit + 10);
        const BestMixture same =
            bestOfSources(h.table, h.sample.data(), 4, nullptr, &again, memory, {}, noClock, 0.0, nullptr, {}, limit);
        EXPECT_EQ(same.pops, cut.pops);
        EXPECT_EQ(same.shares, cut.shares);
        EXPECT_EQ(same.bound, cut.bound);
        EXPECT_EQ(again.linearProgrammes, stats.linearProgrammes);
        EXPECT_EQ(again.nodes, stats.nodes);
    }

    // A sheet whose search needs fewer programmes than the limit: proven, and the answer
    // without a limit, whether the limit is just above what it needs or far above.
    const HardSheet s = hardSheet(24, 25);
    SourcesStats used;
    const BestMixture free = bestOfSources(s.table, s.sample.data(), 4, nullptr, &used);
    ASSERT_TRUE(free.proven);
    ASSERT_GT(used.linearProgrammes, 10);
    // Stopped early, the bound it proves holds for the answer the whole search proves.
    for (const std::int64_t limit : {std::int64_t{5}, used.linearProgrammes / 3, used.linearProgrammes / 2}) {
        SCOPED_TRACE(limit);
        const BestMixture early =
            bestOfSources(s.table, s.sample.data(), 4, nullptr, nullptr, memory, {}, noClock, 0.0, nullptr, {}, limit);
        EXPECT_FALSE(early.proven);
        EXPECT_LE(early.bound, free.score);
        EXPECT_GE(early.bound, 0.0);
        if (!early.pops.empty()) {
            EXPECT_GE(early.score, free.score);
        }
    }
    for (const std::int64_t limit : {used.linearProgrammes + 1, kDefaultLpLimit}) {
        const BestMixture limited =
            bestOfSources(s.table, s.sample.data(), 4, nullptr, nullptr, memory, {}, noClock, 0.0, nullptr, {}, limit);
        EXPECT_TRUE(limited.proven);
        EXPECT_FALSE(limited.outOfProgrammes);
        EXPECT_EQ(limited.pops, free.pops);
        EXPECT_EQ(limited.shares, free.shares);
        EXPECT_EQ(limited.score, free.score);
    }
}

// Through the command line: the note names -lplimit and the gap, and the same files
// come out at one thread and at two.
TEST(SourcesLpLimit, CommandLineSaysSoAndEveryThreadCountAgrees) {
    REQUIRE_SOLVER();
    const HardSheet h = hardSheet(90, 25);
    ScratchDir dir;
    dir.write("ref.txt", h.reference);
    dir.write("s.txt", h.samples + h.samples.substr(0, 1) + "2" + h.samples.substr(2));
    std::string first;
    for (const char* threads : {"1", "2"}) {
        const ToolRun run = runTool({"-file", "s.txt", "-ref", "ref.txt", "-refpops", "all", "-components", "all",
                                     "-sources", "4", "-choosebest", "3", "-threads", threads, "-best", "b.tsv",
                                     "-lplimit", "50"},
                                    dir.path());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("tesmar: note: for 2 of 2 samples the search for the best mixture did not finish its "
                               "proof within -lplimit (the linear programmes a sample's search may solve): their "
                               "best mixtures are the best found, not proven best (the widest gap: one scores "),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("); give a larger -lplimit for proven answers"), std::string::npos) << run.err;
        const std::string best = dir.read("b.tsv");
        EXPECT_NE(best.find("\nS2\t"), std::string::npos) << best;
        if (first.empty()) first = best;
        EXPECT_EQ(best, first);
    }
}

// The closing note names the limit that ended the searches: the clock, the count, or
// both when each ended some (in neutral words: the settings' names without a dash).
TEST(SourcesLpLimit, TheNoteNamesTheLimitsThatEndedTheSearches) {
    struct Case {
        std::int64_t unproven, outOfProgrammes;
        const char* within;
        const char* fix;
    };
    const Case cases[] = {
        {3, 0, "within timelimit: their", "give a larger timelimit for proven answers"},
        {3, 3, "within lplimit (the linear programmes a sample's search may solve): their",
         "give a larger lplimit for proven answers"},
        {3, 1, "within timelimit or lplimit (the linear programmes a sample's search may solve): their",
         "give a larger timelimit or lplimit for proven answers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.within);
        RunSummary summary;
        summary.samples = 5;
        summary.unproven = c.unproven;
        summary.outOfProgrammes = c.outOfProgrammes;
        summary.unprovenScore = 2.5f;
        summary.unprovenBound = 1.25;
        std::string all;
        for (const std::string& note : texts(summaryNotes(summary))) all += note + "\n";
        EXPECT_NE(all.find("note: for 3 of 5 samples the search for the best mixture did not finish its proof " +
                           std::string(c.within)),
                  std::string::npos)
            << all;
        EXPECT_NE(all.find("(the widest gap: one scores 2.5 and no mixture scores below 1.25); " +
                           std::string(c.fix)),
                  std::string::npos)
            << all;
    }
}

// A request to stop: a search that sees it set ends with Error(Cancelled); one that
// never sees it set gives the answer it gives without one.
TEST(SourcesStop, ARequestToStopEndsTheSearchAsCancelled) {
    REQUIRE_SOLVER();
    const HardSheet h = hardSheet(90, 25);
    const double none = std::numeric_limits<double>::infinity();
    std::atomic<bool> stop{true};
    try {
        bestOfSources(h.table, h.sample.data(), 4, nullptr, nullptr, none, {}, none, 0.0, &stop);
        ADD_FAILURE() << "the search must stop";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Cancelled);
        EXPECT_EQ(std::string(e.what()), "the run was cancelled");
    }
    const Reference small = identity(6);
    const std::vector<float> t = {40, 25, 15, 10, 6, 4};
    stop = false;
    const BestMixture watched = bestOfSources(small, t.data(), 4, nullptr, nullptr, none, {}, none, 0.0, &stop);
    const BestMixture free = bestOfSources(small, t.data(), 4, nullptr);
    EXPECT_EQ(watched.pops, free.pops);
    EXPECT_EQ(watched.shares, free.shares);
    EXPECT_EQ(watched.score, free.score);
}

// While one sample's long search runs, the run asks its output about every tenth of a
// second, on the run's own thread, whether to go on; told to stop, the search ends
// within a few of its steps with Error(Cancelled). The bound is generous (this
// search takes minutes): what it catches is a search that runs on to its end.
TEST(SourcesStop, ARunStopsInsideOneSamplesLongSearchWhenItsOutputSaysSo) {
    REQUIRE_SOLVER();
    const HardSheet h = hardSheet(300, 25);
    for (const char* threads : {"1", "2"}) {
        struct Output final : RunOutput {
            std::thread::id runThread = std::this_thread::get_id();
            std::vector<double> seconds;
            bool otherThread = false, otherCounts = false;
            std::chrono::steady_clock::time_point told;
            bool busy(std::int64_t samples, std::int64_t fitting, double s) override {
                if (std::this_thread::get_id() != runThread) otherThread = true;
                if (samples != 0 || fitting != 1) otherCounts = true;
                seconds.push_back(s);
                if (s < 0.5) return true;
                told = std::chrono::steady_clock::now();
                return false;
            }
        } out;
        const std::vector<Option> options = {{"refpops", "all", std::nullopt}, {"components", "all", std::nullopt},
                                             {"sources", "5", std::nullopt},   {"choosebest", "3", std::nullopt},
                                             {"threads", threads, std::nullopt}};
        Required required;
        required.bestMixture = true;
        const RunSettings settings = resolveOptions(options, required);
        tesmar::Run run(settings, TableInput::text(h.reference, "ref.txt", "reference file 'ref.txt'"),
                        TableInput::text(h.samples, "s.txt", "sample file 's.txt'"));
        RunOptions what;
        what.best = true;
        try {
            run.fit(out, what);
            ADD_FAILURE() << "the run must stop (threads " << threads << ")";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Cancelled) << e.what();
        }
        const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - out.told).count();
        ASSERT_FALSE(out.seconds.empty()) << "threads " << threads;
        EXPECT_GE(out.seconds.back(), 0.5);
        EXPECT_TRUE(std::is_sorted(out.seconds.begin(), out.seconds.end()));
        EXPECT_FALSE(out.otherThread);
        EXPECT_FALSE(out.otherCounts);
        EXPECT_LT(after, 10.0) << "threads " << threads;
    }
}

}  // namespace
}  // namespace tesmar::testing
