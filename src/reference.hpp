// Reading and grouping the rows of a reference table.
#pragma once

#include <string>
#include <string_view>

#include "tesmar/input.hpp"

namespace tesmar {

// Reads `rows` populations (kAllRows: every data line) of `cols` values (kAllRows: as
// many as the first data line holds) from a reference table. Data lines beyond `rows`
// and values beyond `cols` are ignored (with a note); missing values count as 0 (with
// a note). Throws Error(Input) when the table holds fewer than `rows` data lines,
// Error(Memory) when it cannot be held.
Reference readReference(LineReader& reader, const std::string& name, const TableFormat& format, int rows, int cols,
                        InputLog& log);

// Reference rows grouped by the text of their identifiers before the first `separator`
// (an identifier without it is named by the whole identifier, so a row "B" joins the
// rows "B:..."): one population per group, named by that text, in the order of first
// appearance, whose profile is the mean of its rows (summed in double precision in row
// order, divided, and rounded to single precision once). Notes say how many rows
// became how many populations, and which rows without the separator joined a group of
// rows with it. Throws Error(Input) when fewer than 3 populations remain, or when a
// row has no name before the separator.
Reference groupReference(const Reference& rows, std::string_view separator, const std::string& label, InputLog& log);

}  // namespace tesmar
