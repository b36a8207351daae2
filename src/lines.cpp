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

struct LineReader::State {
    std::string label;
    std::FILE* file = nullptr;
    bool ownsFile = false;
    std::string text;  // the table, when it is held in memory
    std::size_t pos = 0;
    char* buf = nullptr;
    std::size_t cap = 0;
    std::int64_t lineNumber = 0;
    std::int64_t bytesRead = 0;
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
            const std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
            data = text.data() + pos;
            len = end - pos;
            pos = end;
            return true;
        }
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

namespace {

// Bytes looked at to tell what a file holds.
constexpr std::size_t kHeadBytes = 512;

// UTF-16 text after its byte-order mark: most code units of a table (digits,
// delimiters, Latin letters) have a zero high byte, and few have a zero low byte. A
// file that only starts with the bytes of the mark ("\xFF\xFE" is "ÿþ" in Latin-1)
// has no such pattern.
bool looksLikeUtf16(std::string_view head, bool littleEndian) {
    std::size_t units = 0, zeroHigh = 0, zeroLow = 0;
    for (std::size_t i = 2; i + 1 < head.size(); i += 2) {
        const unsigned char a = static_cast<unsigned char>(head[i]), b = static_cast<unsigned char>(head[i + 1]);
        const unsigned char high = littleEndian ? b : a, low = littleEndian ? a : b;
        ++units;
        if (high == 0) ++zeroHigh;
        if (low == 0) ++zeroLow;
    }
    return units > 0 && 2 * zeroHigh >= units && zeroHigh > zeroLow;
}

// Refuses a table that is a spreadsheet workbook (a ZIP archive: .xlsx, .ods), a PDF
// document or UTF-16 text, going by its first bytes: read as lines, each would give
// confident nonsense.
void refuseNonText(std::string_view head, const std::string& label) {
    const auto startsWith = [&](std::string_view sig) { return head.substr(0, sig.size()) == sig; };
    if (startsWith("PK\x03\x04") || startsWith("PK\x05\x06") || startsWith("PK\x07\x08")) {
        throw Error(ErrorKind::Input, label + " looks like a spreadsheet workbook; export it as CSV");
    }
    if (startsWith("%PDF-")) {
        throw Error(ErrorKind::Input, label + " looks like a PDF document; export the table as CSV");
    }
    // Text saved as UTF-16 ("Unicode text" in some spreadsheets) would read as noise.
    if ((startsWith("\xFF\xFE") && looksLikeUtf16(head, true)) ||
        (startsWith("\xFE\xFF") && looksLikeUtf16(head, false))) {
        throw Error(ErrorKind::Input, label + " is UTF-16 text; save it as UTF-8 or plain text");
    }
}

}  // namespace

LineReader::LineReader(std::unique_ptr<State> state) : s_(std::move(state)) {}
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
    refuseNonText(std::string_view(text).substr(0, kHeadBytes), label);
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
    reader.s_->ownsFile = true;
    struct stat st {};
    if (::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        throw Error(ErrorKind::Io, "cannot read " + label + ": it is a directory");
    }
    // The first bytes tell a workbook, a document or UTF-16 text from a text table.
    char head[kHeadBytes];
    const ssize_t n = ::pread(::fileno(f), head, sizeof head, 0);
    if (n > 0) refuseNonText(std::string_view(head, static_cast<std::size_t>(n)), label);
    return reader;
}

bool LineReader::next(std::string& line) {
    const char* data = nullptr;
    std::size_t len = 0;
    if (!s_->raw(data, len)) return false;
    s_->bytesRead += static_cast<std::int64_t>(len);
    ++s_->lineNumber;
    std::size_t start = 0;
    if (s_->first) {
        s_->first = false;
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
        if (len >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) start = 3;
    }
    // LF or CR LF ends a line; so does a CR alone at the very end of the input, a CR LF
    // whose LF was cut off.
    if (len > start && data[len - 1] == '\n') --len;
    if (len > start && data[len - 1] == '\r') --len;
    line.assign(data + start, len - start);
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

namespace {

bool isBlank(std::string_view field) {
    for (char c : field) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f') return false;
    }
    return true;
}

}  // namespace

bool FieldSplitter::split(std::string_view line, std::string_view delim, std::size_t keep) {
    fields_.clear();
    unquoted_.clear();
    count_ = 0;
    filled_ = 0;
    openField_ = 0;
    const bool quoting = delim.find('"') == std::string_view::npos && line.find('"') != std::string_view::npos;
    // Rewritten text is never longer than the line, so views into it stay valid.
    if (quoting && unquoted_.capacity() < line.size()) unquoted_.reserve(line.size());

    std::size_t pos = 0;
    while (true) {
        ++count_;
        const bool kept = count_ <= keep;
        std::string_view field;
        std::size_t end = 0;  // where the field's text ends in the line
        if (quoting && pos < line.size() && line[pos] == '"') {
            // The closing quote: the first lone double quote after the opening one.
            std::size_t close = pos + 1;
            bool doubled = false;
            while (true) {
                close = line.find('"', close);
                if (close == std::string_view::npos) {
                    openField_ = count_;
                    fields_.clear();
                    return false;
                }
                if (close + 1 < line.size() && line[close + 1] == '"') {
                    doubled = true;
                    close += 2;
                    continue;
                }
                break;
            }
            end = line.find(delim, close + 1);
            if (end == std::string_view::npos) end = line.size();
            const std::string_view inner = line.substr(pos + 1, close - pos - 1);
            const std::string_view after = line.substr(close + 1, end - close - 1);
            if (!doubled && after.empty()) {
                field = inner;
            } else if (kept) {
                const std::size_t start = unquoted_.size();
                for (std::size_t k = 0; k < inner.size(); ++k) {
                    unquoted_.push_back(inner[k]);
                    if (inner[k] == '"') ++k;  // a doubled quote stands for one
                }
                unquoted_.append(after);
                field = std::string_view(unquoted_).substr(start);
            } else {
                // Not kept: only whether it is blank matters (a doubled quote is not).
                field = !doubled && isBlank(inner) && isBlank(after) ? std::string_view() : std::string_view("\"");
            }
        } else {
            end = line.find(delim, pos);
            if (end == std::string_view::npos) end = line.size();
            field = line.substr(pos, end - pos);
        }
        if (kept) fields_.push_back(field);
        if (!isBlank(field)) filled_ = count_;
        if (end >= line.size()) break;
        pos = end + delim.size();
    }
    return true;
}

std::vector<std::string> splitFields(std::string_view line, std::string_view delim) {
    FieldSplitter splitter;
    if (!splitter.split(line, delim)) {
        throw Error(ErrorKind::Input, "field " + std::to_string(splitter.openQuoteField()) +
                                          " opens a double quote that the line does not close");
    }
    return std::vector<std::string>(splitter.fields().begin(), splitter.fields().end());
}

}  // namespace tesmar
