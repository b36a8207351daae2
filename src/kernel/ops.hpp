// The table of kernel operations that every kernel unit fills (see kernel_impl.inc).
// Every lane computes one grid point's score with exactly the scalar order of
// operations, so every value is bit-identical to the scalar reference.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tesmar::kernel {

// The band statistics and averages of a search's candidates.
struct BandFit {
    float minP, P1, P2, P3;
    float fractP;
    int fractPcount;
};

struct Ops {
    const char* name;
    std::size_t width;  // floats per vector

    // X[c*npad + p] = B[c]*kk[p] + C[c]*kkk[p]: the second and third populations' terms,
    // which do not depend on the first population.
    void (*pairTerms)(const float* B, const float* C, std::size_t cols, const float* kk, const float* kkk,
                      std::size_t npad, float* X);

    // For each of `samples` samples s: S[s][p] = sum over c ascending of
    // |(X[c*npad + p] + A[c]*k[p]) - t[s][c]|.
    void (*scoresFromPair)(const float* X, const float* A, const float* const* t, std::size_t samples, std::size_t cols,
                           const float* k, std::size_t npad, float* const* S);

    // S[p] = sum over c ascending of |((B[c]*kk[p] + C[c]*kkk[p]) + A[c]*k[p]) - t[c]|.
    void (*scoresTriple)(const float* A, const float* B, const float* C, const float* t, std::size_t cols,
                         const float* k, const float* kk, const float* kkk, std::size_t npad, float* S);

    // The coarse search's records along the walk: for every local minimum, the score
    // S[i-1] with the shares of point i (one step past it), and, when the walk ends
    // falling, the last point's own score and shares. Writes scores to `sc` and share
    // points to `idx` in walk order and returns their number. Both have room for
    // n + width entries. Also gives the lowest and highest recorded score (a score that
    // is not a number is never recorded).
    std::size_t (*recordMinima)(const float* S, std::size_t n, float* sc, std::uint32_t* idx, float* lowest,
                                float* highest);

    // The coarse band over `total` records (sc, idx as recordMinima leaves them; sc has
    // room for total + width entries and is overwritten past `total`): the count
    // within the band limit, its percentage, and the averages of the records at or
    // below the first score beyond the band.
    void (*averageRecords)(float* sc, const std::uint32_t* idx, std::size_t total, float lowest, float highest,
                           float consider_limit, const float* k, const float* kk, const float* kkk, BandFit* out);

    // The lowest score that is a number (NaN when none is) and the highest score
    // (NaN when any score is NaN), as the first and last entries of the scores sorted
    // ascending with NaN last.
    void (*lowHigh)(const float* S, std::size_t n, float* lowest, float* highest);

    // The lowest score that is a number (NaN when none is): lowHigh's `lowest`, bit for
    // bit, at about a third of its work when no score is NaN.
    float (*lowest)(const float* S, std::size_t n);

    // The number of scores at or below `limit`, and the lowest number among the others
    // (NaN when there is none).
    void (*countBand)(const float* S, std::size_t n, float limit, std::size_t* count, float* firstAbove);

    // Sums, in index order, the scores and the shares of the points whose score is at
    // or below `threshold` (every point when `all`): out = {sumScore, sumP1, sumP2,
    // sumP3}; returns the number of points summed.
    std::size_t (*sumQualifying)(const float* S, const float* k, const float* kk, const float* kkk, std::size_t n,
                                 bool all, float threshold, float out[4]);

    // For lower bounds of one triple's real score over up to four boxes of shares: for
    // box i, with centre (x, y) = (geometry[4i], geometry[4i + 1]) and half-widths
    // (hx, hy) = (geometry[4i + 2], geometry[4i + 3]), out[3i], out[3i + 1] and
    // out[3i + 2] are the sums over c of u_c a_c, u_c b_c and u_c e_c, where a = A - C,
    // b = B - C, e = C - t, and u_c about (a x + b y + e) / (|a| hx + |b| hy), held to
    // [-1, 1]. Any u with every |u_c| <= 1 gives a lower bound, so these sums, unlike
    // the scores, need not be the same on every instruction set (u_c may come from an
    // approximate reciprocal): the caller allows for their rounding. The values must be
    // small enough that nothing overflows.
    void (*boxSums)(const float* A, const float* B, const float* C, const float* t, std::size_t cols,
                    const float* geometry, std::size_t boxes, float* out);
};

}  // namespace tesmar::kernel
