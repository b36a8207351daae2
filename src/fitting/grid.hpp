// The grid of the searches and the triples of the coarse stage, counted.
#pragma once

#include <cstdint>

#include "tesmar/fit.hpp"

namespace tesmar {

// The grid step in thousandths, as the searches use it: `step` widened to double,
// times 1000, truncated. Steps of 1001 thousandths and more all give the same
// one-point grid and are held as 1001. Returns 0 when the step is below one
// thousandth or not a number.
int gridStep(float step);

// The choosebest level held to 0..3: below 0 is 0 (every triple), above 3 is 3.
inline int choosebestLevel(int choosebest) { return choosebest < 0 ? 0 : choosebest > 3 ? 3 : choosebest; }

// A band fraction held to [0, 1]: below 0 is 0, above 1 is 1 (NaN stays NaN).
inline float clampFraction(float v) {
    if (v > 1.0f) return 1.0f;
    if (v < 0.0f) return 0.0f;
    return v;
}

// The number of triples the coarse stage of one sample searches among R populations.
std::int64_t tripleCount(int choosebest, std::int64_t R);

}  // namespace tesmar
