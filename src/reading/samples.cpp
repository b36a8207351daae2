// The samples of a sample table, one by one, or of samples held in memory.
#include <sys/stat.h>

#include <cstdio>
#include <algorithm>
#include <deque>

#include "readers.hpp"
#include "piece.hpp"
#include "table_checks.hpp"
#include "tesmar/error.hpp"
#include "tesmar/input.hpp"
#include "text.hpp"
#include "values.hpp"

namespace tesmar {
namespace {
// Short sample lines are noted one by one up to this many, then counted.
constexpr std::int64_t kShortLineNotes = 5;
// When the first data line holds no delimiter, the lines after it are read ahead to
// find one that does, at most this many data lines and about this many bytes; a table
// whose first lines all lack it is refused.
constexpr std::int64_t kLookAheadLines = 1000;
constexpr std::size_t kLookAheadBytes = std::size_t{16} << 20;
const std::string kInMemory = "the samples given";
}  // namespace

struct SampleReader::State {
    struct Pending {
        std::string text;
        std::int64_t number;
        std::int64_t before;  // the reader's bytes read before this line
    };
    LineReader* reader = nullptr;  // the table, or none for samples in memory
    std::vector<Sample> given;     // samples in memory
    std::size_t nextGiven = 0;
    std::string name;
    TableFormat format;
    int components = 0;
    InputLog* log = nullptr;
    bool started = false;
    bool finished = false;
    std::deque<Pending> pending;  // lines read ahead, to be read again
    FieldSplitter splitter;
    std::string line;
    std::int64_t lineNumber = 0;  // of line
    std::int64_t dataLines = 0;
    std::int64_t shortLines = 0;
    std::int64_t nameless = 0;  // samples without a name
    std::int64_t longLines = 0;
    std::int64_t firstLongLine = 0;
    std::size_t mostValues = 0;
    bool splitDecimals = false;
    std::int64_t blankLines = 0;
    std::int64_t firstBlankLine = 0;
    std::vector<std::string> expected;  // the reference's component names
    int referenceValues = 0;            // the values on the reference's lines
    std::vector<std::string> header;    // this table's, from its header line
    bool headersCompared = false;
    std::int64_t pieceFirst = 0;
    std::int64_t pieceCount = -1;
    bool firstPiece = true;
    std::int64_t handedOut = 0;  // samples of the piece given out
    std::string fingerprint;

    void compareHeaders();
    bool fetch();
    void checkDelimiter();
    void checkShape();
    void finish();
    bool nextFromTable(Sample& sample);
};

SampleReader::SampleReader(LineReader& reader, std::string name, TableFormat format, int components, InputLog& log)
    : s_(std::make_unique<State>()) {
    if (components < 1) throw Error(ErrorKind::Settings, "a sample needs at least 1 component");
    if (format.delim.empty()) throw Error(ErrorKind::Settings, "a delimiter must hold at least one character");
    s_->reader = &reader;
    s_->name = std::move(name);
    s_->format = std::move(format);
    s_->components = components;
    s_->log = &log;
}

SampleReader::SampleReader(std::vector<Sample> samples, int components) : s_(std::make_unique<State>()) {
    if (components < 1) throw Error(ErrorKind::Settings, "a sample needs at least 1 component");
    for (const Sample& sample : samples) {
        if (sample.values.size() < static_cast<std::size_t>(components)) {
            throw Error(ErrorKind::Input, "sample '" + sample.id + "' has " + std::to_string(sample.values.size()) +
                                              " values for " + std::to_string(components) + " components");
        }
    }
    s_->given = std::move(samples);
    s_->components = components;
    s_->started = true;
}

SampleReader::SampleReader(SampleReader&&) noexcept = default;
SampleReader::~SampleReader() = default;

void SampleReader::expectReference(const Reference& reference) {
    s_->expected = reference.components;
    s_->referenceValues = reference.lineValues;
    if (s_->started) s_->compareHeaders();
}

void SampleReader::State::compareHeaders() {
    if (headersCompared || expected.empty() || header.empty()) return;
    headersCompared = true;
    const std::int64_t k = firstHeaderDifference(expected, header, static_cast<std::size_t>(components));
    if (k < 0) return;
    const auto nameOf = [k](const std::vector<std::string>& h) {
        const std::size_t i = static_cast<std::size_t>(k);
        return i < h.size() ? quotedExcerpt(h[i]) : std::string("no name");
    };
    log->notes.push_back("note: the header lines name the components differently: column " + std::to_string(k + 2) +
                         " is " + nameOf(expected) + " in the reference file but " + nameOf(header) + " in " +
                         reader->label() + "; check that both tables list the components in the same order");
}

// The next line, from those read ahead first.
bool SampleReader::State::fetch() {
    if (!pending.empty()) {
        line = std::move(pending.front().text);
        lineNumber = pending.front().number;
        pending.pop_front();
        return true;
    }
    if (!reader->next(line)) return false;
    lineNumber = reader->lineNumber();
    return true;
}

// Reads ahead to the first data line that holds the delimiter; the lines read are read
// again by next(). A table whose data lines hold none is refused; so is one whose
// first kLookAheadLines data lines (or kLookAheadBytes) hold none.
void SampleReader::State::checkDelimiter() {
    std::size_t bytes = 0;
    std::int64_t seen = 0;
    bool whole = true;
    std::string text;
    for (std::int64_t before = reader->bytesRead(); reader->next(text); before = reader->bytesRead()) {
        const std::int64_t number = reader->lineNumber();
        // A line with a quote left open is refused when it is read again.
        const bool split = text.empty() || splitter.split(text, format.delim, 1);
        const bool data = !text.empty() && (!split || !splitter.blank());
        const bool holds = data && (!split || splitter.count() > 1);
        bytes += text.size();
        pending.push_back(Pending{std::move(text), number, before});
        if (holds) return;
        if (data) ++seen;
        if (seen >= kLookAheadLines || bytes >= kLookAheadBytes) {
            whole = false;
            break;
        }
    }
    if (seen == 0) return;  // no data line: nothing to fit, nothing to refuse
    std::vector<std::string_view> lines;
    for (const Pending& p : pending) {
        if (!p.text.empty() && !isBlankField(p.text)) lines.push_back(p.text);
    }
    throw Error(ErrorKind::Input, noDelimiterMessage(reader->label(), format.delim, lines, seen, whole, false));
}

// Reads ahead the data lines at hand (at most kShapeLines, never waiting for a writer)
// and refuses a table whose shape cannot be meant: values that are numbers only with
// another delimiter, a calculator's result pasted sideways (one value a line, as many
// lines as components), or lines that all hold another number of values than the
// components. A few short lines among lines of the right length are read as today.
void SampleReader::State::checkShape() {
    constexpr std::size_t kShapeLines = 200;
    constexpr std::size_t kShapeBytes = std::size_t{1} << 20;
    bool atEnd = false;
    std::size_t bytes = 0;
    const auto isData = [&](const std::string& text) { return splitter.dataLine(text, format.delim); };
    std::size_t dataCount = 0;
    for (const Pending& p : pending) {
        bytes += p.text.size();
        if (isData(p.text)) ++dataCount;
    }
    while (dataCount <= kShapeLines && bytes < kShapeBytes) {
        if (!reader->lineReady(0)) break;
        std::string text;
        const std::int64_t before = reader->bytesRead();
        if (!reader->next(text)) {
            atEnd = true;
            break;
        }
        bytes += text.size();
        if (isData(text)) ++dataCount;
        pending.push_back(Pending{std::move(text), reader->lineNumber(), before});
    }
    std::vector<std::string_view> lines;
    for (const Pending& p : pending) {
        if (isData(p.text)) lines.push_back(p.text);
    }
    if (lines.empty()) return;
    if (const auto message = wrongDelimiter(reader->label(), format.delim, lines, false)) {
        throw Error(ErrorKind::Input, *message);
    }
    if (atEnd && looksSideways(lines, format.delim, components)) {
        throw Error(
            ErrorKind::Input,
            compose(reader->label(), " holds one value on each of its ", std::to_string(lines.size()),
                    " lines, as many as the reference has components: a result pasted one component a line? "
                    "Put the sample on one line, its name and then its ",
                    std::to_string(components), " values, cut by the ", delimiterName(format.delim),
                    " (for example: awk -F'\\t' 'BEGIN {printf \"Me\"} {printf \"\\t%s\", $2} END {print \"\"}' "
                    "sideways.txt > me.txt)"));
    }
    std::size_t fewest = SIZE_MAX, most = 0;
    for (const std::string_view line : lines) {
        if (!splitter.split(line, format.delim, 1)) return;  // a quote left open: refused when read
        const std::size_t values = splitter.filled() > 0 ? splitter.filled() - 1 : 0;
        // As many values as are read, or as the reference's own lines hold (of which
        // the first components are read).
        if (values == static_cast<std::size_t>(components) ||
            (referenceValues > 0 && values == static_cast<std::size_t>(referenceValues))) {
            return;
        }
        fewest = std::min(fewest, values);
        most = std::max(most, values);
    }
    // Lines ended by a carriage return alone read as one line; numbers with decimal
    // commas cut at commas give twice the values.
    if (lines.front().find('\r') != std::string_view::npos) {
        throw Error(ErrorKind::Input, reader->label() +
                                          " ends its lines with a carriage return alone (the line ends of old Mac "
                                          "programs), so they read as one line: save it with line feeds (LF or CR LF)");
    }
    splitter.split(lines.front(), format.delim);
    if (looksLikeSplitDecimals(splitter.fields(), format.delim)) {
        throw Error(ErrorKind::Input,
                    reader->label() +
                        ": its values look like numbers cut in two at decimal commas (0,5 read with a "
                        "comma delimiter is 0 and 5): save the file with another delimiter or with "
                        "decimal points");
    }
    // A table aligned with runs of spaces read with -delim space.
    for (const int values : {components, referenceValues}) {
        if (values > 0 && repeatedSpacesShift(lines, format.delim, static_cast<std::size_t>(values))) {
            throw Error(ErrorKind::Input,
                        compose(reader->label(), ": its lines hold repeated spaces (or start with a space), and with ",
                                settingRef("delim", "space"),
                                " every space ends a field, so each extra space makes an empty field and moves the "
                                "values after it; squeeze the spaces to one and drop those at the start of the lines "
                                "(e.g. tr -s ' ' < file | sed 's/^ //' > fixed.txt), or save the file tab-separated "
                                "and give ",
                                settingRef("delim", "tab")));
        }
    }
    const std::string counts =
        fewest == most ? std::to_string(most) : "from " + std::to_string(fewest) + " to " + std::to_string(most);
    Message message(reader->label() + ": " + (lines.size() == 1 ? "its line holds " : "every line holds ") + counts +
                    " values where the reference has " + std::to_string(components) +
                    " components, so the tables do not go together (a sheet of another calculator, or of other "
                    "coordinates?)");
    if (fewest > static_cast<std::size_t>(components)) {
        message += compose("; if the reference's lines hold ", std::to_string(fewest), " values too, give ",
                           settingRef("components", std::to_string(fewest)));
    }
    throw Error(ErrorKind::Input, message);
}

void SampleReader::start() {
    State& s = *s_;
    if (s.started) return;
    s.started = true;
    if (s.format.header && s.reader->next(s.line)) {
        s.header = headerNames(s.splitter, s.line, s.format.delim, static_cast<std::size_t>(s.components));
        s.compareHeaders();
    }
    s.checkDelimiter();
    s.checkShape();
}

bool SampleReader::next(Sample& sample) {
    State& s = *s_;
    if (s.finished) return false;
    if (s.pieceCount >= 0 && s.handedOut == s.pieceCount) {
        // The end of the piece: its notes, as at the end of a table.
        if (s.reader) {
            s.finish();
        } else {
            s.finished = true;
        }
        return false;
    }
    ++s.handedOut;
    if (!s.reader) {
        if (s.nextGiven == s.given.size()) {
            s.finished = true;
            return false;
        }
        sample = std::move(s.given[s.nextGiven++]);
        return true;
    }
    start();
    return s.nextFromTable(sample);
}

bool SampleReader::State::nextFromTable(Sample& sample) {
    const std::size_t cols = static_cast<std::size_t>(components);
    while (fetch()) {
        if (line.empty()) continue;
        if (!splitter.split(line, format.delim, cols + 1)) {
            throw openQuoteError(reader->label(), lineNumber, splitter);
        }
        if (splitter.blank()) {
            if (blankLines++ == 0) firstBlankLine = lineNumber;
            continue;
        }
        ++dataLines;
        const auto& fields = splitter.fields();
        if (dataLines == 1 && !format.header && looksLikeHeader(fields)) {
            log->notes.push_back(compose("note: ", reader->label(), " line ", std::to_string(lineNumber),
                                         " looks like a header line (none of its values is a number); if it is "
                                         "one, give ",
                                         settingRef("header", "yes")));
        }
        sample.id.assign(fields[0]);
        sample.line = lineNumber;
        if (isBlankField(sample.id) && nameless++ < kShortLineNotes) {
            log->notes.push_back("note: " + reader->label() + " line " + std::to_string(lineNumber) +
                                 " gives its sample no name (the line starts with the delimiter); the report calls it "
                                 "\"(no name, line " +
                                 std::to_string(lineNumber) + ")\"");
        }
        sample.values.clear();
        sample.values.reserve(cols);
        readValues(fields, cols, sample.values, log->badFields(), name, lineNumber);
        const std::size_t given = splitter.count() - 1;
        const std::size_t filled = splitter.filled() > 0 ? splitter.filled() - 1 : 0;
        if (filled > cols) {
            if (longLines++ == 0) {
                firstLongLine = lineNumber;
                splitDecimals = looksLikeSplitDecimals(fields, format.delim);
            }
            if (filled > mostValues) mostValues = filled;
        }
        if (given < cols) {
            if (shortLines++ < kShortLineNotes) {
                log->notes.push_back("note: " + reader->label() + " line " + std::to_string(lineNumber) + " has " +
                                     std::to_string(given) + " value(s) for " + std::to_string(components) +
                                     " components; the missing ones count as 0");
            }
            sample.values.resize(cols, 0.0f);
        }
        return true;
    }
    finish();
    return false;
}

void SampleReader::State::finish() {
    finished = true;
    if (reader->innerCarriageReturns() > 0) log->notes.push_back(carriageReturnNote(*reader));
    if (shortLines > kShortLineNotes) {
        log->notes.push_back("note: " + std::to_string(shortLines - kShortLineNotes) +
                             " more sample line(s) had fewer values than components");
    }
    if (longLines > 0) {
        log->notes.push_back(
            extraValuesNote(reader->label(), longLines, components, firstLongLine, mostValues, splitDecimals, false));
    }
    if (blankLines > 0) log->notes.push_back(blankLinesNote(reader->label(), blankLines, firstBlankLine));
}

namespace {

// FNV-1a over the bytes of a file, and their number; empty when it cannot be read.
std::string fileFingerprint(const std::string& path, std::int64_t samples) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    std::uint64_t hash = 14695981039346656037ull;
    std::int64_t bytes = 0;
    char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        for (std::size_t i = 0; i < n; ++i) hash = (hash ^ static_cast<unsigned char>(buf[i])) * 1099511628211ull;
        bytes += static_cast<std::int64_t>(n);
    }
    std::fclose(f);
    char text[96];
    std::snprintf(text, sizeof text, "%lld bytes, %lld samples, FNV-1a %016llx", static_cast<long long>(bytes),
                  static_cast<long long>(samples), static_cast<unsigned long long>(hash));
    return text;
}

}  // namespace

bool SampleReader::skipBeforePiece(Sample& last) {
    State& s = *s_;
    if (s.pieceFirst == 0) return false;
    const std::int64_t count = s.pieceCount;
    s.pieceCount = -1;  // not the piece's samples
    const std::size_t notesBefore = s.log ? s.log->notes.size() : 0;
    bool all = true;
    for (std::int64_t i = 0; i < s.pieceFirst && all; ++i) all = next(last);
    s.pieceCount = count;
    s.handedOut = 0;
    // The notes from here on are the piece's: what was read before it is another's.
    if (s.log) {
        s.log->notes.resize(notesBefore);
        s.log->badFields() = BadFieldTally{};
    }
    s.dataLines = s.dataLines > 0 ? 1 : 0;  // no note of a header-like first line again
    s.shortLines = s.longLines = s.mostValues = s.blankLines = s.nameless = 0;
    s.splitDecimals = false;
    return all;
}

const std::string& SampleReader::fingerprint() const { return s_->fingerprint; }

void SampleReader::choosePiece(const std::string& path, std::int64_t index, std::int64_t pieces) {
    State& s = *s_;
    if (pieces < 1 || index < 1 || index > pieces) {
        throw Error(ErrorKind::Settings, compose(settingRef("chunk"), " '", std::to_string(index), "/",
                                                 std::to_string(pieces), "' is not a piece of the samples"));
    }
    std::int64_t count = 0;
    if (!s.reader) {
        count = static_cast<std::int64_t>(s.given.size());
    } else {
        struct stat st {};
        if (!s.reader->file() || ::fstat(::fileno(s.reader->file()), &st) != 0 || !S_ISREG(st.st_mode)) {
            throw Error(ErrorKind::Input,
                        compose(s.reader->label(), " cannot be read twice (it is a pipe, a FIFO or a device); ",
                                settingRef("chunk"), " needs a regular file"));
        }
        LineReader again = LineReader::open(path, "sample file");
        InputLog ignored;
        SampleReader counter(again, path, s.format, s.components, ignored);
        for (Sample sample; counter.next(sample);) ++count;
    }
    const Piece piece = samplePiece(count, index, pieces);
    s.pieceFirst = piece.first;
    s.pieceCount = piece.count;
    s.firstPiece = index == 1;
    s.handedOut = 0;
    if (s.reader) s.fingerprint = fileFingerprint(path, count);
}

bool SampleReader::ready(int waitMilliseconds) const {
    return !s_->reader || !s_->pending.empty() || s_->reader->lineReady(waitMilliseconds);
}

void SampleReader::setWaitCheck(std::function<bool()> keepWaiting, int sliceMilliseconds) {
    if (s_->reader) s_->reader->setWaitCheck(std::move(keepWaiting), sliceMilliseconds);
}

const std::string& SampleReader::label() const { return s_->reader ? s_->reader->label() : kInMemory; }
std::int64_t SampleReader::lineNumber() const {
    return s_->reader ? s_->lineNumber : static_cast<std::int64_t>(s_->nextGiven);
}
// Lines read ahead are not read yet: the bytes before the first of them.
std::int64_t SampleReader::bytesRead() const {
    if (!s_->reader) return 0;
    return s_->pending.empty() ? s_->reader->bytesRead() : s_->pending.front().before;
}
std::int64_t SampleReader::totalBytes() const { return s_->reader ? s_->reader->totalBytes() : -1; }
std::int64_t SampleReader::pieceFirst() const { return s_->pieceFirst; }
std::int64_t SampleReader::pieceCount() const { return s_->pieceCount; }
bool SampleReader::firstPiece() const { return s_->firstPiece; }

}  // namespace tesmar
