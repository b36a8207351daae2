#include "mixture/euclidean_grid.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "driver.hpp"
#include "search.hpp"

namespace tesmar {

namespace {

constexpr int kSide = 1000;  // the grid's side in thousandths
// Inner products of every pair are kept for tables of at most this many populations;
// larger tables compute a triple's from its profiles.
constexpr int kMaxGramRows = 1024;
constexpr double kInf = std::numeric_limits<double>::infinity();

// The positions of a triple whose populations may take a share: bit i for pops[i].
constexpr unsigned kEveryPosition = 7u;

unsigned allowedPositions(const std::vector<char>& allowed, const int pops[3]) {
    if (allowed.empty()) return kEveryPosition;
    unsigned positions = 0;
    for (unsigned i = 0; i < 3; ++i) {
        if (allowed[static_cast<std::size_t>(pops[i])]) positions |= 1u << i;
    }
    return positions;
}

// The real squared distance f(x, y) = uu x^2 + vv y^2 + 2 uv x y + 2 uw x + 2 vw y + ww
// of a triple, x the first population's share and y the second's, in double precision.
struct Quadratic {
    double uu = 0, vv = 0, uv = 0, uw = 0, vw = 0, ww = 0;
    double at(double x, double y) const {
        return ((uu * x * x + vv * y * y) + 2.0 * uv * x * y) + (2.0 * uw * x + 2.0 * vw * y) + ww;
    }
    double dx(double x, double y) const { return 2.0 * (uu * x + uv * y + uw); }
    double dy(double x, double y) const { return 2.0 * (uv * x + vv * y + vw); }
};

// A segment of grid points from (j0, n0), `length` steps of (dj, dn) in thousandths.
struct Segment {
    int j0, n0, dj, dn, length;
};

// A triple kept for the search: its quadratic, the pieces that hold its allowed points,
// the allowances for rounding and its lower bound.
struct Triple {
    std::int64_t index;
    int pops[3];
    Quadratic f;
    double delta;  // |computed f - real f| at any point of the triangle, and of each
                   // gradient term over a piece, is at most this
    double cut;    // |computed difference - real difference|, summed over c, at most this
    double bound;  // a lower bound of the real f over the allowed points
    unsigned positions;
};

// A triple of the family as first seen: its bound (see Triple), call index, populations
// and the positions that may take a share.
struct Entry {
    double bound;
    std::int64_t index;
    int pops[3];
    unsigned positions;
};

// The best point so far, ranked by (sum, triple, j, nn); with a penalty, `sum` is the
// penalised objective and `plain` the point's own sum.
struct Best {
    bool found = false;
    double sum = 0.0;
    double plain = 0.0;
    std::int64_t triple = 0;
    int pops[3] = {0, 0, 0};
    int j = 0, nn = 0;

    bool beatenBy(double s, std::int64_t t, int pj, int pnn) const {
        if (s != s) return false;
        if (!found || s < sum) return true;
        if (s > sum) return false;
        if (t != triple) return t < triple;
        return pj < j || (pj == j && pnn < nn);
    }
    void offer(double s, double own, const Triple& t, int pj, int pnn) {
        if (!beatenBy(s, t.index, pj, pnn)) return;
        found = true;
        sum = s;
        plain = own;
        triple = t.index;
        std::copy(t.pops, t.pops + 3, pops);
        j = pj;
        nn = pnn;
    }
    // The largest computed f of a triple at which one of its points may still score a
    // sum of at most the best's (+inf while no finite sum is known). A point whose real
    // distance is r has a computed distance of at least r - cut (the differences are
    // each within their allowance, and the length of their errors is at most their
    // sum), and its sum errs by at most (K + 1) 2^-53 relative. With a penalty term p
    // (0 or more) in both the best's objective O and f: a point comes first only when
    // its computed sum is at most O - p, so its real f is at most
    // (sqrt(O - p) + cut)^2 + p <= (sqrt(O) + cut)^2, with the term's rounding in delta.
    double threshold(const Triple& t, int K) const {
        if (!found || !(sum < kInf)) return kInf;
        const double r = std::sqrt(sum) * (1.0 + (K + 4) * 0x1p-53) + t.cut;
        return r * r * (1.0 + 0x1p-48) + t.delta;
    }
};

// The quadratic of a triple (A, B, C) from the inner products G of the populations, h
// of each population with the sample and tt of the sample with itself.
template <class G, class H>
Quadratic quadratic(int a, int b, int c, G&& g, H&& h, double tt) {
    Quadratic f;
    const double cc = g(c, c);
    f.uu = (g(a, a) - 2.0 * g(a, c)) + cc;
    f.vv = (g(b, b) - 2.0 * g(b, c)) + cc;
    f.uv = ((g(a, b) - g(a, c)) - g(b, c)) + cc;
    f.uw = ((g(a, c) - cc) - h(a)) + h(c);
    f.vw = ((g(b, c) - cc) - h(b)) + h(c);
    f.ww = (cc - 2.0 * h(c)) + tt;
    return f;
}

// The allowed points of a triple as segments (a corner alone has length 0): the whole
// triangle when every position may take a share and three sources are allowed
// (returns 0: the triangle's rows are its segments), else its allowed edges and
// corners. A point is allowed when each share above 0 is at a position that may take
// one and at most `sources` shares are above 0.
int pieces(unsigned positions, int sources, Segment out[6]) {
    if (sources >= 3 && positions == kEveryPosition) return 0;
    int count = 0;
    // The edge where position i's share is 0, when the other two may take a share.
    const Segment edges[3] = {{0, 0, 0, 1, kSide}, {0, 0, 1, 0, kSide}, {0, kSide, 1, -1, kSide}};
    if (sources >= 2) {
        for (unsigned i = 0; i < 3; ++i) {
            const unsigned others = kEveryPosition & ~(1u << i);
            if ((positions & others) == others) out[count++] = edges[i];
        }
    }
    // The corner where position i alone holds the whole mixture.
    const Segment corners[3] = {{kSide, 0, 0, 0, 0}, {0, kSide, 0, 0, 0}, {0, 0, 0, 0, 0}};
    for (unsigned i = 0; i < 3; ++i) {
        if (positions & (1u << i)) out[count++] = corners[i];
    }
    return count;
}

// A lower bound of the real f over the convex hull of `corners` (x, y pairs), from the
// computed f and gradient at q: f(q) + min over corners of grad f(q) . (corner - q).
double hullBound(const Triple& t, double qx, double qy, const double corners[][2], int count) {
    const double gx = t.f.dx(qx, qy), gy = t.f.dy(qx, qy);
    double low = kInf;
    for (int i = 0; i < count; ++i) low = std::min(low, gx * (corners[i][0] - qx) + gy * (corners[i][1] - qy));
    const double b = t.f.at(qx, qy) + low - 3.0 * t.delta;
    return b == b ? b : -kInf;
}

// The step along a segment (continuous, in [0, length]) where f is lowest.
double segmentLowest(const Triple& t, const Segment& s) {
    if (s.length == 0) return 0.0;
    const double x0 = s.j0 / 1000.0, y0 = s.n0 / 1000.0, dx = s.dj / 1000.0, dy = s.dn / 1000.0;
    const double a = (t.f.uu * dx * dx + 2.0 * t.f.uv * dx * dy) + t.f.vv * dy * dy;
    const double b = t.f.dx(x0, y0) * dx + t.f.dy(x0, y0) * dy;
    double step;
    if (a > 0.0) {
        step = -b / (2.0 * a);
    } else {
        step = b < 0.0 ? s.length : 0.0;
    }
    if (!(step >= 0.0)) step = 0.0;  // also NaN
    return std::min(step, static_cast<double>(s.length));
}

double segmentBound(const Triple& t, const Segment& s) {
    const double step = segmentLowest(t, s);
    const double qx = (s.j0 + step * s.dj) / 1000.0, qy = (s.n0 + step * s.dn) / 1000.0;
    const double ends[2][2] = {{s.j0 / 1000.0, s.n0 / 1000.0},
                               {(s.j0 + s.length * s.dj) / 1000.0, (s.n0 + s.length * s.dn) / 1000.0}};
    return hullBound(t, qx, qy, ends, 2);
}

// A point of the triangle near the continuous optimum of f over it.
void triangleLowest(const Triple& t, double& qx, double& qy) {
    const Quadratic& f = t.f;
    const double det = f.uu * f.vv - f.uv * f.uv;
    if (det > 1e-12 * f.uu * f.vv && det > 0.0) {
        const double x = (-f.uw * f.vv + f.vw * f.uv) / det, y = (-f.vw * f.uu + f.uw * f.uv) / det;
        if (x >= 0.0 && y >= 0.0 && x + y <= 1.0) {
            qx = x;
            qy = y;
            return;
        }
    }
    // The optimum lies on an edge (or f is flat along some direction, and then it is
    // reached on an edge too).
    const Segment edges[3] = {{0, 0, 0, 1, kSide}, {0, 0, 1, 0, kSide}, {0, kSide, 1, -1, kSide}};
    double lowest = kInf;
    qx = 0.0;
    qy = 0.0;
    for (const Segment& s : edges) {
        const double step = segmentLowest(t, s);
        const double x = (s.j0 + step * s.dj) / 1000.0, y = (s.n0 + step * s.dn) / 1000.0;
        const double v = f.at(x, y);
        if (v < lowest) {
            lowest = v;
            qx = x;
            qy = y;
        }
    }
}

// Walks one segment out from its optimum both ways, scoring the points whose
// quadratic allows them to beat the best; a side ends at a point beyond the threshold
// where the quadratic rises away from the start.
template <class Score>
void walkSegment(const Triple& t, const Segment& s, const Best& best, int K, Score&& score) {
    const int start = static_cast<int>(std::lround(segmentLowest(t, s)));
    auto value = [&](int step) { return t.f.at((s.j0 + step * s.dj) / 1000.0, (s.n0 + step * s.dn) / 1000.0); };
    auto visit = [&](int step) { score(s.j0 + step * s.dj, s.n0 + step * s.dn); };
    const double first = value(start);
    if (first <= best.threshold(t, K) || first != first) visit(start);
    // Outward from the start, one way then the other (`end` is past the last step).
    auto walk = [&](int direction, int end) {
        double previous = first;
        for (int step = start + direction; step != end; step += direction) {
            const double v = value(step);
            const double limit = best.threshold(t, K);
            if (v <= limit || v != v) {
                visit(step);
            } else if (v >= previous + 2.0 * t.delta) {
                break;
            }
            previous = v;
        }
    };
    walk(1, s.length + 1);
    walk(-1, -1);
}

// Every allowed point of a triple in walk order (for values that are not finite,
// where no bound holds).
template <class Score>
void scanAll(const Triple& t, int sources, Score&& score) {
    for (int j = 0; j <= kSide; ++j) {
        for (int nn = 0; j + nn <= kSide; ++nn) {
            const int kkk = kSide - j - nn;
            if ((j > 0 && !(t.positions & 1u)) || (nn > 0 && !(t.positions & 2u)) ||
                (kkk > 0 && !(t.positions & 4u)))
                continue;
            if (sources < 3 && (j > 0) + (nn > 0) + (kkk > 0) > sources) continue;
            score(j, nn);
        }
    }
}

// What one search holds, kept per thread from sample to sample (its room kept unless it
// grew large).
struct Workspace {
    std::vector<double> h;
    std::vector<Entry> entries, wild;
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
        constexpr std::size_t kKeep = std::size_t{1} << 18;
        for (std::vector<Entry>* v : {&work.entries, &work.wild}) {
            if (v->capacity() > kKeep) {
                std::vector<Entry>().swap(*v);
            } else {
                v->clear();
            }
        }
    }
};

}  // namespace

double squaredDistance(const Reference& table, const float* sample, int one, int two, int three, int j, int nn) {
    const float k = share(j), kk = share(nn), kkk = share(kSide - j - nn);
    double sum = 0.0;
    for (int c = 0; c < table.cols; ++c) {
        const double d = pointDifference(table, sample, c, one, two, three, k, kk, kkk);
        sum += d * d;
    }
    return sum;
}

double EuclideanGridSearch::bytes(int rows) {
    const double r = rows;
    return (rows <= kMaxGramRows ? r * r * sizeof(double) : 0.0) + r * (sizeof(double) + 1);
}

double euclideanGridBytesPerTriple() { return sizeof(Entry); }

EuclideanGridSearch::EuclideanGridSearch(const Reference& table, int sources, std::vector<char> allowed,
                                         double penalty, std::vector<ShareLimit> limits, bool runnerUp)
    : rows_(table.rows),
      sources_(sources == 1 || sources == 2 ? sources : 3),
      allowed_(std::move(allowed)),
      penalty_(penalty),
      limits_(std::move(limits)),
      runnerUp_(runnerUp) {
    const std::size_t R = static_cast<std::size_t>(rows_);
    magnitude_.assign(R, 0.0);
    nan_.assign(R, 0);
    for (int p = 0; p < rows_; ++p) {
        for (int c = 0; c < table.cols; ++c) {
            const double v = table.value(c, p);
            if (v != v) nan_[static_cast<std::size_t>(p)] = 1;
            magnitude_[static_cast<std::size_t>(p)] += std::fabs(v);
        }
    }
    if (rows_ <= kMaxGramRows) {
        gram_.assign(R * R, 0.0);
        for (int p = 0; p < rows_; ++p) {
            for (int q = p; q < rows_; ++q) {
                double sum = 0.0;
                for (int c = 0; c < table.cols; ++c)
                    sum += static_cast<double>(table.value(c, p)) * static_cast<double>(table.value(c, q));
                gram_[static_cast<std::size_t>(p) * R + static_cast<std::size_t>(q)] = sum;
                gram_[static_cast<std::size_t>(q) * R + static_cast<std::size_t>(p)] = sum;
            }
        }
    }
}

std::optional<BestMixture> EuclideanGridSearch::solve(const SampleView& view, const SolveContext& context) const {
    const Reference& table = context.engine.table();
    const float* sample = view.values;
    const int K = table.cols;
    const int N = sources_;
    const std::size_t R = static_cast<std::size_t>(rows_);

    // A sample value that is NaN makes every distance NaN; one that is infinite makes
    // every distance +inf or NaN, so that only the walk-order scan below can rank them.
    double sampleMagnitude = 0.0, tt = 0.0;
    for (int c = 0; c < K; ++c) {
        if (sample[c] != sample[c]) return std::nullopt;
        sampleMagnitude += std::fabs(static_cast<double>(sample[c]));
        tt += static_cast<double>(sample[c]) * static_cast<double>(sample[c]);
    }
    const WorkspaceRelease release;
    Workspace& work = workspace();
    std::vector<double>& h = work.h;
    h.assign(R, 0.0);
    for (std::size_t p = 0; p < R; ++p) {
        double sum = 0.0;
        for (int c = 0; c < K; ++c)
            sum += static_cast<double>(table.value(c, static_cast<int>(p))) * static_cast<double>(sample[c]);
        h[p] = sum;
    }
    auto g = [&](int p, int q) {
        if (!gram_.empty()) return gram_[static_cast<std::size_t>(p) * R + static_cast<std::size_t>(q)];
        double sum = 0.0;
        for (int c = 0; c < K; ++c) sum += static_cast<double>(table.value(c, p)) * static_cast<double>(table.value(c, q));
        return sum;
    };
    auto hOf = [&](int p) { return h[static_cast<std::size_t>(p)]; };
    // With a penalty: each population's own sum (at the corner where it is alone) and the
    // objective of a point.
    std::vector<double> alone;
    if (penalty_ > 0.0) {
        alone.resize(R);
        for (int p = 0; p < rows_; ++p) alone[static_cast<std::size_t>(p)] = squaredDistance(table, sample, p, p, p, 0, 0);
    }
    auto objective = [&](double sum, const int pops[3], int j, int nn) {
        const float shares[3] = {share(j), share(nn), share(kSide - j - nn)};
        return penalisedObjective(sum, penalty_, alone, pops, shares, 3);
    };

    // With `other` set (a set of populations, as pointSet gives a point's), the search
    // leaves out the points that name `other`, and a triple whose three populations are
    // `other` keeps only its edges and corners (its inside names it).
    const PopSet* other = nullptr;
    auto sourcesOf = [&](const int pops[3]) {
        if (!other || other->count != 3) return N;
        return pointSet(pops, 1, 1) == *other ? std::min(N, 2) : N;
    };
    // A triple with its quadratic, allowances and bound (M: the summed magnitude of its
    // values and the sample's, finite).
    auto prepare = [&](const Entry& e, double M) {
        Triple t{e.index, {e.pops[0], e.pops[1], e.pops[2]}, {}, 0.0, 0.0, -kInf, e.positions};
        t.f = quadratic(e.pops[0], e.pops[1], e.pops[2], g, hOf, tt);
        // The inner products err by at most K 2^-53 M^2 each (every product is exact in
        // double precision, M bounds the sum of their sizes); the coefficients, the
        // evaluation of f and the gradient terms over a piece (shares within 0 to 1) by
        // at most (9 K + 120) 2^-53 M^2 in all: delta allows more than 16 times that. A
        // difference in single precision errs by at most five roundings of its terms and
        // of its shares (each 2^-24 relative) plus four products below the normal range:
        // cut allows more than twice that.
        t.delta = (K + 16) * 0x1p-44 * M * M + 0x1p-1000;
        t.cut = 16.0 * 0x1p-24 * M + K * 0x1p-140;
        if (penalty_ > 0.0) {
            // The penalty term is linear in the shares: penalty (a x + b y + c (1 - x - y))
            // with a, b, c the populations' own sums. Its rounding (the shares' to single
            // precision, the additions) is far below the allowance added to delta.
            const double a = alone[static_cast<std::size_t>(e.pops[0])], b = alone[static_cast<std::size_t>(e.pops[1])],
                         c = alone[static_cast<std::size_t>(e.pops[2])];
            t.f.uw += 0.5 * penalty_ * (a - c);
            t.f.vw += 0.5 * penalty_ * (b - c);
            t.f.ww += penalty_ * c;
            t.delta += penalty_ * ((a + b) + c) * 0x1p-20;
        }
        Segment segs[6];
        const int count = pieces(e.positions, sourcesOf(e.pops), segs);
        if (count == 0) {
            double qx, qy;
            triangleLowest(t, qx, qy);
            const double corners[3][2] = {{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}};
            t.bound = hullBound(t, qx, qy, corners, 3);
        } else {
            t.bound = kInf;
            for (int i = 0; i < count; ++i) t.bound = std::min(t.bound, segmentBound(t, segs[i]));
        }
        return t;
    };
    auto magnitudeOf = [&](const Entry& e) {
        return magnitude_[static_cast<std::size_t>(e.pops[0])] + magnitude_[static_cast<std::size_t>(e.pops[1])] +
               magnitude_[static_cast<std::size_t>(e.pops[2])] + sampleMagnitude;
    };

    // The first allowed point in the order of Best (that does not name `other`, when
    // set). The bounds hold for every point of a triple, so leaving points out keeps
    // them valid: the answer is exact whatever `other` is.
    auto firstPoint = [&]() {
        // Every triple that holds an allowed point and a distance that is not NaN, with
        // its bound; those with a value that is not finite (every distance +inf or NaN)
        // apart.
        std::vector<Entry>& entries = work.entries;
        std::vector<Entry>& wild = work.wild;
        entries.clear();
        wild.clear();
        const Entry* lowest = nullptr;
        context.family.forEach([&](std::int64_t index, int one, int two, int three) {
            if (nan_[static_cast<std::size_t>(one)] || nan_[static_cast<std::size_t>(two)] ||
                nan_[static_cast<std::size_t>(three)])
                return;  // every distance NaN
            const int pops[3] = {one, two, three};
            Entry e{-kInf, index, {one, two, three}, allowedPositions(allowed_, pops)};
            if (e.positions == 0) return;  // no allowed point
            if (missesLimits(limits_, pops)) return;  // no point meets the bounds
            const double M = magnitudeOf(e);
            if (!(M < kInf)) {
                wild.push_back(e);
                return;
            }
            e.bound = prepare(e, M).bound;
            entries.push_back(e);
        });
        for (const Entry& e : entries) {
            if (!lowest || e.bound < lowest->bound) lowest = &e;
        }

        Best best;
        auto scorer = [&](const Triple& t) {
            // Only a triple that holds every population of `other` has points naming it.
            const PopSet* names = other && other->within(t.pops) ? other : nullptr;
            return [&best, &t, &table, sample, &objective, names, this](int j, int nn) {
                if (!limits_.empty() && !withinLimits(limits_, t.pops, j, nn)) return;  // beyond the bounds
                if (names && pointSet(t.pops, j, nn) == *names) return;                  // names `other`
                const double sum = squaredDistance(table, sample, t.pops[0], t.pops[1], t.pops[2], j, nn);
                best.offer(objective(sum, t.pops, j, nn), sum, t, j, nn);
            };
        };
        auto search = [&](const Triple& t) {
            if (t.bound > best.threshold(t, K)) return;
            Segment segs[6];
            const int count = pieces(t.positions, sourcesOf(t.pops), segs);
            auto score = scorer(t);
            for (int i = 0; i < count; ++i) walkSegment(t, segs[i], best, K, score);
            if (count > 0) return;
            // The triangle row by row, from the row of the optimum outwards.
            double qx, qy;
            triangleLowest(t, qx, qy);
            const int first = std::clamp(static_cast<int>(std::lround(qx * 1000.0)), 0, kSide);
            auto row = [&](int j) {
                const Segment s{j, 0, 0, 1, kSide - j};
                if (segmentBound(t, s) > best.threshold(t, K)) return;
                walkSegment(t, s, best, K, score);
            };
            for (int j = first; j <= kSide; ++j) row(j);
            for (int j = first - 1; j >= 0; --j) row(j);
        };
        if (lowest) {
            // The triple of the lowest bound first, for a near best; then, lowest bound
            // first, the others that it leaves.
            search(prepare(*lowest, magnitudeOf(*lowest)));
            const Entry first = *lowest;
            std::size_t kept = 0;
            for (const Entry& e : entries) {
                if (e.index == first.index) continue;
                const Triple t = prepare(e, magnitudeOf(e));
                if (!(t.bound > best.threshold(t, K))) entries[kept++] = e;
            }
            entries.resize(kept);
            std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
                return a.bound < b.bound || (a.bound == b.bound && a.index < b.index);
            });
            for (const Entry& e : entries) search(prepare(e, magnitudeOf(e)));
        }

        // With no finite distance, every one is +inf or NaN: the first point that is a
        // number, in call order and walk order, comes first.
        if (!best.found || !(best.sum < kInf)) {
            std::sort(wild.begin(), wild.end(), [](const Entry& a, const Entry& b) { return a.index < b.index; });
            for (const Entry& e : wild) {
                if (best.found && e.index > best.triple) break;
                const Triple t{e.index, {e.pops[0], e.pops[1], e.pops[2]}, {}, 0.0, 0.0, -kInf, e.positions};
                scanAll(t, N, scorer(t));
            }
        }
        return best;
    };

    const Best best = firstPoint();
    if (!best.found) return std::nullopt;
    BestMixture mixture;
    mixture.pops.assign(best.pops, best.pops + 3);
    mixture.shares = {share(best.j), share(best.nn), share(kSide - best.j - best.nn)};
    mixture.score = pointScore(table, sample, mixture.pops[0], mixture.pops[1], mixture.pops[2], mixture.shares[0],
                               mixture.shares[1], mixture.shares[2]);
    mixture.distance = std::sqrt(best.plain);
    mixture.objective = best.sum;
    mixture.penalised = penalty_ > 0.0;
    if (!runnerUp_) return mixture;

    // The runner-up: the first allowed point of another set of populations.
    const PopSet set = pointSet(best.pops, best.j, best.nn);
    other = &set;
    const Best next = firstPoint();
    if (next.found) {
        RunnerUp runner;
        runner.pops.assign(next.pops, next.pops + 3);
        runner.shares = {share(next.j), share(next.nn), share(kSide - next.j - next.nn)};
        runner.score = pointScore(table, sample, runner.pops[0], runner.pops[1], runner.pops[2], runner.shares[0],
                                  runner.shares[1], runner.shares[2]);
        runner.distance = std::sqrt(next.plain);
        runner.objective = next.sum;
        mixture.runnerUp = std::move(runner);
    }
    return mixture;
}

}  // namespace tesmar
