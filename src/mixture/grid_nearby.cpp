#include "mixture/grid_nearby.hpp"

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
    for (;;) {
        bool moved = false;
        for (int size = 1; size <= kLargestMove && !moved; ++size) moved = improve(size);
        if (!moved) break;
    }
    return point;
}

}  // namespace tesmar
