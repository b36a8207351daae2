#include "engine.hpp"

namespace tesmar {

std::unique_ptr<CoarseEngine> makeEngine(KernelChoice) { return std::make_unique<ReferenceEngine>(); }

}  // namespace tesmar
