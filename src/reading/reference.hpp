// Reading and grouping the rows of a reference table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "readers.hpp"
#include "tesmar/input.hpp"

namespace tesmar {

// Reads `rows` populations (kAllRows: every data line) of `cols` values (kAllRows: as
// many as the first data line holds) from a reference table. Data lines beyond `rows`
// and values beyond `cols` are ignored (with a note); missing values count as 0 (with
// a note). Throws Error(Input) when the table holds fewer than `rows` data lines,
// Error(Memory) when it cannot be held. `dataLines`, when given, receives the number
// of data lines the table holds.
Reference readReference(LineReader& reader, const std::string& name, const TableFormat& format, int rows, int cols,
                        InputLog& log, std::int64_t* dataLines = nullptr);

}  // namespace tesmar
