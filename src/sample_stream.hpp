// The sample loop: reads the sample file line by line, fits every sample and writes
// its result line, in file order.
#pragma once

#include <cstdio>
#include <string>

#include "options.hpp"
#include "table.hpp"

namespace tesmar {

struct RunOutcome {
    bool ok = true;
    std::string message;  // why the run failed
};

RunOutcome runSamples(const RefTable& table, const Settings& settings, std::FILE* in, std::FILE* out,
                      BadFieldTally& tally);

}  // namespace tesmar
