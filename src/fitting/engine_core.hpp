// What an Engine holds.
#pragma once

#include <memory>
#include <string>

#include "driver.hpp"
#include "engine.hpp"

namespace tesmar::detail {

// The search engine is bound to the table it holds, so an EngineCore stays where it
// was made: Engine shares it.
struct EngineCore {
    EngineCore() = default;
    EngineCore(const EngineCore&) = delete;
    EngineCore& operator=(const EngineCore&) = delete;
    Reference table;
    FitSettings settings;
    int threads = 1;
    std::string kernel;
    std::unique_ptr<SearchEngine> search;  // bound to `table` above
};

struct EngineAccess {
    static const EngineCore& core(const Engine& engine) { return *engine.core_; }
};

}  // namespace tesmar::detail

namespace tesmar {
// Starts `threads` worker threads for parallel regions opened from the calling thread
// (each thread that opens them has threads of its own), or throws Error(Memory) when
// their stacks do not fit, before the runtime would end the process.
void startThreads(int threads);
// Refuses (Error(Settings)) a kernel name that is neither "fast", "reference" nor an
// instruction set this build holds.
void refuseUnknownKernel(const std::string& name);
}  // namespace tesmar
