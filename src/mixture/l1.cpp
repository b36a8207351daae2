/*
 * Measures how far a mixture of reference populations lies from a sample. The two mixture
 * functions blend in single precision with the same order of operations, so a change to one
 * belongs in the other; the per-population scores are summed separately in double.
 */
#include "mixture/l1.hpp"

#include <cmath>

namespace tesmar {

float mixtureScore(const Reference& table, const float* sample, const std::vector<int>& pops,
                   const std::vector<float>& shares) {
    float total = 0.0f;
    for (int c = 0; c < table.cols; ++c) {
        float mixed = 0.0f;
        // Shares pair with populations by position; with no populations, mixed stays 0 and the
        // sample's own size is scored.
        for (std::size_t k = 0; k < pops.size(); ++k) {
            const float term = table.value(c, pops[k]) * shares[k];
            mixed = k == 0 ? term : mixed + term;
        }
        float d = mixed - sample[c];
        // Values 0.5 and 0.25 at shares 0.75 and 0.25 mix to 0.4375; against 0.5, d becomes
        // 0.0625. A NaN fails this test and carries into the total.
        if (d < 0) d = -d;
        total = total + d;
    }
    return total;
}

std::vector<float> mixtureDifferences(const Reference& table, const float* sample, const std::vector<int>& pops,
                                      const std::vector<float>& shares) {
    std::vector<float> differences(static_cast<std::size_t>(table.cols));
    for (int c = 0; c < table.cols; ++c) {
        float mixed = 0.0f;
        for (std::size_t k = 0; k < pops.size(); ++k) {
            const float term = table.value(c, pops[k]) * shares[k];
            mixed = k == 0 ? term : mixed + term;
        }
        // The sign is kept: positive where the mixture exceeds the sample.
        differences[static_cast<std::size_t>(c)] = mixed - sample[c];
    }
    return differences;
}

std::vector<double> aloneScores(const Reference& table, const float* sample) {
    std::vector<double> alone(static_cast<std::size_t>(table.rows), 0.0);
    for (int p = 0; p < table.rows; ++p) {
        // Both values are widened before subtracting, so the difference is not rounded to single
        // precision.
        double sum = 0.0;
        for (int c = 0; c < table.cols; ++c)
            sum += std::fabs(static_cast<double>(table.value(c, p)) - static_cast<double>(sample[c]));
        alone[static_cast<std::size_t>(p)] = sum;
    }
    return alone;
}

}  // namespace tesmar
