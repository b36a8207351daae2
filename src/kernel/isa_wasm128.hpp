// The vector operations of WebAssembly SIMD (128 bits), 4 floats wide, for the
// "wasm128" kernel unit. Included only by kernel_wasm128.cpp, which is compiled for
// wasm32 with -msimd128. The operations and their meaning are listed in
// isa_sse2.hpp; each one gives, lane by lane, what the SSE2 one gives.
#pragma once

#include <wasm_simd128.h>

#include <cstddef>

namespace tesmar::kernel::simd {
namespace {

constexpr std::size_t W = 4;
using vf = v128_t;
using mask = unsigned;
inline vf load(const float* p) { return wasm_v128_load(p); }
inline void store(float* p, vf v) { wasm_v128_store(p, v); }
inline vf set1(float x) { return wasm_f32x4_splat(x); }
inline vf add(vf a, vf b) { return wasm_f32x4_add(a, b); }
inline vf sub(vf a, vf b) { return wasm_f32x4_sub(a, b); }
inline vf mul(vf a, vf b) { return wasm_f32x4_mul(a, b); }
inline vf recip(vf a) { return wasm_f32x4_div(wasm_f32x4_splat(1.0f), a); }
inline vf vabs(vf x) { return wasm_v128_and(x, wasm_i32x4_splat(0x7fffffff)); }
inline mask bits(vf m) { return static_cast<mask>(wasm_i32x4_bitmask(m)); }
inline mask gt(vf a, vf b) { return bits(wasm_f32x4_gt(a, b)); }
inline mask lt(vf a, vf b) { return bits(wasm_f32x4_lt(a, b)); }
inline mask le(vf a, vf b) { return bits(wasm_f32x4_le(a, b)); }
inline mask ord(vf a) { return bits(wasm_f32x4_eq(a, a)); }
inline vf pick(mask m, vf a, vf b) {
    const v128_t lane = wasm_i32x4_make(1, 2, 4, 8);
    const v128_t sel = wasm_i32x4_eq(wasm_v128_and(wasm_i32x4_splat(static_cast<int>(m)), lane), lane);
    return wasm_v128_bitselect(a, b, sel);
}
// a < b ? a : b and a > b ? a : b, lane by lane, as SSE2's minps and maxps: the
// pseudo-minimum pmin(x, y) is y < x ? y : x.
inline vf vmin(vf a, vf b) { return wasm_f32x4_pmin(b, a); }
inline vf vmax(vf a, vf b) { return wasm_f32x4_pmax(b, a); }
constexpr mask kAll = 0xFu;
// Lanes {0, 2} against {1, 3}, then lane 0 against lane 1.
inline float hmin(vf m) {
    m = vmin(m, wasm_i32x4_shuffle(m, m, 2, 3, 2, 3));
    m = vmin(m, wasm_i32x4_shuffle(m, m, 1, 1, 1, 1));
    return wasm_f32x4_extract_lane(m, 0);
}
inline float hmax(vf m) {
    m = vmax(m, wasm_i32x4_shuffle(m, m, 2, 3, 2, 3));
    m = vmax(m, wasm_i32x4_shuffle(m, m, 1, 1, 1, 1));
    return wasm_f32x4_extract_lane(m, 0);
}
constexpr std::size_t kPairV = 2;

}  // namespace
}  // namespace tesmar::kernel::simd

#include "isa_fallbacks.hpp"
