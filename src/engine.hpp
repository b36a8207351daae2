// The choice of search engine: the scalar reference or the fast kernel.
#pragma once

#include <memory>

#include "driver.hpp"
#include "options.hpp"

namespace tesmar {

// The engine for `choice`, bound to `table` and `step`; nullptr when this CPU cannot
// run the instruction set asked for.
std::unique_ptr<CoarseEngine> makeEngine(KernelChoice choice, const RefTable& table, float step);

}  // namespace tesmar
