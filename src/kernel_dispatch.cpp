#include <cstring>

#include "kernel.hpp"

namespace tesmar::kernel {

const Ops& best() {
    if (__builtin_cpu_supports("avx512f")) return avx512::ops;
    if (__builtin_cpu_supports("avx2")) return avx2::ops;
    return baseline::ops;
}

const Ops* byName(const char* name) {
    if (std::strcmp(name, "avx512") == 0) return __builtin_cpu_supports("avx512f") ? &avx512::ops : nullptr;
    if (std::strcmp(name, "avx2") == 0) return __builtin_cpu_supports("avx2") ? &avx2::ops : nullptr;
    if (std::strcmp(name, "baseline") == 0) return &baseline::ops;
    return nullptr;
}

}  // namespace tesmar::kernel
