#include "engine.hpp"

#include "fast_engine.hpp"
#include "kernel.hpp"

namespace tesmar {

std::unique_ptr<CoarseEngine> makeEngine(KernelChoice choice, const RefTable& table, float step) {
    const kernel::Ops* ops = nullptr;
    switch (choice) {
        case KernelChoice::Reference: return std::make_unique<ReferenceEngine>();
        case KernelChoice::Fast: ops = &kernel::best(); break;
        case KernelChoice::Avx512: ops = kernel::byName("avx512"); break;
        case KernelChoice::Avx2: ops = kernel::byName("avx2"); break;
        case KernelChoice::Baseline: ops = kernel::byName("baseline"); break;
    }
    if (!ops) return nullptr;
    return std::make_unique<FastEngine>(table, step, *ops);
}

}  // namespace tesmar
