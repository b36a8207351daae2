// Prints the nearest mixture (Euclidean distance) of any number of sources for a table
// of cases, for the independent check in nearest_check.py.
//
// Input (standard input), one case after another, numbers separated by white space:
//   P K N X            populations, components, sources (-1: every population), the
//                      penalty on distant sources (0 or more)
//   P * K values       the populations' profiles, one population after another
//   K values           the sample
//   P flags            1: the population may take a share
// Output: one line per case:
//   found value bound count (pop weight)... | count (pop thousandths)... distance score objective
// where the first part is the continuous optimum (squared distance plus the penalty
// term, weights to 17 digits) and the second the mixture on the grid of thousandths: for N of 4 or more
// the one bestNearestOfSources reports, else the continuous optimum placed on the
// grid the same way (nearbyThousandths); `objective` is the mixture's penalised
// objective with a penalty (else 0 or its squared distance, unused).
#include <cstdio>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "mixture/grid_nearby.hpp"
#include "mixture/l1.hpp"
#include "mixture/nearest_sources.hpp"
#include "search.hpp"
#include "tesmar/input.hpp"

namespace {

void printCase(const tesmar::Reference& table, const std::vector<float>& sample, int sources,
               const std::vector<char>& allowed, double penalty) {
    using namespace tesmar;
    const NearestOptimum optimum = solveNearest(table, sample.data(), sources, std::numeric_limits<double>::infinity(),
                                                allowed, std::numeric_limits<double>::infinity(), nullptr, penalty);
    std::printf("%d %.17g %.17g %zu", optimum.found ? 1 : 0, optimum.value, optimum.bound, optimum.pops.size());
    for (std::size_t k = 0; k < optimum.pops.size(); ++k) std::printf(" %d %.17g", optimum.pops[k], optimum.weights[k]);
    BestMixture mixture;
    if (sources == kAllSources || sources >= 4) {
        mixture = bestNearestOfSources(table, sample.data(), sources, nullptr, nullptr, allowed,
                                       std::numeric_limits<double>::infinity(), nullptr, penalty);
    } else if (optimum.found) {
        const std::vector<int> th =
            nearbyThousandths(table, sample.data(), optimum.pops, optimum.weights, Metric::Euclidean);
        for (std::size_t k = 0; k < th.size(); ++k) {
            if (th[k] == 0) continue;
            mixture.pops.push_back(optimum.pops[k]);
            mixture.shares.push_back(share(th[k]));
        }
        mixture.score = mixtureScore(table, sample.data(), mixture.pops, mixture.shares);
        mixture.distance = differenceLength(mixtureDifferences(table, sample.data(), mixture.pops, mixture.shares));
    }
    std::printf(" | %zu", mixture.pops.size());
    for (std::size_t k = 0; k < mixture.pops.size(); ++k)
        std::printf(" %d %d", mixture.pops[k], static_cast<int>(mixture.shares[k] * 1000.0f + 0.5f));
    std::printf(" %.17g %.9g %.17g\n", mixture.distance, static_cast<double>(mixture.score), mixture.objective);
}

}  // namespace

int main() {
    try {
        int P = 0, K = 0, N = 0;
        double penalty = 0.0;
        while (std::scanf("%d %d %d %lf", &P, &K, &N, &penalty) == 4) {
            std::vector<float> rows(static_cast<std::size_t>(P) * K), sample(static_cast<std::size_t>(K));
            for (float& v : rows)
                if (std::scanf("%f", &v) != 1) return 2;
            for (float& v : sample)
                if (std::scanf("%f", &v) != 1) return 2;
            std::vector<char> allowed(static_cast<std::size_t>(P));
            for (char& a : allowed) {
                int flag = 0;
                if (std::scanf("%d", &flag) != 1) return 2;
                a = static_cast<char>(flag);
            }
            std::vector<std::string> names;
            for (int i = 0; i < P; ++i) names.push_back("P" + std::to_string(i));
            tesmar::Reference table;
            table.rows = P;
            table.cols = K;
            table.ids = names;
            table.values.resize(rows.size());
            for (int i = 0; i < P; ++i)
                for (int c = 0; c < K; ++c)
                    table.values[static_cast<std::size_t>(c) * P + i] = rows[static_cast<std::size_t>(i) * K + c];
            printCase(table, sample, N, allowed, penalty);
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nearest_check: %s\n", e.what());
        return 1;
    }
    return 0;
}
