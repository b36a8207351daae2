/*
 * Picks kernel tables by what the running CPU supports, testing the widest first and falling back
 * to the baseline, which needs no check.
 */
#include <cstring>

#include "kernel.hpp"

namespace tesmar::kernel {

std::vector<const Ops*> available() {
    std::vector<const Ops*> list;
    if (__builtin_cpu_supports("avx512f")) list.push_back(&avx512::ops);
    if (__builtin_cpu_supports("avx2")) list.push_back(&avx2::ops);
    list.push_back(&baseline::ops);
    return list;
}

// Unchecked, unlike available(): a listed table's operations may use instructions this CPU lacks.
std::vector<const Ops*> all() { return {&avx512::ops, &avx2::ops, &baseline::ops}; }

const Ops& best() {
    if (__builtin_cpu_supports("avx512f")) return avx512::ops;
    if (__builtin_cpu_supports("avx2")) return avx2::ops;
    return baseline::ops;
}

// Null means either an unknown name or a unit this CPU cannot run.
const Ops* byName(const char* name) {
    if (std::strcmp(name, "avx512") == 0) return __builtin_cpu_supports("avx512f") ? &avx512::ops : nullptr;
    if (std::strcmp(name, "avx2") == 0) return __builtin_cpu_supports("avx2") ? &avx2::ops : nullptr;
    if (std::strcmp(name, "baseline") == 0) return &baseline::ops;
    return nullptr;
}

}  // namespace tesmar::kernel
