// Value fields of a table line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tesmar/input.hpp"

namespace tesmar {

// Converts value fields 1.. of `fields` into `values` (component j from field j+1),
// at most `limit` of them. Fields that are not numbers give 0 and are tallied.
// Returns the number of value fields on the line.
std::size_t readValues(const std::vector<std::string_view>& fields, std::size_t limit, std::vector<float>& values,
                       BadFieldTally& tally, const std::string& file, std::int64_t line);

// The note for a table with carriage returns inside its lines.
std::string carriageReturnNote(const LineReader& reader);

}  // namespace tesmar
