// The readers of text tables: lines from a file or from memory, the reference table
// and the samples one by one, and the tally of value fields they could not use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesmar/detect.hpp"
#include "tesmar/input.hpp"

namespace tesmar {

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
    // Where the first unusable value given as a number was ("sample 'S05' column 3"),
    // when it was not read from a table's line.
    std::string firstPlace;
    void add(const std::string& file, std::int64_t line, std::size_t field, std::string_view text = {});
    void addAt(const std::string& place, std::string_view text);
    void addEmpty(const std::string& file, std::int64_t line, std::size_t field);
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
    // The table's first bytes from where the reading starts, cut after its last whole
    // line (unless they are the whole table), up to about `maxBytes` (more when the
    // first lines need it, up to 64 MB), without reading them: from text in memory or
    // a regular file, before the first line is read; none otherwise (a pipe, a FIFO, a
    // terminal: its bytes cannot be read twice).
    std::optional<std::string> head(std::size_t maxBytes) const;

private:
    struct State;
    explicit LineReader(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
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

// Measures the table the reader gives, read to the end, as measureText does.
TableMeasure measureTable(LineReader& lines, const TableFormat& format);

}  // namespace tesmar
