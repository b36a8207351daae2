// Input tables: lines, the reference populations and the samples, with the notes a
// user needs about what was read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmar {

// How a table's lines are cut into fields.
struct TableFormat {
    std::string delim = "\t";  // the field delimiter, one or more characters
    bool header = false;       // the first line is a header, dropped whatever it holds
};

// The reference populations: identifiers and profiles, component-major:
// value(c, i) is component c of population i.
struct Reference {
    int rows = 0;  // populations
    int cols = 0;  // components
    std::vector<std::string> ids;
    std::vector<float> values;  // cols * rows
    float value(int c, int i) const { return values[static_cast<std::size_t>(c) * rows + i]; }
};

// A reference built from names and profiles given row by row (population-major:
// profiles[i * components + c]). Throws Error(Input) when there are fewer than 3
// populations, no component, or the sizes disagree.
Reference makeReference(std::vector<std::string> names, const std::vector<float>& profiles, int components);

// Where value fields that are not numbers were first seen, and how many there were.
struct BadFieldTally {
    std::int64_t count = 0;
    std::string firstFile;
    std::int64_t firstLine = 0;
    std::size_t firstField = 0;  // 0-based field index on that line
    void add(const std::string& file, std::int64_t line, std::size_t field);
};

// What the readers noticed: notes for the user, oldest first, and the tally of value
// fields that were not numbers (summed over every table read with this log).
struct InputLog {
    std::vector<std::string> notes;
    BadFieldTally badFields;
    // Moves the notes out, leaving none.
    std::vector<std::string> take();
    // The summary note of the fields that were not numbers, or "" when there were none.
    std::string badFieldNote() const;
};

// Reads a text table line by line, from a file or from text in memory. A line ends
// in LF or CR LF (the terminator is not part of the line); a last line without a
// terminator is read like any other. A UTF-8 byte-order mark at the start is skipped.
// Lines keep their bytes as they are, NUL bytes included. The memory a line takes is
// the line itself and one chunk of input read ahead, however long the line is.
class LineReader {
public:
    // Opens `path` for reading; `what` names the table in messages ("sample file").
    // Throws Error(Io) when it cannot be opened or is a directory, and Error(Input)
    // when it holds UTF-16 text.
    static LineReader open(const std::string& path, const std::string& what);
    // Reads an open file (not closed by the reader) through its descriptor, from the
    // stream's current position; bytes the stream has already buffered from a pipe
    // are not seen. `label` names it in messages ("sample file 'x.txt'").
    LineReader(std::FILE* file, std::string label);
    // Reads text held in memory (the reader keeps its own copy).
    static LineReader fromText(std::string text, std::string label);

    LineReader(LineReader&&) noexcept;
    LineReader& operator=(LineReader&&) noexcept;
    ~LineReader();

    // Reads the next line into `line`; false at the end. Throws Error(Io) when a read
    // fails and Error(Memory) when the line cannot be held, both naming the file and
    // the line; a failure is never taken for the end.
    bool next(std::string& line);
    // Whether next() can return a line that is not empty, or the end, without waiting
    // for a writer: waits at most `waitMilliseconds` for input to arrive. Always true
    // for a regular file or text in memory, whose reads never wait for a writer. Reads
    // ahead, but changes nothing that next() returns.
    bool lineReady(int waitMilliseconds) const;
    // What the messages call the table ("sample file 'x.txt'").
    const std::string& label() const;
    // 1-based number of the line last read.
    std::int64_t lineNumber() const;
    // Bytes consumed so far, and the whole size when known (-1 otherwise).
    std::int64_t bytesRead() const;
    std::int64_t totalBytes() const;
    // Lines holding a carriage return that does not end them (a file with CR-only line
    // ends reads as one long line), and the first such line.
    std::int64_t innerCarriageReturns() const;
    std::int64_t firstInnerCarriageReturn() const;
    // The file read, when the reader reads one (nullptr for text in memory).
    std::FILE* file() const;

private:
    struct State;
    explicit LineReader(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

// Splits `line` at every occurrence of `delim` (non-empty), keeping empty fields.
// A line gives at least one field.
std::vector<std::string_view> splitFields(std::string_view line, std::string_view delim);

// Reads `refpops` populations of `components` values from a reference table. Data
// lines beyond `refpops` and values beyond `components` are ignored (with a note);
// missing values count as 0 (with a note). Throws Error(Input) when the table holds
// fewer than `refpops` data lines, Error(Memory) when it cannot be held.
Reference readReference(LineReader& reader, const std::string& name, const TableFormat& format, int refpops,
                        int components, InputLog& log);

// Reference rows grouped by the text of their identifiers before the first `separator`
// (an identifier without it is a group of its own): one population per group, named
// by that text, in the order of first appearance, whose profile is the mean of its
// rows (each component summed in single precision in row order, then divided by the
// row count in single precision). A note says how many rows became how many
// populations. Throws Error(Input) when fewer than 3 populations remain.
Reference groupReference(const Reference& rows, std::string_view separator, const std::string& label,
                         InputLog& log);

// The shape of a table as readReference reads it: its data lines, and the number of
// value fields on the first of them.
struct TableShape {
    std::int64_t dataLines = 0;
    std::int64_t firstValues = 0;
};
TableShape measureTable(LineReader& reader, const TableFormat& format);

// One sample: its identifier and at least `components` values.
struct Sample {
    std::string id;
    std::vector<float> values;
};

// Reads the samples of a sample table one by one: every line that is not empty is a
// sample; its missing values count as 0 (noted), values beyond `components` are
// ignored.
class SampleReader {
public:
    SampleReader(LineReader& reader, std::string name, TableFormat format, int components, InputLog& log);
    // Reads the next sample; false at the end of the table (then the end-of-table
    // notes are in the log).
    bool next(Sample& sample);
    const LineReader& lines() const { return reader_; }

private:
    void finish();
    LineReader& reader_;
    std::string name_;
    TableFormat format_;
    int components_;
    InputLog& log_;
    bool started_ = false;
    bool finished_ = false;
    std::int64_t shortLines_ = 0;
    std::string line_;
};

}  // namespace tesmar
