// tesmar: explains samples as mixtures of up to three reference populations.
#pragma once

#include "detect.hpp"
#include "engine.hpp"
#include "error.hpp"
#include "fit.hpp"
#include "fitter.hpp"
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
