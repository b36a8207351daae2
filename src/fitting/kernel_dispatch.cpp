// The kernel units of this build and the choice among them. Which units a build holds,
// in the order of preference, comes from the build (cmake/TesmarKernels.cmake writes
// kernel_units.inc); whether this CPU runs a unit is checked here.
#include <cstring>

#include "kernel.hpp"

// Only x86 units name a CPU feature; no other target asks the CPU anything.
#if defined(__x86_64__) || defined(__i386__)
#define TESMAR_CPU_SUPPORTS(feature) __builtin_cpu_supports(feature)
#endif

namespace tesmar::kernel {

#define TESMAR_KERNEL_UNIT(unit, runs) \
    namespace unit {                   \
    extern const Ops ops;              \
    }
#include "kernel_units.inc"
#undef TESMAR_KERNEL_UNIT

std::vector<const Ops*> available() {
    std::vector<const Ops*> units;
#define TESMAR_KERNEL_UNIT(unit, runs) \
    if (runs) units.push_back(&unit::ops);
#include "kernel_units.inc"
#undef TESMAR_KERNEL_UNIT
    return units;
}

std::vector<const Ops*> all() {
    return {
#define TESMAR_KERNEL_UNIT(unit, runs) &unit::ops,
#include "kernel_units.inc"
#undef TESMAR_KERNEL_UNIT
    };
}

const Ops& best() { return *available().front(); }

const Ops* byName(const char* name) {
    for (const Ops* ops : available())
        if (std::strcmp(ops->name, name) == 0) return ops;
    return nullptr;
}

}  // namespace tesmar::kernel
