// A guess at how a text table is laid out: which delimiter splits its lines, whether
// its first line is a header, and how many data lines and value fields it holds. For
// front ends that take pasted text and want to offer the right options; the reader
// itself never guesses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tesmar {

struct TableGuess {
    // The delimiter that splits the lines most consistently: "\t", ",", ";", " " or ":",
    // and its keyword ("tab", "comma", "semicolon", "space", "colon"); both empty when
    // no candidate splits the lines into an identifier and at least one value.
    std::string delim;
    std::string delimName;
    // The first line looks like a header: none of its value fields is a number, at
    // least one is not empty, and some later line holds a number.
    bool header = false;
    // Data lines: lines that are not blank (nothing but blanks and delimiters), less
    // the header line when there is one.
    std::int64_t rows = 0;
    // Value fields (fields after the identifier) on most data lines; empty fields at
    // the end of a line are not counted. 0 without a delimiter.
    int cols = 0;
    // Every data line has `cols` value fields.
    bool consistent = true;
    // Share of the value fields of the data lines that read as numbers, 0..1.
    double numericShare = 0.0;
    // Lines that end in CR LF.
    std::int64_t crlfLines = 0;
};

// Guesses the layout from the text (read whole; a UTF-8 byte-order mark at the start
// is skipped, lines end in LF or CR LF). Candidates are tried in the order tab, comma,
// semicolon, space, colon; among equally good ones the earlier wins. A field that
// starts with a double quote runs to its closing quote, as spreadsheets write it.
TableGuess guessFormat(std::string_view text);

}  // namespace tesmar
