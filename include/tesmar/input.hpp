// Input tables: lines, the reference populations and the samples, with the notes a
// user needs about what was read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmar {

// A delimiter or separator as the options give it: a keyword (tab, space, colon,
// semicolon, comma, in lower or upper case) stands for its character, any other text
// for itself.
std::string separatorFromKeyword(const std::string& value);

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
    // The component names of the table's header line, when it has one: its fields 1
    // to cols (fewer when the header holds fewer).
    std::vector<std::string> components;
    float value(int c, int i) const { return values[static_cast<std::size_t>(c) * rows + i]; }
};

// A reference built from names and profiles given row by row (population-major:
// profiles[i * components + c]). Throws Error(Input) when there are fewer than 3
// populations, no component, or the sizes disagree.
Reference makeReference(std::vector<std::string> names, const std::vector<float>& profiles, int components);

// Value fields that were not numbers, and value fields that were empty: how many,
// and where (and with what text) the first of each was seen. Both read as 0.
struct BadFieldTally {
    std::int64_t count = 0;  // fields that were not numbers (or were out of range)
    std::string firstFile;
    std::int64_t firstLine = 0;
    std::size_t firstField = 0;   // 0-based field index on that line
    std::string firstText;        // its text (the start of it, when it is long)
    std::int64_t emptyCount = 0;  // fields that were empty or blank
    std::string firstEmptyFile;
    std::int64_t firstEmptyLine = 0;
    std::size_t firstEmptyField = 0;
    void add(const std::string& file, std::int64_t line, std::size_t field, std::string_view text = {});
    void addEmpty(const std::string& file, std::int64_t line, std::size_t field);
};

// What the readers noticed: notes for the user, oldest first, and the tally of value
// fields that were not numbers or were empty (summed over every table read with this
// log).
struct InputLog {
    std::vector<std::string> notes;
    BadFieldTally badFields;
    // Moves the notes out, leaving none.
    std::vector<std::string> take();
    // The summary note of the fields that were not numbers or were empty, quoting the
    // first one with its file, line and column; "" when there were none.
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
    // when its first bytes show a spreadsheet workbook (a ZIP archive), a PDF document
    // or UTF-16 text (a UTF-16 byte-order mark followed by text with NUL bytes in
    // alternate positions; without them the bytes of the mark are read as text).
    static LineReader open(const std::string& path, const std::string& what);
    // Reads an open file (not closed by the reader) through its descriptor, from the
    // stream's current position; bytes the stream has already buffered from a pipe
    // are not seen. `label` names it in messages ("sample file 'x.txt'").
    LineReader(std::FILE* file, std::string label);
    // Reads text held in memory (the reader keeps its own copy). Throws Error(Input)
    // for the same first bytes as open().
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
    // line (the fields are then not usable).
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
    // Every field is empty or blank (spaces, tabs).
    bool blank() const { return filled_ == 0; }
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
Reference groupReference(const Reference& rows, std::string_view separator, const std::string& label, InputLog& log);

// The shape of a table as readReference reads it: its data lines (lines of only
// delimiters and blanks are not), and the number of values on the first of them (up
// to its last field that is not empty).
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

// Reads the samples of a sample table one by one: every line that is not empty and
// not only delimiters and blanks is a sample; its missing values count as 0 (noted),
// values beyond `components` are ignored (noted at the end). A table in which no data
// line holds the delimiter is refused (Error(Input)) before its first sample is given
// out; so is a line with a quoted field left open.
class SampleReader {
public:
    SampleReader(LineReader& reader, std::string name, TableFormat format, int components, InputLog& log);
    // The component names of the reference table's header line: when the sample table
    // has a header line too and it names the components differently, a note says where.
    void expectComponents(std::vector<std::string> names);
    // Reads the header line and looks ahead to the first data line, so that a table in
    // which no data line holds the delimiter is refused (Error(Input)) before anything
    // is written; next() starts with the lines read here. Called by next() if need be.
    void start();
    // Reads the next sample; false at the end of the table (then the end-of-table
    // notes are in the log).
    bool next(Sample& sample);
    const LineReader& lines() const { return reader_; }

private:
    struct Pending {
        std::string text;
        std::int64_t number;
    };
    bool fetch();
    void checkDelimiter();
    void compareHeaders();
    void finish();
    LineReader& reader_;
    std::string name_;
    TableFormat format_;
    int components_;
    InputLog& log_;
    bool started_ = false;
    bool finished_ = false;
    std::deque<Pending> pending_;  // lines read ahead, to be read again
    FieldSplitter splitter_;
    std::string line_;
    std::int64_t lineNumber_ = 0;  // of line_
    std::int64_t dataLines_ = 0;
    std::int64_t shortLines_ = 0;
    std::int64_t longLines_ = 0;
    std::int64_t firstLongLine_ = 0;
    std::size_t mostValues_ = 0;
    bool splitDecimals_ = false;
    std::int64_t blankLines_ = 0;
    std::int64_t firstBlankLine_ = 0;
    std::vector<std::string> expected_;  // the reference's component names
    std::vector<std::string> header_;    // this table's, from its header line
    bool headersCompared_ = false;
};

}  // namespace tesmar
