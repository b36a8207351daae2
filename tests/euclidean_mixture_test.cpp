// The best mixture by Euclidean distance (-metric euclidean) against a brute force
// written here: every point of thousandths of every triple the coarse stage visits, its
// differences d_c = ((B_c kk + C_c kkk) + A_c k) - t_c in single precision and their
// squares summed in double precision for c ascending; a point counts when every
// population with a share above 0 is allowed and at most `sources` shares are above 0;
// the first lowest sum in call order and walk order is the answer. Also the option's
// refusals and the command line.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "driver.hpp"
#include "mixture/euclidean_grid.hpp"
#include "test_tables.hpp"
#include "tesmar/tesmar.hpp"
#include "tool_runner.hpp"
#include "windows.hpp"

namespace tesmar {
namespace {

float thousandths(int j) { return static_cast<float>(static_cast<double>(j) / 1000.0); }

struct Point {
    bool found = false;
    double sum = 0.0;
    std::array<int, 3> pops{};
    int j = 0, nn = 0;
    void offer(double s, const std::array<int, 3>& p, int pj, int pnn) {
        if (s == s && (!found || s < sum)) *this = Point{true, s, p, pj, pnn};
    }
};

// One triple's first lowest point for 1 to 3 sources and every set of positions that
// may take a share (bit i: pops[i]): low[sources - 1][positions].
using TripleLows = std::array<std::array<Point, 8>, 3>;

TripleLows scan(const Reference& T, const std::vector<float>& t, const std::array<int, 3>& pops) {
    TripleLows low;
    for (int j = 0; j <= 1000; ++j) {
        for (int nn = 0; j + nn <= 1000; ++nn) {
            const int rest = 1000 - j - nn;
            const float k = thousandths(j), kk = thousandths(nn), kkk = thousandths(rest);
            double sum = 0.0;
            for (int c = 0; c < T.cols; ++c) {
                const float d = ((T.value(c, pops[1]) * kk + T.value(c, pops[2]) * kkk) + T.value(c, pops[0]) * k) -
                                t[static_cast<std::size_t>(c)];
                sum += static_cast<double>(d) * static_cast<double>(d);
            }
            const unsigned used = (j > 0 ? 1u : 0u) | (nn > 0 ? 2u : 0u) | (rest > 0 ? 4u : 0u);
            const int positive = std::popcount(used);
            for (unsigned positions = 0; positions < 8; ++positions) {
                if (used & ~positions) continue;
                for (int n = positive; n <= 3; ++n) low[static_cast<std::size_t>(n - 1)][positions].offer(sum, pops, j, nn);
            }
        }
    }
    return low;
}

// Ranked as the tool ranks populations: ascending single L1 score, lower index first
// among equals; scores of 9999.9 and more (or NaN) after all others, in index order.
std::vector<int> ranking(const Reference& T, const std::vector<float>& t) {
    std::vector<float> score(static_cast<std::size_t>(T.rows));
    for (int i = 0; i < T.rows; ++i) {
        float total = 0.0f;
        for (int c = 0; c < T.cols; ++c) {
            float d = T.value(c, i) - t[static_cast<std::size_t>(c)];
            if (d < 0) d = -d;
            total = total + d;
        }
        score[static_cast<std::size_t>(i)] = total;
    }
    std::vector<int> order(static_cast<std::size_t>(T.rows));
    for (int i = 0; i < T.rows; ++i) order[static_cast<std::size_t>(i)] = i;
    auto key = [&](int i) {
        const float v = score[static_cast<std::size_t>(i)];
        return v < 9999.9f ? v : std::numeric_limits<float>::infinity();
    };
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return key(a) < key(b); });
    return order;
}

// The triples the coarse stage visits, in call order.
std::vector<std::array<int, 3>> visited(int choosebest, int R, const std::vector<int>& rank) {
    std::vector<std::array<int, 3>> out;
    const int b0 = rank[0], b1 = rank[1], b2 = rank[2];
    for (int p = 0; p < R; ++p)
        for (int q = p + 1; q < R; ++q)
            for (int r = q + 1; r < R; ++r)
                if (choosebest == 0) out.push_back({p, q, r});
    if (choosebest == 1) {
        for (int q = 0; q < R; ++q)
            for (int r = q + 1; r < R; ++r)
                if (q != b0 && r != b0) out.push_back({b0, q, r});
    } else if (choosebest == 2) {
        for (int r = 0; r < R; ++r)
            if (r != b0 && r != b1) out.push_back({b0, b1, r});
    } else if (choosebest == 3) {
        out.push_back({b0, b1, b2});
    }
    return out;
}

class BruteForce {
public:
    BruteForce(const Reference& T, const std::vector<float>& t) : T_(T), t_(t) {}
    Point best(int choosebest, int sources, const std::vector<char>& allowed) {
        Point low;
        for (const auto& pops : visited(choosebest, T_.rows, ranking(T_, t_))) {
            auto it = triples_.find(pops);
            if (it == triples_.end()) it = triples_.emplace(pops, scan(T_, t_, pops)).first;
            unsigned positions = 0;
            for (unsigned i = 0; i < 3; ++i)
                if (allowed.empty() || allowed[static_cast<std::size_t>(pops[i])]) positions |= 1u << i;
            const Point& p = it->second[static_cast<std::size_t>(sources - 1)][positions];
            if (p.found) low.offer(p.sum, p.pops, p.j, p.nn);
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
        if (got) return ::testing::AssertionFailure() << "a best mixture where every distance is NaN";
        return ::testing::AssertionSuccess();
    }
    if (!got) return ::testing::AssertionFailure() << "no best mixture; want sum " << want.sum;
    const float shares[3] = {thousandths(want.j), thousandths(want.nn), thousandths(1000 - want.j - want.nn)};
    bool same = got->pops.size() == 3 && got->shares.size() == 3 && got->distance == std::sqrt(want.sum);
    for (std::size_t i = 0; same && i < 3; ++i)
        same = got->pops[i] == want.pops[i] && got->shares[i] == shares[i];
    if (same) return ::testing::AssertionSuccess();
    ::testing::AssertionResult f = ::testing::AssertionFailure();
    f << "want (" << want.pops[0] << " " << want.pops[1] << " " << want.pops[2] << ") at (" << want.j << ", "
      << want.nn << ") distance " << std::sqrt(want.sum) << ", got (";
    for (std::size_t i = 0; i < got->pops.size(); ++i) f << got->pops[i] << " ";
    f << ") shares (";
    for (std::size_t i = 0; i < got->shares.size(); ++i) f << got->shares[i] << " ";
    return f << ") distance " << got->distance;
}

struct Flavoured {
    std::mt19937 rng;
    explicit Flavoured(unsigned seed) : rng(seed) {}
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    float real(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    // Admixture-like fractions, whole numbers (ties), signed values, large ones.
    float value(int flavour) {
        switch (flavour) {
            case 0: return real(0.0f, 1.0f);
            case 1: return static_cast<float>(uniform(0, 4));
            case 2: return real(-5.0f, 5.0f);
            default: return real(0.0f, 1.0e6f);
        }
    }
};

// Random tables of 3 to 7 populations by 1 to 5 components, samples that are a
// population, a mixture of two or three at thousandths, zeros or noise; every
// choosebest, 1 to 3 sources, with and without restrictions; the scalar reference and
// the fast kernel; one to three threads.
TEST(EuclideanMixture, EqualsTheBruteForce) {
    constexpr int kRounds = 12;
    Flavoured make(4711);
    int compared = 0;
    for (int round = 0; round < kRounds; ++round) {
        const int flavour = round % 4;
        const int rows = round == 0 ? 6 : make.uniform(3, 7), cols = round == 0 ? 4 : make.uniform(1, 5);
        std::vector<float> values(static_cast<std::size_t>(rows * cols));
        for (float& v : values) v = make.value(flavour);
        if (round % 3 == 2) {  // a population twice
            for (int c = 0; c < cols; ++c) values[static_cast<std::size_t>(c * rows + rows - 1)] = values[c * rows];
        }
        if (round % 3 == 1) {  // a population halfway between two others: flat triples
            for (int c = 0; c < cols; ++c) {
                const std::size_t at = static_cast<std::size_t>(c * rows);
                values[at + 1] = 0.5f * values[at] + 0.5f * values[at + 2];
            }
        }
        const Reference table = testing::makeTable(rows, cols, values);
        std::vector<Sample> samples;
        std::vector<BruteForce> brute;
        for (int s = 0; s < 4; ++s) {
            std::vector<float> t(static_cast<std::size_t>(cols));
            const int a = make.uniform(0, rows - 1), b = make.uniform(0, rows - 1), d = make.uniform(0, rows - 1);
            const float x = thousandths(make.uniform(0, 1000)), y = thousandths(make.uniform(0, 1000)) * (1.0f - x);
            for (int c = 0; c < cols; ++c) {
                float& v = t[static_cast<std::size_t>(c)];
                if (s == 0) v = table.value(c, a);
                if (s == 1) v = (table.value(c, b) * y + table.value(c, d) * (1.0f - x - y)) + table.value(c, a) * x;
                if (s == 2) v = round % 2 ? 0.0f : table.value(c, a) * x + table.value(c, b) * (1.0f - x);
                if (s == 3) v = make.value(flavour);
            }
            samples.push_back(Sample{"S" + std::to_string(s), t});
            brute.emplace_back(table, t);
        }
        for (int variant = 0; variant < 2; ++variant) {
            std::vector<std::string> exclude;
            std::vector<char> allowed;
            if (variant == 1) {
                allowed.assign(static_cast<std::size_t>(rows), 1);
                const int out = make.uniform(0, rows - 1);
                allowed[static_cast<std::size_t>(out)] = 0;
                exclude.push_back(table.ids[static_cast<std::size_t>(out)]);
            }
            // (choosebest 3's one triple may hold no allowed population: refused.)
            for (int choosebest = 0; choosebest <= (variant == 1 ? 2 : 3); ++choosebest) {
                for (int sources = 1; sources <= 3; ++sources) {
                    std::vector<Point> want;
                    for (BruteForce& b : brute) want.push_back(b.best(choosebest, sources, allowed));
                    for (const char* kernel : {"reference", "fast"}) {
                        FitSettings settings;
                        settings.metric = Metric::Euclidean;
                        settings.choosebest = choosebest;
                        settings.sources = sources;
                        settings.kernel = kernel;
                        settings.step = round % 2 ? 0.1f : 0.05f;
                        settings.threads = 1 + (choosebest + sources) % 3;
                        settings.bestMixture = true;
                        settings.bandAnswer = (round + sources) % 2 == 0;
                        settings.exclude = exclude;
                        SampleFitter fitter{Engine(table, settings)};
                        const std::vector<SampleFit> fits = fitter.fit(samples);
                        ASSERT_EQ(fits.size(), samples.size());
                        for (std::size_t s = 0; s < fits.size(); ++s) {
                            ASSERT_TRUE(sameAnswer(want[s], fits[s].best))
                                << "round " << round << ", variant " << variant << ", sample " << s << ", choosebest "
                                << choosebest << ", sources " << sources << ", " << kernel;
                            // The L1 score of the answer, scored as every score is.
                            const BestMixture& m = *fits[s].best;
                            EXPECT_EQ(m.score, pointScore(table, samples[s].values.data(), m.pops[0], m.pops[1],
                                                          m.pops[2], m.shares[0], m.shares[1], m.shares[2]));
                            ++compared;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(compared, kRounds * (4 + 3) * 3 * 2 * 4);
}

// Ties: equal populations and samples that several triples hold exactly go to the
// earlier triple, then the earlier point; values that are not finite.
TEST(EuclideanMixture, TiesAndValuesThatAreNotFinite) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        int rows, cols;
        std::vector<float> values;  // component-major
        std::vector<float> sample;
    } cases[] = {
        {"a population three times", 4, 2, {1, 1, 1, 0, 0, 0, 0, 1}, {1, 0}},
        {"an even mix of two equal pairs", 4, 2, {1, 0, 1, 0, 0, 1, 0, 1}, {0.5f, 0.5f}},
        {"every population the same", 3, 3, {2, 2, 2, 3, 3, 3, 4, 4, 4}, {2, 3, 4}},
        {"one population infinite", 4, 2, {inf, 1, 0, 0.5f, 0, 0, 1, 0.5f}, {0.25f, 0.25f}},
        {"one population NaN", 4, 2, {NAN, 1, 0, 0.5f, 0, 0, 1, 0.5f}, {0.25f, 0.25f}},
        {"an infinite sample", 3, 2, {1, 0, 0, 0, 1, 0}, {inf, 0}},
        {"values near the largest float", 3, 2, {3.0e38f, -3.0e38f, 1, 0, 1, 3.0e38f}, {1.0e38f, 2}},
    };
    for (const auto& c : cases) {
        const Reference table = testing::makeTable(c.rows, c.cols, c.values);
        BruteForce brute(table, c.sample);
        for (int sources = 1; sources <= 3; ++sources) {
            FitSettings settings;
            settings.metric = Metric::Euclidean;
            settings.sources = sources;
            settings.bestMixture = true;
            settings.threads = 1;
            SampleFitter fitter{Engine(table, settings)};
            const SampleFit fit = fitter.fit(Sample{"S", c.sample});
            EXPECT_TRUE(sameAnswer(brute.best(0, sources, {}), fit.best)) << c.what << ", sources " << sources;
        }
    }
}

// The squared distance of a point as the brute force scores it, against values
// worked out by hand (exact in binary: shares of 0, 0.5 and 1).
TEST(EuclideanMixture, SquaredDistanceOfAPoint) {
    const Reference table = testing::makeTable(3, 2, {1, 0, 2, 3, 1, 0});
    const float sample[2] = {1, 1};
    EXPECT_EQ(squaredDistance(table, sample, 0, 1, 2, 1000, 0), 0.0 + 4.0);   // P0 alone: (1, 3)
    EXPECT_EQ(squaredDistance(table, sample, 0, 1, 2, 0, 1000), 1.0 + 0.0);   // P1 alone: (0, 1)
    EXPECT_EQ(squaredDistance(table, sample, 0, 1, 2, 0, 0), 1.0 + 1.0);      // P2 alone: (2, 0)
    EXPECT_EQ(squaredDistance(table, sample, 0, 1, 2, 500, 500), 0.25 + 1.0); // (0.5, 2)
}

// The option: its values, its refusals (before any output), and what it leaves alone.
TEST(EuclideanMixture, Option) {
    using Given = std::vector<std::pair<std::string, std::string>>;
    auto resolve = [](const Given& more) {
        Given given = {{"file", "s.txt"}, {"ref", "r.txt"}, {"refpops", "3"}, {"best", "b.tsv"}};
        given.insert(given.end(), more.begin(), more.end());
        std::vector<Option> options;
        for (const auto& [name, value] : given) options.push_back(Option{name, value, std::nullopt});
        return resolveOptions(options, Required{true, true, true});
    };
    EXPECT_EQ(resolve({}).fit.metric, Metric::L1);
    EXPECT_EQ(resolve({{"metric", "l1"}}).fit.metric, Metric::L1);
    EXPECT_EQ(resolve({{"metric", "euclidean"}}).fit.metric, Metric::Euclidean);
    EXPECT_EQ(resolve({{"metric", "euclidean"}, {"sources", "2"}}).fit.sources, 2);
    EXPECT_EQ(resolve({{"metric", "euclidean"}, {"sources", "4"}}).fit.sources, 4);
    EXPECT_EQ(resolve({{"metric", "euclidean"}, {"sources", "all"}}).fit.sources, kAllSources);
    const struct {
        Given options;
        const char* message;
    } refused[] = {
        {{{"metric", "manhattan"}}, "'manhattan' is not a metric; give l1"},
        {{{"metric", ""}}, ""},  // empty: the default
    };
    for (const auto& r : refused) {
        if (*r.message == '\0') {
            EXPECT_NO_THROW(resolve(r.options));
            continue;
        }
        try {
            resolve(r.options);
            ADD_FAILURE() << "not refused: " << r.message;
        } catch (const OptionError& e) {
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
        }
    }
    // The library takes any number of sources with it too.
    FitSettings settings;
    settings.metric = Metric::Euclidean;
    settings.sources = kAllSources;
    settings.bestMixture = true;
    EXPECT_NO_THROW(Engine(testing::makeTable(3, 1, {1, 2, 3}), settings));
}

// Through the command line: the result file is the one without the option, the table of
// best mixtures holds the lowest distances (never above the L1 run's, sample by
// sample), and a wrong metric is refused with no file written.
TEST(EuclideanMixture, CommandLine) {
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
    ASSERT_EQ(testing::runTool(with({"-out", "l1.out", "-best", "l1.tsv"}), dir.path()).status, 0);
    const testing::ToolRun run =
        testing::runTool(with({"-out", "e.out", "-best", "e.tsv", "-metric", "euclidean"}), dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("the best mixtures are the nearest by Euclidean distance (-metric euclidean)"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(readFile(dir.path() / "l1.out"), readFile(dir.path() / "e.out"));
    const std::vector<std::string> l1 = lines(readFile(dir.path() / "l1.tsv")),
                                   e = lines(readFile(dir.path() / "e.tsv"));
    ASSERT_EQ(l1.size(), e.size());
    ASSERT_GT(e.size(), 1u);
    EXPECT_EQ(l1[0], e[0]);
    const std::vector<std::string> header = split(e[0], '\t');
    const std::size_t score = 7, distance = 8;
    ASSERT_GT(header.size(), distance);
    ASSERT_EQ(header[score], "score");
    ASSERT_EQ(header[distance], "distance");
    int closer = 0;
    for (std::size_t i = 1; i < e.size(); ++i) {
        const std::vector<std::string> a = split(l1[i], '\t'), b = split(e[i], '\t');
        EXPECT_LE(std::stod(b[distance]), std::stod(a[distance]) * (1 + 1e-6)) << e[i];
        EXPECT_GE(std::stod(b[score]), std::stod(a[score]) * (1 - 1e-6)) << e[i];
        closer += std::stod(b[distance]) < std::stod(a[distance]);
    }
    EXPECT_GT(closer, 0);

    testing::writeFile(dir.path() / "kept.tsv", "kept\n");
    const testing::ToolRun bad =
        testing::runTool(with({"-out", "bad.out", "-best", "kept.tsv", "-metric", "euclid"}), dir.path());
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("-metric 'euclid' is not a metric; give l1"), std::string::npos) << bad.err;
    EXPECT_EQ(readFile(dir.path() / "kept.tsv"), "kept\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "bad.out"));
}

}  // namespace
}  // namespace tesmar
