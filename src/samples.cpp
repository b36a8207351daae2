// The samples of a sample table, one by one.
#include "table_checks.hpp"
#include "tesmar/error.hpp"
#include "tesmar/input.hpp"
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
}  // namespace

SampleReader::SampleReader(LineReader& reader, std::string name, TableFormat format, int components, InputLog& log)
    : reader_(reader), name_(std::move(name)), format_(std::move(format)), components_(components), log_(log) {}

void SampleReader::expectComponents(std::vector<std::string> names) {
    expected_ = std::move(names);
    if (started_) compareHeaders();
}

void SampleReader::compareHeaders() {
    if (headersCompared_ || expected_.empty() || header_.empty()) return;
    headersCompared_ = true;
    const std::int64_t k = firstHeaderDifference(expected_, header_, static_cast<std::size_t>(components_));
    if (k < 0) return;
    const auto name = [k](const std::vector<std::string>& h) {
        const std::size_t i = static_cast<std::size_t>(k);
        return i < h.size() ? quotedExcerpt(h[i]) : std::string("no name");
    };
    log_.notes.push_back("note: the header lines name the components differently: column " + std::to_string(k + 2) +
                         " is " + name(expected_) + " in the reference file but " + name(header_) + " in " +
                         reader_.label() + "; check that both tables list the components in the same order");
}

// The next line, from those read ahead first.
bool SampleReader::fetch() {
    if (!pending_.empty()) {
        line_ = std::move(pending_.front().text);
        lineNumber_ = pending_.front().number;
        pending_.pop_front();
        return true;
    }
    if (!reader_.next(line_)) return false;
    lineNumber_ = reader_.lineNumber();
    return true;
}

// Reads ahead to the first data line that holds the delimiter; the lines read are read
// again by next(). A table whose data lines hold none is refused; so is one whose
// first kLookAheadLines data lines (or kLookAheadBytes) hold none.
void SampleReader::checkDelimiter() {
    std::size_t bytes = 0;
    std::int64_t seen = 0;
    bool whole = true;
    std::string text;
    while (reader_.next(text)) {
        const std::int64_t number = reader_.lineNumber();
        // A line with a quote left open is refused when it is read again.
        const bool split = text.empty() || splitter_.split(text, format_.delim, 1);
        const bool data = !text.empty() && (!split || !splitter_.blank());
        const bool holds = data && (!split || splitter_.count() > 1);
        bytes += text.size();
        pending_.push_back(Pending{std::move(text), number});
        if (holds) return;
        if (data) ++seen;
        if (seen >= kLookAheadLines || bytes >= kLookAheadBytes) {
            whole = false;
            break;
        }
    }
    if (seen == 0) return;  // no data line: nothing to fit, nothing to refuse
    std::vector<std::string_view> lines;
    for (const Pending& p : pending_) {
        if (!p.text.empty() && !isBlankField(p.text)) lines.push_back(p.text);
    }
    throw Error(ErrorKind::Input, noDelimiterMessage(reader_.label(), format_.delim, lines, seen, whole, false));
}

void SampleReader::start() {
    if (started_) return;
    started_ = true;
    if (format_.header && reader_.next(line_)) {
        header_ = headerNames(splitter_, line_, format_.delim, static_cast<std::size_t>(components_));
        compareHeaders();
    }
    checkDelimiter();
}

bool SampleReader::next(Sample& sample) {
    if (finished_) return false;
    const std::size_t cols = static_cast<std::size_t>(components_);
    start();
    while (fetch()) {
        if (line_.empty()) continue;
        if (!splitter_.split(line_, format_.delim, cols + 1)) {
            throw openQuoteError(reader_.label(), lineNumber_, splitter_);
        }
        if (splitter_.blank()) {
            if (blankLines_++ == 0) firstBlankLine_ = lineNumber_;
            continue;
        }
        ++dataLines_;
        const auto& fields = splitter_.fields();
        if (dataLines_ == 1 && !format_.header && looksLikeHeader(fields)) {
            log_.notes.push_back("note: " + reader_.label() + " line " + std::to_string(lineNumber_) +
                                 " looks like a header line (none of its values is a number); if it is one, "
                                 "give -header yes");
        }
        sample.id.assign(fields[0]);
        sample.values.clear();
        sample.values.reserve(cols);
        readValues(fields, cols, sample.values, log_.badFields, name_, lineNumber_);
        const std::size_t given = splitter_.count() - 1;
        const std::size_t filled = splitter_.filled() > 0 ? splitter_.filled() - 1 : 0;
        if (filled > cols) {
            if (longLines_++ == 0) {
                firstLongLine_ = lineNumber_;
                splitDecimals_ = looksLikeSplitDecimals(fields, format_.delim);
            }
            if (filled > mostValues_) mostValues_ = filled;
        }
        if (given < cols) {
            if (shortLines_++ < kShortLineNotes) {
                log_.notes.push_back("note: " + reader_.label() + " line " + std::to_string(lineNumber_) + " has " +
                                     std::to_string(given) + " value(s) for " + std::to_string(components_) +
                                     " components; the missing ones count as 0");
            }
            sample.values.resize(cols, 0.0f);
        }
        return true;
    }
    finish();
    return false;
}

void SampleReader::finish() {
    finished_ = true;
    if (reader_.innerCarriageReturns() > 0) log_.notes.push_back(carriageReturnNote(reader_));
    if (shortLines_ > kShortLineNotes) {
        log_.notes.push_back("note: " + std::to_string(shortLines_ - kShortLineNotes) +
                             " more sample line(s) had fewer values than components");
    }
    if (longLines_ > 0) {
        log_.notes.push_back(extraValuesNote(reader_.label(), longLines_, components_, firstLongLine_, mostValues_,
                                             splitDecimals_, false));
    }
    if (blankLines_ > 0) log_.notes.push_back(blankLinesNote(reader_.label(), blankLines_, firstBlankLine_));
}

}  // namespace tesmar
