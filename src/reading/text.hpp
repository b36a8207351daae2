// The text rules every reader of a table follows: what is blank, the delimiter
// keywords, UTF-8 sequences, and how a line is cut into fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tesmar {

// Blank: a space, a tab, or a carriage return, vertical tab or form feed.
inline bool isBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
// A no-break space (U+00A0, as UTF-8), which spreadsheets and web pages put after
// numbers: blank as well.
inline constexpr std::string_view kNoBreakSpace = "\xC2\xA0";
// Empty, or only blank characters and no-break spaces.
bool isBlankField(std::string_view field);
// Without blank characters and no-break spaces at either end.
std::string_view trimBlanks(std::string_view text);

// The keywords that options take for a delimiter or separator, in the order the
// messages and the layout guess try them.
struct DelimiterKeyword {
    std::string_view keyword;  // lower case; the upper-case form is also taken
    std::string_view upper;
    char delim;
};
inline constexpr DelimiterKeyword kDelimiterKeywords[] = {{"tab", "TAB", '\t'},
                                                          {"comma", "COMMA", ','},
                                                          {"semicolon", "SEMICOLON", ';'},
                                                          {"space", "SPACE", ' '},
                                                          {"colon", "COLON", ':'}};

// The delimiter a value stands for: a keyword's character, any other text itself.
std::string delimiterFromKeyword(std::string_view value);
// The keyword of a delimiter, or "" when it has none.
std::string_view keywordOf(std::string_view delim);
// What messages call a delimiter: its keyword, or the text itself in single quotes.
std::string delimiterName(std::string_view delim);

// An identifier in the outputs that give one line per sample or per row (the result
// line, the report's cells): a tab, carriage return or line feed inside it is written
// as a space, so that it cannot break the line or shift a column.
inline char oneLineChar(char c) { return c == '\t' || c == '\r' || c == '\n' ? ' ' : c; }
// Appends `text` with oneLineChar applied to every byte.
void appendOneLine(std::string& out, std::string_view text);

// A UTF-8 sequence at text[i]: its code point and length, or `valid` false (a byte
// that starts no sequence, a sequence cut short, an overlong form, a surrogate, a
// value beyond U+10FFFF).
struct Utf8Char {
    char32_t code = 0;
    std::size_t length = 1;
    bool valid = false;
};
Utf8Char decodeUtf8(std::string_view text, std::size_t i);

// A text for a message: in single quotes, with control bytes and bytes that are not
// UTF-8 written as \t or \xNN, and text beyond 40 bytes cut off with "...".
std::string quotedExcerpt(std::string_view text);

// Cuts lines into fields at every occurrence of a delimiter (non-empty, matched
// exactly), keeping empty fields: a line gives at least one field. A field that starts
// with a double quote is quoted in the usual CSV way: it ends at the next lone double
// quote, a doubled quote inside stands for one, and delimiters inside are part of it;
// text between the closing quote and the next delimiter is appended as it is. Fields
// that do not start with a double quote are cut exactly at the delimiter. (With a
// delimiter that holds a double quote, no field is quoted.)
//
// Only the first `keep` fields are kept; the others are counted, so the memory a line
// takes follows the fields that are used, not the fields it holds.
class FieldSplitter {
public:
    // Splits `line`. Returns false when a quoted field is still open at the end of the
    // line (the fields are then not usable). An empty delimiter is refused
    // (Error(Settings)).
    bool split(std::string_view line, std::string_view delim, std::size_t keep = SIZE_MAX);
    // The kept fields: views into the line or into the splitter, valid until the next
    // split and while the line lives.
    const std::vector<std::string_view>& fields() const { return fields_; }
    // Every field of the line, kept or not.
    std::size_t count() const { return count_; }
    // The number of fields up to the last one that is not empty or blank (0 when every
    // field is): trailing empty fields, left by a delimiter at the end of a line, do not
    // count as values.
    std::size_t filled() const { return filled_; }
    // Every field is empty or blank: the line holds no data.
    bool blank() const { return filled_ == 0; }
    // Whether `line` holds data: it is not empty and not only empty or blank fields (a
    // line with a quote left open holds data; its reader refuses it). Splits the line,
    // keeping its first field.
    bool dataLine(std::string_view line, std::string_view delim) {
        return !line.empty() && !(split(line, delim, 1) && blank());
    }
    // After a failed split: the 1-based field whose quote was left open.
    std::size_t openQuoteField() const { return openField_; }

private:
    std::vector<std::string_view> fields_;
    std::string unquoted_;  // the text of quoted fields that had to be rewritten
    std::size_t count_ = 0;
    std::size_t filled_ = 0;
    std::size_t openField_ = 0;
};

// Every field of `line` as FieldSplitter cuts it. Throws Error(Input) when a quoted
// field is left open at the end of the line.
std::vector<std::string> splitFields(std::string_view line, std::string_view delim);

}  // namespace tesmar
