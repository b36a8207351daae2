// The vector operations of the x86-64 baseline (SSE2), 4 floats wide, for the
// "baseline" kernel unit. Included only by kernel_baseline.cpp.
//
// Every header of this kind defines, in tesmar::kernel::simd, the same operations
// with the same meaning (see kernel_impl.inc for how they are used):
//   W, vf, mask, kAll        lanes per vector, the vector type, a lane bit mask (bit i:
//                            lane i) and the mask of every lane
//   load, store, set1        unaligned load and store, a value in every lane
//   add, sub, mul, vabs      lane-wise IEEE single-precision arithmetic; vabs clears
//                            the sign bit
//   recip                    1 / a, lane-wise, approximately where the instruction set
//                            has a fast approximation (used where any value will do)
//   gt, lt, le, ord          ordered compares (false when a lane is NaN); ord: not NaN
//   pick(m, a, b)            lanes of m from a, the others from b
//   vmin, vmax, hmin, hmax   lane-wise and horizontal extremes (of lanes with no NaN)
//   kPairV                   vectors of points per block in the several-sample kernel
// and the masked helpers listed in isa_fallbacks.hpp, which units without masked
// instructions take from there.
#pragma once

#include <emmintrin.h>

#include <cstddef>

namespace tesmar::kernel::simd {
namespace {

constexpr std::size_t W = 4;
using vf = __m128;
using mask = unsigned;
inline vf load(const float* p) { return _mm_loadu_ps(p); }
inline void store(float* p, vf v) { _mm_storeu_ps(p, v); }
inline vf set1(float x) { return _mm_set1_ps(x); }
inline vf add(vf a, vf b) { return _mm_add_ps(a, b); }
inline vf sub(vf a, vf b) { return _mm_sub_ps(a, b); }
inline vf mul(vf a, vf b) { return _mm_mul_ps(a, b); }
inline vf recip(vf a) { return _mm_rcp_ps(a); }
inline vf vabs(vf x) { return _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))); }
inline mask bits(vf m) { return static_cast<mask>(_mm_movemask_ps(m)); }
inline mask gt(vf a, vf b) { return bits(_mm_cmpgt_ps(a, b)); }
inline mask lt(vf a, vf b) { return bits(_mm_cmplt_ps(a, b)); }
inline mask le(vf a, vf b) { return bits(_mm_cmple_ps(a, b)); }
inline mask ord(vf a) { return bits(_mm_cmpord_ps(a, a)); }
inline vf pick(mask m, vf a, vf b) {
    const __m128i lane = _mm_setr_epi32(1, 2, 4, 8);
    const __m128i sel = _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(static_cast<int>(m)), lane), lane);
    const __m128 s = _mm_castsi128_ps(sel);
    return _mm_or_ps(_mm_and_ps(s, a), _mm_andnot_ps(s, b));
}
// a < b ? a : b and a > b ? a : b, lane by lane.
inline vf vmin(vf a, vf b) { return _mm_min_ps(a, b); }
inline vf vmax(vf a, vf b) { return _mm_max_ps(a, b); }
constexpr mask kAll = 0xFu;
// Lanes {0, 2} against {1, 3}, then lane 0 against lane 1.
inline float hmin(vf m) {
    m = _mm_min_ps(m, _mm_movehl_ps(m, m));
    m = _mm_min_ss(m, _mm_shuffle_ps(m, m, 1));
    return _mm_cvtss_f32(m);
}
inline float hmax(vf m) {
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
    return _mm_cvtss_f32(m);
}
constexpr std::size_t kPairV = 2;  // 16 vector registers

}  // namespace
}  // namespace tesmar::kernel::simd

#include "isa_fallbacks.hpp"
