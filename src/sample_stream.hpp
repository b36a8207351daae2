// The sample loop: reads the sample file line by line, fits every sample and writes
// its result line, in file order.
#pragma once

#include <cstdio>
#include <string>

#include "driver.hpp"
#include "options.hpp"
#include "table.hpp"

namespace tesmar {

struct RunOutcome {
    bool ok = true;
    std::string message;  // why the run failed
};

// The optional outputs beside the result file (nullptr when not asked for).
struct ExtraOutputs {
    std::FILE* report = nullptr;
    std::FILE* svg = nullptr;
};

RunOutcome runSamples(const RefTable& table, const Settings& settings, const CoarseEngine& engine, std::FILE* in,
                      std::FILE* out, BadFieldTally& tally, const ExtraOutputs& extras = {});

}  // namespace tesmar
