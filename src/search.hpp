// The grid of thousandths, the point score and the two mixture searches, in their
// straightforward scalar form. This is the reference that every faster kernel must
// match bit for bit.
#pragma once

#include <cstddef>
#include <vector>

#include "table.hpp"

namespace tesmar {

// The result of one search call. A coarse search that finds no local minimum has
// `found` false, and then only minP, P1, P2, P3 (all -1) carry a meaning.
struct Fit {
    float minP = 9999.0f;
    float P1 = -9.0f;
    float P2 = -9.0f;
    float P3 = -9.0f;
    float fractP = -1.0f;
    int fractPcount = -1;
    bool found = false;
};

// The grid step in thousandths, as the searches use it: `step` widened to double,
// times 1000, truncated. Steps of 1001 thousandths and more all give the same
// one-point grid and are held as 1001. Returns 0 when the step is below one
// thousandth or not a number.
int gridStep(float step);

// The grid of share triples (j, nn, 1000 - j - nn) in thousandths, with j and nn
// multiples of `intstep`. `intstep` must be at least 1.
struct Grid {
    int intstep = 50;
    int m = 20;  // floor(1000 / intstep)
    std::size_t points = 231;
    explicit Grid(int intstep);
};

// A share in thousandths as a fraction: divided in double precision, kept in single.
inline float share(int thousandths) { return static_cast<float>(thousandths / 1000.0); }

// The summed absolute difference between the mixed profile and the sample:
// for c ascending, total += |((T[c][two]*kk + T[c][three]*kkk) + T[c][one]*k) - t[c]|.
float pointScore(const RefTable& table, const float* sample, int one, int two, int three, float k, float kk,
                 float kkk);

// Coarse search: the averaged best local minima of the score along the grid walk.
Fit combMatrix(const RefTable& table, const float* sample, int one, int two, int three, float step,
               float consider_limit);

// Exhaustive search: the averaged grid points within the band above the lowest score.
Fit combMatrix_finetuning(const RefTable& table, const float* sample, int one, int two, int three, float step,
                          float consider_limit);

// A band fraction held to [0, 1]: below 0 is 0, above 1 is 1 (NaN stays NaN).
inline float clampFraction(float v) {
    if (v > 1.0f) return 1.0f;
    if (v < 0.0f) return 0.0f;
    return v;
}

// Orders floats ascending with every NaN after every number, so that sorting is
// defined whatever the scores hold.
inline bool nanLastLess(float a, float b) {
    if (b != b) return a == a;
    return a < b;
}

}  // namespace tesmar
