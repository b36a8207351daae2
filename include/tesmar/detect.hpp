// A guess at how a text table is laid out: which delimiter splits its lines, whether
// its first line is a header, and how many data lines and value fields it holds. For
// front ends that take pasted text and want to offer the right options; the reader
// itself never guesses.
#pragma once

#include <cstdint>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "input.hpp"

namespace tesmar {

// The size of a table as the readers read it with a given layout.
struct TableMeasure {
    // Data lines: lines that hold something besides the delimiter and blanks, less the
    // header line when the layout has one.
    std::int64_t rows = 0;
    // Value fields (fields after the name) on most data lines; empty fields at the end
    // of a line do not count. 0 when no line holds the delimiter.
    int cols = 0;
    // Every data line has `cols` value fields.
    bool consistent = true;
};

// The delimiter keywords that options take, with the delimiter each stands for, in the
// order the layout guess tries them: tab, comma, semicolon, space, colon. For front
// ends that offer them as choices.
struct DelimiterChoice {
    std::string keyword;  // "tab"
    std::string delim;    // "\t"
};
std::vector<DelimiterChoice> delimiterChoices();

// Measures the text (read whole; a UTF-8 byte-order mark is skipped, lines end in LF
// or CR LF) as a table of `format`. The commonest count is taken over the first
// 2,000 data lines; every line is counted.
TableMeasure measureText(std::string_view text, const TableFormat& format);

struct TableGuess {
    // The delimiter that splits the lines most consistently into names and numbers:
    // "\t", ",", ";", " " or ":", and its keyword ("tab", "comma", "semicolon", "space",
    // "colon"); both empty when no candidate splits nearly every line (nine in ten)
    // into a name and at least one value.
    std::string delim;
    std::string delimName;
    // The first line looks like a header: none of its value fields is a number, at
    // least one is not empty, and some later line holds a number.
    bool header = false;
    // The table measured with that delimiter and header (see measureText); without a
    // delimiter, `rows` counts the lines that hold more than blanks and candidate
    // delimiters.
    std::int64_t rows = 0;
    int cols = 0;
    bool consistent = true;
    // Share of the value fields of the data lines that read as numbers, 0..1.
    double numericShare = 0.0;
    // Lines that end in CR LF.
    std::int64_t crlfLines = 0;
};

// Reference rows named Population:individual: most names share the text before a
// separator (":") with other names, and most of those differ from the others of
// their population only in digits after the separator (French:HGDP00511,
// French:HGDP00512; not categories of populations such as Modern:French and
// Modern:Sardinian). The separator and its keyword ("colon"), the populations that
// grouping by it would give (3 or more, fewer than the rows), the rows, and the fewest
// and most rows of one population; none when the names do not look so.
struct GroupingGuess {
    std::string separator;
    std::string keyword;
    std::int64_t populations = 0;
    std::int64_t rows = 0;
    std::int64_t smallest = 0;
    std::int64_t largest = 0;
};
std::optional<GroupingGuess> guessGrouping(const std::vector<std::string>& names);

// A sample pasted one component a line (a calculator's result: a name and one value on
// each of `components` lines, `components` more than one) turned into one sample line
// named `name`, its values in the lines' order, cut by the format's delimiter; none
// when the text does not look so. The readers refuse such a table as it stands.
std::optional<std::string> sidewaysAsRow(std::string_view text, const TableFormat& format, int components,
                                         const std::string& name);

// Guesses the layout from the text. Candidates are tried in the order tab, comma,
// semicolon, space, colon; among equally good ones the earlier wins. A field that
// starts with a double quote runs to its closing quote, as spreadsheets write it.
TableGuess guessFormat(std::string_view text);

}  // namespace tesmar
