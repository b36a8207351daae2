// The grid of thousandths, the point score and the two mixture searches, in their
// straightforward scalar form. This is the reference that every faster kernel must
// match bit for bit.
#pragma once

#include <cstddef>
#include <vector>

#include "tesmar/fit.hpp"
#include "tesmar/input.hpp"

namespace tesmar {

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

// The grid walk: calls fn(j, nn) for every point (j, nn, 1000 - j - nn) of the grid of
// `intstep` (at least 1) in walk order: rows of equal j = 0, intstep, 2 intstep, ... up
// to 1000, and within a row nn = 0, intstep, ... while j + nn <= 1000; the last point
// of a row is followed by the first of the next.
template <class Fn>
void walkGrid(int intstep, Fn&& fn) {
    for (int j = 0; j <= 1000; j += intstep) {
        for (int nn = 0; j + nn <= 1000; nn += intstep) fn(j, nn);
    }
}

// The summed absolute difference between the mixed profile and the sample:
// for c ascending, total += |((T[c][two]*kk + T[c][three]*kkk) + T[c][one]*k) - t[c]|.
float pointScore(const Reference& table, const float* sample, int one, int two, int three, float k, float kk,
                 float kkk);
// The difference at component c whose size pointScore adds up.
inline float pointDifference(const Reference& table, const float* sample, int c, int one, int two, int three, float k,
                             float kk, float kkk) {
    return ((table.value(c, two) * kk + table.value(c, three) * kkk) + table.value(c, one) * k) - sample[c];
}
// The Euclidean length of the differences whose sizes a score adds up: the distance of
// a mixture's profile to the sample that never exceeds its score, whatever the
// rounding of the profile. The squares are summed in double precision, where the
// square of any float fits.
double differenceLength(const std::vector<float>& differences);

// Coarse search: the averaged best local minima of the score along the grid walk.
Fit combMatrix(const Reference& table, const float* sample, int one, int two, int three, float step,
               float consider_limit);

// Exhaustive search: the averaged grid points within the band above the lowest score.
Fit combMatrix_finetuning(const Reference& table, const float* sample, int one, int two, int three, float step,
                          float consider_limit);

// The lowest point score that is a number on the grid of `intstep`, the first such
// point in walk order, with its shares; `found` false when no score is a number.
struct LowestPoint {
    bool found = false;
    float score = 0.0f;
    float k = 0.0f, kk = 0.0f, kkk = 0.0f;
};
LowestPoint lowestPoint(const Reference& table, const float* sample, int one, int two, int three, int intstep);

// Orders floats ascending with every NaN after every number, so that sorting is
// defined whatever the scores hold.
inline bool nanLastLess(float a, float b) {
    if (b != b) return a == a;
    return a < b;
}

}  // namespace tesmar
