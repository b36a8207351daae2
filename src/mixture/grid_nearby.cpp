#include "mixture/grid_nearby.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "mixture/l1.hpp"
#include "mixture/solver.hpp"
#include "mixture/subset_lp.hpp"
#include "search.hpp"

namespace tesmar {

namespace {

// The largest move of thousandths between two populations that the search tries.
constexpr int kLargestMove = 5;
// The moves measured exactly after screening, at most.
constexpr std::size_t kTried = 16;
// Two moves at once are tried for mixtures of at most this many populations.
constexpr std::size_t kPairedUpTo = 12;

}  // namespace

double gridPointObjective(const Reference& table, const float* sample, const std::vector<int>& pops,
                          const std::vector<int>& thousandths, Metric metric) {
    // The mixture as reported: the populations with a share above 0, in the order given.
    std::vector<int> kept;
    std::vector<float> shares;
    for (std::size_t k = 0; k < pops.size(); ++k) {
        if (thousandths[k] == 0) continue;
        kept.push_back(pops[k]);
        shares.push_back(share(thousandths[k]));
    }
    if (metric == Metric::L1) return static_cast<double>(mixtureScore(table, sample, kept, shares));
    return differenceLength(mixtureDifferences(table, sample, kept, shares));
}

namespace {

// How far thousandths of `pops` lie outside the bounds: the summed shortfall below
// each lower bound and excess above each upper one.
int limitBreach(const std::vector<ShareLimit>& limits, const std::vector<int>& pops, const std::vector<int>& point) {
    int breach = 0;
    for (const ShareLimit& limit : limits) {
        int sum = 0;
        for (std::size_t k = 0; k < pops.size(); ++k)
            if (limit.member[static_cast<std::size_t>(pops[k])]) sum += point[k];
        breach += std::max(0, limit.lower - sum) + std::max(0, sum - limit.upper);
    }
    return breach;
}

}  // namespace

bool withinShareLimits(const std::vector<ShareLimit>& limits, const std::vector<int>& pops,
                       const std::vector<int>& thousandths) {
    return limitBreach(limits, pops, thousandths) == 0;
}

std::vector<int> nearbyThousandths(const Reference& table, const float* sample, const std::vector<int>& pops,
                                   const std::vector<double>& weights, Metric metric,
                                   const std::vector<ShareLimit>& limits, double penalty,
                                   const std::vector<double>& alone) {
    std::vector<int> point = roundThousandths(weights);
    // By Euclidean distance with a penalty, points are measured by the penalised
    // objective of their squared distance.
    const bool penalised = penalty > 0.0 && metric == Metric::Euclidean;
    auto measure = [&]() {
        if (!penalised) return gridPointObjective(table, sample, pops, point, metric);
        std::vector<int> kept;
        std::vector<float> shares;
        for (std::size_t k = 0; k < pops.size(); ++k) {
            if (point[k] == 0) continue;
            kept.push_back(pops[k]);
            shares.push_back(share(point[k]));
        }
        double sum = 0.0;
        for (const float d : mixtureDifferences(table, sample, kept, shares))
            sum += static_cast<double>(d) * static_cast<double>(d);
        return penalisedObjective(sum, penalty, alone, kept.data(), shares.data(), kept.size());
    };
    const std::size_t m = point.size();
    if (m < 2) return point;
    if (!limits.empty()) {
        // Mend the rounding: the move of one thousandth that lowers the breach the most.
        for (int breach = limitBreach(limits, pops, point); breach > 0;) {
            int lowest = breach;
            std::size_t from = m, to = m;
            for (std::size_t i = 0; i < m; ++i) {
                if (point[i] < 1) continue;
                for (std::size_t j = 0; j < m; ++j) {
                    if (j == i) continue;
                    --point[i], ++point[j];
                    const int b = limitBreach(limits, pops, point);
                    ++point[i], --point[j];
                    if (b < lowest) lowest = b, from = i, to = j;
                }
            }
            if (from == m) return point;  // no move mends it
            --point[from], ++point[to];
            breach = lowest;
        }
    }
    double value = measure();
    if (value != value) return point;
    const int K = table.cols;
    // The differences of the current point in double precision, for screening moves.
    std::vector<double> r(static_cast<std::size_t>(K)), x(static_cast<std::size_t>(K));
    auto residuals = [&]() {
        for (int c = 0; c < K; ++c) {
            double mixed = 0.0;
            for (std::size_t k = 0; k < m; ++k)
                mixed += static_cast<double>(table.value(c, pops[k])) * (point[k] / 1000.0);
            r[static_cast<std::size_t>(c)] = mixed - static_cast<double>(sample[c]);
        }
    };
    auto screened = [&]() {
        double v = 0.0;
        for (double d : x) v += metric == Metric::Euclidean ? d * d : std::fabs(d);
        return v;
    };
    // A move: `size` thousandths from i to j, and (when k < m) one from k to l.
    struct Move {
        double value;
        int size;
        std::size_t i, j, k, l;
    };
    std::vector<Move> found;
    auto apply = [&](const Move& f, int sign) {
        point[f.i] -= sign * f.size;
        point[f.j] += sign * f.size;
        if (f.k < m) point[f.k] -= sign, point[f.l] += sign;
    };
    // The moves screened below the current point, most promising first, are measured
    // exactly; the first that lowers the objective is made.
    auto makeBest = [&]() {
        std::stable_sort(found.begin(), found.end(), [](const Move& a, const Move& b) { return a.value < b.value; });
        for (std::size_t n = 0; n < found.size() && n < kTried; ++n) {
            apply(found[n], 1);
            if (!limits.empty() && !withinShareLimits(limits, pops, point)) {
                apply(found[n], -1);
                continue;
            }
            const double v = measure();
            if (v < value) {
                value = v;
                return true;
            }
            apply(found[n], -1);
        }
        return false;
    };
    auto column = [&](int c, std::size_t k) { return static_cast<double>(table.value(c, pops[k])); };
    // The penalty term of the current point, and its change when `size` thousandths move
    // from i to j.
    auto term = [&]() {
        double t = 0.0;
        if (penalised)
            for (std::size_t k = 0; k < m; ++k) t += point[k] / 1000.0 * alone[static_cast<std::size_t>(pops[k])];
        return penalty * t;
    };
    auto termChange = [&](int size, std::size_t i, std::size_t j) {
        if (!penalised) return 0.0;
        return penalty * size *
               (alone[static_cast<std::size_t>(pops[j])] - alone[static_cast<std::size_t>(pops[i])]) / 1000.0;
    };
    auto singleMoves = [&]() {
        residuals();
        x = r;
        const double held = term();
        const double now = screened() + held;
        found.clear();
        for (int size = 1; size <= kLargestMove; ++size)
            for (std::size_t i = 0; i < m; ++i) {
                if (point[i] < size) continue;
                for (std::size_t j = 0; j < m; ++j) {
                    if (j == i) continue;
                    for (int c = 0; c < K; ++c)
                        x[static_cast<std::size_t>(c)] =
                            r[static_cast<std::size_t>(c)] + size * (column(c, j) - column(c, i)) / 1000.0;
                    const double v = screened() + (held + termChange(size, i, j));
                    if (v < now) found.push_back(Move{v, size, i, j, m, m});
                }
            }
        return makeBest();
    };
    auto pairedMoves = [&]() {
        residuals();
        x = r;
        const double now = screened();
        found.clear();
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < m; ++j) {
                if (i == j || point[i] < 1) continue;
                for (std::size_t k = i; k < m; ++k)
                    for (std::size_t l = 0; l < m; ++l) {
                        if (k == l || (k == i && l <= j) || point[k] < (k == i ? 2 : 1) || l == i || j == k) continue;
                        for (int c = 0; c < K; ++c)
                            x[static_cast<std::size_t>(c)] =
                                r[static_cast<std::size_t>(c)] +
                                (column(c, j) - column(c, i) + column(c, l) - column(c, k)) / 1000.0;
                        const double v = screened();
                        if (v < now) found.push_back(Move{v, 1, i, j, k, l});
                    }
            }
        return makeBest();
    };
    for (;;) {
        bool moved = singleMoves();
        if (!moved && metric == Metric::L1 && m <= kPairedUpTo) moved = pairedMoves();
        if (!moved) break;
    }
    return point;
}

BestMixture nearbyMixture(const Reference& table, const float* sample, const std::vector<int>& pops,
                          const std::vector<double>& weights, Metric metric, const std::vector<ShareLimit>& limits,
                          double penalty, const std::vector<double>& alone) {
    const std::vector<int> thousandths =
        nearbyThousandths(table, sample, pops, weights, metric, limits, penalty, alone);
    BestMixture mixture;
    for (std::size_t k = 0; k < thousandths.size(); ++k) {
        if (thousandths[k] == 0) continue;
        mixture.pops.push_back(pops[k]);
        mixture.shares.push_back(share(thousandths[k]));
    }
    mixture.score = mixtureScore(table, sample, mixture.pops, mixture.shares);
    mixture.distance = differenceLength(mixtureDifferences(table, sample, mixture.pops, mixture.shares));
    return mixture;
}

}  // namespace tesmar
