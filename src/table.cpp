/*
 * Reads delimited text line by line and builds the reference table from it. loadReference drives
 * the work: LineReader delivers each line without its ending, splitFields cuts it into views, and
 * readValues converts the fields after the first to floats, recording bad ones in a BadFieldTally.
 * The views point into the caller's line, so whatever must outlive the next read is copied first.
 * Oddities that do not stop the load are counted in the notes, while fatal ones throw InputError.
 */
#include "table.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "numbers.hpp"

namespace tesmar {

LineReader::LineReader(std::FILE* file) : file_(file) {}

LineReader::~LineReader() { std::free(buf_); }

bool LineReader::failed() const { return std::ferror(file_) != 0; }

// getline reuses and grows buf_, which the destructor frees. False means either end of file or a
// read error, so callers need failed() to tell them apart. The line number counts blank and header
// lines too, and bytesRead_ includes the line ending.
bool LineReader::next(std::string& line) {
    const ssize_t n = ::getline(&buf_, &cap_, file_);
    if (n < 0) return false;
    bytesRead_ += n;
    ++lineNumber_;
    std::size_t len = static_cast<std::size_t>(n);
    std::size_t start = 0;
    // A UTF-8 byte order mark can only open the file; left in place it would become part of the
    // first field.
    if (first_) {
        first_ = false;
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(buf_[i]); };
        if (len >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) start = 3;

    }
    // LF or CR LF ends a line; so does a CR alone at the very end of the file, a CR LF
    // whose LF was cut off.
    if (len > start && buf_[len - 1] == '\n') --len;
    // The LF has to go first so that the CR is the last byte: "ab\r\n" shrinks from 4 to 3 to 2.
    if (len > start && buf_[len - 1] == '\r') --len;
    line.assign(buf_ + start, len - start);
    if (line.find('\r') != std::string::npos && innerCr_++ == 0) firstInnerCr_ = lineNumber_;
    return true;
}

std::string carriageReturnNote(const char* what, const std::string& name, const LineReader& reader) {
    return std::string("tesmar: note: ") + what + " '" + name + "' has " +
           std::to_string(reader.innerCarriageReturns()) + " line(s) with a carriage return inside (first: line " +
           std::to_string(reader.firstInnerCarriageReturn()) +
           "); a file whose lines end in a carriage return alone reads as one line";
}

// Empty fields are kept, so "a,,b" gives three and an empty line gives one. The result thus never
// is empty, which readValues relies on when it subtracts 1. The delimiter must not be empty, or
// the search would never advance.
std::vector<std::string_view> splitFields(std::string_view line, std::string_view delim) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t pos = line.find(delim, start);
        if (pos == std::string_view::npos) {
            fields.push_back(line.substr(start));
            break;
        }
        fields.push_back(line.substr(start, pos - start));
        start = pos + delim.size();
    }
    return fields;
}

void BadFieldTally::add(const std::string& file, std::int64_t line, std::size_t field) {
    if (count == 0) {
        firstFile = file;
        firstLine = line;
        firstField = field;
    }
    ++count;
}

// Field 0 is the name, so values and tallied positions start at 1. At most `limit` values are
// appended, but the return value counts all that were given: five fields with a limit of 3 store
// three and return 4, which is how the caller spots long lines. An empty field still stores a
// value, keeping later ones in position, but is not tallied as bad.
std::size_t readValues(const std::vector<std::string_view>& fields, std::size_t limit, std::vector<float>& values,
                       BadFieldTally& tally, const std::string& file, std::int64_t line) {
    const std::size_t valueFields = fields.size() - 1;
    const std::size_t n = valueFields < limit ? valueFields : limit;
    for (std::size_t k = 1; k <= n; ++k) {
        bool ok = false;
        values.push_back(toFloat(fields[k], &ok));
        if (!ok && !fields[k].empty()) tally.add(file, line, k);
    }
    return valueFields;
}

RefTable loadReference(LineReader& reader, const std::string& fileName, std::string_view delim, bool header,
                       int rows, int cols, BadFieldTally& tally, RefLoadNotes& notes) {
    std::string line;
    if (header) reader.next(line);

    // The values of each population as the file gives them (at most `cols`), so that
    // memory follows the file, not the stated counts, until the file is known to hold
    // `rows` populations.
    std::vector<std::string> ids;
    std::vector<std::vector<float>> profiles;
    while (reader.next(line)) {
        if (line.empty()) continue;
        ++notes.dataLines;
        // `notes` must arrive zeroed, since its line count is compared with `rows` here. Lines
        // past that count are not parsed, but reading goes on so that extraLines is complete.
        if (notes.dataLines > rows) {
            ++notes.extraLines;
            continue;
        }
        const auto fields = splitFields(line, delim);
        ids.emplace_back(fields[0]);
        std::vector<float> values;
        const std::size_t given =
            readValues(fields, static_cast<std::size_t>(cols), values, tally, fileName, reader.lineNumber());
        if (given > static_cast<std::size_t>(cols)) {
            if (notes.longLines++ == 0) notes.firstLongLine = reader.lineNumber();
        }
        if (given < static_cast<std::size_t>(cols)) {
            if (notes.shortLines++ == 0) notes.firstShortLine = reader.lineNumber();
            if (given == 0) ++notes.singleFieldLines;
        }
        profiles.push_back(std::move(values));
    }
    // Tested before the line count, so that a read error is not reported as a file with too few
    // populations.
    if (reader.failed()) {
        throw InputError("tesmar: cannot read reference file '" + fileName + "': " + std::strerror(errno));
    }
    if (notes.dataLines < rows) {
        throw InputError("tesmar: reference file '" + fileName + "' has " + std::to_string(notes.dataLines) +
                         " data lines but -refpops asks for " + std::to_string(rows) + " populations");
    }

    RefTable table;
    table.rows = rows;
    table.cols = cols;
    table.ids = std::move(ids);
    // rows is bounded by the lines of the file; rows * cols may still be too large.
    const std::size_t cells = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const double physical = (pages > 0 && pageSize > 0) ? static_cast<double>(pages) * pageSize : 0.0;
    // Checked before allocating, because a system that overcommits may grant the memory and run
    // out only when it is filled. The check is skipped if the physical size is unknown.
    if (physical > 0.0 && static_cast<double>(cells) * sizeof(float) > physical / 2) {
        throw InputError("tesmar: a reference table of " + std::to_string(rows) + " populations by " +
                         std::to_string(cols) + " components does not fit in this machine's memory");
    }
    try {
        // The zeros remain wherever a short line gave no value.
        table.values.assign(cells, 0.0f);
    } catch (const std::bad_alloc&) {
        throw InputError("tesmar: a reference table of " + std::to_string(rows) + " populations by " +
                         std::to_string(cols) + " components does not fit in memory");
    }
    for (int i = 0; i < rows; ++i) {
        const auto& p = profiles[static_cast<std::size_t>(i)];
        // Values of one component lie together: with 3 rows, component 2 of population 1 goes to
        // index 2 * 3 + 1 = 7. No profile is longer than `cols`, so the index stays within the
        // table.
        for (std::size_t c = 0; c < p.size(); ++c) table.values[c * static_cast<std::size_t>(rows) + i] = p[c];
    }
    return table;
}

}  // namespace tesmar
