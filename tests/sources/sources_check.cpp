// Prints the best mixture of any number of sources for a table of cases, for the
// independent check in check.py and for the comparison of the WebAssembly build with
// the native one.
//
// Input (standard input), one case after another, numbers separated by white space:
//   P K N              populations, components, sources (-1: every population)
//   P * K values       the populations' profiles, one population after another
//   K values           the sample
//   I                  0, or the incumbent's population count followed by its
//   [pops shares score] populations, its shares and its score
// Output: one line per case:
//   found value bound count (pop weight)... | count (pop thousandths)... score lps
// where the first part is the continuous optimum (weights to 17 digits) and the
// second the mixture bestOfSources reports (for N from 1 to 3 the continuous optimum
// rounded and scored the same way), and lps the simplex solves. With the argument
// --penalty P, every case is solved with that penalty on distant sources (its value
// and bound are then of the penalised objective). With the argument --limits, each
// case ends with bounds on the shares:
//   L                  the number of bounds, then per bound:
//   lower upper m pops  its bounds in thousandths and its m populations
// and N from 1 to 3 prints the continuous optimum without a grid point.
#include <cstdio>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "mixture/subset_lp.hpp"
#include "tesmar/error.hpp"
#include "tesmar/input.hpp"

namespace {

void printCase(const tesmar::Reference& table, const std::vector<float>& sample, int sources,
               const tesmar::BestMixture* incumbent, double penalty, const std::vector<tesmar::ShareLimit>& limits) {
    using namespace tesmar;
    const double cutoff = incumbent ? incumbent->score : std::numeric_limits<double>::infinity();
    const double unlimited = std::numeric_limits<double>::infinity();
    const SourcesOptimum optimum =
        solveSources(table, sample.data(), sources, cutoff, unlimited, {}, unlimited, penalty, nullptr, limits);
    std::printf("%d %.17g %.17g %zu", optimum.found ? 1 : 0, optimum.value, optimum.bound, optimum.pops.size());
    for (std::size_t k = 0; k < optimum.pops.size(); ++k) std::printf(" %d %.17g", optimum.pops[k], optimum.weights[k]);
    BestMixture mixture;
    SourcesStats stats = optimum.stats;
    if (sources == kAllSources || sources >= 4) {
        mixture = bestOfSources(table, sample.data(), sources, incumbent, &stats, unlimited, {}, unlimited, penalty,
                                nullptr, limits);
    } else if (optimum.found && limits.empty()) {
        const std::vector<int> thousandths = roundThousandths(optimum.weights);
        for (std::size_t k = 0; k < thousandths.size(); ++k) {
            if (thousandths[k] == 0) continue;
            mixture.pops.push_back(optimum.pops[k]);
            mixture.shares.push_back(static_cast<float>(thousandths[k] / 1000.0));
        }
        mixture.score = mixtureScore(table, sample.data(), mixture.pops, mixture.shares);
    }
    std::printf(" | %zu", mixture.pops.size());
    for (std::size_t k = 0; k < mixture.pops.size(); ++k)
        std::printf(" %d %d", mixture.pops[k], static_cast<int>(mixture.shares[k] * 1000.0f + 0.5f));
    std::printf(" %.9g %lld\n", static_cast<double>(mixture.score), static_cast<long long>(stats.linearProgrammes));
}

}  // namespace

int main(int argc, char** argv) {
    double penalty = 0.0;
    bool withLimits = false;
    for (int a = 1; a < argc; ++a) {
        if (std::string(argv[a]) == "--penalty" && a + 1 < argc) penalty = std::stod(argv[++a]);
        if (std::string(argv[a]) == "--limits") withLimits = true;
    }
    try {
        int P = 0, K = 0, N = 0;
        while (std::scanf("%d %d %d", &P, &K, &N) == 3) {
            std::vector<float> rows(static_cast<std::size_t>(P) * K), sample(static_cast<std::size_t>(K));
            for (float& v : rows)
                if (std::scanf("%f", &v) != 1) return 2;
            for (float& v : sample)
                if (std::scanf("%f", &v) != 1) return 2;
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
            int count = 0;
            if (std::scanf("%d", &count) != 1) return 2;
            tesmar::BestMixture incumbent;
            for (int k = 0; k < count; ++k) {
                int pop = 0;
                if (std::scanf("%d", &pop) != 1) return 2;
                incumbent.pops.push_back(pop);
            }
            for (int k = 0; k < count; ++k) {
                float s = 0;
                if (std::scanf("%f", &s) != 1) return 2;
                incumbent.shares.push_back(s);
            }
            if (count > 0 && std::scanf("%f", &incumbent.score) != 1) return 2;
            std::vector<tesmar::ShareLimit> limits;
            int L = 0;
            if (withLimits && std::scanf("%d", &L) != 1) return 2;
            for (int l = 0; l < L; ++l) {
                tesmar::ShareLimit limit;
                limit.member.assign(static_cast<std::size_t>(P), 0);
                int m = 0;
                if (std::scanf("%d %d %d", &limit.lower, &limit.upper, &m) != 3) return 2;
                for (int k = 0; k < m; ++k) {
                    int pop = 0;
                    if (std::scanf("%d", &pop) != 1) return 2;
                    limit.member[static_cast<std::size_t>(pop)] = 1;
                }
                limits.push_back(std::move(limit));
            }
            printCase(table, sample, N, count > 0 ? &incumbent : nullptr, penalty, limits);
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sources_check: %s\n", e.what());
        return 1;
    }
    return 0;
}
