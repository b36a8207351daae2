#include "mixture/grid_search.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>

#include "driver.hpp"
#include "mixture/l1.hpp"
#include "search.hpp"
#include "grid.hpp"

namespace tesmar {

namespace {
// Pair distances are kept for tables of at most this many populations, and when they
// take at most this many differences to compute.
constexpr std::size_t kMaxDistanceRows = 512;
constexpr double kMaxDistanceWork = 1u << 26;

// Whether the distances of every pair are computed in advance.
bool keepsDistances(std::size_t R, std::size_t K) {
    return R <= kMaxDistanceRows &&
           static_cast<double>(R) * static_cast<double>(R - 1) / 2 * static_cast<double>(K) <= kMaxDistanceWork;
}
}  // namespace

double PopulationNorms::bytes(int rows, int cols) {
    const std::size_t R = static_cast<std::size_t>(rows), K = static_cast<std::size_t>(cols);
    const double r = rows;
    return (r * cols + r * 2 + (keepsDistances(R, K) ? r * r : 0.0)) * sizeof(double);
}

PopulationNorms::PopulationNorms(const Reference& table) : rows_(table.rows), cols_(table.cols) {
    const std::size_t R = static_cast<std::size_t>(rows_), K = static_cast<std::size_t>(cols_);
    profiles_.resize(R * K);
    magnitude_.assign(R, 0.0);
    nan_.assign(R, 0);
    for (std::size_t p = 0; p < R; ++p) {
        for (std::size_t c = 0; c < K; ++c) {
            const double v = table.value(static_cast<int>(c), static_cast<int>(p));
            profiles_[p * K + c] = v;
            if (v != v) nan_[p] = 1;
            magnitude_[p] += std::fabs(v);
        }
    }
    if (keepsDistances(R, K)) {
        std::vector<double> table(R * R, 0.0);
        for (std::size_t p = 0; p < R; ++p) {
            for (std::size_t q = p + 1; q < R; ++q) {
                const double d = distance(static_cast<int>(p), static_cast<int>(q));
                table[p * R + q] = d;
                table[q * R + p] = d;
            }
        }
        distance_ = std::move(table);
    }
}

double PopulationNorms::distance(int p, int q) const {
    const std::size_t R = static_cast<std::size_t>(rows_);
    if (!distance_.empty()) return distance_[static_cast<std::size_t>(p) * R + static_cast<std::size_t>(q)];
    const double* a = profile(p);
    const double* b = profile(q);
    double sum = 0.0;
    for (int c = 0; c < cols_; ++c) sum += std::fabs(a[c] - b[c]);
    // Each difference and each addition errs by at most half a unit of the sum's last
    // place: round the sum up by more than their total.
    return sum * (1.0 + (cols_ + 2) * 0x1p-51);
}

namespace {

constexpr int kSide = 1000;        // the grid's side in thousandths
constexpr int kTopLevel = 10;      // the first region of a triple: a square of 1024 thousandths
constexpr int kLeafLevel = 2;      // squares of 4 x 4 points are scored point by point
constexpr double kUnit = 0x1p-24;  // the unit roundoff of single precision
// Below this summed magnitude of a triple's values and the sample's, no operation of a
// point score can overflow, and every coarse score is an ordinary number.
constexpr double kNoOverflow = 0x1p125;
constexpr int kUnknownPlace = std::numeric_limits<int>::max();

// share(j) for every j of the grid of thousandths.
const float* fineShares() {
    static const std::array<float, kSide + 1> table = [] {
        std::array<float, kSide + 1> t{};
        for (int j = 0; j <= kSide; ++j) t[static_cast<std::size_t>(j)] = share(j);
        return t;
    }();
    return table.data();
}

// j / 1000 in double precision for every j of the grid of thousandths.
const double* exactShares() {
    static const std::array<double, kSide + 1> table = [] {
        std::array<double, kSide + 1> t{};
        for (int j = 0; j <= kSide; ++j) t[static_cast<std::size_t>(j)] = j / 1000.0;
        return t;
    }();
    return table.data();
}

// The positions of a triple whose populations may take a share: bit i for pops[i].
constexpr unsigned kEveryPosition = 7u;

// Whether the grid point (j, nn) holds at most `sources` populations with a share
// above 0, each at a position of `positions`.
bool allowed(int sources, unsigned positions, int j, int nn) {
    const int kkk = kSide - j - nn;
    if ((j > 0 && !(positions & 1u)) || (nn > 0 && !(positions & 2u)) || (kkk > 0 && !(positions & 4u))) return false;
    if (sources >= 3) return true;
    const int positive = (j > 0) + (nn > 0) + (kkk > 0);
    return positive <= sources;
}

// The positions of a triple whose populations `allowed` lets take a share (every one
// when it is empty).
unsigned allowedPositions(const std::vector<char>& allowed, const int pops[3]) {
    if (allowed.empty()) return kEveryPosition;
    unsigned positions = 0;
    for (unsigned i = 0; i < 3; ++i) {
        if (allowed[static_cast<std::size_t>(pops[i])]) positions |= 1u << i;
    }
    return positions;
}

// The best point so far: what it is ranked by (its score, or with a penalty its
// penalised objective) and its score, the call index and populations of its triple,
// and its place in the walk (j, then nn). A place of kUnknownPlace stands for a point
// of that triple whose place is not known yet: any point of the triple with the same
// score comes before it.
struct Best {
    bool found = false;
    double score = 0.0;
    float plain = 0.0f;
    std::int64_t triple = 0;
    int pops[3] = {0, 0, 0};
    int j = 0, nn = 0;

    // Whether a point comes first: a lower score that is a number, or the same score
    // in an earlier triple, or in the same triple earlier in the walk.
    bool beatenBy(double s, std::int64_t t, int pj, int pnn) const {
        if (s != s) return false;
        if (!found || s < score) return true;
        if (s > score) return false;
        if (t != triple) return t < triple;
        return pj < j || (pj == j && pnn < nn);
    }
    void take(double s, float scored, std::int64_t t, const int p[3], int pj, int pnn) {
        found = true;
        score = s;
        plain = scored;
        triple = t;
        pops[0] = p[0];
        pops[1] = p[1];
        pops[2] = p[2];
        j = pj;
        nn = pnn;
    }
    // Whether no point of triple `t` whose score is at least `bound` can come first;
    // with (j0, n0), only points of the triple at or after (j0, n0) in walk order count.
    bool excludes(double bound, std::int64_t t, int j0 = -1, int n0 = -1) const {
        if (!found) return false;
        const double s = score;
        if (bound > s) return true;
        if (!(bound >= s)) return false;
        return t > triple || (t == triple && (j0 > j || (j0 == j && n0 > nn)));
    }
};

// The penalty on distant sources of one sample (FitSettings::penalty): its weight and
// each population's own score (aloneScores), none when the weight is 0.
struct Penalty {
    double weight = 0.0;
    const std::vector<double>* alone = nullptr;

    // What a grid point with score `plain` is ranked by.
    double of(float plain, const int pops[3], int j, int nn) const {
        if (weight == 0.0) return plain;
        const float* s = fineShares();
        const float shares[3] = {s[j], s[nn], s[kSide - j - nn]};
        return penalisedObjective(plain, weight, *alone, pops, shares, 3);
    }
    // A lower bound of the penalised objective at grid points whose scores are at
    // least `scores` (0 or more) and that lie in the polygon of `corners` (in
    // thousandths): the penalty term is linear in the shares, so its lowest value lies
    // at a corner. It is lowered by far more than the shares' rounding to single
    // precision and the additions of penalisedObjective can take.
    double bound(double scores, const int pops[3], const int corners[][2], int count) const {
        if (weight == 0.0) return scores;
        const double* x = exactShares();
        double low = std::numeric_limits<double>::infinity();
        for (int k = 0; k < count; ++k) {
            const int j = corners[k][0], nn = corners[k][1];
            low = std::min(low, term(pops, x[j], x[nn], x[kSide - j - nn]));
        }
        return lowered(scores, low);
    }
    // The same over a whole triple (each population alone: the lowest corner).
    double bound(double scores, const int pops[3]) const {
        if (weight == 0.0) return scores;
        return lowered(scores, std::min({term(pops, 1, 0, 0), term(pops, 0, 1, 0), term(pops, 0, 0, 1)}));
    }

private:
    double term(const int pops[3], double x, double y, double z) const {
        const std::vector<double>& a = *alone;
        return x * a[static_cast<std::size_t>(pops[0])] + y * a[static_cast<std::size_t>(pops[1])] +
               z * a[static_cast<std::size_t>(pops[2])];
    }
    double lowered(double scores, double low) const {
        if (!(low > 0.0)) return scores;  // the term is never below 0 (and a NaN bounds nothing)
        return (scores + weight * low * (1.0 - 0x1p-20)) * (1.0 - 0x1p-50);
    }
};

// A triple that may hold the best point, with the summed magnitude of its values and
// the sample's (every bound allows for rounding in proportion to it).
struct Candidate {
    std::int64_t index;
    int pops[3];
    double magnitude;
    double cut;          // the rounding of a score and of a bound in double precision
    double slack;        // the rounding of the sums of SearchEngine::boxSums
    unsigned positions;  // the positions whose populations may take a share (allowed())
};

// A linear lower bound of the real score: lin[0] x + lin[1] y + lin[2] - slack at the
// shares x and y of the first two populations (slack: the rounding allowed for).
struct Minorant {
    double lin[3] = {0.0, 0.0, 0.0};
    double slack = std::numeric_limits<double>::infinity();  // none yet
};

// A square of grid points [j0, j0 + 2^level) x [n0, n0 + 2^level), cut by the
// triangle j + nn <= 1000, of one candidate, with a lower bound of its scores and the
// linear lower bound that gave it.
struct Region {
    double bound;
    Minorant minorant;
    std::uint32_t candidate;
    std::int16_t j0, n0;
    std::int8_t level;
};
// A region waiting in the heap: its bound and its place among the regions.
struct Waiting {
    double bound;
    std::uint32_t region;
};
// Orders a heap with the lowest bound on top (a type of its own, so that the heap's
// comparisons are inlined rather than called through a pointer).
struct Later {
    bool operator()(const Waiting& a, const Waiting& b) const { return a.bound > b.bound; }
};
constexpr Later later{};

// A lower bound of every computed score at the grid points of a region, given a lower
// bound `real` of the real function over the region (evaluated in double precision)
// and the summed magnitude M of the triple's values and the sample's. A computed score
// differs from the real function at the point's exact shares by:
//   - the shares: each is within 2^-23 of its exact value, relative (one division in
//     double precision, one rounding to single): at most 2^-23 M in all;
//   - each term |((B kk + C kkk) + A k) - t|: four roundings, at most 4.01 u (|A| k +
//     |B| kk + |C| kkk + |t|): at most 4.01 u M in all;
//   - the sum of K terms, each 0 or more: at least (1 - u)^(K - 1) of the exact sum;
//   - products below the normal range: at most 2^-150 each, 3 K of them;
// and the double-precision bound itself errs by less than (K + 8) 2^-52 M. Every
// allowance below is at least twice these.
double scoreCut(double M, int K) { return (16.0 * kUnit + (K + 8) * 0x1p-51) * M + K * 0x1p-140; }
double scoreShrink(int K) { return 1.0 - 2.0 * (K + 1) * kUnit; }
// With cut = scoreCut(M, K) and shrink = scoreShrink(K):
double scoreBound(double real, double cut, double shrink) {
    double b = real - cut;
    if (!(b > 0.0)) return 0.0;  // scores are never below 0
    b *= shrink;
    // No number of single precision reaches beyond its largest: every score of the
    // region that is not NaN is then +inf.
    if (b > FLT_MAX) return std::numeric_limits<double>::infinity();
    return b;
}

// A square region's child with the lower bound of its scores.
struct Child {
    int j0, n0;
    double bound;
    Minorant minorant;
};

// The lower bounds of regions of one candidate at a time.
class Bounder {
public:
    Bounder(const SearchEngine& engine, const PopulationNorms& norms, const float* sample, const double* t, int sources,
            const Penalty& penalty)
        : engine_(engine),
          norms_(norms),
          sample_(sample),
          t_(t),
          K_(engine.table().cols),
          sources_(sources),
          shrink_(scoreShrink(K_)),
          penalty_(penalty) {}

    // The children of region r (of a level above 0) that hold allowed points and that
    // `dropped(bound, j0, n0)` keeps, each with its lower bound; returns their number.
    // A child is first bounded by its parent's linear bound at its own corners, and
    // only when that does not drop it by one of its own.
    template <class Drop>
    int children(const Candidate& cand, const Region& r, Drop&& dropped, Child out[4]) const {
        const int size = 1 << (r.level - 1);
        float geometry[16];
        int corners[4][6][2];
        int cornerCount[4];
        int count = 0;
        for (int q = 0; q < 4; ++q) {
            const int cj = r.j0 + (q & 1) * size, cn = r.n0 + (q >> 1) * size;
            if (cj + cn > kSide) continue;
            const int j1 = std::min(cj + size - 1, kSide - cn), n1 = std::min(cn + size - 1, kSide - cj);
            cornerCount[count] = polygon(cand.positions, cj, cn, j1, n1, corners[count]);
            if (cornerCount[count] == 0) continue;
            double bound = r.bound;
            if (r.minorant.slack < std::numeric_limits<double>::infinity()) {
                bound = std::max(bound, lowest(cand, r.minorant, corners[count], cornerCount[count]));
            }
            if (dropped(bound, cj, cn)) continue;
            float* g = geometry + 4 * count;
            g[0] = static_cast<float>((cj + j1) * 0.0005);
            g[1] = static_cast<float>((cn + n1) * 0.0005);
            g[2] = static_cast<float>((j1 - cj) * 0.0005);
            g[3] = static_cast<float>((n1 - cn) * 0.0005);
            out[count] = Child{cj, cn, bound, Minorant{}};
            ++count;
        }
        if (count == 0) return 0;
        if (cand.magnitude < kNoOverflow) {
            float sums[12];
            engine_.boxSums(sample_, cand.pops[0], cand.pops[1], cand.pops[2], geometry,
                            static_cast<std::size_t>(count), sums);
            for (int i = 0; i < count; ++i)
                out[i].minorant = Minorant{{sums[3 * i], sums[3 * i + 1], sums[3 * i + 2]}, cand.slack};
        } else {
            for (int i = 0; i < count; ++i) out[i].minorant = doubleMinorant(cand, geometry + 4 * i);
        }
        for (int i = 0; i < count; ++i) {
            out[i].bound = std::max(out[i].bound, lowest(cand, out[i].minorant, corners[i], cornerCount[i]));
        }
        return count;
    }

private:
    // Whether a candidate's allowed points fill its triangle (else they lie on its edges).
    bool whole(unsigned positions) const { return sources_ >= 3 && positions == kEveryPosition; }

    // The corners, in thousandths, of the polygon that holds the allowed points of the
    // grid points [j0, j1] x [n0, n1] within the triangle; returns their number (0: no
    // allowed point). When a position may take no share, every allowed point lies on
    // the edge where that share is 0; else, with fewer than three sources, on some edge.
    int polygon(unsigned positions, int j0, int n0, int j1, int n1, int corners[6][2]) const {
        int count = 0;
        auto add = [&](int j, int nn) {
            corners[count][0] = j;
            corners[count][1] = nn;
            ++count;
        };
        if (whole(positions)) {
            add(j0, n0);
            add(j1, n0);
            if (j1 + n1 <= kSide) {
                add(j1, n1);
            } else {  // cut by the triangle's long edge
                add(j1, kSide - j1);
                add(kSide - n1, n1);
            }
            add(j0, n1);
            return count;
        }
        // The ends of the pieces of the triangle's edges j = 0, nn = 0 and
        // j + nn = 1000 within the region (only those of the positions that may take no
        // share, when there are such).
        const unsigned edges = positions == kEveryPosition ? kEveryPosition : ~positions & kEveryPosition;
        if (j0 == 0 && (edges & 1u)) {
            add(0, n0);
            add(0, n1);
        }
        if (n0 == 0 && (edges & 2u)) {
            add(j0, 0);
            add(j1, 0);
        }
        const int ja = std::max(j0, kSide - n1), jb = std::min(j1, kSide - n0);
        if (ja <= jb && (edges & 4u)) {
            add(ja, kSide - ja);
            add(jb, kSide - jb);
        }
        return count;
    }

    // The lowest computed score that a linear lower bound allows at the corners (with a
    // penalty, the lowest penalised objective).
    double lowest(const Candidate& cand, const Minorant& m, const int corners[6][2], int count) const {
        return penalty_.bound(lowestScore(cand, m, corners, count), cand.pops, corners, count);
    }
    double lowestScore(const Candidate& cand, const Minorant& m, const int corners[6][2], int count) const {
        if (m.lin[0] != m.lin[0] || m.lin[1] != m.lin[1] || m.lin[2] != m.lin[2]) return 0.0;  // bounds nothing
        const double* x = exactShares();
        double low;
        if (whole(cand.positions) && count == 4) {
            // A whole rectangle, from corner 0 (lowest j and nn) to corner 2: the lowest
            // corner is where each share is low for a rising term, high for a falling one.
            low = m.lin[0] * x[corners[m.lin[0] >= 0.0 ? 0 : 2][0]] +
                  m.lin[1] * x[corners[m.lin[1] >= 0.0 ? 0 : 2][1]] + m.lin[2];
        } else {
            low = std::numeric_limits<double>::infinity();
            for (int k = 0; k < count; ++k)
                low = std::min(low, m.lin[0] * x[corners[k][0]] + m.lin[1] * x[corners[k][1]] + m.lin[2]);
        }
        return scoreBound(low - m.slack, cand.cut, shrink_);
    }

    // The sums of boxSums in double precision, for values so large that single
    // precision could overflow.
    Minorant doubleMinorant(const Candidate& cand, const float* g) const {
        const double* A = norms_.profile(cand.pops[0]);
        const double* B = norms_.profile(cand.pops[1]);
        const double* C = norms_.profile(cand.pops[2]);
        const double cx = g[0], cy = g[1], hx = g[2], hy = g[3];
        double sa = 0.0, sb = 0.0, se = 0.0;
        for (int c = 0; c < K_; ++c) {
            const double a = A[c] - C[c], b = B[c] - C[c], e = C[c] - t_[c];
            const double r = a * cx + b * cy + e;
            const double rad = std::fabs(a) * hx + std::fabs(b) * hy;
            const double u = r >= rad ? 1.0 : r <= -rad ? -1.0 : r / rad;
            sa += u * a;
            sb += u * b;
            se += u * e;
        }
        return Minorant{{sa, sb, se}, 0.0};
    }

    const SearchEngine& engine_;
    const PopulationNorms& norms_;
    const float* sample_;
    const double* t_;
    int K_;
    int sources_;
    double shrink_;
    const Penalty& penalty_;
};

// Scores points of one triple exactly, a few at a time, in walk order.
class PointScorer {
public:
    static constexpr std::size_t kRoom = std::size_t{1} << (2 * kLeafLevel);  // one leaf's points
    PointScorer(const SearchEngine& engine, const float* sample) : engine_(engine), sample_(sample) {}
    bool full() const { return n_ == kRoom; }
    void add(int j, int nn) {
        const float* s = fineShares();
        k_[n_] = s[j];
        kk_[n_] = s[nn];
        kkk_[n_] = s[kSide - j - nn];
        j_[n_] = j;
        nn_[n_] = nn;
        ++n_;
    }
    // Scores the points added and hands each to fn(score, j, nn) in the order added.
    template <class Fn>
    void flush(const int pops[3], Fn&& fn) {
        if (n_ == 0) return;
        score(pops);
        for (std::size_t i = 0; i < n_; ++i) fn(scores_[i], j_[i], nn_[i]);
        n_ = 0;
    }
    // The same, for the points whose score is not above the best's: the others cannot
    // come first.
    template <class Fn>
    void flush(const int pops[3], const Best& best, Fn&& fn) {
        if (n_ == 0) return;
        score(pops);
        float low = std::numeric_limits<float>::infinity();
        for (std::size_t i = 0; i < n_; ++i) low = scores_[i] < low ? scores_[i] : low;
        if (!best.found || low <= best.score) {
            for (std::size_t i = 0; i < n_; ++i) fn(scores_[i], j_[i], nn_[i]);
        }
        n_ = 0;
    }

private:
    void score(const int pops[3]) {
        const std::size_t block = engine_.pointBlock();
        const std::size_t padded = (n_ + block - 1) / block * block;
        for (std::size_t i = n_; i < padded; ++i) k_[i] = kk_[i] = kkk_[i] = 0.0f;
        engine_.scorePoints(sample_, pops[0], pops[1], pops[2], k_, kk_, kkk_, padded, scores_);
    }

    static constexpr std::size_t kMaxBlock = 64;  // room for the widest vector's padding
    const SearchEngine& engine_;
    const float* sample_;
    float k_[kRoom + kMaxBlock], kk_[kRoom + kMaxBlock], kkk_[kRoom + kMaxBlock], scores_[kRoom + kMaxBlock];
    int j_[kRoom], nn_[kRoom];
    std::size_t n_ = 0;
};

// Scores the allowed points of a triple in walk order, handing each to fn(score, j,
// nn), which returns false to stop.
template <class Fn>
void scanTriple(PointScorer& scorer, const int pops[3], int sources, unsigned positions, Fn&& fn) {
    bool going = true;
    auto pass = [&](float s, int j, int nn) {
        if (going) going = fn(s, j, nn);
    };
    for (int j = 0; j <= kSide && going; ++j) {
        for (int nn = 0; j + nn <= kSide; ++nn) {
            if (!allowed(sources, positions, j, nn)) continue;
            scorer.add(j, nn);
            if (scorer.full()) scorer.flush(pops, pass);
        }
        scorer.flush(pops, pass);
    }
}

// The best point among the triangles' corners (each population of a triple alone):
// (0, 0) is the third population, (0, 1000) the second, (1000, 0) the first, in walk
// order. A corner's score is the population's own when the other two populations'
// values are finite (their terms are then zeros): those are computed once.
// With `counts`, only corners for which counts(pops, j, nn) holds.
void bestCorner(const SearchEngine& engine, const PopulationNorms& norms, const float* sample,
                const TripleFamily& family, const std::vector<char>& allowedPops, const Penalty& penalty,
                const std::function<void(double, float, std::int64_t, const int*, int, int)>& offer,
                const std::function<bool(const int*, int, int)>& counts = {}) {
    const int R = engine.table().rows;
    const std::size_t block = engine.pointBlock();
    std::vector<float> k(block, 0.0f), kk(block, 0.0f), kkk(block, 0.0f), S(block);
    auto cornerScore = [&](const int pops[3], int corner) {
        k[0] = corner == 0 ? 1.0f : 0.0f;
        kk[0] = corner == 1 ? 1.0f : 0.0f;
        kkk[0] = corner == 2 ? 1.0f : 0.0f;
        engine.scorePoints(sample, pops[0], pops[1], pops[2], k.data(), kk.data(), kkk.data(), block, S.data());
        return S[0];
    };
    std::vector<float> alone(static_cast<std::size_t>(R));
    for (int p = 0; p < R; ++p) {
        const int pops[3] = {p, p, p};
        alone[static_cast<std::size_t>(p)] = cornerScore(pops, 2);
    }
    family.forEach([&](std::int64_t index, int one, int two, int three) {
        const int pops[3] = {one, two, three};
        const bool finite = norms.finite(one) && norms.finite(two) && norms.finite(three);
        // Walk order: the third population alone, the second, the first.
        const int corners[3][2] = {{0, 0}, {0, kSide}, {kSide, 0}};
        const unsigned positions = allowedPositions(allowedPops, pops);
        for (int i = 0; i < 3; ++i) {
            const int which = 2 - i;  // the population alone at this corner
            if (!(positions & (1u << which))) continue;
            if (counts && !counts(pops, corners[i][0], corners[i][1])) continue;
            const float s = finite ? alone[static_cast<std::size_t>(pops[which])] : cornerScore(pops, which);
            offer(penalty.of(s, pops, corners[i][0], corners[i][1]), s, index, pops, corners[i][0], corners[i][1]);
        }
    });
}

// What one search holds, kept per thread from sample to sample (cleared, with its
// room kept unless it grew large).
struct Workspace {
    std::vector<double> sample;
    std::vector<Candidate> candidates, wild;
    std::vector<Region> regions;   // every region made for the sample
    std::vector<Waiting> waiting;  // a heap of those not visited yet, the lowest bound on top
};

Workspace& workspace() {
    thread_local Workspace work;
    return work;
}

// Empties the workspace when the search ends, however it ends.
class WorkspaceRelease {
public:
    WorkspaceRelease() = default;
    WorkspaceRelease(const WorkspaceRelease&) = delete;
    WorkspaceRelease& operator=(const WorkspaceRelease&) = delete;
    ~WorkspaceRelease() {
        Workspace& work = workspace();
        constexpr std::size_t kKeep = std::size_t{1} << 16;
        clear(work.candidates, kKeep);
        clear(work.wild, kKeep);
        clear(work.regions, kKeep);
        clear(work.waiting, kKeep);
    }

private:
    template <class T>
    static void clear(std::vector<T>& v, std::size_t keep) {
        if (v.capacity() > keep) {
            std::vector<T>().swap(v);
        } else {
            v.clear();
        }
    }
};

}  // namespace

double gridSearchBytesPerTriple() { return sizeof(Candidate) + sizeof(Region) + sizeof(Waiting); }

GridSearch::GridSearch(const Reference& table, int sources, std::vector<char> allowed, bool runnerUp, double penalty,
                       std::vector<ShareLimit> limits)
    : norms_(table),
      sources_(sources),
      allowed_(std::move(allowed)),
      runnerUp_(runnerUp),
      penalty_(penalty),
      limits_(std::move(limits)) {}

namespace {

// The Euclidean distance of a point's mixed profile to the sample: of the same
// single-precision differences whose sizes the score adds up.
double pointDistance(const Reference& table, const float* sample, const std::vector<int>& pops,
                     const std::vector<float>& shares) {
    std::vector<float> differences(static_cast<std::size_t>(table.cols));
    for (int c = 0; c < table.cols; ++c) {
        differences[static_cast<std::size_t>(c)] =
            pointDifference(table, sample, c, pops[0], pops[1], pops[2], shares[0], shares[1], shares[2]);
    }
    return differenceLength(differences);
}

// The first two points of a search whose sets of populations differ: `first` comes
// before every point seen, `second` before every point seen of another set than
// first's. A search that drops only what cannot come before `second` finds both the
// first point of all and the first point of another set than its own in one go.
struct FirstTwo {
    Best first, second;
    PopSet firstSet;
    bool complete = true;  // false: the search gave up (see firstPoint)

    void see(double ranked, float scored, std::int64_t t, const int pops[3], int j, int nn) {
        if (first.beatenBy(ranked, t, j, nn)) {
            const PopSet set = pointSet(pops, j, nn);
            if (first.found && !(set == firstSet)) second = first;
            first.take(ranked, scored, t, pops, j, nn);
            firstSet = set;
        } else if (second.beatenBy(ranked, t, j, nn) && !(pointSet(pops, j, nn) == firstSet)) {
            second.take(ranked, scored, t, pops, j, nn);
        }
    }
};

// What one search for the first point is given.
struct SearchInput {
    const SearchEngine& engine;
    const TripleFamily& family;
    const std::vector<CoarseFit>& coarse;
    const PopulationNorms& norms;
    const float* sample;
    const double* t;
    double sampleMagnitude;
    int N;
    const std::vector<char>& allowed;  // the populations that may take a share (empty: every one)
    const Penalty& penalty;
    const std::vector<ShareLimit>& limits;  // bounds every point counted meets (empty: none)
};

// The first allowed point of the family's triples in the order of Best whose set of
// populations with a share above 0 is not `other` (nullptr: the first point of all).
//
// Every point that scores as a number is either scored or shown by a bound not to come
// before the best found so far, and the best so far is always a point of another set
// than `other`: so the answer is exact, whatever `other` is. With `other` set, a
// triple's coarse lowest point (whose place and so whose set is not known) stands as a
// first incumbent only for a triple that does not hold every population of `other`
// (each of its points then names another set), and a region whose every point names
// `other` (inside the triangle of a triple whose populations are `other`) is skipped.
//
// With `two` (and no `other`), the first point and the first point of another set than
// its own, both exact (FirstTwo); the returned Best is then not meaningful. The search
// gives up (two->complete false) where the two searches apart are the simpler way:
// before any two sets have been seen among the populations alone, and when triples with
// values that are not finite could hold either point.
Best firstPoint(const SearchInput& in, const PopSet* other, FirstTwo* two = nullptr) {
    const SearchEngine& engine = in.engine;
    const TripleFamily& family = in.family;
    const std::vector<CoarseFit>& coarse = in.coarse;
    const PopulationNorms& norms = in.norms;
    const float* sample = in.sample;
    const double sampleMagnitude = in.sampleMagnitude;
    const int N = in.N;
    const int K = engine.table().cols;
    const int intstep = gridStep(engine.step());
    auto counts = [&](const int pops[3], int j, int nn) {
        return (!other || !(pointSet(pops, j, nn) == *other)) &&
               (in.limits.empty() || withinLimits(in.limits, pops, j, nn));
    };

    // Each triple's lowest score of the coarse stage, when it was recorded (else NaN).
    const bool recorded = engine.tracksLowest();
    auto lowestOf = [&](std::int64_t index) {
        return recorded ? coarse[static_cast<std::size_t>(index)].lowest : std::numeric_limits<float>::quiet_NaN();
    };

    const Penalty& penalty = in.penalty;
    Best best;
    // What regions and points are measured against: the best so far, or with `two` the
    // first of another set than the first's.
    const Best& bar = two ? two->second : best;
    // Offers a point of a triple, its rank and score, to the best so far.
    auto take = [&](double ranked, float s, std::int64_t index, const int* pops, int j, int nn) {
        if (two) {
            two->see(ranked, s, index, pops, j, nn);
        } else if (best.beatenBy(ranked, index, j, nn)) {
            best.take(ranked, s, index, pops, j, nn);
        }
    };
    auto offer = [&](float s, std::int64_t index, const int pops[3], int j, int nn) {
        take(penalty.of(s, pops, j, nn), s, index, pops, j, nn);
    };
    if (N < 3 || other || two || penalty.weight > 0.0 || !in.limits.empty()) {
        // Each allowed population alone; with `other` or `two`, first incumbents of a
        // known place.
        std::function<bool(const int*, int, int)> cornerCounts;
        if (other || !in.limits.empty()) cornerCounts = [&](const int* pops, int j, int nn) { return counts(pops, j, nn); };
        bestCorner(engine, norms, sample, family, in.allowed, penalty, take, cornerCounts);
        if (two && !two->second.found) {
            two->complete = false;
            return best;
        }
    }
    // (With a penalty, a coarse point whose place is not known has no known objective;
    // with bounds on the shares, it may not meet them; with `two`, its set is not known.)
    if (N >= 3 && !two && penalty.weight == 0.0 && in.limits.empty()) {
        // The coarse stage's lowest points are points of this grid with the same scores
        // (allowed ones when every population of the triple may take a share).
        family.forEach([&](std::int64_t index, int one, int two, int three) {
            const float low = lowestOf(index);
            const int pops[3] = {one, two, three};
            if (allowedPositions(in.allowed, pops) != kEveryPosition) return;
            if (other && other->within(pops)) return;
            if (best.beatenBy(low, index, kUnknownPlace, kUnknownPlace)) {
                best.take(low, low, index, pops, kUnknownPlace, kUnknownPlace);
            }
        });
    }

    // The triples that may hold a better point, each with its first region.
    Workspace& work = workspace();
    std::vector<Candidate>& candidates = work.candidates;
    std::vector<Candidate>& wild = work.wild;  // triples with a value that is not finite
    std::vector<Region>& regions = work.regions;
    std::vector<Waiting>& waiting = work.waiting;
    candidates.clear();
    wild.clear();
    regions.clear();
    waiting.clear();
    auto push = [&](const Region& r) {
        waiting.push_back(Waiting{r.bound, static_cast<std::uint32_t>(regions.size())});
        regions.push_back(r);
        std::push_heap(waiting.begin(), waiting.end(), later);
    };
    const Bounder bounder(engine, norms, sample, in.t, N, penalty);
    if (N > 1) {
        // The coarse grid's cells: any point of the triangle is within (2/3) h of a
        // coarse point along the grid's directions, plus the strip beyond the last
        // coarse row when the step does not divide 1000.
        const Grid grid(intstep);
        const double reach =
            ((grid.m >= 1 ? 2.0 * intstep / 3.0 : 0.0) + (kSide - grid.m * intstep)) / 1000.0 * (1.0 + 0x1p-40);
        family.forEach([&](std::int64_t index, int one, int two, int three) {
            if (norms.holdsNaN(one) || norms.holdsNaN(two) || norms.holdsNaN(three)) return;  // every score NaN
            const int pops[3] = {one, two, three};
            const unsigned positions = allowedPositions(in.allowed, pops);
            if (positions == 0) return;  // no allowed point
            if (missesLimits(in.limits, pops)) return;  // no point meets the bounds
            const float low = lowestOf(index);
            const double M = norms.magnitude(one) + norms.magnitude(two) + norms.magnitude(three) + sampleMagnitude;
            // Single-precision sums of boxSums: each term u_c a_c of a sum carries at
            // most K + 18 roundings (its difference, its product, the additions within a
            // lane and across lanes), so at the corners (shares 0 to 1) the sums err by
            // at most (K + 18) u (sum of |a_c| + |b_c| + |e_c|) <= 3 (K + 18) u M, with
            // |a_c| <= |A_c| + |C_c|, and so on. The slack is more than twice that.
            const Candidate cand{index,          {one, two, three}, M, scoreCut(M, K),
                                 8.0 * (K + 20) * kUnit * M + K * 0x1p-140, positions};
            double bound = 0.0;
            if (intstep == 1 && recorded) {
                // The coarse grid is this grid: its lowest score is the triple's.
                if (low != low) return;  // every score NaN
                bound = penalty.bound(low, pops);
            }
            if (!(cand.magnitude < std::numeric_limits<double>::max())) {
                if (!bar.excludes(bound, index)) wild.push_back(cand);
                return;
            }
            if (intstep > 1 && cand.magnitude < kNoOverflow && low == low) {
                // From the coarse stage's lowest score: the real function at every
                // coarse point is at least this, and at any point at most the change
                // along the grid's directions lower (each bounded by the distance of
                // the two populations that trade shares).
                const double L =
                    std::max({norms.distance(one, two), norms.distance(one, three), norms.distance(two, three)});
                const double lowReal =
                    low * (1.0 - 2.0 * (K + 1) * kUnit) - 16.0 * kUnit * cand.magnitude - K * 0x1p-140;
                bound = penalty.bound(scoreBound(lowReal - reach * L, cand.cut, scoreShrink(K)), pops);
            }
            if (bar.excludes(bound, index)) return;
            push(Region{bound, Minorant{}, static_cast<std::uint32_t>(candidates.size()), 0, 0, kTopLevel});
            candidates.push_back(cand);
        });
    }

    PointScorer scorer(engine, sample);
    while (!waiting.empty()) {
        std::pop_heap(waiting.begin(), waiting.end(), later);
        const Region r = regions[waiting.back().region];
        waiting.pop_back();
        const Candidate& cand = candidates[r.candidate];
        if (bar.excludes(r.bound, cand.index, r.j0, r.n0)) {
            if (r.bound > bar.score) break;  // so are all regions left
            continue;
        }
        const int size = 1 << r.level;
        const bool inside = r.j0 > 0 && r.n0 > 0 && r.j0 + r.n0 + 2 * (size - 1) < kSide;
        if (other && inside && pointSet(cand.pops, r.j0, r.n0) == *other) {
            continue;  // inside the triangle: every point names `other`
        }
        if (two && inside && two->first.found && pointSet(cand.pops, r.j0, r.n0) == two->firstSet &&
            two->first.excludes(r.bound, cand.index, r.j0, r.n0)) {
            // Every point names the first's set: it can only come first, and it does not.
            // (Should the first later be of another set, it becomes the second, and these
            // points come after it.)
            continue;
        }
        if (r.level > kLeafLevel) {
            Child children[4];
            const int count = bounder.children(
                cand, r, [&](double bound, int j0, int n0) { return bar.excludes(bound, cand.index, j0, n0); },
                children);
            for (int i = 0; i < count; ++i) {
                if (bar.excludes(children[i].bound, cand.index, children[i].j0, children[i].n0)) continue;
                push(Region{children[i].bound, children[i].minorant, r.candidate,
                            static_cast<std::int16_t>(children[i].j0), static_cast<std::int16_t>(children[i].n0),
                            static_cast<std::int8_t>(r.level - 1)});
            }
            continue;
        }
        for (int j = r.j0; j < r.j0 + size && j + r.n0 <= kSide; ++j) {
            for (int nn = r.n0; nn < r.n0 + size && j + nn <= kSide; ++nn) {
                if (allowed(N, cand.positions, j, nn) && counts(cand.pops, j, nn)) scorer.add(j, nn);
            }
        }
        scorer.flush(cand.pops, bar, [&](float s, int j, int nn) { offer(s, cand.index, cand.pops, j, nn); });
    }

    // Triples with values that are not finite score +inf or NaN at every point: one
    // can only come first when nothing scores lower than +inf, and then its first point
    // that is a number is its best.
    if (two && !wild.empty() && !(bar.found && bar.score < std::numeric_limits<float>::infinity())) {
        two->complete = false;
        return best;
    }
    if (!two && (!best.found || !(best.score < std::numeric_limits<float>::infinity()))) {
        for (const Candidate& cand : wild) {
            if (best.found && cand.index > best.triple) break;
            scanTriple(scorer, cand.pops, N, cand.positions, [&](float s, int j, int nn) {
                if (s != s || !counts(cand.pops, j, nn)) return true;
                offer(s, cand.index, cand.pops, j, nn);
                return false;
            });
        }
    }
    if (best.found && best.j == kUnknownPlace) {
        // Not reached: the region holding the coarse stage's lowest point is never
        // dropped while that point is the best. Kept so that the answer is a point.
        const Best coarseBest = best;
        best.found = false;
        scanTriple(scorer, coarseBest.pops, N, kEveryPosition, [&](float s, int j, int nn) {
            if (!counts(coarseBest.pops, j, nn)) return true;
            offer(s, coarseBest.triple, coarseBest.pops, j, nn);
            return true;
        });
    }
    return best;
}

}  // namespace

std::optional<BestMixture> GridSearch::solve(const SampleView& view, const SolveContext& context) const {
    const SearchEngine& engine = context.engine;
    const float* sample = view.values;
    const int N = sources_ == 1 || sources_ == 2 ? sources_ : 3;
    const int K = engine.table().cols;
    const WorkspaceRelease release;

    // A sample value that is NaN makes every score NaN.
    std::vector<double>& t = workspace().sample;
    t.resize(static_cast<std::size_t>(K));
    double sampleMagnitude = 0.0;
    for (int c = 0; c < K; ++c) {
        if (sample[c] != sample[c]) return std::nullopt;
        t[static_cast<std::size_t>(c)] = sample[c];
        sampleMagnitude += std::fabs(t[static_cast<std::size_t>(c)]);
    }
    std::vector<double> alone;
    if (penalty_ > 0.0) alone = aloneScores(engine.table(), sample);
    const Penalty penalty{penalty_, &alone};
    const SearchInput in{engine,          context.family, context.coarse, norms_, sample, t.data(),
                         sampleMagnitude, N,              allowed_,       penalty, limits_};

    // With the runner-up, one search finds both where it can.
    FirstTwo two;
    if (runnerUp_) firstPoint(in, nullptr, &two);
    const bool together = runnerUp_ && two.complete;
    const Best best = together ? two.first : firstPoint(in, nullptr);
    if (!best.found) return std::nullopt;
    const float* s = fineShares();
    BestMixture mixture;
    mixture.pops.assign(best.pops, best.pops + 3);
    mixture.shares = {s[best.j], s[best.nn], s[kSide - best.j - best.nn]};
    mixture.score = best.plain;
    mixture.objective = best.score;
    mixture.penalised = penalty_ > 0.0;
    mixture.distance = pointDistance(engine.table(), sample, mixture.pops, mixture.shares);
    if (!runnerUp_) return mixture;

    // The runner-up: the first allowed point of another set of populations.
    const PopSet set = pointSet(best.pops, best.j, best.nn);
    const Best next = together ? two.second : firstPoint(in, &set);
    if (next.found) {
        RunnerUp runner;
        runner.pops.assign(next.pops, next.pops + 3);
        runner.shares = {s[next.j], s[next.nn], s[kSide - next.j - next.nn]};
        runner.score = next.plain;
        runner.objective = next.score;
        runner.distance = pointDistance(engine.table(), sample, runner.pops, runner.shares);
        mixture.runnerUp = std::move(runner);
    }
    return mixture;
}

}  // namespace tesmar
