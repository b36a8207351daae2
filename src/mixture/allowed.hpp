// The populations a best mixture may take: FitSettings::exclude and ::only resolved
// against the reference's population names.
#pragma once

#include <vector>

#include "tesmar/fit.hpp"
#include "tesmar/input.hpp"

namespace tesmar {

// One flag per population of `table` (1: the best mixture may give it a share), or
// empty when the settings restrict nothing. A name in `exclude` or `only` must be a
// population's name exactly, as the reference names it after grouping; an unknown one
// is refused with the closest names offered. Refuses (Error(Settings)) settings that
// leave no population, fewer than a number of sources above 3 asked for, or that come
// with choosebest 3 (whose one triple may hold no allowed population). With choosebest
// 0 to 2 every population is in some triple searched, so every sample whose scores are
// numbers has a best mixture.
std::vector<char> allowedPopulations(const Reference& table, const FitSettings& settings);

}  // namespace tesmar
