// The best mixture restricted to some populations (-exclude, -only) against a brute
// force written here, the average row of the table of best mixtures against means
// worked out by hand, and the refusals of restrictions that cannot be met.
//
// The brute force: every point of thousandths of every triple the coarse stage visits,
// in call order and walk order, scored as the tool scores a point (for c ascending,
// total += |((B_c kk + C_c kkk) + A_c k) - t_c| in single precision); a point counts
// when every population with a share above 0 is allowed and at most `sources` shares
// are above 0; the first lowest score is the answer.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "driver.hpp"
#include "mixture/subset_lp.hpp"
#include "test_tables.hpp"
#include "tesmar/tesmar.hpp"
#include "tool_runner.hpp"
#include "windows.hpp"

namespace tesmar {
namespace {

float thousandths(int j) { return static_cast<float>(static_cast<double>(j) / 1000.0); }

struct Point {
    bool found = false;
    float score = 0.0f;
    std::array<int, 3> pops{};
    int j = 0, nn = 0;
    void offer(float s, const std::array<int, 3>& p, int pj, int pnn) {
        if (s == s && (!found || s < score)) *this = Point{true, s, p, pj, pnn};
    }
};

// One triple's first lowest point for every number of sources (1 to 3) and every set
// of positions that may take a share (bit i: pops[i]): low[sources - 1][positions].
using TripleLows = std::array<std::array<Point, 8>, 3>;

TripleLows scan(const Reference& T, const std::vector<float>& t, const std::array<int, 3>& pops) {
    TripleLows low;
    for (int j = 0; j <= 1000; ++j) {
        for (int nn = 0; j + nn <= 1000; ++nn) {
            const int rest = 1000 - j - nn;
            const float k = thousandths(j), kk = thousandths(nn), kkk = thousandths(rest);
            float total = 0.0f;
            for (int c = 0; c < T.cols; ++c) {
                float d = ((T.value(c, pops[1]) * kk + T.value(c, pops[2]) * kkk) + T.value(c, pops[0]) * k) -
                          t[static_cast<std::size_t>(c)];
                if (d < 0) d = -d;
                total = total + d;
            }
            const unsigned used = (j > 0 ? 1u : 0u) | (nn > 0 ? 2u : 0u) | (rest > 0 ? 4u : 0u);
            const int positive = std::popcount(used);
            for (unsigned positions = 0; positions < 8; ++positions) {
                if ((used & ~positions) != 0) continue;
                for (int n = positive; n <= 3; ++n) low[static_cast<std::size_t>(n - 1)][positions].offer(total, pops, j, nn);
            }
        }
    }
    return low;
}

// The triples of the coarse stage in call order: every triple, or those with the best
// one, two or three populations of the ranking (ascending single score, lower index
// first among equals; the tables here have no unranked population).
std::vector<std::array<int, 3>> visited(const Reference& T, const std::vector<float>& t, int choosebest) {
    std::vector<float> single(static_cast<std::size_t>(T.rows));
    std::vector<int> rank;
    for (int i = 0; i < T.rows; ++i) {
        float total = 0.0f;
        for (int c = 0; c < T.cols; ++c) {
            float d = T.value(c, i) - t[static_cast<std::size_t>(c)];
            if (d < 0) d = -d;
            total = total + d;
        }
        single[static_cast<std::size_t>(i)] = total;
        rank.push_back(i);
    }
    std::stable_sort(rank.begin(), rank.end(), [&](int a, int b) {
        return single[static_cast<std::size_t>(a)] < single[static_cast<std::size_t>(b)];
    });
    const int R = T.rows, b0 = rank[0], b1 = rank[1], b2 = rank[2];
    std::vector<std::array<int, 3>> out;
    for (int p = 0; p < R; ++p)
        for (int q = p + 1; q < R; ++q)
            for (int r = q + 1; r < R; ++r)
                if (choosebest == 0) out.push_back({p, q, r});
    if (choosebest == 1)
        for (int q = 0; q < R; ++q)
            for (int r = q + 1; r < R; ++r)
                if (q != b0 && r != b0) out.push_back({b0, q, r});
    if (choosebest == 2)
        for (int r = 0; r < R; ++r)
            if (r != b0 && r != b1) out.push_back({b0, b1, r});
    if (choosebest == 3) out.push_back({b0, b1, b2});
    return out;
}

class BruteForce {
public:
    BruteForce(const Reference& T, std::vector<float> t) : T_(T), t_(std::move(t)) {}
    Point best(int choosebest, int sources, const std::vector<char>& allowed) {
        Point low;
        for (const auto& pops : visited(T_, t_, choosebest)) {
            auto it = triples_.find(pops);
            if (it == triples_.end()) it = triples_.emplace(pops, scan(T_, t_, pops)).first;
            unsigned positions = 0;
            for (unsigned i = 0; i < 3; ++i)
                if (allowed[static_cast<std::size_t>(pops[i])]) positions |= 1u << i;
            const Point& p = it->second[static_cast<std::size_t>(sources - 1)][positions];
            if (p.found) low.offer(p.score, p.pops, p.j, p.nn);
        }
        return low;
    }

private:
    const Reference& T_;
    std::vector<float> t_;
    std::map<std::array<int, 3>, TripleLows> triples_;
};

::testing::AssertionResult sameAnswer(const Point& want, const std::optional<BestMixture>& got) {
    if (!want.found) {
        if (got) return ::testing::AssertionFailure() << "a best mixture where no point is allowed";
        return ::testing::AssertionSuccess();
    }
    if (!got) return ::testing::AssertionFailure() << "no best mixture; want score " << want.score;
    const float shares[3] = {thousandths(want.j), thousandths(want.nn), thousandths(1000 - want.j - want.nn)};
    bool same = got->pops.size() == 3 && got->shares.size() == 3 &&
                std::bit_cast<std::uint32_t>(got->score) == std::bit_cast<std::uint32_t>(want.score);
    for (std::size_t i = 0; same && i < 3; ++i) same = got->pops[i] == want.pops[i] && got->shares[i] == shares[i];
    if (same) return ::testing::AssertionSuccess();
    auto f = ::testing::AssertionFailure();
    f << "want (" << want.pops[0] << " " << want.pops[1] << " " << want.pops[2] << ") at (" << want.j << ", " << want.nn
      << ") score " << want.score << ", got (";
    for (std::size_t i = 0; i < got->pops.size(); ++i) f << got->pops[i] << " " << got->shares[i] << "; ";
    return f << ") score " << got->score;
}

// The restrictions of a case and the flags they give, worked out here.
struct Restriction {
    std::vector<std::string> exclude, only;
    std::vector<char> allowed;
};

Restriction randomRestriction(std::mt19937& rng, int rows) {
    Restriction r;
    r.allowed.assign(static_cast<std::size_t>(rows), 1);
    const int kind = std::uniform_int_distribution<int>(0, 2)(rng);
    std::vector<int> order(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) order[static_cast<std::size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), rng);
    if (kind == 0) {  // exclude one or two
        const int n = std::uniform_int_distribution<int>(1, 2)(rng);
        for (int k = 0; k < n; ++k) {
            r.exclude.push_back("P" + std::to_string(order[static_cast<std::size_t>(k)]));
            r.allowed[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])] = 0;
        }
    } else {  // only one to four; with kind 2, one of them excluded again
        const int n = std::uniform_int_distribution<int>(kind == 2 ? 2 : 1, std::min(4, rows))(rng);
        r.allowed.assign(static_cast<std::size_t>(rows), 0);
        for (int k = 0; k < n; ++k) {
            r.only.push_back("P" + std::to_string(order[static_cast<std::size_t>(k)]));
            r.allowed[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])] = 1;
        }
        if (kind == 2) {
            r.exclude.push_back(r.only.front());
            r.allowed[static_cast<std::size_t>(order[0])] = 0;
        }
    }
    return r;
}

// Random tables, samples and restrictions; every choosebest, 1 to 3 sources, the
// scalar reference and the fast kernel, one and two threads.
TEST(RestrictedMixture, EqualsTheBruteForceOverAllowedPoints) {
    std::mt19937 rng(2027);
    auto real = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    int compared = 0;
    for (int round = 0; round < 6; ++round) {
        const int rows = 4 + round % 4, cols = 2 + round % 4;
        std::vector<float> values(static_cast<std::size_t>(rows * cols));
        for (float& v : values) v = round % 2 ? real(0.0f, 100.0f) : static_cast<float>(static_cast<int>(real(0, 5)));
        const Reference table = testing::makeTable(rows, cols, values);
        std::vector<Sample> samples;
        std::vector<BruteForce> brute;
        for (int s = 0; s < 3; ++s) {
            std::vector<float> t(static_cast<std::size_t>(cols));
            const int a = s % rows, b = (s + 2) % rows;
            for (int c = 0; c < cols; ++c) {
                // A mixture of two populations (one of them likely excluded), or noise.
                t[static_cast<std::size_t>(c)] =
                    s == 2 ? real(0.0f, 100.0f) : 0.625f * table.value(c, a) + 0.375f * table.value(c, b);
            }
            samples.push_back(Sample{"S" + std::to_string(s), t});
            brute.emplace_back(table, t);
        }
        for (int variant = 0; variant < 3; ++variant) {
            const Restriction r = randomRestriction(rng, rows);
            for (int choosebest = 0; choosebest <= 2; ++choosebest) {
                for (int sources = 1; sources <= 3; ++sources) {
                    for (const char* kernel : {"reference", "fast"}) {
                        FitSettings settings;
                        settings.choosebest = choosebest;
                        settings.sources = sources;
                        settings.kernel = kernel;
                        settings.step = variant == 1 ? 0.1f : 0.05f;
                        settings.threads = 1 + (choosebest + sources) % 2;
                        settings.bestMixture = true;
                        settings.exclude = r.exclude;
                        settings.only = r.only;
                        SampleFitter fitter{Engine(table, settings)};
                        const std::vector<SampleFit> fits = fitter.fit(samples);
                        for (std::size_t s = 0; s < fits.size(); ++s) {
                            const Point want = brute[s].best(choosebest, sources, r.allowed);
                            ASSERT_TRUE(want.found);
                            ASSERT_TRUE(sameAnswer(want, fits[s].best))
                                << "round " << round << ", variant " << variant << ", sample " << s << ", choosebest "
                                << choosebest << ", sources " << sources << ", " << kernel;
                            ++compared;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(compared, 6 * 3 * 3 * 3 * 2 * 3);
}

// With the restriction, the band answer is the same as without it, bit for bit.
TEST(RestrictedMixture, LeavesTheBandAnswerAsItIs) {
    const Reference table = testing::makeTable(5, 3, {10, 50, 30, 0, 70, 20, 10, 30, 90, 5, 70, 40, 40, 10, 25});
    const std::vector<Sample> samples{{"A", {12, 40, 55}}, {"B", {45, 20, 30}}};
    FitSettings plain;
    plain.bestMixture = true;
    FitSettings restricted = plain;
    restricted.exclude = {"P0", "P3"};
    const std::vector<SampleFit> a = SampleFitter(Engine(table, plain)).fit(samples);
    const std::vector<SampleFit> b = SampleFitter(Engine(table, restricted)).fit(samples);
    for (std::size_t s = 0; s < a.size(); ++s) {
        EXPECT_EQ(resultLine(table.ids, a[s]), resultLine(table.ids, b[s]));
        ASSERT_TRUE(b[s].best);
        for (const FitEntry& e : bestEntries(*b[s].best)) EXPECT_TRUE(e.pop != 0 && e.pop != 3) << e.pop;
    }
}

// More than three sources: the linear programmes over the allowed columns give the
// answer of the same programmes over a table of the allowed populations alone.
TEST(RestrictedMixture, LinearProgrammesUseOnlyAllowedColumns) {
    if (!haveSourcesSolver()) GTEST_SKIP() << "built without the linear-programming solver";
    std::mt19937 rng(7);
    for (int round = 0; round < 8; ++round) {
        const int rows = 7, cols = 5;
        std::vector<float> values(static_cast<std::size_t>(rows * cols));
        for (float& v : values) v = std::uniform_real_distribution<float>(0.0f, 50.0f)(rng);
        const Reference table = testing::makeTable(rows, cols, values);
        std::vector<char> allowed(static_cast<std::size_t>(rows), 1);
        allowed[static_cast<std::size_t>(round % rows)] = 0;
        allowed[static_cast<std::size_t>((round + 3) % rows)] = 0;
        std::vector<int> kept;
        std::vector<float> keptValues;
        for (int i = 0; i < rows; ++i)
            if (allowed[static_cast<std::size_t>(i)]) kept.push_back(i);
        for (int i : kept)
            for (int c = 0; c < cols; ++c) keptValues.push_back(table.value(c, i));
        std::vector<std::string> keptNames;
        for (int i : kept) keptNames.push_back(table.ids[static_cast<std::size_t>(i)]);
        const Reference sub = makeReference(keptNames, keptValues, cols);
        std::vector<float> t(static_cast<std::size_t>(cols));
        for (int c = 0; c < cols; ++c)
            t[static_cast<std::size_t>(c)] = 0.5f * table.value(c, round % rows) + 0.5f * table.value(c, 6 - round % 3);
        for (const int sources : {4, kAllSources}) {
            const SourcesOptimum got = solveSources(table, t.data(), sources, INFINITY, INFINITY, allowed);
            const SourcesOptimum want = solveSources(sub, t.data(), sources);
            ASSERT_TRUE(got.found && want.found);
            ASSERT_EQ(got.pops.size(), want.pops.size());
            for (std::size_t k = 0; k < got.pops.size(); ++k) {
                EXPECT_EQ(got.pops[k], kept[static_cast<std::size_t>(want.pops[k])]);
                EXPECT_NEAR(got.weights[k], want.weights[k], 1e-9);
            }
            EXPECT_NEAR(got.value, want.value, 1e-9 * (1 + want.value));
            const BestMixture best = bestOfSources(table, t.data(), sources, nullptr, nullptr, INFINITY, allowed);
            for (int p : best.pops) EXPECT_TRUE(allowed[static_cast<std::size_t>(p)]) << p;
        }
    }
}

// Restrictions no mixture can keep, or names that are no population's, are refused
// when the engine is made, with the reason.
TEST(RestrictedMixture, RefusesNamesAndRestrictionsThatLeaveNothing) {
    const Reference table = makeReference({"French", "Han", "Papuan", "Yoruba"},
                                          {1, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 1}, 3);
    struct Case {
        std::vector<std::string> exclude, only;
        int sources;
        std::string words;
    } cases[] = {
        {{"Frenchh"}, {}, 3, "'Frenchh', which is no population of the reference; the closest is 'French'"},
        {{}, {"han"}, 3, "'han', which is no population of the reference; the closest is 'Han'"},
        {{}, {"Bantu"}, 3, "'Bantu', which is no population"},
        {{"French", "Han", "Papuan", "Yoruba"}, {}, 3, "leaves no population"},
        {{"Han"}, {"Han"}, 3, "removes every population that only allows"},
        {{}, {"Han", "Papuan", "Yoruba"}, 4, "'4' is more than the 3 populations that only allows"},
        {{"Han"}, {}, -3, "choosebest 3 searches one triple, which may hold no population that exclude allows"},
    };
    for (const Case& c : cases) {
        FitSettings settings;
        settings.bestMixture = true;
        settings.exclude = c.exclude;
        settings.only = c.only;
        settings.sources = c.sources < 0 ? 3 : c.sources;
        settings.choosebest = c.sources < 0 ? 3 : 0;
        try {
            const Engine engine(table, settings);
            ADD_FAILURE() << "not refused: " << c.words;
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Settings);
            EXPECT_NE(e.message().text().find(c.words), std::string::npos) << e.message().text();
        }
    }
    // Fewer allowed populations than three sources is no mixture out of reach.
    FitSettings two;
    two.bestMixture = true;
    two.only = {"Han", "Yoruba"};
    SampleFitter fitter{Engine(table, two)};
    const SampleFit fit = fitter.fit(Sample{"S", {0.2f, 0.5f, 0.3f}});
    ASSERT_TRUE(fit.best);
    for (const FitEntry& e : bestEntries(*fit.best)) EXPECT_TRUE(e.pop == 1 || e.pop == 3) << e.pop;
}

// The average row: each population's mean share over the samples with a best mixture,
// largest first, as many pairs as the table has; samples without one count nothing.
TEST(RestrictedMixture, AverageRowHoldsTheMeanShares) {
    const std::vector<std::string> ids{"A", "B", "C", "D"};
    auto fitWith = [](const std::string& name, std::vector<int> pops, std::vector<float> shares) {
        SampleFit fit = testing::fitOf(0, 1, 2, 0.5f, 0.5f, 0.0f, 1.0f);
        fit.sample = name;
        if (!pops.empty()) fit.best = BestMixture{std::move(pops), std::move(shares), 1.0f, 1.0};
        return fit;
    };
    BestSink sink(ids, 3, true);
    std::string out;
    sink.begin(out);
    sink.add(out, fitWith("s1", {0, 1, 2}, {0.5f, 0.25f, 0.25f}));
    sink.add(out, fitWith("s2", {3, 1, 2}, {0.75f, 0.25f, 0.0f}));
    sink.add(out, fitWith("s3", {}, {}));  // no best mixture: no share counted
    std::string last;
    sink.finish(last);
    // A: 0.5 / 2, B: 0.5 / 2, C: 0.25 / 2, D: 0.75 / 2: D first, then A and B in order.
    EXPECT_EQ(last, "average\tD\t0.375\tA\t0.25\tB\t0.25\t\t\t\t\t\t\t\n");

    BestSink plain(ids, 3);
    std::string none;
    plain.finish(none);
    EXPECT_EQ(none, "");

    // The same means on their own (the page's average row) and the same row from them,
    // every population with a mean above 0 listed, names made safe for a cell as in
    // the table's rows.
    ShareAverage average(ids.size());
    EXPECT_EQ(bestAverageRow(ids, 3, average), "");
    for (const SampleFit& fit : {fitWith("s1", {0, 1, 2}, {0.5f, 0.25f, 0.25f}),
                                 fitWith("s2", {3, 1, 2}, {0.75f, 0.25f, 0.0f}), fitWith("s3", {}, {})}) {
        average.add(fit);
    }
    EXPECT_EQ(average.samples(), 2);
    const std::vector<FitEntry> means = average.means();
    const std::vector<std::pair<int, float>> want{{3, 0.375f}, {0, 0.25f}, {1, 0.25f}, {2, 0.125f}};
    ASSERT_EQ(means.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(means[k].pop, want[k].first) << k;
        EXPECT_EQ(means[k].share, want[k].second) << k;
    }
    EXPECT_EQ(bestAverageRow(ids, 3, average), last);
    EXPECT_EQ(bestAverageRow(ids, 5, average), "average\tD\t0.375\tA\t0.25\tB\t0.25\tC\t0.125\t\t\t\t\t\t\t\t\t\n");
    const std::vector<std::string> odd{"A\tB", "=B", "C \"x\"", "D"};
    BestSink oddSink(odd, 3, true);
    std::string oddRows, oddLast;
    oddSink.add(oddRows, fitWith("s1", {0, 1, 2}, {0.5f, 0.25f, 0.25f}));
    oddSink.finish(oddLast);
    ShareAverage oddAverage(odd.size());
    oddAverage.add(fitWith("s1", {0, 1, 2}, {0.5f, 0.25f, 0.25f}));
    EXPECT_EQ(oddLast, "average\tA B\t0.5\t'=B\t0.25\t\"C \"\"x\"\"\"\t0.25\t\t\t\t\t\t\t\n");
    EXPECT_EQ(bestAverageRow(odd, 3, oddAverage), oddLast);
}

// Through the command line: the result file as without the restriction, no excluded
// population in the table of best mixtures, its average row the mean of its rows, and
// a misspelt name refused before any file is written.
TEST(RestrictedMixture, CommandLine) {
    using testing::lines;
    using testing::readFile;
    using testing::split;
    const std::string example = std::string(TESMAR_SOURCE_DIR) + "/examples/";
    const std::vector<std::string> args = {"-file",      example + "samples.txt", "-ref",   example + "reference.txt",
                                           "-refpops",   "12",                    "-header", "yes",
                                           "-refheader", "yes"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> all = args;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    testing::ScratchDir dir;
    ASSERT_EQ(testing::runTool(with({"-out", "plain.out"}), dir.path()).status, 0);
    const testing::ToolRun run =
        testing::runTool(with({"-out", "r.out", "-best", "r.tsv", "-exclude", "Armenian, Saudi", "-average", "yes"}),
                         dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(dir.path() / "plain.out"), readFile(dir.path() / "r.out"));
    const std::vector<std::string> rows = lines(readFile(dir.path() / "r.tsv"));
    ASSERT_EQ(rows.size(), 1 + 30 + 1);
    std::map<std::string, double> sums;
    for (std::size_t i = 1; i + 1 < rows.size(); ++i) {
        const std::vector<std::string> cells = split(rows[i], '\t');
        ASSERT_EQ(cells.size(), 14u);
        for (std::size_t k = 1; k + 1 < 8; k += 2) {
            EXPECT_NE(cells[k], "Armenian");
            EXPECT_NE(cells[k], "Saudi");
            if (!cells[k].empty()) sums[cells[k]] += std::stod(cells[k + 1]);
        }
        // The runner-up ("Name share Name share ...") keeps to the allowed populations too.
        const std::vector<std::string> runner = split(cells[10], ' ');
        ASSERT_FALSE(runner.empty()) << rows[i];
        for (std::size_t k = 0; k < runner.size(); k += 2) {
            EXPECT_NE(runner[k], "Armenian") << rows[i];
            EXPECT_NE(runner[k], "Saudi") << rows[i];
        }
    }
    const std::vector<std::string> average = split(rows.back(), '\t');
    ASSERT_EQ(average.size(), 14u);
    EXPECT_EQ(average[0], "average");
    double previous = 2.0;
    for (std::size_t k = 1; k + 1 < 8; k += 2) {
        const double mean = std::stod(average[k + 1]);
        EXPECT_NEAR(mean, sums[average[k]] / 30.0, 1e-5) << average[k];
        EXPECT_LE(mean, previous);
        previous = mean;
    }
    for (std::size_t k = 7; k < average.size(); ++k) EXPECT_EQ(average[k], "") << k;

    testing::writeFile(dir.path() / "kept.tsv", "kept\n");
    const testing::ToolRun bad =
        testing::runTool(with({"-out", "bad.out", "-best", "kept.tsv", "-only", "Armenain,Saudi"}), dir.path());
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("-only names 'Armenain', which is no population of the reference; the closest is "
                           "'Armenian'"),
              std::string::npos)
        << bad.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "bad.out"));
    EXPECT_EQ(readFile(dir.path() / "kept.tsv"), "kept\n");
}

}  // namespace
}  // namespace tesmar
