// tesmar: explains samples as mixtures of reference populations.
#pragma once

#include "detect.hpp"
#include "error.hpp"
#include "fit.hpp"
#include "input.hpp"
#include "message.hpp"
#include "options.hpp"
#include "records.hpp"
#include "run.hpp"
#include "writers.hpp"

namespace tesmar {

// The library's version, e.g. "0.1.0".
const char* version();

}  // namespace tesmar
