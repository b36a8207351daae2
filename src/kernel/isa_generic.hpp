// Portable vector operations, 4 floats wide, written with plain arrays and loops, for
// the "generic" kernel unit: the one every target other than x86-64 has, so that the
// fast engine exists everywhere. Included only by kernel_generic.cpp. The operations
// and their meaning are listed in isa_sse2.hpp; each one gives, lane by lane, what
// the SSE2 one gives.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tesmar::kernel::simd {
namespace {

constexpr std::size_t W = 4;
struct vf {
    float lane[W];
};
using mask = unsigned;

inline vf load(const float* p) {
    vf v;
    for (std::size_t i = 0; i < W; ++i) v.lane[i] = p[i];
    return v;
}
inline void store(float* p, vf v) {
    for (std::size_t i = 0; i < W; ++i) p[i] = v.lane[i];
}
inline vf set1(float x) {
    vf v;
    for (std::size_t i = 0; i < W; ++i) v.lane[i] = x;
    return v;
}
inline vf add(vf a, vf b) {
    for (std::size_t i = 0; i < W; ++i) a.lane[i] = a.lane[i] + b.lane[i];
    return a;
}
inline vf sub(vf a, vf b) {
    for (std::size_t i = 0; i < W; ++i) a.lane[i] = a.lane[i] - b.lane[i];
    return a;
}
inline vf mul(vf a, vf b) {
    for (std::size_t i = 0; i < W; ++i) a.lane[i] = a.lane[i] * b.lane[i];
    return a;
}
inline vf recip(vf a) {
    for (std::size_t i = 0; i < W; ++i) a.lane[i] = 1.0f / a.lane[i];
    return a;
}
inline vf vabs(vf x) {
    for (std::size_t i = 0; i < W; ++i) {
        std::uint32_t u;
        __builtin_memcpy(&u, &x.lane[i], sizeof u);
        u &= 0x7fffffffu;
        __builtin_memcpy(&x.lane[i], &u, sizeof u);
    }
    return x;
}
inline mask gt(vf a, vf b) {
    mask m = 0;
    for (std::size_t i = 0; i < W; ++i) m |= static_cast<mask>(a.lane[i] > b.lane[i]) << i;
    return m;
}
inline mask lt(vf a, vf b) {
    mask m = 0;
    for (std::size_t i = 0; i < W; ++i) m |= static_cast<mask>(a.lane[i] < b.lane[i]) << i;
    return m;
}
inline mask le(vf a, vf b) {
    mask m = 0;
    for (std::size_t i = 0; i < W; ++i) m |= static_cast<mask>(a.lane[i] <= b.lane[i]) << i;
    return m;
}
inline mask ord(vf a) {
    mask m = 0;
    for (std::size_t i = 0; i < W; ++i) m |= static_cast<mask>(a.lane[i] == a.lane[i]) << i;
    return m;
}
inline vf pick(mask m, vf a, vf b) {
    for (std::size_t i = 0; i < W; ++i)
        if (((m >> i) & 1u) == 0) a.lane[i] = b.lane[i];
    return a;
}
inline float lower(float a, float b) { return a < b ? a : b; }
inline float higher(float a, float b) { return a > b ? a : b; }
// a < b ? a : b and a > b ? a : b, lane by lane.
inline vf vmin(vf a, vf b) {
    for (std::size_t i = 0; i < W; ++i) a.lane[i] = lower(a.lane[i], b.lane[i]);
    return a;
}
inline vf vmax(vf a, vf b) {
    for (std::size_t i = 0; i < W; ++i) a.lane[i] = higher(a.lane[i], b.lane[i]);
    return a;
}
constexpr mask kAll = 0xFu;
// Lanes {0, 2} against {1, 3}, then lane 0 against lane 1.
inline float hmin(vf v) { return lower(lower(v.lane[0], v.lane[2]), lower(v.lane[1], v.lane[3])); }
inline float hmax(vf v) { return higher(higher(v.lane[0], v.lane[2]), higher(v.lane[1], v.lane[3])); }
constexpr std::size_t kPairV = 2;

}  // namespace
}  // namespace tesmar::kernel::simd

#include "isa_fallbacks.hpp"
