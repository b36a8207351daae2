// The vector operations of AVX2, 8 floats wide, for the "avx2" kernel unit. Included
// only by kernel_avx2.cpp, which is compiled with -mavx2. The operations and their
// meaning are listed in isa_sse2.hpp.
#pragma once

#include <immintrin.h>

#include <cstddef>

namespace tesmar::kernel::simd {
namespace {

constexpr std::size_t W = 8;
using vf = __m256;
using mask = unsigned;
inline vf load(const float* p) { return _mm256_loadu_ps(p); }
inline void store(float* p, vf v) { _mm256_storeu_ps(p, v); }
inline vf set1(float x) { return _mm256_set1_ps(x); }
inline vf add(vf a, vf b) { return _mm256_add_ps(a, b); }
inline vf sub(vf a, vf b) { return _mm256_sub_ps(a, b); }
inline vf mul(vf a, vf b) { return _mm256_mul_ps(a, b); }
inline vf recip(vf a) { return _mm256_rcp_ps(a); }
inline vf vabs(vf x) { return _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff))); }
inline mask bits(vf m) { return static_cast<mask>(_mm256_movemask_ps(m)); }
inline mask gt(vf a, vf b) { return bits(_mm256_cmp_ps(a, b, _CMP_GT_OQ)); }
inline mask lt(vf a, vf b) { return bits(_mm256_cmp_ps(a, b, _CMP_LT_OQ)); }
inline mask le(vf a, vf b) { return bits(_mm256_cmp_ps(a, b, _CMP_LE_OQ)); }
inline mask ord(vf a) { return bits(_mm256_cmp_ps(a, a, _CMP_ORD_Q)); }
inline vf pick(mask m, vf a, vf b) {
    const __m256i lane = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const __m256i sel = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(m)), lane), lane);
    return _mm256_blendv_ps(b, a, _mm256_castsi256_ps(sel));
}
// a < b ? a : b and a > b ? a : b, lane by lane.
inline vf vmin(vf a, vf b) { return _mm256_min_ps(a, b); }
inline vf vmax(vf a, vf b) { return _mm256_max_ps(a, b); }
constexpr mask kAll = 0xFFu;
// The two halves, then as in SSE2: lanes {0, 2} against {1, 3}, then lane 0 against 1.
inline float hmin(vf v) {
    __m128 m = _mm_min_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    m = _mm_min_ps(m, _mm_movehl_ps(m, m));
    m = _mm_min_ss(m, _mm_shuffle_ps(m, m, 1));
    return _mm_cvtss_f32(m);
}
inline float hmax(vf v) {
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
    return _mm_cvtss_f32(m);
}
constexpr std::size_t kPairV = 2;  // 16 vector registers

}  // namespace
}  // namespace tesmar::kernel::simd

#include "isa_fallbacks.hpp"
