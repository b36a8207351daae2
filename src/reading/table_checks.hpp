// Checks that find the common mistakes in a table's layout: the wrong delimiter, a
// header line taken for data, values cut in two by decimal commas. Pure functions on
// lines and fields, shared by the readers of both tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesmar/input.hpp"
#include "tesmar/message.hpp"
#include "text.hpp"

namespace tesmar {

// The keyword of the delimiter that splits `lines` best, as guessFormat guesses it
// ("" when none does).
std::string suggestDelimiter(const std::vector<std::string_view>& lines);

// The share of the value fields of `lines` cut at `delim` (up to the last field that
// is not blank) that read as numbers; 1 when there are none.
double numberShare(const std::vector<std::string_view>& lines, std::string_view delim);

// Data lines `lines` (of a table, at most a few hundred) on which most value fields are
// not numbers with `delim`, where another delimiter would make nearly all of them
// numbers (a semicolon file with decimal commas read with -delim comma): the refusal
// that names that delimiter. `refdelim`: the table is the reference.
std::optional<Message> wrongDelimiter(const std::string& label, std::string_view delim,
                                      const std::vector<std::string_view>& lines, bool refdelim);

// A sample table pasted sideways: every data line holds one value, and there are
// `components` of them (more than one): a calculator's result, one component a line.
bool looksSideways(const std::vector<std::string_view>& lines, std::string_view delim, int components);

// The message for a table in which no data line holds the delimiter `delim`, with the
// -delim value that would split `lines` (some of its data lines) when there is one.
// `seen` is the number of data lines looked at; `whole` says whether that is all of
// them. `refdelim` adds the option for the reference file alone.
Message noDelimiterMessage(const std::string& label, std::string_view delim, const std::vector<std::string_view>& lines,
                           std::int64_t seen, bool whole, bool refdelim);

// How a table is read when the options leave its delimiter or its header line to the
// table (detectLayout): the format, and what of it was detected.
struct LayoutDetection {
    TableFormat format;
    bool delimDetected = false;   // the delimiter is guessFormat's, not the one given
    bool headerDetected = false;  // the first line is a header line by guessFormat's rule
};

// The layout of the table whose first lines are `head` (a table's first bytes, cut
// after a whole line). `format` is the layout given or taken by default; what the
// options gave (`delimGiven`, `headerGiven`) stays. The delimiter is detected (by
// guessFormat's rule) only where the one in `format` would make the reader refuse the
// table: no line holds it, or most values are numbers only at another delimiter (see
// wrongDelimiter); the header line only where its reader would note the first line as
// one (looksLikeHeader) or the delimiter was detected. So a table that the format
// reads without a note is read as before. When the lines look split by a delimiter
// that is not clear (two split them as well, or most values are then not numbers), the
// table is refused (Error(Input)) with the settings to choose from; when none splits
// them, the format stays and the reader's refusal says so. `label` names the table;
// `reference`: the reference (its settings are refdelim and refheader).
LayoutDetection detectLayout(std::string_view head, const TableFormat& format, bool delimGiven, bool headerGiven,
                             const std::string& label, bool reference);

// A data line that looks like a header line: among its value fields (fields 1..) none
// is a number and at least one holds a name (not blank, not a mark of a missing value
// such as NA).
bool looksLikeHeader(const std::vector<std::string_view>& fields);

// A line cut at commas whose value fields are all whole numbers ("0,5" read with
// -delim comma gives "0" and "5"): the mark of decimal commas in a comma-separated file.
bool looksLikeSplitDecimals(const std::vector<std::string_view>& fields, std::string_view delim);

// Lines read with a single space as the delimiter that start with a space or hold two
// in a row (each space ends a field, so these make empty fields), where some line cut
// at runs of spaces instead (spaces at either end ignored) holds a name and `values`
// values: a table aligned with spaces, not cut by one space each.
bool repeatedSpacesShift(const std::vector<std::string_view>& lines, std::string_view delim, std::size_t values);

// Where two header lines first name a component differently: the 0-based component
// whose names differ (blanks around a name do not count), or -1 when the first
// `components` names agree. A header whose names are numbers, or that names no
// component, is not compared (-1).
std::int64_t firstHeaderDifference(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                   std::size_t components);

}  // namespace tesmar
