// The best mixture by Euclidean distance (-metric euclidean) against a brute force
// written here: every point of thousandths of every triple the coarse stage visits, its
// differences d_c = ((B_c kk + C_c kkk) + A_c k) - t_c in single precision and their
// squares summed in double precision for c ascending; a point counts when every
// population with a share above 0 is allowed and at most `sources` shares are above 0;
// the first lowest sum in call order and walk order is the answer. The same brute force
// ranks points by their L1 score (the sizes of the same differences summed in single
// precision) and, with a penalty on distant sources, by the penalised objective. Also
// the options' refusals and the command line.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "mixture/subset_lp.hpp"
#include "test_tables.hpp"
#include "tesmar/tesmar.hpp"
#include "tool_runner.hpp"
#include "windows.hpp"

namespace tesmar {
namespace {

// The quotient is formed in double and then narrowed to float. The shares the fitter returns are
// compared with these values by exact equality, so a direct float division or a multiplication by
// 0.001f could differ in the last bit and fail the tests. 500 gives exactly 0.5f and 1000 exactly
// 1.0f.
float thousandths(int j) { return static_cast<float>(static_cast<double>(j) / 1000.0); }

// The lowest point offered so far. The other fields mean nothing while found is false. The third
// share is not stored: it is 1000 - j - nn, and the readers rebuild it.
struct Point {
    bool found = false;
    double sum = 0.0;  // what points are ranked by
    std::array<int, 3> pops{};
    int j = 0, nn = 0;
    double plain = 0.0;  // the point's own squared distance (or L1 score)
    // s == s is false for NaN, so a NaN point is never kept, not even as the first. The strict s <
    // sum leaves the earlier of two equal points in place, which is why the order of the calls
    // decides ties. An infinite s is accepted while nothing has been found and gives way to the
    // first finite one. own travels along unranked, because with a penalty the distance or score
    // can't be recovered from the sum.
    void offer(double s, const std::array<int, 3>& p, int pj, int pnn, double own) {
        if (s == s && (!found || s < sum)) *this = Point{true, s, p, pj, pnn, own};
    }
};

// What the brute force ranks points by: the squared distance, or with `l1` the L1
// score; with a penalty, plus penalty * ((k a0 + kk a1) + kkk a2), a_i the i-th
// population's own value alone against the sample (the squared single-precision
// differences, or the absolute differences in double precision, summed here).
// With `bounds`, only points whose summed thousandths of each group lie within its
// bounds count.
struct Bound {
    // Row indices of the populations whose shares are added together. An index listed twice would
    // have its share counted twice, so callers keep the members distinct.
    std::vector<int> group;
    // Both limits are inclusive and in whole thousandths, so a bound is tested in integers without
    // rounding. The defaults 0 and 1000 allow any share.
    int lower = 0, upper = 1000;
};
// The default value ranks by the plain squared distance with no penalty and no bounds, which is
// what scan and BruteForce use when no objective is passed.
struct Objective {
    bool l1 = false;
    double penalty = 0.0;
    // A point has to meet all of these together; an empty list leaves out the test.
    std::vector<Bound> bounds;
};

// One triple's first lowest point for 1 to 3 sources and every set of positions that
// may take a share (bit i: pops[i]): low[sources - 1][positions].
using TripleLows = std::array<std::array<Point, 8>, 3>;

// Walks all 501501 points of one triple (1001 * 1002 / 2) once and files each in the slots it is
// eligible for. One scan therefore answers any number of sources from 1 to 3 and any set of
// allowed populations without another walk.
TripleLows scan(const Reference& T, const std::vector<float>& t, const std::array<int, 3>& pops,
                const Objective& objective = {}) {
    TripleLows low;
    // Each population's own value as if it had the whole share. It depends on neither j nor nn, so
    // it is summed once here and weighted by the shares inside the walk.
    double alone[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < 3; ++i) {
        for (int c = 0; c < T.cols; ++c) {
            const double tc = t[static_cast<std::size_t>(c)];
            const double v = T.value(c, pops[static_cast<std::size_t>(i)]);
            // The subtraction is rounded to float before it is squared in double. The L1 branch
            // below takes the difference of the widened values in double instead, so the two
            // metrics round differently, and the exact comparisons of the penalised objective
            // depend on it.
            const float d = T.value(c, pops[static_cast<std::size_t>(i)]) - t[static_cast<std::size_t>(c)];
            alone[i] += objective.l1 ? std::fabs(v - tc) : static_cast<double>(d) * static_cast<double>(d);
        }
    }
    // This walk order, j ascending and then nn ascending, decides ties within a triple: offer
    // keeps the first of equal points. The walk starts at j = 0, nn = 0, where the third
    // population has the whole share, and ends at j = 1000, the first population alone.
    for (int j = 0; j <= 1000; ++j) {
        for (int nn = 0; j + nn <= 1000; ++nn) {
            // The third share comes from the integers, so the three always sum to 1000
            // thousandths. Taking 1 - k - kk in floats could give a slightly different number or a
            // tiny nonzero remainder.
            const int rest = 1000 - j - nn;
            const float k = thousandths(j), kk = thousandths(nn), kkk = thousandths(rest);
            double sum = 0.0;
            float score = 0.0f;
            for (int c = 0; c < T.cols; ++c) {
                // Float addition is not associative, so the order counts: second and third
                // population first, then the first, then the sample's value. Another order can
                // change the last bit of d, and with it the exact distance or the winner among
                // near ties.
                const float d = ((T.value(c, pops[1]) * kk + T.value(c, pops[2]) * kkk) + T.value(c, pops[0]) * k) -
                                t[static_cast<std::size_t>(c)];
                // The squares are summed in double from float differences. A difference of about
                // 3e38, near the float limit, has a square of about 9e76, which a double holds
                // without overflow.
                sum += static_cast<double>(d) * static_cast<double>(d);
                // The L1 score is accumulated in float on purpose of the comparison: it is later
                // widened and matched exactly against the fitter's float score.
                score = score + (d < 0 ? -d : d);
            }
            const double own = objective.l1 ? static_cast<double>(score) : sum;
            double ranked = own;
            // Without a penalty the term is left out and not multiplied by 0, since 0 times an
            // infinite value is NaN and would make offer reject the point.
            if (objective.penalty != 0.0) {
                // The three weighted values are added in position order, then scaled by the
                // penalty and added to the point's own value. The tests compare the resulting
                // double for equality, so the grouping has to stay as it is.
                const double term = (static_cast<double>(k) * alone[0] + static_cast<double>(kk) * alone[1]) +
                                    static_cast<double>(kkk) * alone[2];
                ranked = own + objective.penalty * term;
            }
            bool within = true;
            // For pops {0, 2, 5} at j = 300, nn = 200, rest = 500, a group {2, 5} sums to 700 and
            // a group {3} to 0. A group with no member in the triple can still fail, if its lower
            // limit is above 0.
            for (const Bound& b : objective.bounds) {
                const int at[3] = {j, nn, rest};
                // This integer hides the double of the same name outside the loop; that one has
                // already gone into ranked, so nothing is lost.
                int sum = 0;
                for (int i = 0; i < 3; ++i)
                    for (int member : b.group) sum += pops[static_cast<std::size_t>(i)] == member ? at[i] : 0;
                within = within && sum >= b.lower && sum <= b.upper;
            }
            if (!within) continue;
            // Bit i is set when pops[i] has a share above 0. The shares sum to 1000, so at least
            // one bit is set: positive is 1 or more, and the index n - 1 below can't go negative.
            const unsigned used = (j > 0 ? 1u : 0u) | (nn > 0 ? 2u : 0u) | (rest > 0 ? 4u : 0u);
            const int positive = std::popcount(used);
            // The point is offered to each slot whose positions include all those it uses and
            // whose number of sources is large enough. With used = 5 (first and third), positive
            // is 2, so it goes to positions 5 and 7 for two and for three sources, four slots in
            // all. The slot for positions 0 is never filled.
            for (unsigned positions = 0; positions < 8; ++positions) {
                if (used & ~positions) continue;
                for (int n = positive; n <= 3; ++n)
                    low[static_cast<std::size_t>(n - 1)][positions].offer(ranked, pops, j, nn, own);
            }
        }
    }
    return low;
}

// Ranked as the tool ranks populations: ascending single L1 score, lower index first
// among equals; scores of 9999.9 and more (or NaN) after all others, in index order.
std::vector<int> ranking(const Reference& T, const std::vector<float>& t) {
    // The scores are summed in float with the components ascending, because a rounding difference
    // could reorder two nearly equal populations and so change which triples visited builds.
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
    // A comparison with NaN is false, so NaN takes the infinity branch together with the scores of
    // 9999.9 and more. Without this mapping NaN would break the strict weak ordering that
    // std::stable_sort requires.
    auto key = [&](int i) {
        const float v = score[static_cast<std::size_t>(i)];
        return v < 9999.9f ? v : std::numeric_limits<float>::infinity();
    };
    // Stability is what gives the lower index precedence: order starts ascending, and equal keys,
    // including all those mapped to infinity, keep that order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return key(a) < key(b); });
    return order;
}

// The triples the coarse stage visits, in call order.
std::vector<std::array<int, 3>> visited(int choosebest, int R, const std::vector<int>& rank) {
    // The position in this list is the call order that settles ties between triples, and the
    // position inside a triple decides which population gets k, kk or kkk. With 6 populations,
    // choosebest 0, 1, 2 and 3 give 20, 10, 4 and 1 triples.
    std::vector<std::array<int, 3>> out;
    // All three leaders are read whatever choosebest is, so rank must hold at least three
    // populations. The tables in these tests have 3 rows or more.
    const int b0 = rank[0], b1 = rank[1], b2 = rank[2];
    for (int p = 0; p < R; ++p)
        for (int q = p + 1; q < R; ++q)
            for (int r = q + 1; r < R; ++r)
                if (choosebest == 0) out.push_back({p, q, r});
    // From here on the leaders come first in rank order, even when their index is higher than
    // those that follow, so a triple need not be ascending. With b0 = 3 and R = 4 the list is {3,
    // 0, 1}, {3, 0, 2}, {3, 1, 2}.
    if (choosebest == 1) {
        for (int q = 0; q < R; ++q)
            for (int r = q + 1; r < R; ++r)
                if (q != b0 && r != b0) out.push_back({b0, q, r});
    } else if (choosebest == 2) {
        for (int r = 0; r < R; ++r)
            if (r != b0 && r != b1) out.push_back({b0, b1, r});
    } else if (choosebest == 3) {
        // The three leaders stand in rank order and not sorted by index. Sorting them would hand
        // the shares to other positions and change both the rounding and the walk.
        out.push_back({b0, b1, b2});
    }
    return out;
}

// Answers questions about one sample under one objective and keeps the scan of each triple. The
// first call for a triple is costly; later calls with another number of sources, another
// choosebest or other allowed populations just pick a slot from the stored result.
class BruteForce {
public:
    // The table is held by reference and has to outlive this object, while the sample is copied,
    // so a caller's vector may go out of scope. The objective is fixed here, because the stored
    // scans are ranked by it; another metric or penalty needs a new object.
    BruteForce(const Reference& T, const std::vector<float>& t, Objective objective = {})
        : T_(T), t_(t), objective_(objective) {}
    Point best(int choosebest, int sources, const std::vector<char>& allowed) {
        Point low;
        for (const auto& pops : visited(choosebest, T_.rows, ranking(T_, t_))) {
            // The key is the ordered triple. {3, 0, 1} and {0, 1, 3} are scanned separately, since
            // the order of the populations affects the rounding of d and which of two equal points
            // comes first.
            auto it = triples_.find(pops);
            if (it == triples_.end()) it = triples_.emplace(pops, scan(T_, t_, pops, objective_)).first;
            // Turns the allowed populations into a mask of positions for this triple; an empty
            // vector allows all of them. For pops {0, 2, 4} with population 2 excluded the mask is
            // 5. If none is allowed the mask is 0, whose slot holds no point, and the triple is
            // passed over below.
            unsigned positions = 0;
            for (unsigned i = 0; i < 3; ++i)
                if (allowed.empty() || allowed[static_cast<std::size_t>(pops[i])]) positions |= 1u << i;
            // sources has to be from 1 to 3 here, since it indexes the slots directly; there is no
            // slot for more.
            const Point& p = it->second[static_cast<std::size_t>(sources - 1)][positions];
            // The triples are offered in call order, so an equal sum in a later triple does not
            // displace the earlier one.
            if (p.found) low.offer(p.sum, p.pops, p.j, p.nn, p.plain);
        }
        return low;
    }

private:
    // Being a reference, this member rules out assignment, but copying and moving at construction
    // still work, which is enough for a std::vector<BruteForce> that grows.
    const Reference& T_;
    std::vector<float> t_;
    Objective objective_;
    // Filled on demand by best. An entry is not changed after it is made, because neither the
    // table, the sample nor the objective can change during the object's life.
    std::map<std::array<int, 3>, TripleLows> triples_;
};

::testing::AssertionResult sameAnswer(const Point& want, const std::optional<BestMixture>& got) {
    // When no point counted, the fitter must return no mixture at all; an answer in that case is a
    // failure in itself.
    if (!want.found) {
        if (got) return ::testing::AssertionFailure() << "a best mixture where every distance is NaN";
        return ::testing::AssertionSuccess();
    }
    if (!got) return ::testing::AssertionFailure() << "no best mixture; want sum " << want.sum;
    // The expected shares are built by the same conversion as in the scan, so that == below
    // compares bit for bit and no tolerance is needed.
    const float shares[3] = {thousandths(want.j), thousandths(want.nn), thousandths(1000 - want.j - want.nn)};
    // The sizes are tested first, and the loop below runs only while same holds, so a result with
    // fewer than three entries is reported as a mismatch and not read past its end. The distance
    // is the root of plain, not of sum, which could include a penalty.
    bool same = got->pops.size() == 3 && got->shares.size() == 3 && got->distance == std::sqrt(want.plain);
    for (std::size_t i = 0; same && i < 3; ++i)
        same = got->pops[i] == want.pops[i] && got->shares[i] == shares[i];
    if (same) return ::testing::AssertionSuccess();
    ::testing::AssertionResult f = ::testing::AssertionFailure();
    // The message prints the root of the ranked sum. That is the distance as long as there is no
    // penalty, as in the tests that call this function.
    f << "want (" << want.pops[0] << " " << want.pops[1] << " " << want.pops[2] << ") at (" << want.j << ", "
      << want.nn << ") distance " << std::sqrt(want.sum) << ", got (";
    for (std::size_t i = 0; i < got->pops.size(); ++i) f << got->pops[i] << " ";
    f << ") shares (";
    for (std::size_t i = 0; i < got->shares.size(); ++i) f << got->shares[i] << " ";
    return f << ") distance " << got->distance;
}

// The generator is seeded with a constant, so a failing round can be run again with the same
// tables. The standard fixes the sequence of std::mt19937 but not the algorithms of the
// distributions, so another standard library may draw other values; the tests compare with a brute
// force and not with stored numbers.
struct Flavoured {
    std::mt19937 rng;
    explicit Flavoured(unsigned seed) : rng(seed) {}
    // Both ends are included, unlike in real below, where hi is the open end. Indices are
    // therefore drawn up to rows - 1.
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    float real(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    // Admixture-like fractions, whole numbers (ties), signed values, large ones.
    float value(int flavour) {
        // Any flavour other than 0, 1 and 2 takes the large range. Tests that use round % 3 never
        // reach it; the one that uses round % 4 does.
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
        // Round 0 has fixed sizes of 6 by 4, and the other rounds draw theirs. A table needs at
        // least 3 populations for a triple and for the three leaders read in visited.
        const int rows = round == 0 ? 6 : make.uniform(3, 7), cols = round == 0 ? 4 : make.uniform(1, 5);
        std::vector<float> values(static_cast<std::size_t>(rows * cols));
        for (float& v : values) v = make.value(flavour);
        if (round % 3 == 2) {  // a population twice
            // Values are laid out component by component, rows numbers for each. The last
            // population becomes a copy of population 0: with 5 rows and c = 2, index 14 takes the
            // value of index 10. Equal columns give equal sums in different triples, so the order
            // rules are exercised.
            for (int c = 0; c < cols; ++c) values[static_cast<std::size_t>(c * rows + rows - 1)] = values[c * rows];
        }
        if (round % 3 == 1) {  // a population halfway between two others: flat triples
            for (int c = 0; c < cols; ++c) {
                const std::size_t at = static_cast<std::size_t>(c * rows);
                // Population 1 becomes the middle of populations 0 and 2, so in a triple holding
                // all three, different shares can give the same or almost the same mixture. The
                // lowest sum is then spread along a line of points, and the first in the walk has
                // to win.
                values[at + 1] = 0.5f * values[at] + 0.5f * values[at + 2];
            }
        }
        const Reference table = testing::makeTable(rows, cols, values);
        std::vector<Sample> samples;
        std::vector<BruteForce> brute;
        for (int s = 0; s < 4; ++s) {
            std::vector<float> t(static_cast<std::size_t>(cols));
            const int a = make.uniform(0, rows - 1), b = make.uniform(0, rows - 1), d = make.uniform(0, rows - 1);
            // y is scaled by 1 - x, so x + y stays at or below 1 up to rounding and the third
            // weight 1 - x - y is not meaningfully negative. With x = 0.4 and a draw of 0.5, y is
            // 0.3 and the rest 0.3. The scaled y need not be a whole thousandth, so the sample may
            // lie between grid points.
            const float x = thousandths(make.uniform(0, 1000)), y = thousandths(make.uniform(0, 1000)) * (1.0f - x);
            for (int c = 0; c < cols; ++c) {
                float& v = t[static_cast<std::size_t>(c)];
                if (s == 0) v = table.value(c, a);
                if (s == 1) v = (table.value(c, b) * y + table.value(c, d) * (1.0f - x - y)) + table.value(c, a) * x;
                // Odd rounds take an all-zero sample, even rounds a mixture of two populations
                // whose first weight is a whole thousandth. Here a and b may be the same
                // population.
                if (s == 2) v = round % 2 ? 0.0f : table.value(c, a) * x + table.value(c, b) * (1.0f - x);
                if (s == 3) v = make.value(flavour);
            }
            samples.push_back(Sample{"S" + std::to_string(s), t});
            // One brute force is made for each sample and kept through all the settings of the
            // round, so each triple is scanned once although it is asked about many times.
            brute.emplace_back(table, t);
        }
        for (int variant = 0; variant < 2; ++variant) {
            std::vector<std::string> exclude;
            std::vector<char> allowed;
            if (variant == 1) {
                // allowed and exclude state the same restriction in two forms, indices for the
                // brute force and names for the fitter, and have to change together. With at least
                // 3 rows, leaving one out keeps two or more populations.
                allowed.assign(static_cast<std::size_t>(rows), 1);
                const int out = make.uniform(0, rows - 1);
                allowed[static_cast<std::size_t>(out)] = 0;
                exclude.push_back(table.ids[static_cast<std::size_t>(out)]);
            }
            // (choosebest 3's one triple may hold no allowed population: refused.)
            for (int choosebest = 0; choosebest <= (variant == 1 ? 2 : 3); ++choosebest) {
                for (int sources = 1; sources <= 3; ++sources) {
                    std::vector<Point> want;
                    // The expected points are worked out before the kernel loop, because the right
                    // answer does not depend on the kernel: both are held to the same points, and
                    // so to each other.
                    for (BruteForce& b : brute) want.push_back(b.best(choosebest, sources, allowed));
                    for (const char* kernel : {"reference", "fast"}) {
                        FitSettings settings;
                        settings.metric = Metric::Euclidean;
                        settings.choosebest = choosebest;
                        settings.sources = sources;
                        settings.kernel = kernel;
                        // The brute force knows nothing of the step, the number of threads or
                        // bandAnswer. Varying them while the expected point stays the same checks
                        // that none of them influences the best mixture.
                        settings.step = round % 2 ? 0.1f : 0.05f;
                        // Gives 1 to 3 threads, for example 2 for choosebest 0 with 1 source and 1
                        // for choosebest 1 with 2 sources. Ties must still go to the first triple
                        // in call order, however the work is divided.
                        settings.threads = 1 + (choosebest + sources) % 3;
                        settings.bestMixture = true;
                        settings.bandAnswer = (round + sources) % 2 == 0;
                        settings.exclude = exclude;
                        SampleFitter fitter{Engine(table, settings)};
                        const std::vector<SampleFit> fits = fitter.fit(samples);
                        // This has to stop the test and not merely record a failure, since the
                        // loop below indexes want and samples by the positions in fits.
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
    // Guards against loops that silently skip cases: 12 rounds, 4 values of choosebest without and
    // 3 with a restriction, 3 numbers of sources, 2 kernels and 4 samples make 2016 comparisons.
    EXPECT_EQ(compared, kRounds * (4 + 3) * 3 * 2 * 4);
}

// A penalty on distant sources, for both metrics: random tables of 3 to 6 populations,
// samples that are a population, a mixture or noise; every choosebest, 1 to 3 sources,
// with and without a population excluded; both kernels. The answer is the brute
// force's first lowest penalised objective, and BestMixture::objective is that
// objective exactly; the runner-up names another set and ranks no lower.
TEST(EuclideanMixture, PenaltyEqualsTheBruteForce) {
    constexpr int kRounds = 6;
    Flavoured make(2718);
    int compared = 0;
    // The penalty and the flavour both follow round % 3, so they are paired: fractions with 0.1,
    // small whole numbers with 0.5, signed values with 2.0. Six rounds take each pair twice.
    const double penalties[] = {0.1, 0.5, 2.0};
    for (int round = 0; round < kRounds; ++round) {
        const int flavour = round % 3;
        const int rows = make.uniform(3, 6), cols = make.uniform(1, 4);
        std::vector<float> values(static_cast<std::size_t>(rows * cols));
        for (float& v : values) v = make.value(flavour);
        const Reference table = testing::makeTable(rows, cols, values);
        std::vector<Sample> samples;
        for (int s = 0; s < 3; ++s) {
            std::vector<float> t(static_cast<std::size_t>(cols));
            const int a = make.uniform(0, rows - 1), b = make.uniform(0, rows - 1);
            const float x = thousandths(make.uniform(0, 1000));
            for (int c = 0; c < cols; ++c) {
                float& v = t[static_cast<std::size_t>(c)];
                if (s == 0) v = table.value(c, a);
                if (s == 1) v = table.value(c, a) * x + table.value(c, b) * (1.0f - x);
                if (s == 2) v = make.value(flavour);
            }
            samples.push_back(Sample{"S" + std::to_string(s), t});
        }
        const double penalty = penalties[round % 3];
        for (const bool l1 : {true, false}) {
            std::vector<BruteForce> brute;
            // New brute forces are made for each metric, because the stored scans hold the lowest
            // points under one objective and would be wrong under the other.
            for (const Sample& sample : samples) brute.emplace_back(table, sample.values, Objective{l1, penalty, {}});
            for (int variant = 0; variant < 2; ++variant) {
                std::vector<std::string> exclude;
                std::vector<char> allowed;
                if (variant == 1) {
                    allowed.assign(static_cast<std::size_t>(rows), 1);
                    const int out = make.uniform(0, rows - 1);
                    allowed[static_cast<std::size_t>(out)] = 0;
                    exclude.push_back(table.ids[static_cast<std::size_t>(out)]);
                }
                for (int choosebest = 0; choosebest <= (variant == 1 ? 2 : 3); ++choosebest) {
                    for (int sources = 1; sources <= 3; ++sources) {
                        // The kernel alternates here; the settings do not all run with both. An
                        // odd choosebest + sources takes the reference kernel and, by the thread
                        // count below, two threads; an even one takes the fast kernel and one
                        // thread.
                        const char* kernel = (choosebest + sources) % 2 ? "reference" : "fast";
                        FitSettings settings;
                        settings.metric = l1 ? Metric::L1 : Metric::Euclidean;
                        settings.penalty = penalty;
                        settings.choosebest = choosebest;
                        settings.sources = sources;
                        settings.kernel = kernel;
                        settings.step = round % 2 ? 0.1f : 0.05f;
                        settings.threads = 1 + (choosebest + sources) % 2;
                        settings.bestMixture = true;
                        settings.exclude = exclude;
                        SampleFitter fitter{Engine(table, settings)};
                        const std::vector<SampleFit> fits = fitter.fit(samples);
                        ASSERT_EQ(fits.size(), samples.size());
                        for (std::size_t s = 0; s < fits.size(); ++s) {
                            const Point want = brute[s].best(choosebest, sources, allowed);
                            const std::string where = "round " + std::to_string(round) + (l1 ? ", l1" : ", euclidean") +
                                                      ", variant " + std::to_string(variant) + ", sample " +
                                                      std::to_string(s) + ", choosebest " +
                                                      std::to_string(choosebest) + ", sources " +
                                                      std::to_string(sources) + ", " + kernel;
                            // Both presences are asserted before any field is read, since an empty
                            // optional must not be dereferenced and the fields of a Point that was
                            // not found mean nothing.
                            ASSERT_TRUE(want.found) << where;
                            ASSERT_TRUE(fits[s].best) << where;
                            const BestMixture& m = *fits[s].best;
                            const float shares[3] = {thousandths(want.j), thousandths(want.nn),
                                                     thousandths(1000 - want.j - want.nn)};
                            ASSERT_EQ(m.pops, std::vector<int>(want.pops.begin(), want.pops.end())) << where;
                            ASSERT_EQ(m.shares, std::vector<float>(shares, shares + 3)) << where;
                            // Compared as exact doubles, which holds only if the fitter adds the
                            // population terms and the point's own value in the order scan uses. A
                            // tolerance here would hide a change of that order.
                            EXPECT_EQ(m.objective, want.sum) << where;
                            EXPECT_TRUE(m.penalised) << where;
                            // The metric decides which plain value the point carries: the float L1
                            // score widened to double, or the squared distance, whose root is
                            // compared. In neither case is the penalty included.
                            if (l1) {
                                EXPECT_EQ(static_cast<double>(m.score), want.plain) << where;
                            } else {
                                EXPECT_EQ(m.distance, std::sqrt(want.plain)) << where;
                            }
                            // A runner-up may be absent, so just its order is checked here when
                            // there is one. Its populations and shares are compared exactly, for
                            // the Euclidean metric, in a later test.
                            if (m.runnerUp) {
                                EXPECT_GE(m.runnerUp->objective, m.objective) << where;
                                EXPECT_GE(m.runnerUp->gap, 0.0) << where;
                            }
                            ++compared;
                        }
                    }
                }
            }
        }
    }
    // 6 rounds, 2 metrics, 4 + 3 values of choosebest over the two variants, 3 numbers of sources
    // and 3 samples make 756 comparisons.
    EXPECT_EQ(compared, kRounds * 2 * (4 + 3) * 3 * 3);
}

// Ties: equal populations and samples that several triples hold exactly go to the
// earlier triple, then the earlier point; values that are not finite.
TEST(EuclideanMixture, TiesAndValuesThatAreNotFinite) {
    const float inf = std::numeric_limits<float>::infinity();
    // In the first case populations 0 to 2 are all (1, 0), equal to the sample, so many points
    // have distance 0. The walk meets j = 0, nn = 0 of triple (0, 1, 2) first, so population 2
    // alone is the answer. In the second case, with two or more sources, the first exact point is
    // j = 0, nn = 500, an even mix of populations 1 and 2.
    const struct {
        const char* what;
        int rows, cols;
        std::vector<float> values;  // component-major
        // With an infinite population a share of 0 gives 0 * inf, which is NaN and does not count,
        // while a share above 0 gives an infinite sum, kept until a triple without it offers a
        // finite one. An infinite sample makes all sums infinite, so the first point stands. In
        // the last case -3.0e38 - 1.0e38 overflows a float to minus infinity.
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
        // One object serves the three numbers of sources, since a scan stores the lowest point for
        // each of them.
        BruteForce brute(table, c.sample);
        for (int sources = 1; sources <= 3; ++sources) {
            FitSettings settings;
            settings.metric = Metric::Euclidean;
            settings.sources = sources;
            settings.bestMixture = true;
            settings.threads = 1;
            SampleFitter fitter{Engine(table, settings)};
            const SampleFit fit = fitter.fit(Sample{"S", c.sample});
            // Choosebest 0 with an empty allowed vector is the unrestricted search. sameAnswer
            // also covers the outcome where no point counts and the fitter must return nothing.
            EXPECT_TRUE(sameAnswer(brute.best(0, sources, {}), fit.best)) << c.what << ", sources " << sources;
        }
    }
}

// The squared distance of a point as the brute force scores it, against values
// worked out by hand (exact in binary: shares of 0, 0.5 and 1).
TEST(EuclideanMixture, SquaredDistanceOfAPoint) {
    // The values run component by component: 1, 0, 2 are the first components of P0, P1 and P2,
    // and 3, 1, 0 the second, so the populations are (1, 3), (0, 1) and (2, 0).
    const Reference table = testing::makeTable(3, 2, {1, 0, 2, 3, 1, 0});
    const float sample[2] = {1, 1};
    EXPECT_EQ(squaredDistance(table, sample, 0, 1, 2, 1000, 0), 0.0 + 4.0);   // P0 alone: (1, 3)
    EXPECT_EQ(squaredDistance(table, sample, 0, 1, 2, 0, 1000), 1.0 + 0.0);   // P1 alone: (0, 1)
    // The last two arguments are the thousandths of the first two populations and the third takes
    // the rest, so 0 and 0 mean P2 with a share of 1.
    EXPECT_EQ(squaredDistance(table, sample, 0, 1, 2, 0, 0), 1.0 + 1.0);      // P2 alone: (2, 0)
    // Half of (1, 3) and half of (0, 1) is (0.5, 2). Against the sample (1, 1) the differences are
    // -0.5 and 1, so the sum is 0.25 + 1.0. The function returns the square, not its root.
    EXPECT_EQ(squaredDistance(table, sample, 0, 1, 2, 500, 500), 0.25 + 1.0); // (0.5, 2)
}

// The option: its values, its refusals (before any output), and what it leaves alone.
TEST(EuclideanMixture, Option) {
    using Given = std::vector<std::pair<std::string, std::string>>;
    // Puts the options under test after a minimal set of files and sizes and passes them straight
    // to resolveOptions, so a refusal here comes from the options alone and no file has to exist.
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
    // message is searched for as a part of the error text, so wording around it may change. An
    // empty message marks options that must be accepted.
    const struct {
        Given options;
        const char* message;
    } refused[] = {
        {{{"metric", "manhattan"}}, "'manhattan' is not a metric; give l1"},
        {{{"metric", ""}}, ""},  // empty: the default
    };
    for (const auto& r : refused) {
        // An empty string would be found in any text, so the accepted case has to be separated
        // before the search below, or it would pass whatever the error said.
        if (*r.message == '\0') {
            EXPECT_NO_THROW(resolve(r.options));
            continue;
        }
        try {
            resolve(r.options);
            // Reached only when resolve did not throw. ADD_FAILURE records the failure without
            // throwing, so the handler below does not see it. An exception of another type is not
            // caught here and fails the test by itself.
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
    // Making the engine is the point of the check: refused settings throw from its constructor,
    // before any sample is fitted.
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
    // Returns a copy of the common arguments with more at the end, so the runs share their input
    // and differ just in what is passed here.
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> all = args;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    testing::ScratchDir dir;
    // The run without the option is the baseline for both comparisons below: the result file must
    // be identical, and the distances must not be beaten by it.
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
    // Fixed column positions, confirmed against the header just below. If a column is added before
    // them the test stops there and does not compare the wrong numbers.
    const std::size_t score = 7, distance = 8;
    ASSERT_GT(header.size(), distance);
    ASSERT_EQ(header[score], "score");
    ASSERT_EQ(header[distance], "distance");
    int closer = 0;
    for (std::size_t i = 1; i < e.size(); ++i) {
        const std::vector<std::string> a = split(l1[i], '\t'), b = split(e[i], '\t');
        // Each run is the lowest by its own measure over the same grid, so the Euclidean run can't
        // have the larger distance and the L1 run can't have the larger score. The cells are
        // decimal text, so a relative slack of one millionth allows for rounding in print.
        EXPECT_LE(std::stod(b[distance]), std::stod(a[distance]) * (1 + 1e-6)) << e[i];
        EXPECT_GE(std::stod(b[score]), std::stod(a[score]) * (1 - 1e-6)) << e[i];
        closer += std::stod(b[distance]) < std::stod(a[distance]);
    }
    // The inequalities above would also hold if the option did nothing and both tables were equal.
    // At least one sample has to be strictly closer to show that the metric took effect.
    EXPECT_GT(closer, 0);

    // The file is written beforehand and named as the output of a run that must fail. If the tool
    // opened its outputs before it checked the options, this content would be lost.
    testing::writeFile(dir.path() / "kept.tsv", "kept\n");
    const testing::ToolRun bad =
        testing::runTool(with({"-out", "bad.out", "-best", "kept.tsv", "-metric", "euclid"}), dir.path());
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("-metric 'euclid' is not a metric; give l1"), std::string::npos) << bad.err;
    EXPECT_EQ(readFile(dir.path() / "kept.tsv"), "kept\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "bad.out"));
}

// Bounds on the shares (-require), with and without a penalty, for both metrics:
// random tables and bounds, choosebest 0, 1 to 3 sources. The answer is the brute
// force's first lowest point among those that meet the bounds; where none does, the
// settings are refused when the engine is made.
TEST(EuclideanMixture, BoundsEqualTheBruteForce) {
    constexpr int kRounds = 8;
    Flavoured make(1618);
    int compared = 0, refused = 0;
    for (int round = 0; round < kRounds; ++round) {
        const int rows = make.uniform(4, 6), cols = make.uniform(2, 4);
        std::vector<float> values(static_cast<std::size_t>(rows * cols));
        for (float& v : values) v = make.value(round % 3);
        const Reference table = testing::makeTable(rows, cols, values);
        std::vector<Sample> samples;
        for (int s = 0; s < 3; ++s) {
            std::vector<float> t(static_cast<std::size_t>(cols));
            // The first sample is population 0 itself, so without bounds it can be met exactly; a
            // lower bound on another population pushes the answer away from that point.
            for (int c = 0; c < cols; ++c) t[static_cast<std::size_t>(c)] = s == 0 ? table.value(c, 0) : make.value(round % 3);
            samples.push_back(Sample{"S" + std::to_string(s), t});
        }
        // One to three bounds: a population at least, a group at most, a population at most.
        std::vector<Bound> bounds;
        // The same bounds for the fitter, by name and as fractions, where bounds holds indices and
        // thousandths. The two lists are filled in parallel; a bound added to just one of them
        // would make the brute force answer another question.
        std::vector<ShareBound> require;
        const int a = make.uniform(0, rows - 1), b = make.uniform(0, rows - 1), c = make.uniform(0, rows - 1);
        // Lower limits run from 10 to 600 thousandths and upper ones from 100 to 900, in steps of
        // 10, so they fall on grid points and the division by 1000 gives plain decimals such as
        // 0.25.
        const int lower = make.uniform(1, 60) * 10, upper = make.uniform(10, 90) * 10;
        bounds.push_back(Bound{{a}, lower, 1000});
        require.push_back(ShareBound{{table.ids[static_cast<std::size_t>(a)]}, lower / 1000.0, 1.0});
        // b and c have to differ: the brute force adds the share once for each listed member, so a
        // group naming one population twice would count it double. When a is one of them the two
        // bounds may contradict each other, which leads to the refused case below.
        if (round % 2 == 1 && b != c) {
            bounds.push_back(Bound{{b, c}, 0, upper});
            require.push_back(ShareBound{{table.ids[static_cast<std::size_t>(b)], table.ids[static_cast<std::size_t>(c)]},
                                         0.0, upper / 1000.0});
        }
        // Taken in rounds 2 and 6 only, so it never meets the group bound of the odd rounds. upper
        // is a multiple of 10, so the integer half is exact: 350 gives 175, and the share 0.175. c
        // must not be a, which already has a lower bound.
        if (round % 4 == 2 && c != a) {
            bounds.push_back(Bound{{c}, 0, upper / 2});
            require.push_back(ShareBound{{table.ids[static_cast<std::size_t>(c)]}, 0.0, upper / 2 / 1000.0});
        }
        for (const bool l1 : {true, false}) {
            // Rounds 0, 3 and 6 run without a penalty. The brute force and the settings take the
            // same value, so both rank by the same objective.
            const double penalty = round % 3 == 0 ? 0.0 : 0.5;
            std::vector<BruteForce> brute;
            for (const Sample& sample : samples)
                brute.emplace_back(table, sample.values, Objective{l1, penalty, bounds});
            for (int sources = 1; sources <= 3; ++sources) {
                FitSettings settings;
                settings.metric = l1 ? Metric::L1 : Metric::Euclidean;
                settings.penalty = penalty;
                settings.sources = sources;
                // One and three sources use the fast kernel with two threads, two sources the
                // reference kernel with one. The brute force is the common measure for both.
                settings.kernel = sources % 2 ? "fast" : "reference";
                settings.threads = 1 + sources % 2;
                settings.bestMixture = true;
                settings.require = require;
                const std::string where = "round " + std::to_string(round) + (l1 ? ", l1" : ", euclidean") +
                                          ", sources " + std::to_string(sources);
                // Whether a point meets the bounds depends on the shares and not on the sample,
                // and the values are finite, so the first sample settles the question for all
                // three.
                const Point first = brute[0].best(0, sources, {});
                if (!first.found) {
                    // No point of any triple meets the bounds: refused up front.
                    EXPECT_THROW(Engine(table, settings), Error) << where;
                    // One refusal stands for the three samples that are not compared; the count at
                    // the end multiplies by 3 for this reason.
                    ++refused;
                    continue;
                }
                SampleFitter fitter{Engine(table, settings)};
                const std::vector<SampleFit> fits = fitter.fit(samples);
                for (std::size_t s = 0; s < fits.size(); ++s) {
                    // The search for sample 0 was made above and its scans are stored, so asking
                    // again costs little.
                    const Point want = brute[s].best(0, sources, {});
                    ASSERT_TRUE(want.found) << where;
                    ASSERT_TRUE(fits[s].best) << where << ", sample " << s;
                    const BestMixture& m = *fits[s].best;
                    const float shares[3] = {thousandths(want.j), thousandths(want.nn),
                                             thousandths(1000 - want.j - want.nn)};
                    ASSERT_EQ(m.pops, std::vector<int>(want.pops.begin(), want.pops.end())) << where << ", sample " << s;
                    ASSERT_EQ(m.shares, std::vector<float>(shares, shares + 3)) << where << ", sample " << s;
                    // sum includes the penalty when there is one and is otherwise the point's own
                    // score or squared distance; objective has to follow it in both cases.
                    EXPECT_EQ(m.objective, want.sum) << where;
                    // The runner-up meets the bounds too.
                    if (m.runnerUp) {
                        const RunnerUp& r = *m.runnerUp;
                        for (const Bound& bound : bounds) {
                            int sum = 0;
                            // The shares are floats, so they are rounded back to whole thousandths
                            // before they are added. 0.29f * 1000 may come out just beside 290,
                            // and plain truncation could then lose a thousandth and break a bound
                            // that holds.
                            for (std::size_t i = 0; i < r.pops.size(); ++i)
                                for (int member : bound.group)
                                    if (r.pops[i] == member) sum += static_cast<int>(std::lround(r.shares[i] * 1000.0f));
                            EXPECT_GE(sum, bound.lower) << where;
                            EXPECT_LE(sum, bound.upper) << where;
                        }
                    }
                    ++compared;
                }
            }
        }
    }
    // Ensures that the draws did not lead to refusals alone, in which case the total below would
    // still come out right without one mixture compared.
    EXPECT_GT(compared, 0);
    // 8 rounds, 2 metrics, 3 numbers of sources and 3 samples make 144 cases, each either compared
    // or part of a refusal.
    EXPECT_EQ(compared + 3 * refused, kRounds * 2 * 3 * 3);
}

// -require through the command line: the bounds hold in the table of best mixtures,
// and wrong bounds are refused before any output, naming the fix.
TEST(EuclideanMixture, RequireCommandLine) {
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
    const testing::ToolRun run =
        testing::runTool(with({"-out", "r.out", "-best", "r.tsv", "-require", "Han>=0.2, English+Lithuanian<=0.1"}),
                         dir.path());
    // Stops the test when the run fails, with the tool's own error text, since the table read next
    // would not be there.
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> rows = lines(readFile(dir.path() / "r.tsv"));
    ASSERT_GT(rows.size(), 1u);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::vector<std::string> cells = split(rows[i], '\t');
        // The two sums begin anew for each row, because a bound applies to one sample's mixture
        // and not to the table.
        double han = 0.0, west = 0.0;
        // Names and shares alternate from column 1, so k takes 1, 3 and 5 and the share stands
        // right after the name. An empty share cell counts as 0, since std::stod throws on empty
        // text.
        for (std::size_t k = 1; k + 1 < 7; k += 2) {
            const double share = cells[k + 1].empty() ? 0.0 : std::stod(cells[k + 1]);
            if (cells[k] == "Han") han += share;
            if (cells[k] == "English" || cells[k] == "Lithuanian") west += share;
        }
        // The slack of 1e-9 covers the error of parsing and adding decimals. It is far below a
        // thousandth, so a share one grid step short still fails.
        EXPECT_GE(han, 0.2 - 1e-9) << rows[i];
        EXPECT_LE(west, 0.1 + 1e-9) << rows[i];
    }
    // More sources (L1, in a build with the linear programmes): bounds that need four
    // populations, met by every row.
    if (haveSourcesSolver()) {
        const testing::ToolRun more = testing::runTool(
            with({"-out", "m.out", "-best", "m.tsv", "-sources", "5", "-require",
                  "Han>=0.2,Maya>=0.15,Papuan>=0.1,Yakut+Greek<=0.3,Greek>=0.05"}),
            dir.path());
        ASSERT_EQ(more.status, 0) << more.err;
        const std::vector<std::string> five = lines(readFile(dir.path() / "m.tsv"));
        ASSERT_GT(five.size(), 1u);
        for (std::size_t i = 1; i < five.size(); ++i) {
            const std::vector<std::string> cells = split(five[i], '\t');
            // A name that is not in the row reads as 0 through operator[], so a missing population
            // fails its lower bound and counts nothing towards an upper one.
            std::map<std::string, double> share;
            // Five name and share pairs fill columns 1 to 10. Unused pairs have an empty name and
            // are skipped before their share is parsed.
            for (std::size_t k = 1; k + 1 < 11; k += 2)
                if (!cells[k].empty()) share[cells[k]] += std::stod(cells[k + 1]);
            EXPECT_GE(share["Han"], 0.2 - 1e-9) << five[i];
            EXPECT_GE(share["Maya"], 0.15 - 1e-9) << five[i];
            EXPECT_GE(share["Papuan"], 0.1 - 1e-9) << five[i];
            EXPECT_GE(share["Greek"], 0.05 - 1e-9) << five[i];
            EXPECT_LE(share["Yakut"] + share["Greek"], 0.3 + 1e-9) << five[i];
        }
    }

    // Several rows are refused for one reason alone. Lower bounds of 0.3, 0.3, 0.3 and 0.05 sum to
    // 0.95, which fits in 1, but they need four populations where three are allowed. Five bounds
    // of 0.2 sum to exactly 1 and fail with 4 sources for the same reason, while 0.6 + 0.6 exceeds
    // 1 whatever the number of sources.
    const struct {
        std::vector<std::string> options;
        const char* message;
    } refused[] = {
        {{"-require", "Hann>=0.2"}, "-require names 'Hann', which is no population of the reference; the closest is 'Han'"},
        {{"-require", "Han>=1.2"}, "'Han>=1.2' is not a share from 0 to 1; give bounds as NAME>=F"},
        {{"-require", "Han>0.2"}, "'Han>0.2' is not a bound; give bounds as NAME>=F"},
        {{"-require", "+Han>=0.2"}, "names no population"},
        {{"-require", "Han>=0.5,Han<=0.4"}, "its lower bound lies above its upper"},
        {{"-require", "Han>=0.6,Maya+Papuan>=0.6"}, "asks for lower bounds summing to more than 1"},
        {{"-require", "Han>=0.3,Maya>=0.3,Papuan>=0.3,Yakut>=0.05"}, "no mixture of at most 3 populations"},
        {{"-require", "Han>=0.3,Maya>=0.3", "-sources", "1"}, "no mixture of at most 1 populations"},
        {{"-require", "Han>=0.2", "-exclude", "Han"}, "needs a share of populations that -exclude leaves out"},
        {{"-require", "Han>=0.2", "-choosebest", "1"}, "give -choosebest 0"},
        {{"-require", "Han>=0.2", "-sources", "5", "-metric", "euclidean"},
         "-sources 5 asks for more; give -sources 3 or fewer, -metric l1"},
        {{"-require", "Han>=0.2,Maya>=0.2,Papuan>=0.2,Yakut>=0.2,Greek>=0.2", "-sources", "4"},
         "no mixture of at most 4 populations"},
    };
    testing::writeFile(dir.path() / "kept.tsv", "kept\n");
    for (const auto& r : refused) {
        std::vector<std::string> more = {"-out", "bad.out", "-best", "kept.tsv"};
        more.insert(more.end(), r.options.begin(), r.options.end());
        const testing::ToolRun bad = testing::runTool(with(more), dir.path());
        EXPECT_EQ(bad.status, 1) << r.message;
        // Bounds on more than three sources are weighed by the linear programmes: a
        // build without them refuses the run for that reason instead.
        const bool programmes = std::string(r.message).find("at most 4") != std::string::npos;
        if (programmes && !haveSourcesSolver())
            EXPECT_NE(bad.err.find("no linear-programming solver"), std::string::npos) << bad.err;
        else
            EXPECT_NE(bad.err.find(r.message), std::string::npos) << bad.err;
        // Checked after each refused run, so the file must survive all of them and the first run
        // that touches it is named by its message.
        EXPECT_EQ(readFile(dir.path() / "kept.tsv"), "kept\n") << r.message;
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "bad.out")) << r.message;
    }
}

// -penalty through the command line: 0 writes the same files as no option; a penalty
// adds the objective column (the penalised objective, at least the score) and the
// report's objective row, and leaves the result file alone; wrong values are refused
// before any output, naming the fix.
TEST(EuclideanMixture, PenaltyCommandLine) {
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
    ASSERT_EQ(testing::runTool(with({"-out", "plain.out", "-best", "plain.tsv", "-report", "plain.rep"}), dir.path())
                  .status,
              0);
    ASSERT_EQ(testing::runTool(with({"-out", "zero.out", "-best", "zero.tsv", "-report", "zero.rep", "-penalty", "0"}),
                               dir.path())
                  .status,
              0);
    // Whole files are compared, so a penalty of 0 may not even add a column or change a digit in
    // the result, the table or the report.
    for (const char* kind : {".out", ".tsv", ".rep"})
        EXPECT_EQ(readFile(dir.path() / ("plain" + std::string(kind))), readFile(dir.path() / ("zero" + std::string(kind))))
            << kind;

    const testing::ToolRun run =
        testing::runTool(with({"-out", "p.out", "-best", "p.tsv", "-report", "p.rep", "-penalty", "0.5"}), dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    // The penalty may change which mixture is named best but not the result file, so this is
    // compared with the run that had no option.
    EXPECT_EQ(readFile(dir.path() / "plain.out"), readFile(dir.path() / "p.out"));
    const std::vector<std::string> plain = lines(readFile(dir.path() / "plain.tsv")),
                                   penalised = lines(readFile(dir.path() / "p.tsv"));
    ASSERT_EQ(plain.size(), penalised.size());
    ASSERT_GT(penalised.size(), 1u);
    // The column is appended after all the others, which keeps the existing positions, such as the
    // score's below, valid.
    EXPECT_EQ(penalised[0], plain[0] + "\tobjective");
    const std::size_t score = 7;
    for (std::size_t i = 1; i < penalised.size(); ++i) {
        const std::vector<std::string> cells = split(penalised[i], '\t');
        // Needed before cells.back() is read as the objective: in a row with a cell missing, the
        // last one would belong to another column.
        ASSERT_EQ(cells.size(), split(penalised[0], '\t').size()) << penalised[i];
        // The objective adds a term of 0 or more to the score, and a mixture scoring
        // below the unpenalised best is impossible.
        EXPECT_GE(std::stod(cells.back()), std::stod(cells[score]) * (1 - 1e-6)) << penalised[i];
        EXPECT_GE(std::stod(cells[score]), std::stod(split(plain[i], '\t')[score]) * (1 - 1e-6)) << penalised[i];
    }
    // More sources carry the penalty in the linear programmes (in a build that has
    // them): the column is there too.
    if (haveSourcesSolver()) {
        // Up to five populations include the mixtures of three as a special case, so the lowest
        // objective can't be higher. The tables are compared row by row, which needs equal row
        // counts and the same order of samples.
        const testing::ToolRun more = testing::runTool(
            with({"-out", "m.out", "-best", "m.tsv", "-penalty", "0.5", "-sources", "5"}), dir.path());
        ASSERT_EQ(more.status, 0) << more.err;
        const std::vector<std::string> five = lines(readFile(dir.path() / "m.tsv"));
        ASSERT_EQ(five.size(), penalised.size());
        EXPECT_EQ(split(five[0], '\t').back(), "objective");
        for (std::size_t i = 1; i < five.size(); ++i)  // never above the best of three's objective
            EXPECT_LE(std::stod(split(five[i], '\t').back()),
                      std::stod(split(penalised[i], '\t').back()) * (1 + 1e-6))
                << five[i];
    }
    // By Euclidean distance more sources carry it as a linear term of the quadratic
    // programmes (no solver needed): never above the best of three's objective, whose
    // grid bounds the search, and a runner-up in every row.
    {
        // The table of three sources with the same metric and penalty is made first; the
        // objectives of an L1 run are on another scale and could not serve as the limit.
        ASSERT_EQ(testing::runTool(with({"-out", "e3.out", "-best", "e3.tsv", "-penalty", "0.5", "-metric", "euclidean"}),
                                   dir.path())
                      .status,
                  0);
        const testing::ToolRun more = testing::runTool(
            with({"-out", "e5.out", "-best", "e5.tsv", "-penalty", "0.5", "-metric", "euclidean", "-sources", "5"}),
            dir.path());
        ASSERT_EQ(more.status, 0) << more.err;
        const std::vector<std::string> three = lines(readFile(dir.path() / "e3.tsv")),
                                       five = lines(readFile(dir.path() / "e5.tsv"));
        ASSERT_EQ(five.size(), three.size());
        const std::vector<std::string> header = split(five[0], '\t');
        EXPECT_EQ(header.back(), "objective");
        // If the column is missing, std::find returns the end and the index equals the number of
        // columns, which the assertion below turns into a failure before the index is used.
        const std::size_t runner = static_cast<std::size_t>(
            std::find(header.begin(), header.end(), "runner_up") - header.begin());
        ASSERT_LT(runner, header.size());
        for (std::size_t i = 1; i < five.size(); ++i) {
            EXPECT_LE(std::stod(split(five[i], '\t').back()), std::stod(split(three[i], '\t').back()) * (1 + 1e-6))
                << five[i];
            EXPECT_FALSE(split(five[i], '\t')[runner].empty()) << five[i];
        }
    }
    int objectiveRows = 0;
    // Counts the report lines whose second cell is exactly objective. One is expected for each
    // sample, that is one for each row of the table without its header.
    for (const std::string& line : lines(readFile(dir.path() / "p.rep"))) objectiveRows += split(line, '\t')[1] == "objective";
    EXPECT_EQ(objectiveRows, static_cast<int>(penalised.size()) - 1);

    // nan needs a case of its own because it is neither below 0 nor above it: a test such as value
    // < 0 lets it through. inf is 0 or more but would make the objectives infinite, or NaN where
    // it meets a 0.
    const struct {
        std::vector<std::string> options;
        const char* message;
    } refused[] = {
        {{"-penalty", "-0.1"}, "-penalty '-0.1' is not a penalty; give a number of 0 or more"},
        {{"-penalty", "much"}, "-penalty 'much' is not a penalty; give a number of 0 or more"},
        {{"-penalty", "nan"}, "-penalty 'nan' is not a penalty"},
        {{"-penalty", "inf"}, "-penalty 'inf' is not a penalty"},
    };
    testing::writeFile(dir.path() / "kept.tsv", "kept\n");
    for (const auto& r : refused) {
        std::vector<std::string> more = {"-out", "bad.out", "-best", "kept.tsv"};
        more.insert(more.end(), r.options.begin(), r.options.end());
        const testing::ToolRun bad = testing::runTool(with(more), dir.path());
        EXPECT_EQ(bad.status, 1) << r.message;
        EXPECT_NE(bad.err.find(r.message), std::string::npos) << bad.err;
        EXPECT_EQ(readFile(dir.path() / "kept.tsv"), "kept\n") << r.message;
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "bad.out")) << r.message;
    }
}

// The runner-up by Euclidean distance against a brute force over every point of every
// triple visited: the first point, in call order and walk order, with the lowest
// squared distance (with a penalty: penalised objective) among the allowed points of
// at most `sources` populations that name another set than the best mixture's (the
// populations with a share above 0). Random tables of 4 or 5 populations, samples
// that are a population, an even mix (two sets nearly tied) or noise; choosebest 0
// and 2, 1 to 3 sources, a population excluded or not, with and without a penalty.
// Its gap is of the distances (of the objectives with a penalty), and a close call
// is a gap below the setting.
TEST(EuclideanMixture, RunnerUpEqualsTheBruteForce) {
    constexpr int kRounds = 4;
    Flavoured make(1414);
    int compared = 0, missing = 0;
    for (int round = 0; round < kRounds; ++round) {
        // At least 4 populations, so that three remain when the last is excluded and there are
        // other sets to come second.
        const int rows = make.uniform(4, 5), cols = make.uniform(1, 4);
        std::vector<float> values(static_cast<std::size_t>(rows * cols));
        for (float& v : values) v = make.value(round % 3);
        const Reference table = testing::makeTable(rows, cols, values);
        // The penalty is on in odd rounds and the exclusion below in rounds 2 and 3, so the four
        // rounds cover neither, penalty alone, exclusion alone and both.
        const double penalty = round % 2 ? 0.4 : 0.0;
        std::vector<Sample> samples;
        for (int s = 0; s < 3; ++s) {
            std::vector<float> t(static_cast<std::size_t>(cols));
            for (int c = 0; c < cols; ++c)
                t[static_cast<std::size_t>(c)] = s == 0   ? table.value(c, 1)
                                                 : s == 1 ? 0.5f * table.value(c, 0) + 0.5f * table.value(c, 2)
                                                          : make.value(round % 3);
            samples.push_back(Sample{"S" + std::to_string(s), t});
        }
        std::vector<char> allowed;
        std::vector<std::string> exclude;
        if (round >= 2) {
            allowed.assign(static_cast<std::size_t>(rows), 1);
            allowed[static_cast<std::size_t>(rows - 1)] = 0;
            exclude.push_back(table.ids[static_cast<std::size_t>(rows - 1)]);
        }
        // Choosebest 0 visits all triples, 2 just those with the two leading populations, that is
        // 2 or 3 of them here. The runner-up must come from the triples visited.
        for (const int choosebest : {0, 2}) {
            for (int sources = 1; sources <= 3; ++sources) {
                FitSettings settings;
                settings.metric = Metric::Euclidean;
                settings.penalty = penalty;
                settings.choosebest = choosebest;
                settings.sources = sources;
                settings.kernel = sources % 2 ? "fast" : "reference";
                settings.threads = 1 + sources % 2;
                settings.bestMixture = true;
                // In per cent, the unit of the gap worked out below. It is set explicitly so that
                // the expected flag does not depend on a default.
                settings.closeCall = 20.0f;
                settings.exclude = exclude;
                SampleFitter fitter{Engine(table, settings)};
                const std::vector<SampleFit> fits = fitter.fit(samples);
                for (std::size_t s = 0; s < fits.size(); ++s) {
                    const std::string where = "round " + std::to_string(round) + ", sample " + std::to_string(s) +
                                              ", choosebest " + std::to_string(choosebest) + ", sources " +
                                              std::to_string(sources);
                    ASSERT_TRUE(fits[s].best) << where;
                    const BestMixture& m = *fits[s].best;
                    const std::vector<float>& t = samples[s].values;
                    // The populations each point names, and the best mixture's set.
                    auto named = [](const std::array<int, 3>& pops, const int at[3]) {
                        std::vector<int> set;
                        for (int i = 0; i < 3; ++i)
                            if (at[i] > 0) set.push_back(pops[static_cast<std::size_t>(i)]);
                        std::sort(set.begin(), set.end());
                        set.erase(std::unique(set.begin(), set.end()), set.end());
                        return set;
                    };
                    // Taken from the fitter's own answer, because the runner-up is defined against
                    // it. That the answer itself is right is checked in the tests above.
                    std::vector<int> bestSet;
                    for (std::size_t k = 0; k < 3; ++k)
                        if (m.shares[k] > 0.0f) bestSet.push_back(m.pops[k]);
                    std::sort(bestSet.begin(), bestSet.end());
                    bestSet.erase(std::unique(bestSet.begin(), bestSet.end()), bestSet.end());
                    // Indexed by population, not by position in a triple as in scan. Eight entries
                    // are enough for the 5 rows drawn at most; larger tables would need a larger
                    // array.
                    double alone[8] = {};
                    for (int p = 0; p < rows; ++p)
                        for (int c = 0; c < cols; ++c) {
                            const float d = table.value(c, p) - t[static_cast<std::size_t>(c)];
                            alone[p] += static_cast<double>(d) * static_cast<double>(d);
                        }
                    // BruteForce can't be used here: its slots keep the lowest point for a set of
                    // positions, and that may be the best mixture's own set. All points are walked
                    // again and filtered by the set they name.
                    Point want;
                    for (const auto& pops : visited(choosebest, rows, ranking(table, t))) {
                        for (int j = 0; j <= 1000; ++j) {
                            for (int nn = 0; j + nn <= 1000; ++nn) {
                                const int at[3] = {j, nn, 1000 - j - nn};
                                const std::vector<int> set = named(pops, at);
                                // A different split of the best mixture's populations is not a
                                // runner-up, however close it is. A subset is another set, though:
                                // with {0, 1, 2} as the best, a point of {0, 1} counts.
                                if (static_cast<int>(set.size()) > sources || set == bestSet) continue;
                                bool ok = true;
                                // A population that is not allowed rules a point out only when it
                                // has a share, so its triple still offers the points that leave it
                                // at 0.
                                for (int i = 0; i < 3; ++i)
                                    ok = ok && (at[i] == 0 || allowed.empty() ||
                                                allowed[static_cast<std::size_t>(pops[static_cast<std::size_t>(i)])]);
                                if (!ok) continue;
                                const float k = thousandths(j), kk = thousandths(nn), kkk = thousandths(at[2]);
                                double sum = 0.0;
                                for (int c = 0; c < cols; ++c) {
                                    const float d = ((table.value(c, pops[1]) * kk + table.value(c, pops[2]) * kkk) +
                                                     table.value(c, pops[0]) * k) -
                                                    t[static_cast<std::size_t>(c)];
                                    sum += static_cast<double>(d) * static_cast<double>(d);
                                }
                                double ranked = sum;
                                if (penalty != 0.0)
                                    ranked = sum + penalty * ((static_cast<double>(k) * alone[pops[0]] +
                                                               static_cast<double>(kk) * alone[pops[1]]) +
                                                              static_cast<double>(kkk) * alone[pops[2]]);
                                // Offered in call order and walk order, so the first of equal
                                // points is expected. sum goes along as the plain value, for the
                                // distance without the penalty.
                                want.offer(ranked, pops, j, nn, sum);
                            }
                        }
                    }
                    // With no other set to name, the fitter must report no runner-up. Such cases
                    // are counted apart so that the total at the end still adds up.
                    if (!want.found) {
                        EXPECT_FALSE(m.runnerUp) << where;
                        ++missing;
                        continue;
                    }
                    ASSERT_TRUE(m.runnerUp) << where;
                    const RunnerUp& r = *m.runnerUp;
                    const float shares[3] = {thousandths(want.j), thousandths(want.nn),
                                             thousandths(1000 - want.j - want.nn)};
                    EXPECT_EQ(r.pops, std::vector<int>(want.pops.begin(), want.pops.end())) << where;
                    EXPECT_EQ(r.shares, std::vector<float>(shares, shares + 3)) << where;
                    EXPECT_EQ(r.distance, std::sqrt(want.plain)) << where;
                    EXPECT_EQ(r.objective, want.sum) << where;
                    EXPECT_EQ(r.score, pointScore(table, t.data(), r.pops[0], r.pops[1], r.pops[2], r.shares[0],
                                                  r.shares[1], r.shares[2]))
                        << where;
                    // The gap, worked out here from its definition.
                    const double best = penalty > 0.0 ? m.objective : m.distance;
                    const double next = penalty > 0.0 ? r.objective : r.distance;
                    // Relative to the best, in per cent: 2 against 2.3 is about 15 and a close
                    // call below 20, 2 against 2.5 is 25 and is not. A best of 0 can't be divided
                    // by, so the gap is 0 when the next is 0 too and infinite otherwise.
                    const double gap = best == 0.0 ? (next == 0.0 ? 0.0 : std::numeric_limits<double>::infinity())
                                                   : (next - best) / best * 100.0;
                    // The quotient may be formed in another order in the fitter, so this allows a
                    // few units in the last place, where the values above are compared exactly.
                    EXPECT_DOUBLE_EQ(r.gap, gap) << where;
                    EXPECT_EQ(r.closeCall, gap < 20.0) << where;
                    ++compared;
                }
            }
        }
    }
    // There are 72 cases in all, so at most 9 may lack a runner-up; more would mean that the
    // comparison above is hardly being made.
    EXPECT_GT(compared, kRounds * 2 * 3 * 3 - 10);
    EXPECT_EQ(compared + missing, kRounds * 2 * 3 * 3);
}

// More sources by Euclidean distance take their runner-up as the summed absolute
// difference does: the nearest mixture of three on the grid when it names another set
// than the answer, else that one's own runner-up.
TEST(EuclideanMixture, RunnerUpOfMoreSources) {
    Flavoured make(1732);
    const int rows = 7, cols = 5;
    std::vector<float> values(static_cast<std::size_t>(rows * cols));
    for (float& v : values) v = make.value(0);
    const Reference table = testing::makeTable(rows, cols, values);
    std::vector<Sample> samples;
    for (int s = 0; s < 6; ++s) {
        std::vector<float> t(static_cast<std::size_t>(cols));
        for (int c = 0; c < cols; ++c) {
            float v = 0.0f;
            // Each sample mixes five neighbouring populations, wrapping around at 7. The first
            // three samples give each a share of 0.2; the others give one population 0.9 and four
            // 0.025, again 1 in all. The even ones need more than three sources, while the others
            // lie close to a single population.
            for (int p = 0; p < 5; ++p) v += table.value(c, (p + s) % rows) * (s < 3 ? 0.2f : (p == 0 ? 0.9f : 0.025f));
            t[static_cast<std::size_t>(c)] = v;
        }
        samples.push_back(Sample{"S" + std::to_string(s), t});
    }
    for (const double penalty : {0.0, 0.3}) {
        FitSettings settings;
        settings.metric = Metric::Euclidean;
        settings.penalty = penalty;
        settings.bestMixture = true;
        settings.threads = 1;
        // Sources keeps its default for this run, so it has to be made before the loop below
        // raises the number. Its fits are the grid answers that the runs with more sources are
        // measured against.
        SampleFitter three{Engine(table, settings)};
        const std::vector<SampleFit> small = three.fit(samples);
        for (const int sources : {5, kAllSources}) {
            settings.sources = sources;
            SampleFitter more{Engine(table, settings)};
            const std::vector<SampleFit> large = more.fit(samples);
            for (std::size_t s = 0; s < samples.size(); ++s) {
                const std::string where = "penalty " + std::to_string(penalty) + ", sources " +
                                          std::to_string(sources) + ", sample " + std::to_string(s);
                ASSERT_TRUE(small[s].best && large[s].best) << where;
                const BestMixture &grid = *small[s].best, &answer = *large[s].best;
                // Reduces a mixture of any length to its sorted populations with a share above 0,
                // so the three entries of a grid answer can be compared with the longer list of
                // the other one.
                auto setOf = [](const std::vector<int>& pops, const std::vector<float>& shares) {
                    std::vector<int> set;
                    for (std::size_t k = 0; k < pops.size(); ++k)
                        if (shares[k] > 0.0f) set.push_back(pops[k]);
                    std::sort(set.begin(), set.end());
                    set.erase(std::unique(set.begin(), set.end()), set.end());
                    return set;
                };
                ASSERT_TRUE(answer.runnerUp) << where;
                const RunnerUp& r = *answer.runnerUp;
                // If the grid's best is {0, 1, 2} and the answer {0, 1, 2, 4}, the grid's best is
                // itself the runner-up. If both name {0, 1, 2} it would repeat the answer's set,
                // so the grid's own runner-up is expected, which then has to exist.
                const bool gridStands = setOf(grid.pops, grid.shares) == setOf(answer.pops, answer.shares);
                const std::vector<int>& pops = gridStands ? grid.runnerUp->pops : grid.pops;
                const std::vector<float>& shares = gridStands ? grid.runnerUp->shares : grid.shares;
                EXPECT_EQ(r.pops, pops) << where;
                EXPECT_EQ(r.shares, shares) << where;
                // Follows from the two cases above if the grid run is right; tested separately so
                // that a fault in both runs together can't pass unseen.
                EXPECT_NE(setOf(r.pops, r.shares), setOf(answer.pops, answer.shares)) << where;
                // The answer is never farther (never of a higher objective) than its runner-up.
                if (penalty > 0.0) {
                    // The value compared is the one ranked by: the objective with a penalty, the
                    // distance without. With a penalty the distance alone may be larger than the
                    // runner-up's, so it is not tested there.
                    EXPECT_LE(answer.objective, r.objective) << where;
                    EXPECT_TRUE(answer.penalised) << where;
                } else {
                    EXPECT_LE(answer.distance, r.distance) << where;
                }
                EXPECT_GE(r.gap, 0.0) << where;
            }
        }
    }
}

}  // namespace
}  // namespace tesmar
