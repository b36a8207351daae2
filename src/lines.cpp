// Line reading and field splitting.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tesmar/error.hpp"
#include "tesmar/input.hpp"

namespace tesmar {

// Reads from one of two sources: a stdio stream when file is set, otherwise the text held in
// memory, walked by pos.
struct LineReader::State {
    std::string label;
    std::FILE* file = nullptr;
    bool ownsFile = false;
    std::string text;  // the table, when it is held in memory
    std::size_t pos = 0;
    // Allocated and grown by getline and reused from line to line, so a pointer raw() hands out
    // from it lasts only until the next call.
    char* buf = nullptr;
    std::size_t cap = 0;
    std::int64_t lineNumber = 0;
    std::int64_t bytesRead = 0;
    // Stays -1 when the size is unknown, as for a pipe.
    std::int64_t totalBytes = -1;
    bool first = true;
    std::int64_t innerCr = 0;
    std::int64_t firstInnerCr = 0;

    ~State() {
        std::free(buf);
        if (ownsFile && file) std::fclose(file);
    }

    // The next raw line with its terminator, or false at the end.
    bool raw(const char*& data, std::size_t& len) {
        if (!file) {
            if (pos >= text.size()) return false;
            const std::size_t nl = text.find('\n', pos);
            // The newline belongs to the line: "a\nb" gives two bytes, then one, and the next call
            // finds pos at the end.
            const std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
            data = text.data() + pos;
            len = end - pos;
            pos = end;
            return true;
        }
        // getline need not clear errno, so a value left from earlier could pass for the cause of a
        // failure below.
        errno = 0;
        const ssize_t n = ::getline(&buf, &cap, file);
        if (n >= 0) {
            data = buf;
            len = static_cast<std::size_t>(n);
            return true;
        }
        // getline gives -1 both at the end and on a failure; a line too long for
        // memory sets neither the end nor the error indicator of the stream.
        const int err = errno;
        if (std::feof(file) && !std::ferror(file)) return false;
        if (err == ENOMEM || err == EOVERFLOW) {
            throw Error(ErrorKind::Memory, "cannot read " + label + ": line " + std::to_string(lineNumber + 1) +
                                               " is too long to hold in memory");
        }
        throw Error(ErrorKind::Io, "cannot read " + label + ": " + std::strerror(err != 0 ? err : EIO));
    }
};

LineReader::LineReader(std::unique_ptr<State> state) : s_(std::move(state)) {}
// Defaulted here, where State is complete, as the unique_ptr must be able to delete it.
LineReader::LineReader(LineReader&&) noexcept = default;
LineReader& LineReader::operator=(LineReader&&) noexcept = default;
LineReader::~LineReader() = default;

LineReader::LineReader(std::FILE* file, std::string label) : s_(std::make_unique<State>()) {
    s_->file = file;
    s_->label = std::move(label);
    struct stat st {};
    if (::fstat(::fileno(file), &st) == 0 && S_ISREG(st.st_mode)) s_->totalBytes = st.st_size;
}

LineReader LineReader::fromText(std::string text, std::string label) {
    auto s = std::make_unique<State>();
    s->totalBytes = static_cast<std::int64_t>(text.size());
    s->text = std::move(text);
    s->label = std::move(label);
    return LineReader(std::move(s));
}

LineReader LineReader::open(const std::string& path, const std::string& what) {
    const std::string label = what + " '" + path + "'";
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw Error(ErrorKind::Io, "cannot open " + label + ": " + std::strerror(errno));
    LineReader reader(f, label);
    // Set before the checks below, so that when they throw, the reader's destructor closes the
    // file.
    reader.s_->ownsFile = true;
    struct stat st {};
    if (::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        throw Error(ErrorKind::Io, "cannot read " + label + ": it is a directory");
    }
    // Text saved as UTF-16 ("Unicode text" in some spreadsheets) would read as noise.
    unsigned char head[2] = {0, 0};
    // pread leaves the read position alone, so the first line still starts at byte 0; on a pipe it
    // fails and the check is skipped.
    if (::pread(::fileno(f), head, 2, 0) == 2 &&
        ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF))) {
        throw Error(ErrorKind::Input, label + " is UTF-16 text; save it as UTF-8 or plain text");
    }
    return reader;
}

bool LineReader::next(std::string& line) {
    const char* data = nullptr;
    std::size_t len = 0;
    if (!s_->raw(data, len)) return false;
    // Counts the raw length, with terminator and byte order mark, so that the sum can reach
    // totalBytes.
    s_->bytesRead += static_cast<std::int64_t>(len);
    ++s_->lineNumber;
    std::size_t start = 0;
    if (s_->first) {
        s_->first = false;
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
        // Skips a UTF-8 byte order mark; start then bounds the trimming below, so a line of the
        // mark alone comes out empty.
        if (len >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) start = 3;
    }
    // LF or CR LF ends a line; so does a CR alone at the very end of the input, a CR LF
    // whose LF was cut off.
    if (len > start && data[len - 1] == '\n') --len;
    // Takes off one CR at most: "a\r\r\n" leaves "a\r", which counts below as an inner carriage
    // return.
    if (len > start && data[len - 1] == '\r') --len;
    line.assign(data + start, len - start);
    // Counts lines that hold a CR, not the CRs; the old count is 0 only at the first such line,
    // whose number is kept.
    if (line.find('\r') != std::string::npos && s_->innerCr++ == 0) s_->firstInnerCr = s_->lineNumber;
    return true;
}

const std::string& LineReader::label() const { return s_->label; }
std::int64_t LineReader::lineNumber() const { return s_->lineNumber; }
std::int64_t LineReader::bytesRead() const { return s_->bytesRead; }
std::int64_t LineReader::totalBytes() const { return s_->totalBytes; }
std::int64_t LineReader::innerCarriageReturns() const { return s_->innerCr; }
std::int64_t LineReader::firstInnerCarriageReturn() const { return s_->firstInnerCr; }
std::FILE* LineReader::file() const { return s_->file; }

// The views point into line, so its characters must outlive them. With n delimiters there are n +
// 1 fields, empty ones included: "a,,b" split at "," gives "a", "" and "b", and an empty line
// gives one empty field. delim must not be empty, as start advances by its size.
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

}  // namespace tesmar
