#include "mixture/subset_lp.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "mixture/solver.hpp"
#include "mixture/grid_nearby.hpp"
#include "search.hpp"
#include "system.hpp"
#include "tesmar/error.hpp"

#ifdef TESMAR_HAVE_GLPK
#include <glpk.h>
#endif

namespace tesmar {

std::vector<int> roundThousandths(const std::vector<double>& weights) {
    const std::size_t n = weights.size();
    std::vector<int> whole(n, 0);
    if (n == 0) return whole;
    double sum = 0.0;
    for (double w : weights) sum += w;
    std::vector<double> remainder(n, 0.0);
    int given = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double scaled = sum > 0.0 ? weights[i] / sum * 1000.0 : 0.0;
        const double cut = std::floor(scaled);
        whole[i] = static_cast<int>(cut);
        remainder[i] = scaled - cut;
        given += whole[i];
    }
    // The largest remainders first; the earlier share first among equal remainders.
    std::vector<std::size_t> rank(n);
    std::iota(rank.begin(), rank.end(), std::size_t{0});
    std::stable_sort(rank.begin(), rank.end(),
                     [&](std::size_t a, std::size_t b) { return remainder[a] > remainder[b]; });
    // The cut parts add up to at most 1000, and lack fewer than n thousandths.
    for (std::size_t k = 0; given < 1000; k = (k + 1) % n) {
        ++whole[rank[k]];
        ++given;
    }
    return whole;
}

// The dual vectors kept for ruling out subsets hold at most this many values in all
// (32 MB), and at least 64 vectors are kept; after them, kSetsOnlyPerCut times as many
// are kept by their good sets alone (a bit per population: 1,340 populations fill the
// values with 3,130 vectors, where a sample of the search needed 11,700).
constexpr std::size_t kCutValues = std::size_t{1} << 22;
constexpr std::size_t kSetsOnlyPerCut = 3;

double subsetLpBytes(int rows, int cols, int sources) {
    const double n = rows, K = cols, m = K + 1;
    const double nonzeros = m * n + 2 * K;
    // The scaled copy of the data and a few vectors per population; GLPK's problem (an
    // element record per nonzero, a record per row and column) and the simplex's copies
    // of the matrix by columns and by rows, its working vectors and the factors of a
    // basis; GLPK's own environment; and for a limit on sources below every
    // population, the kept dual vectors (at most kCutValues values, at least 64
    // vectors of n) and those kept by their good sets alone (two bits a population
    // each, and the vector's own record).
    const double data = 8.0 * K * n + 8.0 * 8.0 * n;
    const double solver = nonzeros * (56.0 + 2 * 12.0) + (n + 3 * K) * 160.0 + m * m * 16.0;
    const bool subsets = sources != kAllSources && sources < rows;
    const double kept = std::max(static_cast<double>(kCutValues), 64.0 * n);
    const double setsOnly = static_cast<double>(kSetsOnlyPerCut) * std::max(64.0, std::floor(kCutValues / n));
    const double cuts = subsets ? kept * (8.0 + 0.25) + setsOnly * (n / 4.0 + 96.0) : 0.0;
    return data + solver + cuts + 65536.0;
}

namespace {

[[noreturn]] void noSolver() {
    throw Error(ErrorKind::Unsupported,
                "this build has no linear-programming solver, which a mixture of more than three sources needs: "
                "install GLPK (scripts/install-deps run installs libglpk-dev) and build again with "
                "-DTESMAR_SOLVER=ON");
}

}  // namespace

void requireSourcesSolver() {
    if (!haveSourcesSolver()) noSolver();
}

#ifndef TESMAR_HAVE_GLPK

bool haveSourcesSolver() { return false; }

SourcesOptimum solveSources(const Reference&, const float*, int, double, double, const std::vector<char>&, double,
                            double, const std::atomic<bool>*, const std::vector<ShareLimit>&, std::int64_t) {
    noSolver();
}

#else

bool haveSourcesSolver() { return true; }

namespace {

// Answers are proven to within this fraction of the optimum, plus kAbsoluteTolerance
// of the largest magnitude in the data.
constexpr double kRelativeTolerance = 1e-7;
constexpr double kAbsoluteTolerance = 1e-11;
// A share below this (of a mixture that sums to 1) is a simplex's rounding residue.
constexpr double kShareFloor = 1e-9;

double slack(double v) { return std::isfinite(v) ? kRelativeTolerance * std::fabs(v) + kAbsoluteTolerance : 0.0; }

// GLPK reports a failure (no memory left, its memory limit reached, a fault of its own)
// by printing to standard output and aborting the process, unless the hook it calls
// first jumps away. Here every call that may fail runs under guarded(): GLPK's text
// goes to a buffer, never to the terminal, and a failure jumps back to guarded(),
// which releases all of GLPK's memory of the thread (its state is unknown after a
// failure: glp_free_env) and throws Error. Problems made before the release are gone
// with it; a Programme knows by the thread's generation of GLPK's memory.
struct GlpkThread {
    std::jmp_buf jump;
    bool armed = false;        // a jump target is set
    std::uint64_t generation = 0;  // counts the releases of GLPK's memory
    std::size_t length = 0;
    char text[512] = {};  // the last of what GLPK said, for the message
};

GlpkThread& glpkThread() {
    thread_local GlpkThread state;
    return state;
}

extern "C" int glpkText(void* info, const char* s) {
    GlpkThread& t = *static_cast<GlpkThread*>(info);
    for (; *s != '\0'; ++s) {
        if (t.length + 1 >= sizeof t.text) {  // keep the latest: drop the older half
            const std::size_t half = t.length / 2;
            std::memmove(t.text, t.text + half, t.length - half);
            t.length -= half;
        }
        t.text[t.length++] = *s;
    }
    t.text[t.length] = '\0';
    return 1;  // nothing reaches the terminal
}

extern "C" void glpkFailed(void* info) {
    GlpkThread& t = *static_cast<GlpkThread*>(info);
    // Unguarded (not reached: every call that can fail is guarded), GLPK aborts.
    if (t.armed) std::longjmp(t.jump, 1);
}

// GLPK's text of a failure on one line, without its "Error detected in file" line.
[[maybe_unused]] std::string glpkSaid(const GlpkThread& t) {
    std::string said(t.text, t.length);
    const std::size_t where = said.find("Error detected in file");
    if (where != std::string::npos) said.erase(where);
    for (char& c : said)
        if (c == '\n' || c == '\r') c = ' ';
    while (!said.empty() && said.back() == ' ') said.pop_back();
    return said;
}

// The memory GLPK may take on this thread, in bytes (infinite: no limit).
thread_local double glpkBudget = std::numeric_limits<double>::infinity();

// Sets up GLPK for the calling thread: silent, its failures hooked, its memory limited.
void openGlpk(double budget) {
    GlpkThread& t = glpkThread();
    const int started = glp_init_env();
    if (started == 2)
        throw Error(ErrorKind::Memory,
                    "out of memory: the linear-programming solver of a mixture of more than three sources could not "
                    "start; use fewer threads, or fewer populations");
    if (started != 0 && started != 1)
        throw Error(ErrorKind::Unsupported, "the linear-programming solver could not start on this thread");
    glp_term_out(GLP_OFF);
    glp_term_hook(glpkText, &t);
    glp_error_hook(glpkFailed, &t);
    glpkBudget = budget;
    // Megabytes; beyond what an int holds, no limit.
    const double megabytes = std::floor(budget / 1048576.0);
    glp_mem_limit(megabytes < 1.0 ? 1 : megabytes < INT_MAX ? static_cast<int>(megabytes) : INT_MAX);
    t.length = 0;
    t.text[0] = '\0';
}

[[noreturn, maybe_unused]] void glpkFailure(const std::string& said) {
    const bool memory = said.find("memory") != std::string::npos;
    if (memory) {
        std::string limit;
        if (std::isfinite(glpkBudget)) limit = " of the " + memoryText(glpkBudget) + " it may take";
        throw Error(ErrorKind::Memory,
                    "out of memory: the linear programmes of a mixture of more than three sources need more memory" +
                        limit + " (" + said +
                        "); use fewer threads, fewer populations or components, or at most three sources");
    }
    throw Error(ErrorKind::Input, "the linear-programming solver failed on this sample (" + said + ")");
}

// Runs f, which calls GLPK, so that a failure of GLPK throws Error. f must not hold
// objects with destructors of its own across its GLPK calls (a failure jumps over
// them); calls do not nest.
#ifdef __EMSCRIPTEN__
// In WebAssembly a function may not both call setjmp and let exceptions through (the
// two share the unwinding machinery), so the page calls GLPK as it is: a failure of
// GLPK ends the page's worker, which the page reports as a failed run.
template <class F>
void guarded(F&& f) {
    f();
}
#else
template <class F>
void guarded(F&& f) {
    GlpkThread& t = glpkThread();
    t.armed = true;
    if (setjmp(t.jump) == 0) {
        try {
            f();
        } catch (...) {
            t.armed = false;
            throw;
        }
        t.armed = false;
        return;
    }
    t.armed = false;
    glp_free_env();
    ++t.generation;
    glpkFailure(glpkSaid(t));
}
#endif

// The sample and the usable populations, scaled by a power of two so that the largest
// magnitude lies in [0.5, 1): the linear programmes' tolerances then mean the same
// whatever the data's units, and the scaling itself is exact.
struct Problem {
    int n = 0;                  // distinct usable populations
    int K = 0;                  // components
    std::vector<int> original;  // population index in the reference of each
    std::vector<double> a;      // a[c * n + i]
    std::vector<double> t;      // t[c]
    double scale = 1.0;         // scaled = original * scale
    // With a penalty on distant sources: each population's cost per unit of share, the
    // penalty times its own score alone (scaled as the data); empty without one.
    std::vector<double> cost;
    double costOf(int i) const { return cost.empty() ? 0.0 : cost[static_cast<std::size_t>(i)]; }
    // Bounds on the shares (ShareLimit): one row per bound, sum over its members of w_i
    // within [lower, upper] (shares, not scaled); member[l * n + i] flags population i.
    int L = 0;
    std::vector<char> member;
    std::vector<double> lower, upper;
    bool inRow(int l, int i) const { return member[static_cast<std::size_t>(l) * n + i] != 0; }
};

Problem prepare(const Reference& table, const float* sample, const std::vector<char>& allowed, double penalty,
                const std::vector<ShareLimit>& limits) {
    Problem p;
    p.K = table.cols;
    for (int c = 0; c < table.cols; ++c) {
        if (!std::isfinite(sample[c]))
            throw Error(ErrorKind::Input, "sample value " + std::to_string(c + 1) +
                                              " is not a finite number: a mixture of more than three sources "
                                              "needs finite values");
    }
    std::vector<int> usable;
    for (int i = 0; i < table.rows; ++i) {
        if (!allowed.empty() && !allowed[static_cast<std::size_t>(i)]) continue;
        bool finite = true;
        for (int c = 0; c < table.cols && finite; ++c) finite = std::isfinite(table.value(c, i));
        if (finite) usable.push_back(i);
    }
    // Identical profiles (in the same groups of every bound): the lowest index stands
    // for all of them.
    std::vector<int> sorted = usable;
    auto groups = [&](int x, int y) {
        for (const ShareLimit& limit : limits) {
            const char gx = limit.member[static_cast<std::size_t>(x)], gy = limit.member[static_cast<std::size_t>(y)];
            if (gx != gy) return gx < gy ? -1 : 1;
        }
        return 0;
    };
    auto less = [&](int x, int y) {
        for (int c = 0; c < table.cols; ++c) {
            const float vx = table.value(c, x), vy = table.value(c, y);
            if (vx != vy) return vx < vy;
        }
        if (const int g = groups(x, y); g != 0) return g < 0;
        return x < y;
    };
    std::sort(sorted.begin(), sorted.end(), less);
    std::vector<char> keep(static_cast<std::size_t>(table.rows), 0);
    for (std::size_t k = 0; k < sorted.size(); ++k) {
        bool same = k > 0;
        for (int c = 0; c < table.cols && same; ++c) same = table.value(c, sorted[k]) == table.value(c, sorted[k - 1]);
        same = same && groups(sorted[k], sorted[k - 1]) == 0;
        if (!same) keep[static_cast<std::size_t>(sorted[k])] = 1;
    }
    for (int i : usable)
        if (keep[static_cast<std::size_t>(i)]) p.original.push_back(i);
    p.n = static_cast<int>(p.original.size());
    if (p.n == 0)
        throw Error(ErrorKind::Input,
                    "no reference population has finite values, so no mixture of more than three sources exists");

    double largest = 0.0;
    for (int c = 0; c < p.K; ++c) {
        largest = std::max(largest, std::fabs(static_cast<double>(sample[c])));
        for (int i : p.original) largest = std::max(largest, std::fabs(static_cast<double>(table.value(c, i))));
    }
    if (largest > 0.0) {
        int exponent = 0;
        std::frexp(largest, &exponent);
        p.scale = std::ldexp(1.0, -exponent);
    }
    p.a.resize(static_cast<std::size_t>(p.K) * p.n);
    p.t.resize(static_cast<std::size_t>(p.K));
    for (int c = 0; c < p.K; ++c) {
        p.t[c] = static_cast<double>(sample[c]) * p.scale;
        for (int i = 0; i < p.n; ++i)
            p.a[static_cast<std::size_t>(c) * p.n + i] = static_cast<double>(table.value(c, p.original[i])) * p.scale;
    }
    if (penalty > 0.0) {
        // The scale is a power of two, so each scaled score alone is the score alone
        // (aloneScores) times the scale exactly.
        const std::vector<double> alone = aloneScores(table, sample);
        p.cost.resize(static_cast<std::size_t>(p.n));
        for (int i = 0; i < p.n; ++i)
            p.cost[static_cast<std::size_t>(i)] = penalty * (alone[static_cast<std::size_t>(p.original[i])] * p.scale);
    }
    for (const ShareLimit& limit : limits) {
        if (limit.lower <= 0 && limit.upper >= 1000) continue;  // bounds nothing
        ++p.L;
        for (int i = 0; i < p.n; ++i) p.member.push_back(limit.member[static_cast<std::size_t>(p.original[i])]);
        p.lower.push_back(limit.lower / 1000.0);
        p.upper.push_back(limit.upper / 1000.0);
    }
    return p;
}

// sum_c |sum_i a[c][i] w_i - t_c| over the given populations, plus sum_i cost_i w_i.
double objective(const Problem& p, const std::vector<int>& pops, const std::vector<double>& w) {
    double total = 0.0;
    for (std::size_t k = 0; k < pops.size(); ++k) total += p.costOf(pops[k]) * w[k];
    for (int c = 0; c < p.K; ++c) {
        const double* row = &p.a[static_cast<std::size_t>(c) * p.n];
        double mixed = 0.0;
        for (std::size_t k = 0; k < pops.size(); ++k) mixed += row[pops[k]] * w[k];
        total += std::fabs(mixed - p.t[c]);
    }
    return total;
}

// For a dual vector y with |y_c| <= 1, every mixture w of populations S scores at
// least sum_c y_c (A w - t)_c + sum_i cost_i w_i = sum_i w_i g_i >= min over S of g_i,
// where g_i = y . (a_i - t) + cost_i. These are the values g_i.
//
// With bounds on the shares, y also holds a multiplier lambda_l per bound (after its K
// values): for a mixture that meets the bound, lambda_l (G_l w - b_l) >= 0 with b_l
// the lower bound when lambda_l >= 0, else the upper (G_l w lies within both), so
// g_i less sum_l lambda_l (G_li - b_l) still bounds every such mixture from below.
void dualValues(const Problem& p, const std::vector<double>& y, std::vector<double>& g) {
    double yt = 0.0;
    for (int c = 0; c < p.K; ++c) yt += y[c] * p.t[c];
    g.assign(static_cast<std::size_t>(p.n), 0.0);
    for (int c = 0; c < p.K; ++c) {
        const double yc = y[c];
        if (yc == 0.0) continue;
        const double* row = &p.a[static_cast<std::size_t>(c) * p.n];
        for (int i = 0; i < p.n; ++i) g[i] += yc * row[i];
    }
    for (int i = 0; i < p.n; ++i) g[i] -= yt;
    if (!p.cost.empty())
        for (int i = 0; i < p.n; ++i) g[i] += p.cost[static_cast<std::size_t>(i)];
    for (int l = 0; l < p.L && static_cast<std::size_t>(p.K + l) < y.size(); ++l) {
        const double lambda = y[static_cast<std::size_t>(p.K + l)];
        if (lambda == 0.0) continue;
        const double b = lambda > 0.0 ? p.lower[static_cast<std::size_t>(l)] : p.upper[static_cast<std::size_t>(l)];
        for (int i = 0; i < p.n; ++i) g[i] -= lambda * ((p.inRow(l, i) ? 1.0 : 0.0) - b);
    }
}

// The rows of the bounds on the shares, after the K components and the sum's row.
void addLimitRows(glp_prob* lp, const Problem& p) {
    if (p.L == 0) return;
    glp_add_rows(lp, p.L);
    for (int l = 0; l < p.L; ++l) {
        const double lo = p.lower[static_cast<std::size_t>(l)], up = p.upper[static_cast<std::size_t>(l)];
        const int type = lo > 0.0 && up < 1.0 ? (lo == up ? GLP_FX : GLP_DB) : lo > 0.0 ? GLP_LO : GLP_UP;
        glp_set_row_bnds(lp, p.K + 2 + l, type, lo, up);
        glp_set_row_stat(lp, p.K + 2 + l, GLP_BS);
    }
}

// Population i's entries in the bounds' rows, appended to a column's (index, value).
void limitEntries(const Problem& p, int i, std::vector<int>& index, std::vector<double>& value, int& len) {
    for (int l = 0; l < p.L; ++l) {
        if (!p.inRow(l, i)) continue;
        ++len;
        index[static_cast<std::size_t>(len)] = p.K + 2 + l;
        value[static_cast<std::size_t>(len)] = 1.0;
    }
}

// The multipliers of the bounds' rows, after the components' values of y.
void limitDuals(glp_prob* lp, const Problem& p, std::vector<double>& y) {
    for (int l = 0; l < p.L; ++l) y.push_back(glp_get_row_dual(lp, p.K + 2 + l));
}

// One linear programme per call over every usable population, whose allowed columns
// change from solve to solve (a column left out is fixed at 0) and whose last basis
// is the start of the next solve:
//   minimise sum_c (u_c + v_c)
//   subject to sum_i a[c][i] w_i - u_c + v_c = t_c  (c = 1..K)
//              sum_i w_i = 1,  w, u, v >= 0.
class Programme {
public:
    explicit Programme(const Problem& p)
        : p_(p), allowed_(static_cast<std::size_t>(p.n), 1), generation_(glpkThread().generation) {
        std::vector<int> index(static_cast<std::size_t>(p.K + p.L) + 2);
        std::vector<double> value(static_cast<std::size_t>(p.K + p.L) + 2);
        guarded([&] { build(index, value); });
        glp_init_smcp(&parm_);
        parm_.msg_lev = GLP_MSG_OFF;
        parm_.meth = GLP_DUALP;
        parm_.presolve = GLP_OFF;
    }
    ~Programme() {
        // After a failure of GLPK the problem went with the rest of its memory.
        if (lp_ != nullptr && generation_ == glpkThread().generation) glp_delete_prob(lp_);
    }
    Programme(const Programme&) = delete;
    Programme& operator=(const Programme&) = delete;

private:
    void build(std::vector<int>& index, std::vector<double>& value) {
        const Problem& p = p_;
        lp_ = glp_create_prob();
        glp_set_obj_dir(lp_, GLP_MIN);
        const int K = p.K, n = p.n;
        glp_add_rows(lp_, K + 1);
        glp_add_cols(lp_, n + 2 * K);
        for (int c = 0; c < K; ++c) glp_set_row_bnds(lp_, c + 1, GLP_FX, p.t[c], p.t[c]);
        glp_set_row_bnds(lp_, K + 1, GLP_FX, 1.0, 1.0);
        addLimitRows(lp_, p);
        for (int i = 0; i < n; ++i) {
            int len = 0;
            for (int c = 0; c < K; ++c) {
                const double v = p.a[static_cast<std::size_t>(c) * n + i];
                if (v != 0.0) {
                    ++len;
                    index[len] = c + 1;
                    value[len] = v;
                }
            }
            ++len;
            index[len] = K + 1;
            value[len] = 1.0;
            limitEntries(p, i, index, value, len);
            glp_set_mat_col(lp_, i + 1, len, index.data(), value.data());
            glp_set_col_bnds(lp_, i + 1, GLP_LO, 0.0, 0.0);
            if (p.costOf(i) != 0.0) glp_set_obj_coef(lp_, i + 1, p.costOf(i));
        }
        for (int c = 0; c < K; ++c) {
            int row[2] = {0, c + 1};
            double under[2] = {0.0, -1.0}, over[2] = {0.0, 1.0};
            glp_set_mat_col(lp_, n + 1 + c, 1, row, under);
            glp_set_mat_col(lp_, n + K + 1 + c, 1, row, over);
            glp_set_col_bnds(lp_, n + 1 + c, GLP_LO, 0.0, 0.0);
            glp_set_col_bnds(lp_, n + K + 1 + c, GLP_LO, 0.0, 0.0);
            glp_set_obj_coef(lp_, n + 1 + c, 1.0);
            glp_set_obj_coef(lp_, n + K + 1 + c, 1.0);
        }
    }

public:
    // A first basis that is feasible: population `first` alone, each component's
    // difference in u or v.
    void startWith(int first) {
        guarded([&] {
            const int K = p_.K, n = p_.n;
            for (int r = 1; r <= K + 1; ++r) glp_set_row_stat(lp_, r, GLP_NS);
            for (int i = 0; i < n; ++i) glp_set_col_stat(lp_, i + 1, i == first ? GLP_BS : GLP_NL);
            for (int c = 0; c < K; ++c) {
                const bool above = p_.a[static_cast<std::size_t>(c) * n + first] >= p_.t[c];
                glp_set_col_stat(lp_, n + 1 + c, above ? GLP_BS : GLP_NL);
                glp_set_col_stat(lp_, n + K + 1 + c, above ? GLP_NL : GLP_BS);
            }
        });
    }

    // Lets population i take a share or not.
    void allow(int i, bool on) {
        if (allowed_[i] == static_cast<char>(on)) return;
        allowed_[i] = static_cast<char>(on);
        glp_set_col_bnds(lp_, i + 1, on ? GLP_LO : GLP_FX, 0.0, 0.0);
    }
    void allowOnly(const std::vector<char>& on) {
        guarded([&] {
            for (int i = 0; i < p_.n; ++i) allow(i, on[i] != 0);
        });
    }
    bool allowed(int i) const { return allowed_[i] != 0; }

    // Solves from the last basis. Returns false when no optimum was found (see
    // infeasible()).
    bool solve() {
        ++solves;
        bool solved = false;
        infeasible_ = false;
        guarded([&] {
            if (glp_simplex(lp_, &parm_) == 0 && glp_get_status(lp_) == GLP_OPT) {
                solved = true;
                return;
            }
            // Numerical trouble: again from a fresh basis, then in exact arithmetic.
            glp_adv_basis(lp_, 0);
            glp_smcp primal = parm_;
            primal.meth = GLP_PRIMAL;
            solved = glp_simplex(lp_, &primal) == 0 && glp_get_status(lp_) == GLP_OPT;
            // Bounds on the shares that no mixture of the allowed populations meets.
            infeasible_ = !solved && p_.L > 0 && glp_get_status(lp_) == GLP_NOFEAS;
        });
        return solved || (!infeasible_ && polish());
    }
    // Whether the last solve found that no mixture meets the bounds on the shares.
    bool infeasible() const { return infeasible_; }

    // Solves again in exact rational arithmetic from the current basis.
    bool polish() {
        ++solves;
        bool solved = false;
        guarded([&] { solved = glp_exact(lp_, &parm_) == 0 && glp_get_status(lp_) == GLP_OPT; });
        return solved;
    }

    // The shares of the last solution: populations with a share of at least
    // kShareFloor, ascending, their shares clipped at 0 and divided by their sum.
    void shares(std::vector<int>& pops, std::vector<double>& w) const {
        pops.clear();
        w.clear();
        double sum = 0.0;
        for (int i = 0; i < p_.n; ++i) {
            if (!allowed_[i]) continue;
            const double v = glp_get_col_prim(lp_, i + 1);
            if (v >= kShareFloor) {
                pops.push_back(i);
                w.push_back(v);
                sum += v;
            }
        }
        if (pops.empty()) {
            // Every share fell below the floor (cannot happen for a solution that
            // sums to 1): keep the largest.
            int best = -1;
            double top = -1.0;
            for (int i = 0; i < p_.n; ++i) {
                if (!allowed_[i]) continue;
                const double v = glp_get_col_prim(lp_, i + 1);
                if (v > top) top = v, best = i;
            }
            pops.push_back(best);
            w.push_back(1.0);
            return;
        }
        for (double& v : w) v /= sum;
    }

    // The dual vector of the last solution, held within [-1, 1].
    void dual(std::vector<double>& y) const {
        y.resize(static_cast<std::size_t>(p_.K));
        for (int c = 0; c < p_.K; ++c) y[c] = std::clamp(-glp_get_row_dual(lp_, c + 1), -1.0, 1.0);
        limitDuals(lp_, p_, y);
    }

    std::int64_t solves = 0;

private:
    const Problem& p_;
    glp_prob* lp_ = nullptr;
    glp_smcp parm_;
    bool infeasible_ = false;
    std::vector<char> allowed_;
    std::uint64_t generation_;  // of GLPK's memory of the thread, when the problem was made
};

// The linear programme of a few populations S (m of them), solved as its dual in
// dense arithmetic: maximise t.y + mu over y in [-1, 1]^K and a free mu, subject to
// a_i.y + mu + s_i = 0 with s_i >= 0 for each i in S, by a bounded primal simplex
// whose basis has only m columns. At the optimum the multipliers of the m rows are
// the shares w (they are >= 0 and sum to 1) and min over S of g_i(-y) equals the
// objective. With costs on the shares, each row's right-hand side is its
// population's cost (a_i.y + mu + s_i = cost_i). The caller checks both against each other (the objective of w against
// the bound of -y), so an answer of this solver is proven as a solver's is; false
// when it gives up (a singular basis, too many steps), and the caller asks GLPK.
bool denseSubsetLp(const Problem& p, const std::vector<int>& pops, std::vector<double>& w, std::vector<double>& yOut) {
    const int m = static_cast<int>(pops.size());
    const int K = p.K;
    const int nv = K + 1 + m;  // y_0..y_{K-1}, mu, s_0..s_{m-1}
    const int mu = K;
    auto coef = [&](int row, int j) -> double {
        if (j < K) return p.a[static_cast<std::size_t>(j) * p.n + pops[row]];
        if (j == mu) return 1.0;
        return j - K - 1 == row ? 1.0 : 0.0;
    };
    auto cost = [&](int j) -> double { return j < K ? p.t[j] : j == mu ? 1.0 : 0.0; };
    auto lower = [&](int j) { return j < K ? -1.0 : j == mu ? -std::numeric_limits<double>::infinity() : 0.0; };
    auto upper = [&](int j) { return j < K ? 1.0 : std::numeric_limits<double>::infinity(); };
    std::vector<double> x(static_cast<std::size_t>(nv), 0.0);
    std::vector<int> basis(static_cast<std::size_t>(m));
    std::vector<char> isBasic(static_cast<std::size_t>(nv), 0);
    // Start: y towards the sample from the populations' mean, mu in the row of the
    // largest a_i.y, the other rows' slacks basic.
    for (int c = 0; c < K; ++c) {
        double mean = 0.0;
        for (int r = 0; r < m; ++r) mean += coef(r, c);
        x[c] = p.t[c] * m >= mean ? 1.0 : -1.0;
    }
    int top = 0;
    double topValue = -std::numeric_limits<double>::infinity();
    for (int r = 0; r < m; ++r) {
        double v = 0.0;
        for (int c = 0; c < K; ++c) v += coef(r, c) * x[c];
        v -= p.costOf(pops[r]);
        if (v > topValue) topValue = v, top = r;
    }
    for (int r = 0; r < m; ++r) basis[r] = r == top ? mu : K + 1 + r;
    for (int j : basis) isBasic[j] = 1;

    const std::size_t sm = static_cast<std::size_t>(m);
    std::vector<double> inv(sm * sm), work(sm * 2 * sm), pi(sm), alpha(sm), rhs(sm);
    auto W = [&](int r, int k) -> double& { return work[static_cast<std::size_t>(r) * 2 * sm + k]; };
    auto I = [&](int r, int k) -> double& { return inv[static_cast<std::size_t>(r) * sm + k]; };
    const int maxSteps = 50 * (nv + m);
    int stalled = 0;
    for (int step = 0; step < maxSteps; ++step) {
        // The basis inverse, by Gauss-Jordan elimination with partial pivoting.
        for (int r = 0; r < m; ++r)
            for (int k = 0; k < m; ++k) {
                W(r, k) = coef(r, basis[k]);
                W(r, m + k) = r == k ? 1.0 : 0.0;
            }
        for (int col = 0; col < m; ++col) {
            int piv = col;
            for (int r = col + 1; r < m; ++r)
                if (std::fabs(W(r, col)) > std::fabs(W(piv, col))) piv = r;
            const double pv = W(piv, col);
            if (std::fabs(pv) < 1e-12) return false;
            if (piv != col)
                for (int k = 0; k < 2 * m; ++k) std::swap(W(piv, k), W(col, k));
            for (int k = 0; k < 2 * m; ++k) W(col, k) /= pv;
            for (int r = 0; r < m; ++r) {
                if (r == col) continue;
                const double f = W(r, col);
                if (f == 0.0) continue;
                for (int k = 0; k < 2 * m; ++k) W(r, k) -= f * W(col, k);
            }
        }
        for (int r = 0; r < m; ++r)
            for (int k = 0; k < m; ++k) I(r, k) = W(r, m + k);
        // Basic values from the nonbasic ones: B x_B = cost - N x_N.
        for (int r = 0; r < m; ++r) {
            double v = p.costOf(pops[r]);
            for (int j = 0; j < nv; ++j)
                if (!isBasic[j] && x[j] != 0.0) v -= coef(r, j) * x[j];
            rhs[r] = v;
        }
        for (int k = 0; k < m; ++k) {
            double v = 0.0;
            for (int r = 0; r < m; ++r) v += I(k, r) * rhs[r];
            x[basis[k]] = v;
        }
        // Multipliers pi = c_B B^-1.
        for (int r = 0; r < m; ++r) {
            double v = 0.0;
            for (int k = 0; k < m; ++k) v += cost(basis[k]) * I(k, r);
            pi[r] = v;
        }
        // The entering variable: the largest improvement, or the first one (which
        // cannot cycle) after many steps without progress.
        const bool bland = stalled > 2 * nv;
        int enter = -1;
        double best = 0.0, dir = 0.0;
        for (int j = 0; j < nv; ++j) {
            if (isBasic[j]) continue;
            double d = cost(j);
            for (int r = 0; r < m; ++r) d -= pi[r] * coef(r, j);
            double dj = 0.0;
            if (d > 1e-12 && x[j] < upper(j)) dj = 1.0;
            else if (d < -1e-12 && x[j] > lower(j)) dj = -1.0;
            if (dj == 0.0) continue;
            if (std::fabs(d) > best) {
                best = std::fabs(d), enter = j, dir = dj;
                if (bland) break;
            }
        }
        if (enter < 0) {
            w.assign(pi.begin(), pi.end());
            yOut.resize(static_cast<std::size_t>(K));
            for (int c = 0; c < K; ++c) yOut[c] = std::clamp(-x[c], -1.0, 1.0);
            return true;
        }
        // The column of the entering variable in the basis, and the ratio test.
        for (int k = 0; k < m; ++k) {
            double v = 0.0;
            for (int r = 0; r < m; ++r) v += I(k, r) * coef(r, enter);
            alpha[k] = v;
        }
        double theta = upper(enter) - lower(enter);  // a bound flip
        int leave = -1;
        double leaveAt = 0.0;
        for (int k = 0; k < m; ++k) {
            const double rate = -dir * alpha[k];  // change of x[basis[k]] per unit step
            const int v = basis[k];
            double room;
            double at;
            if (rate < -1e-11 && std::isfinite(lower(v))) {
                room = (x[v] - lower(v)) / -rate;
                at = lower(v);
            } else if (rate > 1e-11 && std::isfinite(upper(v))) {
                room = (upper(v) - x[v]) / rate;
                at = upper(v);
            } else {
                continue;
            }
            if (room < 0.0) room = 0.0;
            if (room < theta || (room == theta && leave >= 0 && v < basis[leave])) {
                theta = room, leave = k, leaveAt = at;
            }
        }
        if (!std::isfinite(theta)) return false;
        stalled = theta > 1e-15 ? 0 : stalled + 1;
        if (leave < 0) {
            x[enter] = dir > 0 ? upper(enter) : lower(enter);
            continue;
        }
        x[enter] += dir * theta;
        const int out = basis[leave];
        isBasic[out] = 0;
        x[out] = leaveAt;
        basis[leave] = enter;
        isBasic[enter] = 1;
    }
    return false;
}

// The linear programme of one small set of populations (at most N), in slots that
// each hold one population's column, so that a set differing from the last in one
// member changes one column and the simplex starts from the last basis. The search
// solves far more of these than of the large programme, and each costs a fraction of
// a solve over every population's column.
class SmallProgramme {
public:
    SmallProgramme(const Problem& p, int slots)
        : p_(p), slots_(slots), member_(static_cast<std::size_t>(slots), -1),
          allowed_(static_cast<std::size_t>(p.n), 0), index_(static_cast<std::size_t>(p.K + p.L) + 2),
          value_(static_cast<std::size_t>(p.K + p.L) + 2), generation_(glpkThread().generation) {
        guarded([&] { build(); });
        glp_init_smcp(&parm_);
        parm_.msg_lev = GLP_MSG_OFF;
        parm_.meth = GLP_DUALP;
        parm_.presolve = GLP_OFF;
    }
    ~SmallProgramme() {
        if (lp_ != nullptr && generation_ == glpkThread().generation) glp_delete_prob(lp_);
    }
    SmallProgramme(const SmallProgramme&) = delete;
    SmallProgramme& operator=(const SmallProgramme&) = delete;

    // Lets exactly the populations `pops` (at most the number of slots, distinct) take
    // a share.
    void allowOnly(const std::vector<int>& pops) {
        for (int i : want_) allowed_[i] = 0;
        want_ = pops;
        std::sort(want_.begin(), want_.end());
        for (int i : want_) allowed_[i] = 1;
        fromDense_ = false;
    }
    bool allowed(int i) const { return allowed_[i] != 0; }

    // Solves in dense arithmetic (without bounds on the shares), or with GLPK when that
    // gives up.
    bool solve() {
        ++solves;
        infeasible_ = false;
        fromDense_ = p_.L == 0 && denseSubsetLp(p_, want_, w_, y_);
        if (fromDense_) return true;
        if (solveGlpk()) return true;
        infeasible_ = p_.L > 0 && glp_get_status(lp_) == GLP_NOFEAS;
        return !infeasible_ && polish();
    }
    bool infeasible() const { return infeasible_; }

    // Solves with GLPK, from its last basis, and again in exact rational arithmetic.
    bool polish() {
        ++solves;
        if (fromDense_) {
            fromDense_ = false;
            solveGlpk();
        }
        bool solved = false;
        guarded([&] { solved = glp_exact(lp_, &parm_) == 0 && glp_get_status(lp_) == GLP_OPT; });
        return solved;
    }

    // As Programme::shares: populations ascending.
    void shares(std::vector<int>& pops, std::vector<double>& w) const {
        pops.clear();
        w.clear();
        std::vector<std::pair<int, double> > held;
        if (fromDense_) {
            for (std::size_t k = 0; k < want_.size(); ++k) held.emplace_back(want_[k], std::max(w_[k], 0.0));
        } else {
            for (int s = 0; s < slots_; ++s)
                if (member_[s] >= 0) held.emplace_back(member_[s], glp_get_col_prim(lp_, s + 1));
            std::sort(held.begin(), held.end());
        }
        double sum = 0.0;
        for (const auto& [i, v] : held)
            if (v >= kShareFloor) {
                pops.push_back(i);
                w.push_back(v);
                sum += v;
            }
        if (pops.empty()) {
            int best = -1;
            double top = -1.0;
            for (const auto& [i, v] : held)
                if (v > top) top = v, best = i;
            pops.push_back(best);
            w.push_back(1.0);
            return;
        }
        for (double& v : w) v /= sum;
    }

    void dual(std::vector<double>& y) const {
        if (fromDense_) {
            y = y_;
            return;
        }
        y.resize(static_cast<std::size_t>(p_.K));
        for (int c = 0; c < p_.K; ++c) y[c] = std::clamp(-glp_get_row_dual(lp_, c + 1), -1.0, 1.0);
        limitDuals(lp_, p_, y);
    }

    std::int64_t solves = 0;

private:
    // GLPK's problem over the wanted populations, each in a slot (one already in a
    // slot keeps it), solved from its last basis.
    bool solveGlpk() {
        bool solved = false;
        guarded([&] {
            std::vector<char> wanted(static_cast<std::size_t>(p_.n), 0);
            for (int i : want_) wanted[i] = 1;
            std::vector<char> placed(static_cast<std::size_t>(p_.n), 0);
            for (int s = 0; s < slots_; ++s) {
                const int i = member_[s];
                if (i >= 0 && !wanted[i]) place(s, -1);
                else if (i >= 0) placed[i] = 1;
            }
            for (int i : want_) {
                if (placed[i]) continue;
                int s = 0;
                while (member_[s] >= 0) ++s;
                place(s, i);
            }
            if (glp_simplex(lp_, &parm_) == 0 && glp_get_status(lp_) == GLP_OPT) {
                solved = true;
                return;
            }
            glp_adv_basis(lp_, 0);
            glp_smcp primal = parm_;
            primal.meth = GLP_PRIMAL;
            solved = glp_simplex(lp_, &primal) == 0 && glp_get_status(lp_) == GLP_OPT;
        });
        return solved;
    }

    void build() {
        const int K = p_.K;
        lp_ = glp_create_prob();
        glp_set_obj_dir(lp_, GLP_MIN);
        glp_add_rows(lp_, K + 1);
        glp_add_cols(lp_, slots_ + 2 * K);
        for (int c = 0; c < K; ++c) glp_set_row_bnds(lp_, c + 1, GLP_FX, p_.t[c], p_.t[c]);
        glp_set_row_bnds(lp_, K + 1, GLP_FX, 1.0, 1.0);
        addLimitRows(lp_, p_);
        for (int s = 0; s < slots_; ++s) glp_set_col_bnds(lp_, s + 1, GLP_FX, 0.0, 0.0);
        for (int c = 0; c < K; ++c) {
            int row[2] = {0, c + 1};
            double under[2] = {0.0, -1.0}, over[2] = {0.0, 1.0};
            glp_set_mat_col(lp_, slots_ + 1 + c, 1, row, under);
            glp_set_mat_col(lp_, slots_ + K + 1 + c, 1, row, over);
            glp_set_col_bnds(lp_, slots_ + 1 + c, GLP_LO, 0.0, 0.0);
            glp_set_col_bnds(lp_, slots_ + K + 1 + c, GLP_LO, 0.0, 0.0);
            glp_set_obj_coef(lp_, slots_ + 1 + c, 1.0);
            glp_set_obj_coef(lp_, slots_ + K + 1 + c, 1.0);
        }
        // A valid first basis: the convexity row's own auxiliary variable and, per
        // component, its shortfall; the first population placed enters from it.
        for (int r = 1; r <= K; ++r) glp_set_row_stat(lp_, r, GLP_NS);
        glp_set_row_stat(lp_, K + 1, GLP_BS);
        for (int s = 0; s < slots_; ++s) glp_set_col_stat(lp_, s + 1, GLP_NS);
        for (int c = 0; c < K; ++c) {
            glp_set_col_stat(lp_, slots_ + 1 + c, GLP_NL);
            glp_set_col_stat(lp_, slots_ + K + 1 + c, GLP_BS);
        }
    }

    // Puts population i (or nothing, -1) in slot s. A slot whose population left the
    // basis's column set is swapped for the convexity row's auxiliary variable when
    // that one is not basic, which keeps the basis's size; otherwise the solve falls
    // back to a fresh basis when the new column makes the basis singular.
    void place(int s, int i) {
        const int K = p_.K;
        member_[s] = i;
        if (i < 0) {
            if (glp_get_col_stat(lp_, s + 1) == GLP_BS && glp_get_row_stat(lp_, K + 1) != GLP_BS) {
                glp_set_row_stat(lp_, K + 1, GLP_BS);
            } else if (glp_get_col_stat(lp_, s + 1) == GLP_BS) {
                // No exchange at hand: keep the size with a free shortfall column.
                for (int c = 0; c < K; ++c)
                    if (glp_get_col_stat(lp_, slots_ + K + 1 + c) != GLP_BS &&
                        glp_get_col_stat(lp_, slots_ + 1 + c) != GLP_BS) {
                        glp_set_col_stat(lp_, slots_ + K + 1 + c, GLP_BS);
                        break;
                    }
            }
            glp_set_mat_col(lp_, s + 1, 0, nullptr, nullptr);
            glp_set_obj_coef(lp_, s + 1, 0.0);
            glp_set_col_bnds(lp_, s + 1, GLP_FX, 0.0, 0.0);
            glp_set_col_stat(lp_, s + 1, GLP_NS);
            return;
        }
        int len = 0;
        for (int c = 0; c < K; ++c) {
            const double v = p_.a[static_cast<std::size_t>(c) * p_.n + i];
            if (v != 0.0) {
                ++len;
                index_[len] = c + 1;
                value_[len] = v;
            }
        }
        ++len;
        index_[len] = K + 1;
        value_[len] = 1.0;
        limitEntries(p_, i, index_, value_, len);
        glp_set_mat_col(lp_, s + 1, len, index_.data(), value_.data());
        glp_set_obj_coef(lp_, s + 1, p_.costOf(i));
        const bool basic = glp_get_col_stat(lp_, s + 1) == GLP_BS;
        glp_set_col_bnds(lp_, s + 1, GLP_LO, 0.0, 0.0);
        if (!basic) glp_set_col_stat(lp_, s + 1, GLP_NL);
    }

    const Problem& p_;
    int slots_;
    glp_prob* lp_ = nullptr;
    glp_smcp parm_;
    std::vector<int> member_;    // population in each slot of GLPK's problem, -1 for none
    std::vector<int> want_;      // the populations that may take a share, ascending
    std::vector<char> allowed_;  // per population: in want_
    bool fromDense_ = false;     // the last answer is the dense solver's: w_, y_
    bool infeasible_ = false;    // the last solve found that no mixture meets the bounds
    std::vector<double> w_, y_;
    std::vector<int> index_;
    std::vector<double> value_;
    std::uint64_t generation_;
};

// What one solve gives: a mixture and its objective (an upper bound of the optimum
// over the allowed populations), and a proven lower bound.
struct Outcome {
    std::vector<int> pops;
    std::vector<double> w;
    double value = 0.0;
    double bound = 0.0;
    std::vector<double> g;  // the dual values behind the bound, per population
};

// Solves over the allowed populations; when `proven` is asked for, the objective is
// brought within the tolerance of the bound.
//
// When no mixture of the allowed populations meets the bounds on the shares, the
// outcome holds no mixture, an infinite value and bound, and no dual values.
template <class LP>
Outcome solveAllowed(LP& lp, const Problem& p, bool proven) {
    Outcome out;
    if (!lp.solve()) {
        if (lp.infeasible()) {
            out.value = out.bound = std::numeric_limits<double>::infinity();
            return out;
        }
        throw Error(ErrorKind::Input, "the linear programme of this sample could not be solved");
    }
    std::vector<double> y;
    for (int attempt = 0; attempt < 2; ++attempt) {
        lp.shares(out.pops, out.w);
        out.value = objective(p, out.pops, out.w);
        lp.dual(y);
        dualValues(p, y, out.g);
        out.bound = std::numeric_limits<double>::infinity();
        for (int i = 0; i < p.n; ++i)
            if (lp.allowed(i)) out.bound = std::min(out.bound, out.g[i]);
        if (!proven || out.value - out.bound <= slack(out.value) || attempt == 1) break;
        if (!lp.polish()) throw Error(ErrorKind::Input, "the linear programme of this sample could not be solved");
    }
    out.bound = std::min(out.bound, out.value);
    return out;
}

// Fixed-size sets of positions 0..size-1.
struct Bits {
    std::vector<std::uint64_t> w;
    explicit Bits(int size = 0) : w(static_cast<std::size_t>((size + 63) / 64), 0) {}
    void set(int i) { w[static_cast<std::size_t>(i) >> 6] |= std::uint64_t{1} << (i & 63); }
    bool test(int i) const { return (w[static_cast<std::size_t>(i) >> 6] >> (i & 63)) & 1; }
    bool any() const {
        for (auto x : w)
            if (x) return true;
        return false;
    }
    bool intersects(const Bits& o) const {
        for (std::size_t k = 0; k < w.size(); ++k)
            if (w[k] & o.w[k]) return true;
        return false;
    }
    void keepOnly(const Bits& o) {
        for (std::size_t k = 0; k < w.size(); ++k) w[k] &= o.w[k];
    }
    // The first position at or after `from`, or -1.
    int next(int from) const {
        for (std::size_t k = static_cast<std::size_t>(from) >> 6; k < w.size(); ++k) {
            std::uint64_t x = w[k];
            if (k == (static_cast<std::size_t>(from) >> 6)) x &= ~std::uint64_t{0} << (from & 63);
            if (x) return static_cast<int>(k * 64) + std::countr_zero(x);
        }
        return -1;
    }
    void clearBelow(int from) {
        for (std::size_t k = 0; k < w.size(); ++k) {
            const int base = static_cast<int>(k * 64);
            if (base + 64 <= from)
                w[k] = 0;
            else if (base < from)
                w[k] &= ~std::uint64_t{0} << (from - base);
        }
    }
};

// The search over subsets of at most N populations. Every subset is either solved or
// ruled out by a proven bound: the bound of a linear programme over a superset (its
// relaxation), or a kept dual vector y under which every member i of the subset has
// g_i(y) at or above the cutoff (a subset must hold a member that the dual vector
// marks as good, one with g_i below the cutoff, to score below it).
class SubsetSearch {
public:
    SubsetSearch(const Problem& p, Programme& lp, SmallProgramme& small, int N, double cutoff)
        : p_(p), lp_(lp), small_(small), N_(N), cutoff_(cutoff) {}

    // Ends the search at `deadline`, the best found so far standing.
    void stopAt(std::chrono::steady_clock::time_point deadline) {
        deadline_ = deadline;
        limited_ = true;
    }
    // Ends the search with Error(Cancelled) once `stop` is set.
    void watch(const std::atomic<bool>* stop) { stop_ = stop; }
    // Ends the search once its linear programmes reach `most` (0: no end), the
    // best found so far standing: the same point of the search on every machine.
    void stopAfter(std::int64_t most) { maxProgrammes_ = most; }
    bool stopped() const { return stopped_; }
    bool outOfProgrammes() const { return outOfProgrammes_; }
    // After a search that stopped: a flag per population, set for those that subsets
    // not yet ruled out may hold. The search takes the populations in the order of
    // their positions, so every subset whose first position lies before the one it
    // stopped at is solved or ruled out, and the rest hold populations from there on
    // only. Empty when it stopped before its first choice.
    std::vector<char> unexplored() const {
        std::vector<char> on;
        if (top_ < 0) return on;
        on.assign(static_cast<std::size_t>(p_.n), 0);
        for (int k = top_; k < p_.n; ++k) on[static_cast<std::size_t>(order_[k])] = 1;
        return on;
    }

    void run(const Outcome& root, SourcesOptimum& best) {
        best_ = &best;
        // Positions: the populations by their share in the relaxation's optimum, then
        // by their dual value (the most promising first), then by index.
        order_.resize(static_cast<std::size_t>(p_.n));
        std::iota(order_.begin(), order_.end(), 0);
        std::vector<double> weight(static_cast<std::size_t>(p_.n), 0.0);
        for (std::size_t k = 0; k < root.pops.size(); ++k) weight[root.pops[k]] = root.w[k];
        std::stable_sort(order_.begin(), order_.end(), [&](int x, int y) {
            if (weight[x] != weight[y]) return weight[x] > weight[y];
            return root.g[x] < root.g[y];
        });
        position_.resize(static_cast<std::size_t>(p_.n));
        for (int k = 0; k < p_.n; ++k) position_[order_[k]] = k;
        capCuts_ = std::max<std::size_t>(64, kCutValues / static_cast<std::size_t>(p_.n));
        capSetsOnly_ = kSetsOnlyPerCut * capCuts_;
        cutWords_ = (capCuts_ + capSetsOnly_ + 63) / 64;
        goodBy_.assign(static_cast<std::size_t>(p_.n) * cutWords_, 0);
        addCut(root.g);
        Bits all(p_.n);
        for (int k = 0; k < p_.n; ++k) all.set(k);
        chosen_.clear();
        node(all, true);
        best.stats.nodes = nodes_;
        best.stats.cuts = static_cast<std::int64_t>(cuts_.size());
    }

private:
    struct Cut {
        std::vector<double> g;
        Bits good;
        double madeAt;  // the cutoff its good set was made with
    };

    double limit() const { return cutoff_ - slack(cutoff_); }

    // Whether the time limit has passed (the clock is read every 32 calls) or the run
    // asks the search to stop (looked at every call: a step takes a few linear
    // programmes at most).
    bool outOfTime() {
        if (stopped_) return true;
        if (stop_ != nullptr && stop_->load(std::memory_order_relaxed))
            throw Error(ErrorKind::Cancelled, "the run was cancelled");
        if (maxProgrammes_ > 0 && lp_.solves + small_.solves >= maxProgrammes_) {
            stopped_ = outOfProgrammes_ = true;
            return true;
        }
        if (!limited_) return false;
        if ((++ticks_ & 31) != 0) return false;
        stopped_ = std::chrono::steady_clock::now() >= deadline_;
        return stopped_;
    }

    void offer(const Outcome& o) {
        if (o.value < cutoff_) {
            cutoff_ = o.value;
            best_->found = true;
            best_->pops = o.pops;
            best_->weights = o.w;
            best_->value = o.value;
        }
    }

    // The good set of a cut (index: its place in the pool, or -1 for the scratch cut),
    // kept both ways: by cut (its positions) and by position (the pool's cuts that mark
    // it good, goodBy_).
    void markGood(Cut& cut, int index) {
        const bool fresh = cut.good.w.empty();  // a new cut: its bits in goodBy_ are clear
        cut.good = Bits(p_.n);
        const double lim = limit();
        for (int i = 0; i < p_.n; ++i)
            if (cut.g[i] < lim) cut.good.set(position_[i]);
        cut.madeAt = cutoff_;
        if (index < 0) return;
        const std::size_t word = static_cast<std::size_t>(index) >> 6;
        const std::uint64_t bit = std::uint64_t{1} << (index & 63);
        for (int k = 0; k < p_.n; ++k) {
            const bool good = cut.good.test(k);
            if (fresh && !good) continue;
            std::uint64_t& w = goodBy_[static_cast<std::size_t>(k) * cutWords_ + word];
            w = good ? (w | bit) : (w & ~bit);
        }
    }

    // Keeps a dual vector; returns its index, or -1 when the pool is full (the cut is
    // still returned through `scratch`).
    // Past the first capCuts_, a dual vector is kept by its good set alone (its values
    // are dropped): the set is not remade when the cutoff falls, and a set made at a
    // higher cutoff marks more populations good than the vector's values would, so it
    // rules out fewer subsets, never one it may not.
    int addCut(const std::vector<double>& g) {
        if (g.empty()) {
            // No dual vector (no mixture met the bounds on the shares): a cut that rules
            // nothing out.
            scratch_.good = Bits(p_.n);
            for (int k = 0; k < p_.n; ++k) scratch_.good.set(k);
            return -1;
        }
        if (cuts_.size() >= capCuts_ + capSetsOnly_) {
            scratch_.g = g;
            markGood(scratch_, -1);
            return -1;
        }
        cuts_.push_back(Cut{g, Bits(), 0.0});
        markGood(cuts_.back(), static_cast<int>(cuts_.size()) - 1);
        if (cuts_.size() > capCuts_) std::vector<double>().swap(cuts_.back().g);
        return static_cast<int>(cuts_.size()) - 1;
    }

    bool hits(const Cut& cut) const {
        for (int pop : chosen_)
            if (cut.good.test(position_[pop])) return true;
        return false;
    }

    void allowChosenAnd(const Bits& cand) {
        std::vector<char> on(static_cast<std::size_t>(p_.n), 0);
        for (int pop : chosen_) on[pop] = 1;
        for (int k = cand.next(0); k >= 0; k = cand.next(k + 1)) on[order_[k]] = 1;
        lp_.allowOnly(on);
    }

    // The kept dual vectors that the chosen populations do not satisfy, at depth d: a
    // set of the pool's cuts, those that mark no chosen population good.
    void listUnhit(int d) {
        if (unhit_.size() <= static_cast<std::size_t>(d)) unhit_.resize(static_cast<std::size_t>(d) + 1);
        if (seen_.size() <= static_cast<std::size_t>(d)) seen_.resize(static_cast<std::size_t>(d) + 1, 0);
        if (d <= 1) {
            // Near the root the good sets are remade with the current cutoff.
            for (std::size_t j = 0; j < cuts_.size() && j < capCuts_; ++j)
                if (cuts_[j].madeAt != cutoff_) markGood(cuts_[j], static_cast<int>(j));
        }
        // The set holds the words of the kept vectors only, and grows with them.
        std::vector<std::uint64_t>& set = unhit_[static_cast<std::size_t>(d)];
        const std::size_t count = cuts_.size();
        set.assign((count + 63) / 64, 0);
        for (std::size_t w = 0; w * 64 < count; ++w)
            set[w] = count - w * 64 >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (count - w * 64)) - 1;
        for (int pop : chosen_) {
            const std::uint64_t* good = &goodBy_[static_cast<std::size_t>(position_[pop]) * cutWords_];
            for (std::size_t w = 0; w * 64 < count; ++w) set[w] &= ~good[w];
        }
        seen_[static_cast<std::size_t>(d)] = count;
    }

    // Takes in the dual vectors kept since the list of depth d was made. Returns false
    // when one of them rules out every subset of the node: with r places left, every
    // dual vector the chosen populations do not satisfy needs a good member among the
    // candidates, and with one place left that member must satisfy all of them.
    bool filter(int d, int r, Bits& cand, std::size_t fromCut) {
        std::vector<std::uint64_t>& set = unhit_[static_cast<std::size_t>(d)];
        set.resize((cuts_.size() + 63) / 64, 0);
        for (std::size_t j = seen_[static_cast<std::size_t>(d)]; j < cuts_.size(); ++j)
            if (!hits(cuts_[j])) set[j >> 6] |= std::uint64_t{1} << (j & 63);
        seen_[static_cast<std::size_t>(d)] = cuts_.size();
        for (std::size_t w = fromCut >> 6; w < set.size(); ++w) {
            std::uint64_t bits = set[w];
            if (w == (fromCut >> 6)) bits &= ~std::uint64_t{0} << (fromCut & 63);
            while (bits) {
                const std::size_t j = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
                bits &= bits - 1;
                const Cut& cut = cuts_[j];
                if (r == 1) {
                    cand.keepOnly(cut.good);
                    if (!cand.any()) return false;
                } else if (!cut.good.intersects(cand)) {
                    return false;
                }
            }
        }
        return r != 1 || cand.any();
    }

    bool anyUnhit(int d) const {
        for (std::uint64_t w : unhit_[static_cast<std::size_t>(d)])
            if (w) return true;
        return false;
    }

    // The subsets chosen_ + R, R a set of at most N - |chosen_| positions of `cand`.
    // `sameAsParent`: chosen_ + cand is the set the parent's relaxation was over.
    void node(Bits cand, bool sameAsParent) {
        ++nodes_;
        if (outOfTime()) return;
        const int d = static_cast<int>(chosen_.size());
        const int r = N_ - d;
        listUnhit(d);
        // A dual vector the chosen populations do not satisfy rules out the chosen
        // populations alone; the rest must satisfy it.
        if (!filter(d, r, cand, 0)) return;
        bool chosenRuledOut = anyUnhit(d);
        // The relaxation: every population of the node may take a share.
        if (!sameAsParent && r >= 2 && cand.any()) {
            allowChosenAnd(cand);
            const Outcome o = solveAllowed(lp_, p_, false);
            addCut(o.g);
            if (o.bound >= limit()) return;
            if (static_cast<int>(o.pops.size()) <= N_) {
                offer(o);
                if (o.value - o.bound <= slack(o.value)) return;
            }
            const std::size_t had = seen_[static_cast<std::size_t>(d)];
            if (!filter(d, r, cand, had)) return;
        }
        // The chosen populations alone: a mixture of at most N, and a dual vector
        // that the rest must improve on.
        if (d > 0 && (!chosenRuledOut || cand.any())) {
            small_.allowOnly(chosen_);
            const Outcome o = solveAllowed(small_, p_, true);
            offer(o);
            addCut(o.g);
            const std::size_t had = seen_[static_cast<std::size_t>(d)];
            if (!filter(d, r, cand, had)) return;
        }
        if (r == 0 || !cand.any()) return;
        bool first = true;
        for (int k = cand.next(0); k >= 0; k = cand.next(k + 1)) {
            if (d == 0) top_ = k;
            if (outOfTime()) return;
            chosen_.push_back(order_[k]);
            if (r == 1) {
                ++nodes_;
                small_.allowOnly(chosen_);
                const Outcome o = solveAllowed(small_, p_, true);
                offer(o);
                chosen_.pop_back();
                // The remaining candidates must be good under this dual vector too.
                const int index = addCut(o.g);
                const Cut& cut = index >= 0 ? cuts_[static_cast<std::size_t>(index)] : scratch_;
                const bool hit = hits(cut);
                if (!hit) cand.keepOnly(cut.good);
                if (index >= 0) {
                    unhit_[static_cast<std::size_t>(d)].resize((cuts_.size() + 63) / 64, 0);
                    if (!hit)
                        unhit_[static_cast<std::size_t>(d)][static_cast<std::size_t>(index) >> 6] |=
                            std::uint64_t{1} << (index & 63);
                    seen_[static_cast<std::size_t>(d)] = cuts_.size();
                }
            } else {
                Bits rest = cand;
                rest.clearBelow(k + 1);
                node(rest, first);
                chosen_.pop_back();
            }
            first = false;
        }
    }

    const Problem& p_;
    Programme& lp_;         // over every population: the relaxations
    SmallProgramme& small_;  // over at most N populations
    int N_;
    double cutoff_;
    SourcesOptimum* best_ = nullptr;
    std::vector<int> order_;     // population at each position
    std::vector<int> position_;  // position of each population
    std::vector<int> chosen_;    // populations of the current node
    std::vector<Cut> cuts_;
    Cut scratch_;
    std::vector<std::vector<std::uint64_t> > unhit_;  // per depth: kept dual vectors the chosen do not satisfy
    std::size_t capCuts_ = 0;                // the most dual vectors kept with their values
    std::size_t capSetsOnly_ = 0;            // and by their good sets alone, after those
    std::size_t cutWords_ = 0;               // words of a set of kept dual vectors
    std::vector<std::uint64_t> goodBy_;      // per position: the kept dual vectors that mark it good
    std::vector<std::size_t> seen_;         // per depth: the kept dual vectors its list has looked at
    std::int64_t nodes_ = 0;
    bool limited_ = false, stopped_ = false;
    std::int64_t maxProgrammes_ = 0;  // the most linear programmes (0: no end)
    bool outOfProgrammes_ = false;    // maxProgrammes_ ended the search
    int top_ = -1;                    // the position of the first choice under way
    const std::atomic<bool>* stop_ = nullptr;
    std::uint32_t ticks_ = 0;
    std::chrono::steady_clock::time_point deadline_;
};

// GLPK's memory of the calling thread, released when the thread ends.
struct SolverEnvironment {
    ~SolverEnvironment() { glp_free_env(); }
};

}  // namespace

SourcesOptimum solveSources(const Reference& table, const float* sample, int sources, double cutoff, double budget,
                            const std::vector<char>& allowed, double seconds, double penalty,
                            const std::atomic<bool>* stop, const std::vector<ShareLimit>& limits,
                            std::int64_t programmes) {
    const auto started = std::chrono::steady_clock::now();
    thread_local SolverEnvironment environment;
    (void)environment;
    openGlpk(budget);
    if (sources < 1 && sources != kAllSources)
        throw Error(ErrorKind::Settings, "the number of sources must be 1 or more, or all");
    const Problem p = prepare(table, sample, allowed, penalty, limits);
    const int N = sources == kAllSources ? p.n : std::min(sources, p.n);
    const double scaledCutoff = cutoff * p.scale;

    SourcesOptimum best;
    // The best single population starts the first simplex.
    int first = 0;
    double firstValue = std::numeric_limits<double>::infinity();
    for (int i = 0; i < p.n; ++i) {
        double v = 0.0;
        for (int c = 0; c < p.K; ++c) v += std::fabs(p.a[static_cast<std::size_t>(c) * p.n + i] - p.t[c]);
        if (v < firstValue) firstValue = v, first = i;
    }
    Programme lp(p);
    lp.startWith(first);
    const Outcome root = solveAllowed(lp, p, true);
    double bound = root.bound;  // scaled
    std::int64_t smallSolves = 0;
    if (static_cast<int>(root.pops.size()) <= N) {
        if (root.value < scaledCutoff) {
            best.found = true;
            best.pops = root.pops;
            best.weights = root.w;
            best.value = root.value;
        }
    } else if (root.bound < scaledCutoff - slack(scaledCutoff)) {
        SmallProgramme small(p, N);
        SubsetSearch search(p, lp, small, N, scaledCutoff);
        search.watch(stop);
        search.stopAfter(programmes);
        if (std::isfinite(seconds))
            search.stopAt(started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        std::chrono::duration<double>(seconds)));
        search.run(root, best);
        smallSolves = small.solves;
        if (search.stopped()) {
            // Subsets not looked at are bounded by the relaxation over the populations
            // they may hold (those from the position the search stopped at on), the
            // rest by the final cutoff less its slack, as in a finished search.
            best.complete = false;
            best.outOfProgrammes = search.outOfProgrammes();
            const std::vector<char> rest = search.unexplored();
            if (!rest.empty()) {
                lp.allowOnly(rest);
                const double open = solveAllowed(lp, p, false).bound;
                const double last = best.found ? best.value : scaledCutoff;
                bound = std::max(bound, std::min(open, last - slack(last)));
            }
        } else {
            // Every subset left out scores at least the final cutoff less its slack.
            const double last = best.found ? best.value : scaledCutoff;
            bound = std::max(bound, last - slack(last));
        }
    }
    if (!best.found && best.complete && std::isfinite(scaledCutoff))
        bound = std::max(bound, scaledCutoff - slack(scaledCutoff));
    best.stats.linearProgrammes = lp.solves + smallSolves;
    best.bound = bound / p.scale;
    if (best.found) {
        std::vector<std::size_t> rank(best.pops.size());
        std::iota(rank.begin(), rank.end(), std::size_t{0});
        std::sort(rank.begin(), rank.end(), [&](std::size_t x, std::size_t y) { return best.pops[x] < best.pops[y]; });
        std::vector<int> pops;
        std::vector<double> w;
        for (std::size_t k : rank) pops.push_back(p.original[best.pops[k]]), w.push_back(best.weights[k]);
        best.pops = pops;
        best.weights = w;
        best.value /= p.scale;
    }
    return best;
}

#endif  // TESMAR_HAVE_GLPK

bool someSourcesMeet(const std::vector<ShareLimit>& limits, const std::vector<int>& pops, int sources) {
    // Whether bounds are met does not depend on the profiles: a table of zeros, one
    // population per kind (their memberships differ, so none stands for another).
    Reference table;
    table.rows = static_cast<int>(pops.size());
    table.cols = 1;
    table.values.assign(pops.size(), 0.0f);
    for (std::size_t k = 0; k < pops.size(); ++k) table.ids.push_back(std::to_string(k));
    std::vector<ShareLimit> own;
    for (const ShareLimit& limit : limits) {
        ShareLimit kind = limit;
        kind.member.clear();
        for (int p : pops) kind.member.push_back(limit.member[static_cast<std::size_t>(p)]);
        own.push_back(std::move(kind));
    }
    const float zero = 0.0f;
    const double unlimited = std::numeric_limits<double>::infinity();
    return solveSources(table, &zero, sources, unlimited, unlimited, {}, unlimited, 0.0, nullptr, own).found;
}

BestMixture bestOfSources(const Reference& table, const float* sample, int sources, const BestMixture* incumbent,
                          SourcesStats* stats, double budget, const std::vector<char>& allowed, double seconds,
                          double penalty, const std::atomic<bool>* stop, const std::vector<ShareLimit>& limits,
                          std::int64_t programmes) {
    if (sources != kAllSources && sources < 4)
        throw Error(ErrorKind::Settings,
                    "a best mixture of any number of sources needs 4 or more sources, or all; up to three, the grid "
                    "of thousandths gives it");
    requireSourcesSolver();
    // With a penalty, mixtures are ranked by their penalised objective.
    const bool penalised = penalty > 0.0;
    const auto ranked = [&](const BestMixture& m) { return penalised ? m.objective : static_cast<double>(m.score); };
    const double cutoff = incumbent && !std::isnan(incumbent->score) ? ranked(*incumbent)
                                                                     : std::numeric_limits<double>::infinity();
    const SourcesOptimum optimum =
        solveSources(table, sample, sources, cutoff, budget, allowed, seconds, penalty, stop, limits, programmes);
    if (stats) *stats = optimum.stats;
    const auto unproven = [&](BestMixture m) {
        if (!optimum.complete) {
            m.proven = false;
            m.bound = optimum.bound;
            m.outOfProgrammes = optimum.outOfProgrammes;
        }
        return m;
    };
    if (!optimum.found) return unproven(incumbent ? *incumbent : BestMixture{});
    BestMixture mixture = nearbyMixture(table, sample, optimum.pops, optimum.weights, Metric::L1, limits);
    if (!limits.empty()) {
        std::vector<int> thousandths;
        for (float s : mixture.shares) thousandths.push_back(static_cast<int>(std::lround(s * 1000.0f)));
        if (!withinShareLimits(limits, mixture.pops, thousandths)) return unproven(incumbent ? *incumbent : BestMixture{});
    }
    mixture.objective = mixture.score;
    if (penalised) {
        const std::vector<double> alone = aloneScores(table, sample);
        mixture.objective = penalisedObjective(mixture.score, penalty, alone, mixture.pops.data(),
                                               mixture.shares.data(), mixture.pops.size());
        mixture.penalised = true;
    }
    if (incumbent && !(ranked(mixture) < ranked(*incumbent)) && !std::isnan(incumbent->score))
        return unproven(*incumbent);
    return unproven(mixture);
}

}  // namespace tesmar
