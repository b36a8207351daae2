// The best mixture against a brute force written here: every grid point of thousandths
// of every visited triple scored one by one, in call order and walk order, the first
// lowest score that is a number kept (with at most 1, 2 or 3 shares above 0).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "windows.hpp"
#include "grid.hpp"
#include "mixture/grid_search.hpp"
#include "mixture/subset_lp.hpp"
#include "driver.hpp"
#include "engine_core.hpp"
#include "search.hpp"
#include "test_tables.hpp"
#include "tesmar/tesmar.hpp"

namespace tesmar {
namespace {

bool sameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// ---- The brute force ------------------------------------------------------------

float shareOf(int thousandths) { return static_cast<float>(static_cast<double>(thousandths) / 1000.0); }

// The first point of the lowest score that is a number.
struct Lowest {
    bool found = false;
    float score = 0.0f;
    std::array<int, 3> pops{};
    int j = 0, nn = 0;
    void offer(float s, const std::array<int, 3>& p, int pj, int pnn) {
        if (s == s && (!found || s < score)) *this = Lowest{true, s, p, pj, pnn};
    }
};

// Every point of one triple, in walk order; the first lowest for 1, 2 and 3 sources.
// The score of a point: for c ascending, total += |((B_c kk + C_c kkk) + A_c k) - t_c|.
// With `byMask`, also the first lowest point of each set of positive shares (bit i:
// pops[i] has a share above 0).
std::array<Lowest, 3> scanTriple(const Reference& T, const std::vector<float>& t, const std::array<int, 3>& pops,
                                 std::array<Lowest, 8>* byMask = nullptr) {
    const int K = T.cols;
    std::vector<float> columns(static_cast<std::size_t>(3 * K));
    for (int c = 0; c < K; ++c)
        for (int i = 0; i < 3; ++i)
            columns[static_cast<std::size_t>(i * K + c)] = T.value(c, pops[static_cast<std::size_t>(i)]);
    const float* A = columns.data();
    const float* B = A + K;
    const float* C = B + K;
    const float* ts = t.data();
    float shares[1001];
    for (int j = 0; j <= 1000; ++j) shares[j] = shareOf(j);
    std::array<Lowest, 3> low;
    for (int j = 0; j <= 1000; ++j) {
        const float k = shares[j];
        for (int nn = 0; j + nn <= 1000; ++nn) {
            const int rest = 1000 - j - nn;
            const float kk = shares[nn], kkk = shares[rest];
            float total = 0.0f;
            for (int c = 0; c < K; ++c) {
                float d = ((B[c] * kk + C[c] * kkk) + A[c] * k) - ts[c];
                if (d < 0) d = -d;
                total = total + d;
            }
            const int positive = (j > 0) + (nn > 0) + (rest > 0);
            for (int n = positive; n <= 3; ++n) low[static_cast<std::size_t>(n - 1)].offer(total, pops, j, nn);
            if (byMask) (*byMask)[static_cast<std::size_t>((j > 0) | (nn > 0) << 1 | (rest > 0) << 2)].offer(total, pops, j, nn);
        }
    }
    return low;
}

// Populations ranked as the tool ranks them: ascending single score, lower index first
// among equals; scores of 9999.9 and more or NaN after all others, in index order.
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
    std::vector<int> ranked, unranked;
    for (int i = 0; i < T.rows; ++i) (score[static_cast<std::size_t>(i)] < 9999.9f ? ranked : unranked).push_back(i);
    for (std::size_t a = 1; a < ranked.size(); ++a)  // insertion sort: stable
        for (std::size_t b = a;
             b > 0 && score[static_cast<std::size_t>(ranked[b])] < score[static_cast<std::size_t>(ranked[b - 1])]; --b)
            std::swap(ranked[b], ranked[b - 1]);
    ranked.insert(ranked.end(), unranked.begin(), unranked.end());
    return ranked;
}

// The triples the coarse stage visits, in call order.
std::vector<std::array<int, 3>> visited(int choosebest, int R, const std::vector<int>& rank) {
    std::vector<std::array<int, 3>> out;
    const int b0 = rank[0], b1 = rank[1], b2 = rank[2];
    if (choosebest == 0) {
        for (int p = 0; p < R; ++p)
            for (int q = p + 1; q < R; ++q)
                for (int r = q + 1; r < R; ++r) out.push_back({p, q, r});
    } else if (choosebest == 1) {
        for (int q = 0; q < R; ++q)
            for (int r = q + 1; r < R; ++r)
                if (q != b0 && r != b0) out.push_back({b0, q, r});
    } else if (choosebest == 2) {
        for (int r = 0; r < R; ++r)
            if (r != b0 && r != b1) out.push_back({b0, b1, r});
    } else {
        out.push_back({b0, b1, b2});
    }
    return out;
}

// The brute force of one sample over every choosebest, sharing the scans of triples
// that several families visit: want[choosebest][sources - 1].
class BruteForce {
public:
    BruteForce(const Reference& T, const std::vector<float>& t) : T_(T), t_(t) {}
    Lowest best(int choosebest, int sources) {
        Lowest low;
        for (const auto& pops : visited(choosebest, T_.rows, ranking(T_, t_))) {
            const Lowest& l = scanned(pops).low[static_cast<std::size_t>(sources - 1)];
            if (l.found) low.offer(l.score, l.pops, l.j, l.nn);
        }
        return low;
    }

    // The runner-up: the first lowest point (by score, then call order of its triple,
    // then walk order) of every set of populations with a share above 0 is found
    // apart; the best is the first of those, the runner-up the first of the others.
    // No point when no other set scores as a number.
    Lowest runnerUp(int choosebest, int sources) { return firstTwo(choosebest, sources, nullptr)[1]; }

    // The first two of those sets' points, of the sets whose every population is
    // allowed (every set without `allowed`): the best mixture and its runner-up.
    std::array<Lowest, 2> firstTwo(int choosebest, int sources, const std::vector<char>* allowed) {
        struct First {
            Lowest point;
            std::size_t triple;
        };
        std::map<std::vector<int>, First> bySet;
        const auto triples = visited(choosebest, T_.rows, ranking(T_, t_));
        for (std::size_t ti = 0; ti < triples.size(); ++ti) {
            const Scan& scan = scanned(triples[ti]);
            for (int mask = 1; mask < 8; ++mask) {
                const Lowest& l = scan.byMask[static_cast<std::size_t>(mask)];
                if (!l.found || std::popcount(static_cast<unsigned>(mask)) > sources) continue;
                std::vector<int> set;
                bool kept = true;
                for (int i = 0; i < 3; ++i) {
                    if (!(mask >> i & 1)) continue;
                    const int pop = triples[ti][static_cast<std::size_t>(i)];
                    if (allowed && !(*allowed)[static_cast<std::size_t>(pop)]) kept = false;
                    set.push_back(pop);
                }
                if (!kept) continue;
                std::sort(set.begin(), set.end());
                set.erase(std::unique(set.begin(), set.end()), set.end());
                auto it = bySet.find(set);
                // Triples in call order: only a lower score replaces an earlier triple's.
                if (it == bySet.end()) bySet.emplace(set, First{l, ti});
                else if (l.score < it->second.point.score) it->second = First{l, ti};
            }
        }
        auto before = [](const First& a, const First& b) {
            if (a.point.score != b.point.score) return a.point.score < b.point.score;
            if (a.triple != b.triple) return a.triple < b.triple;
            return a.point.j < b.point.j || (a.point.j == b.point.j && a.point.nn < b.point.nn);
        };
        const First* first = nullptr;
        for (const auto& [set, f] : bySet)
            if (!first || before(f, *first)) first = &f;
        const First* second = nullptr;
        for (const auto& [set, f] : bySet)
            if (&f != first && (!second || before(f, *second))) second = &f;
        return {first ? first->point : Lowest{}, second ? second->point : Lowest{}};
    }

private:
    struct Scan {
        std::array<Lowest, 3> low;
        std::array<Lowest, 8> byMask;
    };
    const Scan& scanned(const std::array<int, 3>& pops) {
        auto it = triples_.find(pops);
        if (it == triples_.end()) {
            Scan scan;
            scan.low = scanTriple(T_, t_, pops, &scan.byMask);
            it = triples_.emplace(pops, scan).first;
        }
        return it->second;
    }
    const Reference& T_;
    std::vector<float> t_;
    std::map<std::array<int, 3>, Scan> triples_;
};

::testing::AssertionResult sameAnswer(const Lowest& want, const std::optional<BestMixture>& got);

// The runner-up beside a best mixture against the brute force's.
::testing::AssertionResult sameRunnerUp(const Lowest& want, const std::optional<BestMixture>& got) {
    if (!got) return want.found ? ::testing::AssertionFailure() << "no best mixture" : ::testing::AssertionSuccess();
    std::optional<BestMixture> runner;
    if (got->runnerUp) runner = BestMixture{got->runnerUp->pops, got->runnerUp->shares, got->runnerUp->score, 0.0, {}};
    ::testing::AssertionResult r = sameAnswer(want, runner);
    if (!r) r << " (runner-up)";
    return r;
}

::testing::AssertionResult sameAnswer(const Lowest& want, const std::optional<BestMixture>& got) {
    if (!want.found) {
        if (got) return ::testing::AssertionFailure() << "a best mixture where every score is NaN";
        return ::testing::AssertionSuccess();
    }
    if (!got) return ::testing::AssertionFailure() << "no best mixture; want score " << want.score;
    const float shares[3] = {shareOf(want.j), shareOf(want.nn), shareOf(1000 - want.j - want.nn)};
    bool same = got->pops.size() == 3 && got->shares.size() == 3 && sameBits(got->score, want.score);
    for (std::size_t i = 0; same && i < 3; ++i)
        same = got->pops[i] == want.pops[i] && sameBits(got->shares[i], shares[i]);
    if (same) return ::testing::AssertionSuccess();
    ::testing::AssertionResult f = ::testing::AssertionFailure();
    f << "want (" << want.pops[0] << " " << want.pops[1] << " " << want.pops[2] << ") at (" << want.j << ", " << want.nn
      << ") score " << want.score << " (" << std::hexfloat << want.score << std::defaultfloat << "), got (";
    for (std::size_t i = 0; i < got->pops.size(); ++i) f << got->pops[i] << (i + 1 < got->pops.size() ? " " : "");
    f << ") shares (";
    for (std::size_t i = 0; i < got->shares.size(); ++i) f << got->shares[i] << (i + 1 < got->shares.size() ? " " : "");
    return f << ") score " << got->score << " (" << std::hexfloat << got->score << std::defaultfloat << ")";
}

// ---- Cases ------------------------------------------------------------------------

// The engines to compare: the scalar reference and every instruction set this CPU runs.
std::vector<std::string> engineKernels() {
    std::vector<std::string> names{"reference"};
    for (const std::string& name : kernelNames(true)) names.push_back(name);
    return names;
}

struct Case {
    std::string what;
    Reference table;
    std::vector<std::vector<float>> samples;
    std::vector<float> steps;
};

struct Maker {
    std::mt19937 rng;
    explicit Maker(unsigned seed) : rng(seed) {}
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    float real(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    float value(int flavour) {
        static const float ties[] = {0.0f, 0.0f, 0.5f, 1.0f, 2.25f, 10.0f, 33.3f, 50.0f};
        static const float huge[] = {3.0e38f, -3.0e38f, FLT_MAX, 1.0f, 0.0f, 2.0e37f};
        switch (flavour) {
            case 0: return ties[uniform(0, 7)];
            case 1: return real(0.0f, 100.0f);
            case 2: return uniform(0, 2) == 0 ? 0.0f : real(0.0f, 1.0f);
            case 3: return huge[uniform(0, 5)];
            default: return real(-5.0f, 5.0f);
        }
    }
    // A table of the flavour, sometimes with a population repeated and a column of zeros.
    Reference table(int rows, int cols, int flavour) {
        std::vector<float> v(static_cast<std::size_t>(rows * cols));
        for (float& x : v) x = value(flavour);
        Reference T = testing::makeTable(rows, cols, v);
        if (uniform(0, 2) == 0) {  // a population twice
            const int from = uniform(0, rows - 1), to = uniform(0, rows - 1);
            for (int c = 0; c < cols; ++c) T.values[static_cast<std::size_t>(c * rows + to)] = T.value(c, from);
        }
        if (uniform(0, 2) == 0) {  // a column of zeros
            const int c = uniform(0, cols - 1);
            for (int i = 0; i < rows; ++i) T.values[static_cast<std::size_t>(c * rows + i)] = 0.0f;
        }
        return T;
    }
    // A copy of a population, zeros, a mixture of populations at thousandths, or values
    // of the flavour.
    std::vector<float> sample(const Reference& T, int flavour) {
        std::vector<float> s(static_cast<std::size_t>(T.cols));
        const int kind = uniform(0, 4);
        const int a = uniform(0, T.rows - 1), b = uniform(0, T.rows - 1);
        const float x = shareOf(uniform(0, 1000));
        for (int c = 0; c < T.cols; ++c) {
            float& v = s[static_cast<std::size_t>(c)];
            if (kind == 0) v = T.value(c, a);
            if (kind == 1) v = 0.0f;
            if (kind == 2) v = T.value(c, a) * x + T.value(c, b) * (1.0f - x);
            if (kind >= 3) v = value(flavour);
        }
        return s;
    }
};

// The best mixture of one sample from the stages alone: the coarse stage over the
// family of the sample's ranking, then the search.
std::optional<BestMixture> bestFromStages(const Engine& engine, const std::vector<float>& sample, int choosebest,
                                          int sources) {
    const SearchEngine& search = *detail::EngineAccess::core(engine).search;
    const std::vector<int> rank = ranking(engine.reference(), sample);
    const int best[3] = {rank[0], rank[1], rank[2]};
    const TripleFamily family(choosebest, engine.reference().rows, best);
    std::vector<CoarseFit> coarse;
    search.coarseStage(sample.data(), family, coarse, 1);
    return GridSearch(engine.reference(), sources)
        .solve(SampleView{sample.data(), engine.reference().cols}, SolveContext{search, family, coarse});
}

// Fits every sample at every step with every engine, every choosebest and 1 to 3
// sources, and compares each best mixture with the brute force. The thread count goes
// round 1, 2, 3 with choosebest and sources, so that every engine runs on each. (The
// scalar reference at a step of 0.001 runs the coarse stage and the search alone: its
// fine search would sort a million scores per sample.)
void expectBruteForce(const Case& c, int* compared) {
    std::vector<Sample> samples;
    std::vector<BruteForce> brute;
    for (std::size_t s = 0; s < c.samples.size(); ++s) {
        samples.push_back(Sample{"S" + std::to_string(s), c.samples[s]});
        brute.emplace_back(c.table, c.samples[s]);
    }
    for (int choosebest = 0; choosebest <= 3; ++choosebest) {
        for (int sources = 1; sources <= 3; ++sources) {
            std::vector<Lowest> want, wantRunner;
            for (BruteForce& b : brute) {
                want.push_back(b.best(choosebest, sources));
                wantRunner.push_back(b.runnerUp(choosebest, sources));
            }
            for (const float step : c.steps) {
                for (const std::string& kernel : engineKernels()) {
                    FitSettings settings;
                    settings.choosebest = choosebest;
                    settings.step = step;
                    settings.kernel = kernel;
                    settings.threads = 1 + (choosebest + sources + (kernel == "reference" ? 0 : 1)) % 3;
                    settings.sources = sources;
                    settings.bestMixture = true;
                    const Engine engine(c.table, settings);
                    std::vector<std::optional<BestMixture>> got;
                    if (kernel == "reference" && gridStep(step) == 1) {
                        for (const std::vector<float>& sample : c.samples)
                            got.push_back(bestFromStages(engine, sample, choosebest, sources));
                    } else {
                        SampleFitter fitter(engine);
                        for (SampleFit& fit : fitter.fit(samples)) got.push_back(std::move(fit.best));
                    }
                    ASSERT_EQ(got.size(), samples.size());
                    for (std::size_t s = 0; s < got.size(); ++s) {
                        ASSERT_TRUE(sameAnswer(want[s], got[s]))
                            << c.what << ", sample " << s << ", choosebest " << choosebest << ", sources " << sources
                            << ", " << kernel << ", " << settings.threads << " threads, step " << step;
                        ASSERT_TRUE(sameRunnerUp(wantRunner[s], got[s]))
                            << c.what << ", sample " << s << ", choosebest " << choosebest << ", sources " << sources
                            << ", " << kernel << ", " << settings.threads << " threads, step " << step;
                        ++*compared;
                    }
                }
            }
        }
    }
}

// Steps: the common ones, one that does not divide 1000 (0.01 gives 9 thousandths),
// one with a wide last strip (0.3), a grid of one point (1.5) and the grid of
// thousandths itself.
const float kSteps[] = {0.05f, 0.1f, 0.01f, 0.3f, 1.0f, 0.001f};

TEST(BestMixture, EqualsTheBruteForceOnRandomTables) {
    Maker make(2718);
    int compared = 0;
    for (int round = 0; round < 14; ++round) {
        const int flavour = round % 5;
        const int rows = make.uniform(3, round < 4 ? 7 : 5), cols = make.uniform(1, 5);
        Case c{"round " + std::to_string(round), make.table(rows, cols, flavour), {}, {kSteps[round % 6]}};
        if (round % 6 != 5) c.steps.push_back(kSteps[(round + 2) % 5]);
        for (int s = 0; s < 3; ++s) c.samples.push_back(make.sample(c.table, flavour));
        expectBruteForce(c, &compared);
        if (HasFatalFailure()) return;
    }
    // 936 comparisons for each engine this build has (fewer where the CPU or the build
    // has fewer instruction sets).
    EXPECT_GE(compared, 900 * static_cast<int>(engineKernels().size()));
}

// Ties between triples and between points: equal populations, a sample that is a
// population or an even mix of two, data that look the same from several triples.
TEST(BestMixture, TiesGoToTheEarlierTripleThenTheEarlierPoint) {
    const struct {
        const char* what;
        int rows, cols;
        std::vector<float> values;  // component-major
        std::vector<std::vector<float>> samples;
    } cases[] = {
        // P1 and P2 the same; the sample is that profile: every triple with P1 or P2
        // scores 0, and along the edge between them every point does.
        {"two equal populations", 4, 2, {9, 1, 1, 5, 9, 2, 2, 5}, {{1, 2}, {5, 3.5f}, {9, 9}}},
        // Four corners of a square: the centre is an even mix of either diagonal.
        {"a square's corners", 4, 2, {0, 1, 0, 1, 0, 0, 1, 1}, {{0.5f, 0.5f}, {0.25f, 0.75f}, {1, 1}}},
        // Each population holds one component: the score is the same at many points.
        {"one component each", 3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {{0.3f, 0.3f, 0.4f}, {0, 0, 0}, {1, 1, 1}}},
        // A column of zeros and repeated rows.
        {"zeros and repeats",
         5,
         3,
         {0, 0, 0, 0, 0, 4, 4, 1, 1, 4, 2, 2, 8, 8, 2},
         {{0, 4, 2}, {0, 1, 8}, {0, 2.5f, 5}}},
        // Every population and the sample zero.
        {"all zero", 3, 2, {0, 0, 0, 0, 0, 0}, {{0, 0}, {1, 0}}},
    };
    int compared = 0;
    for (const auto& tc : cases) {
        const Case c{tc.what, testing::makeTable(tc.rows, tc.cols, tc.values), tc.samples, {0.05f, 0.01f, 0.3f}};
        expectBruteForce(c, &compared);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(compared, 1000);
}

// Values whose scores overflow to +inf or turn NaN, and values that are not finite at
// all (the library takes them as given): the first lowest score that is a number.
TEST(BestMixture, ScoresThatOverflowOrAreNotNumbers) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* what;
        int rows, cols;
        std::vector<float> values;
        std::vector<std::vector<float>> samples;
    } cases[] = {
        {"near the largest float", 4, 2, {FLT_MAX, -FLT_MAX, 3e38f, 1, 0, FLT_MAX, -3e38f, 2}, {{1, 2}, {FLT_MAX, 0}}},
        {"every score +inf or NaN", 3, 1, {FLT_MAX, -FLT_MAX, FLT_MAX}, {{-FLT_MAX}, {0}}},
        {"an infinite value", 4, 2, {1, inf, 2, 3, 4, 5, 6, 7}, {{1, 4}, {inf, 0}, {3, 7}}},
        {"infinities of both signs", 3, 2, {inf, -inf, 1, 2, 3, 4}, {{1, 2}, {-inf, 0}}},
        {"a NaN value", 4, 2, {1, nan, 2, 3, 4, 5, 6, 7}, {{1, 4}, {nan, 0}}},
    };
    int compared = 0;
    for (const auto& tc : cases) {
        const Case c{tc.what, testing::makeTable(tc.rows, tc.cols, tc.values), tc.samples, {0.05f, 0.3f}};
        expectBruteForce(c, &compared);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(compared, 100);
}

// Larger tables with samples built as known mixtures, as users fit them: the search
// prunes most triples here, which the small tables above do not show.
TEST(BestMixture, EqualsTheBruteForceOnMixturesOfATenPopulationTable) {
    Maker make(161);
    const int rows = 10, cols = 8;
    std::vector<float> v(static_cast<std::size_t>(rows * cols));
    for (int i = 0; i < rows; ++i) {
        float total = 0.0f;
        std::vector<float> w(static_cast<std::size_t>(cols));
        for (int c = 0; c < cols; ++c) {
            const float r = make.real(0.0f, 1.0f);
            w[static_cast<std::size_t>(c)] = r * r * r + (c == i % cols ? 3.0f : 0.0f);
            total += w[static_cast<std::size_t>(c)];
        }
        for (int c = 0; c < cols; ++c)
            v[static_cast<std::size_t>(c * rows + i)] = 100.0f * w[static_cast<std::size_t>(c)] / total;
    }
    Case c{"ten populations", testing::makeTable(rows, cols, v), {}, {0.05f}};
    for (int s = 0; s < 3; ++s) {
        std::vector<float> sample(static_cast<std::size_t>(cols), 0.0f);
        const int n = 1 + s;
        for (int m = 0; m < n; ++m) {
            const int p = make.uniform(0, rows - 1);
            const float x = make.real(0.2f, 1.0f) / static_cast<float>(n);
            for (int col = 0; col < cols; ++col) sample[static_cast<std::size_t>(col)] += x * c.table.value(col, p);
        }
        for (float& x : sample) x = std::max(0.0f, x + make.real(-0.5f, 0.5f));
        c.samples.push_back(sample);
    }
    int compared = 0;
    expectBruteForce(c, &compared);
    EXPECT_EQ(compared, 3 * 4 * 3 * static_cast<int>(engineKernels().size()));
}

// Maximum numbers of sources above 3 are another search's; this one gives the answer
// of 3 sources for them.
TEST(BestMixture, MoreThanThreeSourcesGiveTheAnswerOfThree) {
    Maker make(5);
    const Reference table = make.table(5, 3, 1);
    const std::vector<float> sample = make.sample(table, 1);
    FitSettings settings;
    settings.bestMixture = true;
    for (const std::string& kernel : engineKernels()) {
        settings.kernel = kernel;
        const Engine engine(table, settings);
        const SearchEngine& search = *detail::EngineAccess::core(engine).search;
        const std::vector<int> rank = ranking(table, sample);
        const int best[3] = {rank[0], rank[1], rank[2]};
        const TripleFamily family(0, table.rows, best);
        std::vector<CoarseFit> coarse;
        search.coarseStage(sample.data(), family, coarse, 1);
        const std::optional<BestMixture> three = bestFromStages(engine, sample, 0, 3);
        BruteForce brute(table, sample);
        EXPECT_TRUE(sameAnswer(brute.best(0, 3), three)) << kernel;
        for (const int sources : {4, 7, kAllSources}) {
            EXPECT_TRUE(sameAnswer(brute.best(0, 3), GridSearch(table, sources).solve(SampleView{sample.data(), table.cols}, SolveContext{search, family, coarse})))
                << kernel << ", sources " << sources;
        }
    }
}

// An engine set up without the best mixture records no lowest coarse scores and holds
// no norms of its table: the search does without them.
TEST(BestMixture, FoundByAnEngineNotSetUpForIt) {
    Maker make(8);
    const Reference table = make.table(5, 4, 1);
    const std::vector<float> sample = make.sample(table, 1);
    BruteForce brute(table, sample);
    for (const std::string& kernel : engineKernels()) {
        FitSettings settings;
        settings.kernel = kernel;
        const Engine engine(table, settings);
        const SearchEngine& search = *detail::EngineAccess::core(engine).search;
        ASSERT_FALSE(search.tracksLowest());
        const std::vector<int> rank = ranking(table, sample);
        const int best[3] = {rank[0], rank[1], rank[2]};
        for (int choosebest = 0; choosebest <= 3; ++choosebest) {
            const TripleFamily family(choosebest, table.rows, best);
            std::vector<CoarseFit> coarse;
            search.coarseStage(sample.data(), family, coarse, 1);
            for (int sources = 1; sources <= 3; ++sources) {
                const std::optional<BestMixture> got = GridSearch(table, sources).solve(
                    SampleView{sample.data(), table.cols}, SolveContext{search, family, coarse});
                EXPECT_TRUE(sameAnswer(brute.best(choosebest, sources), got))
                    << kernel << ", choosebest " << choosebest << ", sources " << sources;
                EXPECT_TRUE(sameRunnerUp(brute.runnerUp(choosebest, sources), got))
                    << kernel << ", choosebest " << choosebest << ", sources " << sources;
            }
        }
    }
}

// The best mixture's distance is the Euclidean length of the very differences its score
// sums (computed here from the profiles, one component at a time), so it never exceeds
// the score, also with values near the largest float, where a profile mixed in more
// precision than the score's lies far from the score's.
TEST(BestMixture, TheDistanceNeverExceedsTheScore) {
    const struct {
        const char* what;
        int components;
        std::vector<float> profiles;  // population by population
        std::vector<std::vector<float>> samples;
    } cases[] = {
        {"percentages", 3, {60, 30, 10, 10, 70, 20, 20, 20, 60, 5, 5, 90}, {{30, 40, 30}, {12, 61, 27}, {90, 5, 5}}},
        {"near the largest float",
         2,
         {3.4e38f, 1e38f, 2e38f, 3.3e38f, 3e38f, 3.39e38f, 1e30f, 3.2e38f},
         {{3.39e38f, 3.2e38f}, {3.1e38f, 3.35e38f}, {1e38f, 1e38f}}},
        {"one column near the largest float",
         3,
         {3.3e38f, 0.2f, 0.5f, 3.2e38f, 0.6f, 0.1f, 3.35e38f, 0.1f, 0.3f, 3.1e38f, 0.3f, 0.3f},
         {{3.25e38f, 0.3f, 0.3f}, {3.3e38f, 0.5f, 0.2f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t pops = c.profiles.size() / static_cast<std::size_t>(c.components);
        std::vector<std::string> names;
        for (std::size_t p = 0; p < pops; ++p) names.push_back("P" + std::to_string(p));
        FitSettings settings;
        settings.bestMixture = true;
        SampleFitter fitter(Engine(makeReference(names, c.profiles, c.components), settings));
        for (const std::vector<float>& values : c.samples) {
            const SampleFit fit = fitter.fit(Sample{"S", values});
            ASSERT_TRUE(fit.best.has_value());
            const BestMixture& best = *fit.best;
            // The grid's point score mixes ((B y + C z) + A x) for the triple (A, B, C).
            ASSERT_EQ(best.pops.size(), 3u);
            const auto value = [&](int pop, int k) {
                return c.profiles[static_cast<std::size_t>(best.pops[static_cast<std::size_t>(pop)] * c.components + k)];
            };
            double squares = 0.0;
            for (int k = 0; k < c.components; ++k) {
                const float mixed =
                    (value(1, k) * best.shares[1] + value(2, k) * best.shares[2]) + value(0, k) * best.shares[0];
                const float d = mixed - values[static_cast<std::size_t>(k)];
                squares += static_cast<double>(d) * static_cast<double>(d);
            }
            EXPECT_EQ(best.distance, std::sqrt(squares));
            EXPECT_LE(static_cast<float>(best.distance), best.score);
            // The runner-up's the same way.
            ASSERT_TRUE(best.runnerUp.has_value());
            const RunnerUp& runner = *best.runnerUp;
            ASSERT_EQ(runner.pops.size(), 3u);
            const auto runnerValue = [&](int pop, int k) {
                return c.profiles[static_cast<std::size_t>(runner.pops[static_cast<std::size_t>(pop)] * c.components + k)];
            };
            double runnerSquares = 0.0;
            for (int k = 0; k < c.components; ++k) {
                const float mixed = (runnerValue(1, k) * runner.shares[1] + runnerValue(2, k) * runner.shares[2]) +
                                    runnerValue(0, k) * runner.shares[0];
                const float d = mixed - values[static_cast<std::size_t>(k)];
                runnerSquares += static_cast<double>(d) * static_cast<double>(d);
            }
            EXPECT_EQ(runner.distance, std::sqrt(runnerSquares));
            EXPECT_LE(static_cast<float>(runner.distance), runner.score);
        }
    }
}

// -exclude and -only bind the runner-up as they bind the best mixture: both against the
// brute force's first two sets of allowed populations, over random tables and
// restrictions (one of them leaving a single population, so no runner-up), every
// choosebest that takes restrictions, 1 to 3 sources, the scalar reference and the
// fast kernel. Above 3 sources the runner-up comes from the same restricted grid.
TEST(BestMixture, RunnerUpKeepsToTheAllowedPopulations) {
    Maker make(4141);
    struct Restriction {
        std::vector<std::string> exclude, only;
    };
    int compared = 0;
    for (int round = 0; round < 8; ++round) {
        const int flavour = round % 5;
        const int rows = make.uniform(4, 7), cols = make.uniform(2, 5);
        const Reference table = make.table(rows, cols, flavour);
        std::vector<Sample> samples;
        std::vector<BruteForce> brute;
        for (int s = 0; s < 3; ++s) {
            samples.push_back(Sample{"S" + std::to_string(s), make.sample(table, flavour)});
            brute.emplace_back(table, samples.back().values);
        }
        auto name = [](int pop) { return "P" + std::to_string(pop); };
        std::vector<int> order(static_cast<std::size_t>(rows));
        for (int i = 0; i < rows; ++i) order[static_cast<std::size_t>(i)] = i;
        std::shuffle(order.begin(), order.end(), make.rng);
        const int a = order[0], b = order[1], c = order[2];
        const Restriction restrictions[] = {
            {{name(a)}, {}},                              // one population left out
            {{name(a), name(b)}, {}},                     // two
            {{}, {name(a), name(b)}},                     // two kept
            {{name(c)}, {name(a), name(b), name(c)}},     // three kept, one of them left out again
            {{}, {name(b)}},                              // one kept: no other set
        };
        for (const Restriction& r : restrictions) {
            std::vector<char> allowed(static_cast<std::size_t>(rows), r.only.empty() ? 1 : 0);
            for (const std::string& n : r.only) allowed[static_cast<std::size_t>(std::stoi(n.substr(1)))] = 1;
            for (const std::string& n : r.exclude) allowed[static_cast<std::size_t>(std::stoi(n.substr(1)))] = 0;
            for (int choosebest = 0; choosebest <= 2; ++choosebest) {
                for (int sources = 1; sources <= 3; ++sources) {
                    for (const char* kernel : {"reference", "fast"}) {
                        FitSettings settings;
                        settings.choosebest = choosebest;
                        settings.sources = sources;
                        settings.kernel = kernel;
                        settings.step = round % 2 ? 0.1f : 0.05f;
                        settings.threads = 1 + (choosebest + sources) % 2;
                        settings.bestMixture = true;
                        settings.exclude = r.exclude;
                        settings.only = r.only;
                        SampleFitter fitter{Engine(table, settings)};
                        const std::vector<SampleFit> fits = fitter.fit(samples);
                        for (std::size_t s = 0; s < fits.size(); ++s) {
                            const std::array<Lowest, 2> want = brute[s].firstTwo(choosebest, sources, &allowed);
                            ASSERT_TRUE(sameAnswer(want[0], fits[s].best))
                                << "round " << round << ", sample " << s << ", choosebest " << choosebest
                                << ", sources " << sources << ", " << kernel;
                            ASSERT_TRUE(sameRunnerUp(want[1], fits[s].best))
                                << "round " << round << ", sample " << s << ", choosebest " << choosebest
                                << ", sources " << sources << ", " << kernel;
                            // One population allowed: one set, so no runner-up.
                            if (r.only.size() == 1) {
                                EXPECT_FALSE(want[1].found);
                            }
                            ++compared;
                        }
                    }
                }
            }
            if (!haveSourcesSolver()) continue;
            // More sources: whatever the linear programmes find, the runner-up names
            // another set, of allowed populations only.
            FitSettings more;
            more.sources = 4;
            more.bestMixture = true;
            more.exclude = r.exclude;
            more.only = r.only;
            if (std::count(allowed.begin(), allowed.end(), 1) < 4) continue;  // refused: fewer than the sources
            SampleFitter fitter{Engine(table, more)};
            for (const SampleFit& fit : fitter.fit(samples)) {
                if (!fit.best || !fit.best->runnerUp) continue;
                std::vector<int> bestSet, runnerSet;
                for (const FitEntry& e : bestEntries(*fit.best)) bestSet.push_back(e.pop);
                for (const FitEntry& e : bestEntries(*fit.best->runnerUp)) {
                    EXPECT_TRUE(allowed[static_cast<std::size_t>(e.pop)]) << "round " << round << ", P" << e.pop;
                    runnerSet.push_back(e.pop);
                }
                std::sort(bestSet.begin(), bestSet.end());
                std::sort(runnerSet.begin(), runnerSet.end());
                EXPECT_NE(bestSet, runnerSet) << "round " << round;
            }
        }
    }
    EXPECT_EQ(compared, 8 * 5 * 3 * 3 * 2 * 3);
}

// The report's alternatives ask for the best mixture too; without either it is not found.
TEST(BestMixture, FoundWhenAskedForOrWithTheReport) {
    const Reference table = testing::makeTable(4, 2, {9, 1, 1, 5, 9, 2, 2, 5});
    const Sample sample{"S", {1, 2}};
    for (const bool asked : {false, true}) {
        for (const int alternatives : {-1, 0, 3}) {
            FitSettings settings;
            settings.bestMixture = asked;
            settings.alternatives = alternatives;
            SampleFitter fitter(Engine(table, settings));
            EXPECT_EQ(fitter.fit(sample).best.has_value(), asked || alternatives >= 0)
                << "asked " << asked << ", alternatives " << alternatives;
        }
    }
    FitSettings ranked;
    ranked.bestMixture = true;
    ranked.combinatorics = false;
    SampleFitter fitter(Engine(table, ranked));
    EXPECT_FALSE(fitter.fit(sample).best.has_value());
}

}  // namespace
}  // namespace tesmar
