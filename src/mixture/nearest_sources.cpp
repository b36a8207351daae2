#include "mixture/nearest_sources.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <vector>

#include "mixture/euclidean_grid.hpp"
#include "mixture/grid_nearby.hpp"
#include "mixture/l1.hpp"
#include "mixture/solver.hpp"
#include "search.hpp"
#include "tesmar/error.hpp"

namespace tesmar {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Answers are proven to within this fraction of the optimum (as the linear
// programmes' answers are).
constexpr double kRelativeTolerance = 1e-7;

double slack(double v) { return std::isfinite(v) ? kRelativeTolerance * std::fabs(v) : 0.0; }

// The data of one sample in double precision: the usable populations' profiles
// (column-major, K values each) and the sample, with the size of the largest value.
struct Data {
    int K = 0;
    int n = 0;                  // usable populations
    std::vector<int> original;  // index in the reference of each
    std::vector<double> a;      // n * K
    std::vector<double> t;      // K
    double tolerance = 0.0;     // a Lagrange multiplier above -tolerance counts as 0
    // With a penalty on distant sources: each population's cost per unit of share (the
    // penalty times its own squared distance alone); empty without one.
    std::vector<double> cost;
    const double* column(int i) const { return a.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(K); }
    double costOf(int i) const { return cost.empty() ? 0.0 : cost[static_cast<std::size_t>(i)]; }
};

// The active-set method on one set of populations. Scratch space is kept between
// calls; the same input gives the same answer.
class ActiveSet {
public:
    explicit ActiveSet(const Data& d) : d_(d) {}

    // The nearest mixture of the populations flagged in `on` (indices of the data):
    // shares in `w` (a full vector, 0 off the support), its squared distance returned.
    double solve(const std::vector<char>& on, std::vector<double>& w) {
        const int K = d_.K;
        w.assign(static_cast<std::size_t>(d_.n), 0.0);
        // The nearest single population starts the search (the first among equals).
        int first = -1;
        double firstValue = kInf;
        for (int i = 0; i < d_.n; ++i) {
            if (!on[static_cast<std::size_t>(i)]) continue;
            const double* ai = d_.column(i);
            double v = 0.0;
            for (int c = 0; c < K; ++c) v += (ai[c] - d_.t[static_cast<std::size_t>(c)]) * (ai[c] - d_.t[static_cast<std::size_t>(c)]);
            if (!d_.cost.empty()) v += d_.costOf(i);
            if (first < 0 || v < firstValue) first = i, firstValue = v;
        }
        free_.assign(1, first);
        w[static_cast<std::size_t>(first)] = 1.0;
        blocked_.assign(static_cast<std::size_t>(d_.n), 0);
        residual_.assign(static_cast<std::size_t>(K), 0.0);
        // Each pass adds a population or blocks one; the cap only guards against a
        // cycle that rounding could make.
        const int cap = 4 * d_.n + 64;
        for (int pass = 0; pass < cap; ++pass) {
            residualOf(w);
            double gbar = 0.0;
            for (int i : free_) gbar += gradient(i);
            gbar /= static_cast<double>(free_.size());
            int enter = -1;
            double lowest = -d_.tolerance;
            for (int j = 0; j < d_.n; ++j) {
                if (!on[static_cast<std::size_t>(j)] || w[static_cast<std::size_t>(j)] > 0.0 ||
                    blocked_[static_cast<std::size_t>(j)] || isFree(j))
                    continue;
                const double mu = gradient(j) - gbar;
                if (mu < lowest) lowest = mu, enter = j;
            }
            if (enter < 0) break;
            free_.push_back(enter);
            // Least squares on the free set; a share that turns negative stops the step
            // at the boundary and leaves the set.
            for (int inner = 0; inner <= d_.n + 1; ++inner) {
                if (!equalityOptimum()) {
                    // The newcomer adds no direction: it cannot lower the distance.
                    dropFree(enter, w);
                    blocked_[static_cast<std::size_t>(enter)] = 1;
                    break;
                }
                bool positive = true;
                for (std::size_t k = 0; k < free_.size(); ++k) positive = positive && z_[k] > 0.0;
                if (positive) {
                    for (std::size_t k = 0; k < free_.size(); ++k) w[static_cast<std::size_t>(free_[k])] = z_[k];
                    std::fill(blocked_.begin(), blocked_.end(), 0);
                    break;
                }
                double alpha = kInf;
                std::size_t leaving = 0;
                for (std::size_t k = 0; k < free_.size(); ++k) {
                    if (z_[k] > 0.0) continue;
                    const double wk = w[static_cast<std::size_t>(free_[k])];
                    const double step = wk / (wk - z_[k]);
                    if (step < alpha) alpha = step, leaving = k;
                }
                const int gone = free_[leaving];
                for (std::size_t k = 0; k < free_.size(); ++k) {
                    double& wk = w[static_cast<std::size_t>(free_[k])];
                    wk = wk + alpha * (z_[k] - wk);
                }
                w[static_cast<std::size_t>(gone)] = 0.0;
                for (std::size_t k = 0; k < free_.size(); ++k)
                    if (w[static_cast<std::size_t>(free_[k])] < 0.0) w[static_cast<std::size_t>(free_[k])] = 0.0;
                std::vector<int> kept;
                for (int i : free_)
                    if (w[static_cast<std::size_t>(i)] > 0.0) kept.push_back(i);
                free_ = kept;
                if (gone == enter) {
                    blocked_[static_cast<std::size_t>(enter)] = 1;
                    break;
                }
                if (free_.size() <= 1) {
                    if (free_.size() == 1) w[static_cast<std::size_t>(free_[0])] = 1.0;
                    break;
                }
            }
            if (free_.empty()) {  // cannot happen with exact steps; keep a mixture
                free_.assign(1, first);
                std::fill(w.begin(), w.end(), 0.0);
                w[static_cast<std::size_t>(first)] = 1.0;
            }
        }
        double sum = 0.0;
        for (double v : w) sum += v;
        for (double& v : w) v /= sum;
        return objective(w);
    }

    // The squared distance of the shares `w`, plus the penalty term.
    double objective(const std::vector<double>& w) const {
        double total = squaredDistance(w);
        if (d_.cost.empty()) return total;
        double term = 0.0;
        for (int i = 0; i < d_.n; ++i)
            if (w[static_cast<std::size_t>(i)] > 0.0) term += d_.costOf(i) * w[static_cast<std::size_t>(i)];
        return total + term;
    }

    double squaredDistance(const std::vector<double>& w) const {
        double total = 0.0;
        for (int c = 0; c < d_.K; ++c) {
            double mixed = 0.0;
            for (int i = 0; i < d_.n; ++i)
                if (w[static_cast<std::size_t>(i)] > 0.0) mixed += d_.column(i)[c] * w[static_cast<std::size_t>(i)];
            const double r = mixed - d_.t[static_cast<std::size_t>(c)];
            total += r * r;
        }
        return total;
    }

private:
    bool isFree(int j) const { return std::find(free_.begin(), free_.end(), j) != free_.end(); }

    void dropFree(int j, std::vector<double>& w) {
        free_.erase(std::find(free_.begin(), free_.end(), j));
        w[static_cast<std::size_t>(j)] = 0.0;
    }

    void residualOf(const std::vector<double>& w) {
        for (int c = 0; c < d_.K; ++c) {
            double mixed = 0.0;
            for (int i : free_) mixed += d_.column(i)[c] * w[static_cast<std::size_t>(i)];
            residual_[static_cast<std::size_t>(c)] = mixed - d_.t[static_cast<std::size_t>(c)];
        }
    }

    // Half the gradient of the objective along population j.
    double gradient(int j) const {
        const double* aj = d_.column(j);
        double g = 0.0;
        for (int c = 0; c < d_.K; ++c) g += aj[c] * residual_[static_cast<std::size_t>(c)];
        if (!d_.cost.empty()) g += 0.5 * d_.costOf(j);
        return g;
    }

    // The least-squares shares of the free populations with the sum-to-one constraint,
    // into z_: with v the shares of all but the first, the first's is 1 - sum v and v
    // minimises |B v - y|^2 + sum_k e_k v_k, B's columns the others' profiles less the
    // first's, y the sample less it and e_k the k-th other's cost less the first's (0
    // without a penalty): by Householder QR, R v = Q^T y - R^-T e / 2. False when the
    // last free population's column depends on the others'.
    bool equalityOptimum() {
        const int K = d_.K;
        const std::size_t m = free_.size();
        z_.assign(m, 0.0);
        if (m == 1) {
            z_[0] = 1.0;
            return true;
        }
        const int cols = static_cast<int>(m) - 1;
        if (cols > K) return false;
        const double* a0 = d_.column(free_[0]);
        B_.assign(static_cast<std::size_t>(K) * static_cast<std::size_t>(cols), 0.0);
        y_.assign(static_cast<std::size_t>(K), 0.0);
        double largest = 0.0;
        for (int k = 0; k < cols; ++k) {
            const double* ak = d_.column(free_[static_cast<std::size_t>(k) + 1]);
            double norm = 0.0;
            for (int c = 0; c < K; ++c) {
                const double v = ak[c] - a0[c];
                B_[static_cast<std::size_t>(k) * K + c] = v;
                norm += v * v;
            }
            largest = std::max(largest, std::sqrt(norm));
        }
        for (int c = 0; c < K; ++c) y_[static_cast<std::size_t>(c)] = d_.t[static_cast<std::size_t>(c)] - a0[c];
        if (largest == 0.0) return false;
        // Householder reflections, column by column; a diagonal element this small
        // against the columns' size marks a column that depends on the earlier ones.
        const double tiny = 1e-10 * largest;
        diag_.assign(static_cast<std::size_t>(cols), 0.0);
        for (int k = 0; k < cols; ++k) {
            double* bk = &B_[static_cast<std::size_t>(k) * K];
            double norm = 0.0;
            for (int c = k; c < K; ++c) norm += bk[c] * bk[c];
            norm = std::sqrt(norm);
            if (norm <= tiny) return false;
            const double alpha = bk[k] > 0.0 ? -norm : norm;
            bk[k] -= alpha;  // v = x - alpha e_k
            double vv = 0.0;
            for (int c = k; c < K; ++c) vv += bk[c] * bk[c];
            auto reflect = [&](double* x) {
                double dot = 0.0;
                for (int c = k; c < K; ++c) dot += bk[c] * x[c];
                const double f = 2.0 * dot / vv;
                for (int c = k; c < K; ++c) x[c] -= f * bk[c];
            };
            for (int j = k + 1; j < cols; ++j) reflect(&B_[static_cast<std::size_t>(j) * K]);
            reflect(y_.data());
            diag_[static_cast<std::size_t>(k)] = alpha;
        }
        if (!d_.cost.empty()) {
            // The penalty's linear term: R^T s = e by forward substitution, then the
            // right-hand side less s / 2.
            const double c0 = d_.costOf(free_[0]);
            s_.assign(static_cast<std::size_t>(cols), 0.0);
            for (int k = 0; k < cols; ++k) {
                double v = d_.costOf(free_[static_cast<std::size_t>(k) + 1]) - c0;
                for (int i = 0; i < k; ++i) v -= B_[static_cast<std::size_t>(k) * K + i] * s_[static_cast<std::size_t>(i)];
                s_[static_cast<std::size_t>(k)] = v / diag_[static_cast<std::size_t>(k)];
                y_[static_cast<std::size_t>(k)] -= 0.5 * s_[static_cast<std::size_t>(k)];
            }
        }
        // Back substitution: R v = Q^T y (R's upper part above the diagonal in B_).
        double rest = 1.0;
        for (int k = cols - 1; k >= 0; --k) {
            double v = y_[static_cast<std::size_t>(k)];
            for (int j = k + 1; j < cols; ++j) v -= B_[static_cast<std::size_t>(j) * K + k] * z_[static_cast<std::size_t>(j) + 1];
            z_[static_cast<std::size_t>(k) + 1] = v / diag_[static_cast<std::size_t>(k)];
        }
        for (int k = 0; k < cols; ++k) rest -= z_[static_cast<std::size_t>(k) + 1];
        z_[0] = rest;
        return true;
    }

    const Data& d_;
    std::vector<int> free_;  // the populations whose shares are free, in the order they joined
    std::vector<char> blocked_;
    std::vector<double> residual_, z_, B_, y_, diag_, s_;
};

Data prepare(const Reference& table, const float* sample, const std::vector<char>& allowed, double penalty) {
    Data d;
    d.K = table.cols;
    double largest = 0.0;
    for (int c = 0; c < table.cols; ++c) {
        if (!std::isfinite(sample[c]))
            throw Error(ErrorKind::Input, "a sample value is not a finite number: no nearest mixture is defined");
        d.t.push_back(static_cast<double>(sample[c]));
        largest = std::max(largest, std::fabs(static_cast<double>(sample[c])));
    }
    for (int i = 0; i < table.rows; ++i) {
        if (!allowed.empty() && !allowed[static_cast<std::size_t>(i)]) continue;
        bool finite = true;
        for (int c = 0; c < table.cols && finite; ++c) finite = std::isfinite(table.value(c, i));
        if (!finite) continue;
        d.original.push_back(i);
        for (int c = 0; c < table.cols; ++c) {
            d.a.push_back(static_cast<double>(table.value(c, i)));
            largest = std::max(largest, std::fabs(static_cast<double>(table.value(c, i))));
        }
    }
    d.n = static_cast<int>(d.original.size());
    if (d.n == 0) throw Error(ErrorKind::Input, "no population of the reference has finite values to mix");
    // The rounding of a gradient term is far below this; the optimum over a set errs
    // by at most this much from it (its multipliers are all above -tolerance).
    d.tolerance = 1e-12 * static_cast<double>(d.K) * largest * largest;
    if (penalty > 0.0) {
        // Each population's own squared distance as the grid measures it (of the
        // single-precision differences), so that the penalty term is the same as there.
        double top = 0.0;
        for (int i : d.original) {
            const double alone = squaredDistance(table, sample, i, i, i, 0, 0);
            d.cost.push_back(penalty * alone);
            top = std::max(top, penalty * alone);
        }
        d.tolerance += 1e-12 * top;
    }
    return d;
}

// The branch and bound over subsets of at most N populations.
class Search {
public:
    Search(const Data& d, int N, double cutoff) : d_(d), qp_(d), N_(N), cutoff_(cutoff) {}

    // Once `*stop` is set the search throws Error(Cancelled) at its next node.
    void watch(const std::atomic<bool>* stop) { stop_ = stop; }
    void stopAt(std::chrono::steady_clock::time_point when) {
        limited_ = true;
        deadline_ = when;
    }
    bool stopped() const { return stopped_; }

    void node(std::vector<char>& on, NearestOptimum& best) {
        ++best.stats.nodes;
        if (stop_ != nullptr && stop_->load(std::memory_order_relaxed))
            throw Error(ErrorKind::Cancelled, "the run was cancelled");
        // The clock is read once a mixture is found (the first node finds one).
        if (limited_ && !stopped_ && best.found) stopped_ = std::chrono::steady_clock::now() >= deadline_;
        if (stopped_) return;
        if (static_cast<int>(chosen_.size()) == N_) {
            std::vector<char> only(static_cast<std::size_t>(d_.n), 0);
            for (int i : chosen_) only[static_cast<std::size_t>(i)] = 1;
            offer(only, best);
            return;
        }
        std::vector<double> w;
        const double value = qp_.solve(on, w);
        ++best.stats.programmes;
        if (value - d_.tolerance >= cutoff_ - slack(cutoff_)) return;
        std::vector<int> extra;  // the support beyond the chosen populations, largest share first
        for (int i = 0; i < d_.n; ++i)
            if (w[static_cast<std::size_t>(i)] > 0.0 &&
                std::find(chosen_.begin(), chosen_.end(), i) == chosen_.end())
                extra.push_back(i);
        const std::size_t room = static_cast<std::size_t>(N_) - chosen_.size();
        if (extra.size() <= room) {
            take(w, value, best);
            return;
        }
        if (room == 1) {
            // One place left: each population of the node beside the chosen ones.
            std::vector<char> only(static_cast<std::size_t>(d_.n), 0);
            for (int i : chosen_) only[static_cast<std::size_t>(i)] = 1;
            for (int j = 0; j < d_.n; ++j) {
                if (!on[static_cast<std::size_t>(j)] || only[static_cast<std::size_t>(j)]) continue;
                only[static_cast<std::size_t>(j)] = 1;
                offer(only, best);
                only[static_cast<std::size_t>(j)] = 0;
            }
            return;
        }
        std::stable_sort(extra.begin(), extra.end(), [&](int x, int y) {
            return w[static_cast<std::size_t>(x)] > w[static_cast<std::size_t>(y)];
        });
        // A mixture of the node for a near best: the chosen and the largest shares.
        {
            std::vector<char> only(static_cast<std::size_t>(d_.n), 0);
            for (int i : chosen_) only[static_cast<std::size_t>(i)] = 1;
            for (std::size_t k = 0; k < room; ++k) only[static_cast<std::size_t>(extra[k])] = 1;
            offer(only, best);
        }
        const int j = extra[0];
        chosen_.push_back(j);
        node(on, best);
        chosen_.pop_back();
        on[static_cast<std::size_t>(j)] = 0;
        node(on, best);
        on[static_cast<std::size_t>(j)] = 1;
    }

    double cutoff() const { return cutoff_; }

private:
    void offer(const std::vector<char>& only, NearestOptimum& best) {
        std::vector<double> w;
        const double value = qp_.solve(only, w);
        ++best.stats.programmes;
        take(w, value, best);
    }

    void take(const std::vector<double>& w, double value, NearestOptimum& best) {
        if (!(value < cutoff_)) return;
        cutoff_ = value;
        best.found = true;
        best.value = value;
        best.pops.clear();
        best.weights.clear();
        for (int i = 0; i < d_.n; ++i) {
            if (w[static_cast<std::size_t>(i)] > 0.0) {
                best.pops.push_back(i);
                best.weights.push_back(w[static_cast<std::size_t>(i)]);
            }
        }
    }

    const Data& d_;
    ActiveSet qp_;
    int N_;
    double cutoff_;
    std::vector<int> chosen_;
    bool limited_ = false, stopped_ = false;
    const std::atomic<bool>* stop_ = nullptr;
    std::chrono::steady_clock::time_point deadline_;
};

}  // namespace

SimplexLeastSquares nearestOnSimplex(const std::vector<double>& a, const std::vector<double>& t, int K,
                                     const std::vector<char>& on, const std::vector<double>& cost) {
    Data d;
    d.K = K;
    d.a = a;
    d.t = t;
    d.n = static_cast<int>(on.size());
    double largest = 0.0;
    for (double v : a) largest = std::max(largest, std::fabs(v));
    for (double v : t) largest = std::max(largest, std::fabs(v));
    d.tolerance = 1e-12 * static_cast<double>(K) * largest * largest;
    d.cost = cost;
    for (double v : cost) d.tolerance = std::max(d.tolerance, 1e-12 * static_cast<double>(K) * largest * largest + 1e-12 * v);
    ActiveSet qp(d);
    std::vector<double> w;
    SimplexLeastSquares out;
    out.value = qp.solve(on, w);
    for (int i = 0; i < d.n; ++i)
        if (w[static_cast<std::size_t>(i)] > 0.0) out.pops.push_back(i), out.weights.push_back(w[static_cast<std::size_t>(i)]);
    return out;
}

NearestOptimum solveNearest(const Reference& table, const float* sample, int sources, double cutoff,
                            const std::vector<char>& allowed, double seconds, const std::atomic<bool>* stop,
                            double penalty) {
    const auto started = std::chrono::steady_clock::now();
    if (sources < 1 && sources != kAllSources)
        throw Error(ErrorKind::Settings, "the number of sources must be 1 or more, or all");
    const Data d = prepare(table, sample, allowed, penalty);
    const int N = sources == kAllSources ? d.n : std::min(sources, d.n);
    NearestOptimum best;
    Search search(d, N, cutoff);
    search.watch(stop);
    if (std::isfinite(seconds))
        search.stopAt(started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(seconds)));
    std::vector<char> on(static_cast<std::size_t>(d.n), 1);
    // The optimum over every population bounds every mixture.
    std::vector<double> w;
    ActiveSet root(d);
    const double rootValue = root.solve(on, w);
    ++best.stats.programmes;
    double bound = std::max(0.0, rootValue - d.tolerance - slack(rootValue));
    int support = 0;
    for (double v : w) support += v > 0.0 ? 1 : 0;
    if (support <= N) {
        // The optimum over every population holds few enough: nothing to search.
        if (rootValue < cutoff) {
            best.found = true;
            best.value = rootValue;
            for (int i = 0; i < d.n; ++i)
                if (w[static_cast<std::size_t>(i)] > 0.0)
                    best.pops.push_back(i), best.weights.push_back(w[static_cast<std::size_t>(i)]);
        } else if (std::isfinite(cutoff)) {
            bound = std::max(bound, cutoff - d.tolerance - slack(cutoff));
        }
    } else {
        search.node(on, best);
        if (search.stopped()) {
            // The nodes not looked at are bounded by the optimum over every population.
            best.complete = false;
        } else {
            // Every subset left out lies at least at the final cutoff, less the slack.
            const double last = search.cutoff();
            if (std::isfinite(last)) bound = std::max(bound, last - d.tolerance - slack(last));
        }
    }
    best.bound = bound;
    for (int& p : best.pops) p = d.original[static_cast<std::size_t>(p)];
    return best;
}

double nearestSourcesBytes(int rows, int cols) {
    const double r = rows, c = cols;
    // The data, the factorisation, the shares and the flags of each depth of the tree.
    return 8.0 * (3.0 * r * c + 8.0 * r + 4.0 * c) + 2.0 * r * r + 4096.0;
}

BestMixture bestNearestOfSources(const Reference& table, const float* sample, int sources,
                                 const BestMixture* incumbent, NearestStats* stats, const std::vector<char>& allowed,
                                 double seconds, const std::atomic<bool>* stop, double penalty) {
    if (sources != kAllSources && sources < 4)
        throw Error(ErrorKind::Settings,
                    "a nearest mixture of any number of sources needs 4 or more sources, or all; up to three, the "
                    "grid of thousandths gives it");
    // With a penalty, mixtures are ranked by their penalised objective.
    const bool penalised = penalty > 0.0;
    const auto ranked = [&](const BestMixture& m) { return penalised ? m.objective : m.distance; };
    const bool hasIncumbent = incumbent && !std::isnan(incumbent->distance);
    const double cutoff = !hasIncumbent ? kInf
                          : penalised   ? incumbent->objective
                                        : incumbent->distance * incumbent->distance;
    const NearestOptimum optimum = solveNearest(table, sample, sources, cutoff, allowed, seconds, stop, penalty);
    if (stats) *stats = optimum.stats;
    const auto unproven = [&](BestMixture m) {
        if (!optimum.complete) {
            m.proven = false;
            m.bound = penalised ? optimum.bound : std::sqrt(optimum.bound);
        }
        return m;
    };
    if (!optimum.found) return unproven(incumbent ? *incumbent : BestMixture{});
    std::vector<double> alone;
    if (penalised) {
        alone.assign(static_cast<std::size_t>(table.rows), 0.0);
        for (int p : optimum.pops) alone[static_cast<std::size_t>(p)] = squaredDistance(table, sample, p, p, p, 0, 0);
    }
    BestMixture mixture =
        nearbyMixture(table, sample, optimum.pops, optimum.weights, Metric::Euclidean, {}, penalty, alone);
    if (penalised) {
        double sum = 0.0;
        for (const float d : mixtureDifferences(table, sample, mixture.pops, mixture.shares))
            sum += static_cast<double>(d) * static_cast<double>(d);
        mixture.objective = penalisedObjective(sum, penalty, alone, mixture.pops.data(), mixture.shares.data(),
                                               mixture.pops.size());
        mixture.penalised = true;
    }
    if (hasIncumbent && !(ranked(mixture) < ranked(*incumbent))) return unproven(*incumbent);
    return unproven(mixture);
}

}  // namespace tesmar
