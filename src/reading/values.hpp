// Value fields of a table line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tesmar/error.hpp"
#include "readers.hpp"
#include "tesmar/input.hpp"

namespace tesmar {

// Converts value fields 1.. of `fields` into `values` (component j from field j+1),
// at most `limit` of them. Fields that are not numbers, and empty ones, give 0 and are
// tallied. Returns the number of value fields in `fields`.
std::size_t readValues(const std::vector<std::string_view>& fields, std::size_t limit, std::vector<float>& values,
                       BadFieldTally& tally, const std::string& file, std::int64_t line);

// The note for a table with carriage returns inside its lines.
std::string carriageReturnNote(const LineReader& reader);

// The note for `lines` lines with more than `components` values, the first at line
// `first`, the longest holding `most`. `splitDecimals`: the first looks like values
// cut at decimal commas. `reference`: says which -components would use them all.
Message extraValuesNote(const std::string& label, std::int64_t lines, int components, std::int64_t first,
                        std::size_t most, bool splitDecimals, bool reference);

// The note for `lines` lines of only delimiters and blanks, skipped, the first at
// line `first`.
std::string blankLinesNote(const std::string& label, std::int64_t lines, std::int64_t first);

// The component names of a header line (fields 1 to `components`); none when a quote
// is left open in it, since a header is dropped whatever it holds.
class FieldSplitter;
std::vector<std::string> headerNames(FieldSplitter& splitter, std::string_view line, std::string_view delim,
                                     std::size_t components);

// The error for line `line` of a table, whose quoted field `splitter` found left open.
Error openQuoteError(const std::string& label, std::int64_t line, const FieldSplitter& splitter);

}  // namespace tesmar
