#include "mixture/grid_nearby.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "mixture/subset_lp.hpp"
#include "search.hpp"

namespace tesmar {

namespace {

// The largest move of thousandths between two populations that the search tries.
constexpr int kLargestMove = 5;

}  // namespace

double gridPointObjective(const Reference& table, const float* sample, const std::vector<int>& pops,
                          const std::vector<int>& thousandths, Metric metric) {
    // As mixtureScore and mixtureDifferences compute a mixture of the populations with
    // a share above 0, in the order given.
    float total = 0.0f;
    double squares = 0.0;
    for (int c = 0; c < table.cols; ++c) {
        float mixed = 0.0f;
        bool first = true;
        for (std::size_t k = 0; k < pops.size(); ++k) {
            if (thousandths[k] == 0) continue;
            const float term = table.value(c, pops[k]) * share(thousandths[k]);
            mixed = first ? term : mixed + term;
            first = false;
        }
        float d = mixed - sample[c];
        if (metric == Metric::Euclidean) {
            squares += static_cast<double>(d) * static_cast<double>(d);
        } else {
            if (d < 0) d = -d;
            total = total + d;
        }
    }
    return metric == Metric::Euclidean ? squares : static_cast<double>(total);
}

std::vector<int> nearbyThousandths(const Reference& table, const float* sample, const std::vector<int>& pops,
                                   const std::vector<double>& weights, Metric metric) {
    std::vector<int> point = roundThousandths(weights);
    const std::size_t m = point.size();
    if (m < 2) return point;
    double value = gridPointObjective(table, sample, pops, point, metric);
    if (value != value) return point;
    // The best move of `size` thousandths from one population to another, made when it
    // lowers the objective.
    auto improve = [&](int size) {
        double bestValue = value;
        std::size_t giver = m, taker = m;
        for (std::size_t i = 0; i < m; ++i) {
            if (point[i] < size) continue;
            for (std::size_t j = 0; j < m; ++j) {
                if (j == i) continue;
                point[i] -= size;
                point[j] += size;
                const double v = gridPointObjective(table, sample, pops, point, metric);
                point[i] += size;
                point[j] -= size;
                if (v < bestValue) bestValue = v, giver = i, taker = j;
            }
        }
        if (giver == m) return false;
        point[giver] -= size;
        point[taker] += size;
        value = bestValue;
        return true;
    };
    // Two moves of one thousandth at once (i to j and k to l): the summed absolute
    // difference has kinks where single moves all rise. The pairs are screened in
    // double precision with the differences of the current point; the most promising
    // are measured exactly, the first that lowers the objective is made.
    auto improvePairs = [&]() {
        const int K = table.cols;
        std::vector<double> r(static_cast<std::size_t>(K));
        for (int c = 0; c < K; ++c) {
            double mixed = 0.0;
            for (std::size_t k = 0; k < m; ++k)
                mixed += static_cast<double>(table.value(c, pops[k])) * (point[k] / 1000.0);
            r[static_cast<std::size_t>(c)] = mixed - static_cast<double>(sample[c]);
        }
        auto screened = [&](const std::vector<double>& x) {
            double v = 0.0;
            for (double d : x) v += metric == Metric::Euclidean ? d * d : std::fabs(d);
            return v;
        };
        const double now = screened(r);
        struct Candidate {
            double value;
            std::size_t i, j, k, l;
        };
        std::vector<Candidate> found;
        std::vector<double> x(static_cast<std::size_t>(K));
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < m; ++j) {
                if (i == j || point[i] < 1) continue;
                for (std::size_t k = i; k < m; ++k)
                    for (std::size_t l = 0; l < m; ++l) {
                        if (k == l || (k == i && l <= j) || point[k] < (k == i ? 2 : 1) || l == i || j == k) continue;
                        for (int c = 0; c < K; ++c) {
                            const double step = (static_cast<double>(table.value(c, pops[j])) -
                                                 static_cast<double>(table.value(c, pops[i])) +
                                                 static_cast<double>(table.value(c, pops[l])) -
                                                 static_cast<double>(table.value(c, pops[k]))) /
                                                1000.0;
                            x[static_cast<std::size_t>(c)] = r[static_cast<std::size_t>(c)] + step;
                        }
                        const double v = screened(x);
                        if (v < now) found.push_back(Candidate{v, i, j, k, l});
                    }
            }
        std::stable_sort(found.begin(), found.end(),
                         [](const Candidate& a, const Candidate& b) { return a.value < b.value; });
        constexpr std::size_t kTried = 16;
        for (std::size_t n = 0; n < found.size() && n < kTried; ++n) {
            const Candidate& f = found[n];
            --point[f.i], ++point[f.j], --point[f.k], ++point[f.l];
            const double v = gridPointObjective(table, sample, pops, point, metric);
            if (v < value) {
                value = v;
                return true;
            }
            ++point[f.i], --point[f.j], ++point[f.k], --point[f.l];
        }
        return false;
    };
    for (;;) {
        bool moved = false;
        for (int size = 1; size <= kLargestMove && !moved; ++size) moved = improve(size);
        if (!moved && metric == Metric::L1) moved = improvePairs();
        if (!moved) break;
    }
    return point;
}

}  // namespace tesmar
