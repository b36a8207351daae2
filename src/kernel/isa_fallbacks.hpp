// The masked helpers of the kernel written over the basic vector operations, for the
// instruction sets that have no masked instructions (every one but AVX-512). Included
// at the end of such an instruction set's header, after its basic operations.
//
// Every instruction set's header provides these, with this meaning:
//   minWhere(acc, m, v)       lanes of m: the lower of acc and v (vmin(acc, v) with
//                             v not NaN); other lanes: acc. maxWhere likewise.
//   loadTail(p, count)        the first `count` (< W) floats at p, the other lanes 0
//   recordLanes(...)          the packed records of a lane mask, see below
//   kShiftIn, shiftIn<by>     whether lanes move between registers cheaply, and the
//                             move itself (here through memory: correct, slow, unused
//                             when kShiftIn is false)
#pragma once

#include <cstddef>
#include <cstdint>

namespace tesmar::kernel::simd {
namespace {

inline vf minWhere(vf acc, mask m, vf v) { return vmin(acc, pick(m, v, set1(__builtin_inff()))); }
inline vf maxWhere(vf acc, mask m, vf v) { return vmax(acc, pick(m, v, set1(-__builtin_inff()))); }

inline vf loadTail(const float* p, std::size_t count) {
    float lanes[W] = {};
    for (std::size_t i = 0; i < count; ++i) lanes[i] = p[i];
    return load(lanes);
}

// For every lane l of `m`, in lane order: the score one point back, S[first + l - 1]
// (which lane l of `s1` holds), to `sc` and the point first + l to `idx`. Returns the
// number of lanes written; `sc` and `idx` have room for W.
inline std::size_t recordLanes(const float* S, std::size_t first, mask m, vf /*s1*/, float* sc, std::uint32_t* idx) {
    std::size_t count = 0;
    for (mask b = m; b != 0; b &= b - 1) {
        const std::size_t at = first + static_cast<std::size_t>(__builtin_ctz(b));
        sc[count] = S[at - 1];
        idx[count++] = static_cast<std::uint32_t>(at);
    }
    return count;
}

// Lane l of the result: lane l - by of `v` for l >= by, otherwise lane W + l - by of
// `before` (the vector that precedes v in memory).
constexpr bool kShiftIn = false;
template <std::size_t by>
inline vf shiftIn(vf before, vf v) {
    float lanes[2 * W];
    store(lanes, before);
    store(lanes + W, v);
    return load(lanes + W - by);
}

}  // namespace
}  // namespace tesmar::kernel::simd
