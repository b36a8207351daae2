// The vector operations of AVX-512 (AVX512F), 16 floats wide, for the "avx512" kernel
// unit. Included only by kernel_avx512.cpp, which is compiled with -mavx512f. The
// operations and their meaning are listed in isa_sse2.hpp and isa_fallbacks.hpp;
// here the masked helpers use the masked instructions.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

// GCC 12's AVX-512 intrinsics seed the lanes they do not compute from
// _mm512_undefined_*() and then warn at every use that those are uninitialised; the
// values are never read.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace tesmar::kernel::simd {
namespace {

constexpr std::size_t W = 16;
using vf = __m512;
using mask = unsigned;
inline vf load(const float* p) { return _mm512_loadu_ps(p); }
inline void store(float* p, vf v) { _mm512_storeu_ps(p, v); }
inline vf set1(float x) { return _mm512_set1_ps(x); }
inline vf add(vf a, vf b) { return _mm512_add_ps(a, b); }
inline vf sub(vf a, vf b) { return _mm512_sub_ps(a, b); }
inline vf mul(vf a, vf b) { return _mm512_mul_ps(a, b); }
inline vf recip(vf a) { return _mm512_rcp14_ps(a); }
inline vf vabs(vf x) {
    return _mm512_castsi512_ps(_mm512_and_si512(_mm512_castps_si512(x), _mm512_set1_epi32(0x7fffffff)));
}
inline mask gt(vf a, vf b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
inline mask lt(vf a, vf b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
inline mask le(vf a, vf b) { return _mm512_cmp_ps_mask(a, b, _CMP_LE_OQ); }
inline mask ord(vf a) { return _mm512_cmp_ps_mask(a, a, _CMP_ORD_Q); }
// Lanes of `m` take `a`, the others `b`.
inline vf pick(mask m, vf a, vf b) { return _mm512_mask_blend_ps(static_cast<__mmask16>(m), b, a); }
// b < a ? b : a and b > a ? b : a, lane by lane.
inline vf vmin(vf a, vf b) { return pick(lt(b, a), b, a); }
inline vf vmax(vf a, vf b) { return pick(gt(b, a), b, a); }
constexpr mask kAll = 0xFFFFu;
// Horizontal extremes of lanes that hold no NaN, by swapping halves, quarters,
// pairs and neighbours within the register.
inline float hmin(vf v) {
    v = vmin(v, _mm512_shuffle_f32x4(v, v, 0x4E));
    v = vmin(v, _mm512_shuffle_f32x4(v, v, 0xB1));
    v = vmin(v, _mm512_permute_ps(v, 0x4E));
    v = vmin(v, _mm512_permute_ps(v, 0xB1));
    return _mm512_cvtss_f32(v);
}
inline float hmax(vf v) {
    v = vmax(v, _mm512_shuffle_f32x4(v, v, 0x4E));
    v = vmax(v, _mm512_shuffle_f32x4(v, v, 0xB1));
    v = vmax(v, _mm512_permute_ps(v, 0x4E));
    v = vmax(v, _mm512_permute_ps(v, 0xB1));
    return _mm512_cvtss_f32(v);
}
constexpr std::size_t kPairV = 4;  // 32 vector registers

// The masked helpers (see isa_fallbacks.hpp), with masked instructions.
inline vf minWhere(vf acc, mask m, vf v) { return _mm512_mask_min_ps(acc, static_cast<__mmask16>(m), acc, v); }
inline vf maxWhere(vf acc, mask m, vf v) { return _mm512_mask_max_ps(acc, static_cast<__mmask16>(m), acc, v); }

inline vf loadTail(const float* p, std::size_t count) {
    return _mm512_maskz_loadu_ps(static_cast<__mmask16>((1u << count) - 1u), p);
}

// The lanes of `m`, packed: scores from `s1`, points first + lane.
inline std::size_t recordLanes(const float* /*S*/, std::size_t first, mask m, vf s1, float* sc, std::uint32_t* idx) {
    _mm512_storeu_ps(sc, _mm512_maskz_compress_ps(static_cast<__mmask16>(m), s1));
    const __m512i lanes = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(first)),
                                           _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    _mm512_storeu_si512(idx, _mm512_maskz_compress_epi32(static_cast<__mmask16>(m), lanes));
    return static_cast<std::size_t>(__builtin_popcount(m));
}

constexpr bool kShiftIn = true;
template <std::size_t by>
inline vf shiftIn(vf before, vf v) {
    return _mm512_castsi512_ps(_mm512_alignr_epi32(_mm512_castps_si512(v), _mm512_castps_si512(before), 16 - by));
}

}  // namespace
}  // namespace tesmar::kernel::simd
