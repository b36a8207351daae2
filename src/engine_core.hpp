// What an Engine holds.
#pragma once

#include <memory>
#include <string>

#include "driver.hpp"
#include "tesmar/engine.hpp"

namespace tesmar::detail {

struct EngineCore {
    Reference table;
    FitSettings settings;
    int threads = 1;
    std::string kernel;
    std::unique_ptr<SearchEngine> search;  // bound to `table` above
};

}  // namespace tesmar::detail
