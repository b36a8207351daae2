// The choice of search engine: the scalar reference or the fast kernel.
#pragma once

#include <memory>

#include "driver.hpp"
#include "options.hpp"

namespace tesmar {

std::unique_ptr<CoarseEngine> makeEngine(KernelChoice choice);

}  // namespace tesmar
