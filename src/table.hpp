// Input tables: line reading, field splitting, the reference table and sample lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tesmar {

// Reads a text file line by line. A line ends in LF or CR LF (the terminator is not
// part of the line); a last line without a terminator is read like any other. A UTF-8
// byte-order mark at the start of the file is skipped. Lines keep their bytes as they
// are, NUL bytes included.
class LineReader {
public:
    explicit LineReader(std::FILE* file);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Reads the next line into `line`; false at the end of the file.
    bool next(std::string& line);
    // 1-based number of the line last read.
    std::int64_t lineNumber() const { return lineNumber_; }
    // Bytes consumed so far.
    std::int64_t bytesRead() const { return bytesRead_; }
    // True when a read failed (rather than reaching the end).
    bool failed() const;
    // Lines holding a carriage return that does not end them (a file with CR-only line
    // ends reads as one long line), and the first such line.
    std::int64_t innerCarriageReturns() const { return innerCr_; }
    std::int64_t firstInnerCarriageReturn() const { return firstInnerCr_; }

private:
    std::FILE* file_;
    char* buf_ = nullptr;
    std::size_t cap_ = 0;
    std::int64_t lineNumber_ = 0;
    std::int64_t bytesRead_ = 0;
    bool first_ = true;
    std::int64_t innerCr_ = 0;
    std::int64_t firstInnerCr_ = 0;
};

// The note for a file with carriage returns inside its lines (`what`: "sample file", ...).
std::string carriageReturnNote(const char* what, const std::string& name, const LineReader& reader);

// Splits `line` at every occurrence of `delim` (non-empty), keeping empty fields.
// A line gives at least one field.
std::vector<std::string_view> splitFields(std::string_view line, std::string_view delim);

// Where a value field that is not a number was first seen, and how many there were.
struct BadFieldTally {
    std::int64_t count = 0;
    std::string firstFile;
    std::int64_t firstLine = 0;
    std::size_t firstField = 0;  // 0-based field index on that line
    void add(const std::string& file, std::int64_t line, std::size_t field);
};

// Converts value fields 1.. of `fields` into `values` (component j from field j+1),
// at most `limit` of them. Fields that are not numbers give 0 and are tallied.
// Returns the number of value fields on the line.
std::size_t readValues(const std::vector<std::string_view>& fields, std::size_t limit, std::vector<float>& values,
                       BadFieldTally& tally, const std::string& file, std::int64_t line);

// The reference populations: identifiers and the profiles, component-major:
// value(c, i) is component c of population i.
struct RefTable {
    int rows = 0;  // populations
    int cols = 0;  // components
    std::vector<std::string> ids;
    std::vector<float> values;  // cols * rows
    float value(int c, int i) const { return values[static_cast<std::size_t>(c) * rows + i]; }
};

struct RefLoadNotes {
    std::int64_t dataLines = 0;     // data lines in the file
    std::int64_t extraLines = 0;    // data lines beyond `rows`, ignored
    std::int64_t longLines = 0;     // lines with more value fields than `cols`
    std::int64_t firstLongLine = 0;
    std::int64_t shortLines = 0;    // lines with fewer value fields than `cols`
    std::int64_t firstShortLine = 0;
    std::int64_t singleFieldLines = 0;  // lines without a delimiter at all
};

class InputError : public std::exception {
public:
    explicit InputError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Loads `rows` populations of `cols` components from an open reference file.
// Throws InputError when the file holds fewer than `rows` data lines, or when the
// table cannot be held in memory.
RefTable loadReference(LineReader& reader, const std::string& fileName, std::string_view delim, bool header,
                       int rows, int cols, BadFieldTally& tally, RefLoadNotes& notes);

}  // namespace tesmar
