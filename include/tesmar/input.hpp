// Input tables: lines, the reference populations and the samples, with the notes a
// user needs about what was read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "message.hpp"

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
    // The component names of the table's header line, when it has one: its fields 1
    // to cols (fewer when the header holds fewer).
    std::vector<std::string> components;
    // The values on the table's first data line, which may be more than the
    // components read (0: not read from a table).
    int lineValues = 0;
    // When rows were grouped into populations (groupReference): the rows as they were
    // before (one per individual) and, for each population here, the indices of its
    // rows there, ascending; each population's profile is the mean of its rows. A
    // resampling of the individuals averages them again. Empty when nothing was
    // grouped; nothing written comes from them.
    std::shared_ptr<const Reference> memberRows;
    std::vector<std::vector<int>> members;
    float value(int c, int i) const { return values[static_cast<std::size_t>(c) * rows + i]; }
};

// A reference built from names and profiles given row by row (population-major:
// profiles[i * components + c]). Throws Error(Input) when there are fewer than 3
// populations, no component, or the sizes disagree.
Reference makeReference(std::vector<std::string> names, const std::vector<float>& profiles, int components);

namespace detail {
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
}  // namespace detail

// What the readers noticed: notes for the user, oldest first, and the tally of value
// fields that were not numbers or were empty (summed over every table read with this
// log).
struct InputLog {
    std::vector<Message> notes;
    detail::BadFieldTally badFields;
    // Moves the notes out, leaving none.
    std::vector<Message> take();
    // The summary note of the fields that were not numbers or were empty, quoting the
    // first one with its file, line and column; empty when there were none.
    Message badFieldNote() const;
};

// Reads a text table line by line, from a file or from text in memory. A line ends
// in LF or CR LF (the terminator is not part of the line); a last line without a
// terminator is read like any other. A UTF-8 byte-order mark at the start is skipped.
// Lines keep their bytes as they are. The memory a line takes is the line itself and
// one chunk of input read ahead, however long the line is; a line of more than 256 MB
// (no table has one) and a NUL byte (which no text holds) are refused (Error(Input)),
// so that a binary file or a device stops the reading at once.
class LineReader {
public:
    // Opens `path` for reading; `what` names the table in messages ("sample file").
    // Throws Error(Io) when it cannot be opened or is a directory, and Error(Input)
    // when its first bytes show a spreadsheet workbook (a ZIP archive), a PDF document,
    // UTF-16 text (a UTF-16 byte-order mark followed by text with NUL bytes in
    // alternate positions; without them the bytes of the mark are read as text) or
    // other bytes no text holds (NUL).
    static LineReader open(const std::string& path, const std::string& what);
    // Reads an open file (not closed by the reader) through its descriptor, from the
    // stream's current position; bytes the stream has already buffered from a pipe
    // are not seen. `label` names it in messages ("sample file 'x.txt'"). Throws
    // Error(Io) for a null file.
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
    // While a read waits for a writer (a pipe, FIFO, terminal or socket), it waits in
    // slices of `sliceMilliseconds` and asks `keepWaiting` after each, and at once when
    // a signal interrupts the wait; when it answers false, the read stops with
    // Error(Cancelled) (the reader is then of no further use). An empty function (the
    // default) waits as long as the writer takes. Reads of a regular file or of text in
    // memory never wait.
    void setWaitCheck(std::function<bool()> keepWaiting, int sliceMilliseconds = 250);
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

// Text saved as UTF-16: a UTF-16 byte-order mark followed by code units most of which
// have a zero high byte and few a zero low byte (a table's digits, delimiters and
// Latin letters). A file that only starts with the bytes of a mark ("\xFF\xFE" is
// "ÿþ" in Latin-1) has no such pattern and is not UTF-16. The readers refuse UTF-16
// text by this rule; a client that can convert it looks at the first 512 bytes the
// same way.
enum class Utf16 { No, LittleEndian, BigEndian };
Utf16 utf16Text(std::string_view head);

// How a reference table is read.
inline constexpr int kAllRows = -1;  // every data line, every value of the first one

struct ReferenceOptions {
    TableFormat format;
    // The populations: the first `populations` data lines, or every one (kAllRows).
    int populations = kAllRows;
    // The values read per population: `components`, or as many as `populations` when
    // it is 0 (a square table), or the number of values on the first data line when
    // it is kAllRows (or when it is 0 and `populations` is kAllRows).
    int components = 0;
    // Rows whose names share the text before this separator are averaged into one
    // population named by that text ("": every row is a population).
    std::string group;
};

// Reads a reference table. Data lines beyond the populations asked for and values
// beyond the components are ignored (with a note); missing values count as 0 (with a
// note). With a group separator, the rows are then grouped: one population per group,
// named by the text before the separator (a name without it by the whole name, so that
// a row "B" joins the rows "B:..."), in the order of first appearance, whose profile is
// the mean of its rows (summed in double precision, rounded once); notes say how many
// rows became how many populations. `name` is what notes call the file
// ("ref.txt"). Throws Error(Input) when the table holds fewer data lines than asked for,
// or fewer than 3 populations remain, and Error(Memory) when it cannot be held.
Reference loadReference(LineReader& lines, const std::string& name, const ReferenceOptions& options, InputLog& log);

// Reference rows grouped into populations: one population per group, in the order of
// first appearance, whose profile is the mean of its rows (the rule of
// ReferenceOptions::group: summed in double precision in row order and rounded to
// single precision once). The first form groups the rows by the text of their
// identifiers before the first `separator` (an identifier without it by the whole
// identifier, so that a row "B" joins the rows "B:...", with a note); the second by the
// group name given for each row (`groups[i]` for row i, as many as there are rows).
// `label` is what the note and the errors call the table ("reference file 'r.txt'"). A
// note says how many rows became how many populations. Throws Error(Input) when fewer
// than 3 populations remain, when a row has no name before the separator, or when
// `groups` does not hold one name per row.
Reference groupReference(const Reference& rows, std::string_view separator, const std::string& label, InputLog& log);
Reference groupReference(const Reference& rows, const std::vector<std::string>& groups, const std::string& label,
                         InputLog& log);

// One sample: its identifier and at least `components` values.
struct Sample {
    std::string id;
    std::vector<float> values;
    std::int64_t line = 0;  // its line in the sample table (0: not read from a table)
};

// Reads the samples of a sample table one by one: every line that is not empty and
// not only delimiters and blanks is a sample; its missing values count as 0 (noted),
// values beyond `components` are ignored (noted at the end). A table in which no data
// line holds the delimiter is refused (Error(Input)) before its first sample is given
// out; so is a line with a quoted field left open. Or gives out samples held in memory.
class SampleReader {
public:
    // The table read by `lines` (which must outlive the reader); `name` is what notes
    // call the file ("samples.txt").
    SampleReader(LineReader& lines, std::string name, TableFormat format, int components, InputLog& log);
    // Samples held in memory, each with at least `components` values.
    SampleReader(std::vector<Sample> samples, int components);
    SampleReader(SampleReader&&) noexcept;
    ~SampleReader();

    // The reference the samples are fitted against: when the sample table has a header
    // line and the reference's names the components differently, a note says where;
    // a table whose every line holds another number of values than both the components
    // and the reference's own lines is refused (start()).
    void expectReference(const Reference& reference);
    // Reads the header line and looks ahead to the first data line, so that a table in
    // which no data line holds the delimiter is refused (Error(Input)) before anything
    // is written; next() starts with the lines read here. Called by next() if need be.
    void start();
    // Only piece `index` (1-based) of `pieces` consecutive pieces of the samples is to
    // be read: the samples are counted in a pass of their own over `path`, so the table
    // must be a regular file (Error(Input) says that it cannot be read twice). That pass
    // also takes the table's fingerprint. A run over the piece fits the sample before it
    // unwritten, so that it continues exactly as a run over the whole table would.
    void choosePiece(const std::string& path, std::int64_t index, std::int64_t pieces);
    // Reads the samples before the piece chosen and gives the last of them (false when
    // the piece starts with the first sample or the table ends before it). The notes
    // from here on count the piece's own lines; next() ends with the piece.
    bool skipBeforePiece(Sample& last);
    // What identifies the table a piece was chosen from ("" without a piece): its size,
    // its number of samples and a hash of its bytes. Pieces of the same table have the
    // same fingerprint.
    const std::string& fingerprint() const;

    // Reads the next sample; false at the end of the table (then the end-of-table
    // notes are in the log).
    bool next(Sample& sample);
    // Whether next() can give a sample, or the end, without waiting for a writer of
    // the table; waits at most `waitMilliseconds` (see LineReader::lineReady).
    bool ready(int waitMilliseconds) const;
    // The table's LineReader::setWaitCheck (nothing for samples in memory).
    void setWaitCheck(std::function<bool()> keepWaiting, int sliceMilliseconds = 250);
    // What messages call the table, the line last read, and the bytes read (up to the
    // last line handed on, not those read ahead) and in all (-1 when not known).
    const std::string& label() const;
    std::int64_t lineNumber() const;
    std::int64_t bytesRead() const;
    std::int64_t totalBytes() const;

    // The piece chosen: the 0-based position of its first sample and its number of
    // samples (-1: every sample, from the first).
    std::int64_t pieceFirst() const;
    std::int64_t pieceCount() const;
    bool firstPiece() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace tesmar
