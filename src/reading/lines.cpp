// Line reading and field splitting.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include "readers.hpp"
#include "tesmar/error.hpp"
#include "tesmar/input.hpp"

namespace tesmar {

// The reader keeps one chunk of the input ahead of the line it hands out, and the
// start of a line that has not been read to its end. A line is appended straight into
// the caller's string, so that the memory for a line is the line itself (with the
// string's growth) and one chunk, whatever its length.
struct LineReader::State {
    static constexpr std::size_t kChunk = 64 * 1024;
    // A line longer than this is not a line of a table (a million values of a hundred
    // bytes each); reading stops there.
    static constexpr std::size_t kMaxLineBytes = std::size_t{256} << 20;

    std::string label;
    std::FILE* file = nullptr;
    bool ownsFile = false;
    int fd = -1;           // the descriptor read, when there is one
    bool mayWait = false;  // reads may wait for a writer (a pipe, FIFO, terminal, socket)
    std::string text;      // the table, when it is held in memory
    std::unique_ptr<char[]> chunk;
    const char* data = nullptr;  // the bytes read ahead: data[pos, end)
    std::size_t pos = 0;
    std::size_t end = 0;
    std::string pending;  // the start of the next line, read before its end arrived
    bool atEnd = false;   // the input has ended (or failed: see `failure`)
    int failure = 0;      // errno of a failed read, reported when the line is asked for
    std::int64_t lineNumber = 0;
    std::int64_t bytesRead = 0;
    std::int64_t totalBytes = -1;
    bool first = true;
    std::int64_t innerCr = 0;
    std::int64_t firstInnerCr = 0;
    std::function<bool()> keepWaiting;  // asked while a read waits for a writer
    int waitSlice = 250;                // milliseconds between two questions

    ~State() {
        if (ownsFile && file) std::fclose(file);
    }

    void useDescriptor(int descriptor) {
        fd = descriptor;
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0) {
            if (S_ISREG(st.st_mode)) totalBytes = st.st_size;
            mayWait = S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode);
        }
    }

    [[noreturn]] void memoryError(std::size_t held) const {
        throw Error(ErrorKind::Memory, "out of memory: " + label + " line " + std::to_string(lineNumber + 1) +
                                           " is too long to hold in memory (" + std::to_string(held >> 20) +
                                           " MB of it read)");
    }

    // Reads the next chunk into data[0, end); false at the end of the input or on a
    // failure (kept in `failure`). Waits for input when there is none yet.
    bool refill() {
        pos = end = 0;
        if (atEnd) return false;
        if (fd < 0 && !file) {
            atEnd = true;  // text in memory: data already points at all of it
            return false;
        }
        if (!chunk) start();
        data = chunk.get();
        return readMore();
    }

    // Before the first read: the chunk, and the descriptor where the stream stands
    // (whoever opened it may have looked at its start through the stream).
    void start() {
        chunk.reset(new char[kChunk]);
        if (file && fd >= 0) {
            const off_t at = ::ftello(file);
            if (at >= 0) ::lseek(fd, at, SEEK_SET);
        }
    }

    // Reads what the input has (waiting for at least one byte) into the chunk after
    // data[0, end); false at the end of the input or on a failure.
    bool readMore() {
        char* to = chunk.get() + end;
        const std::size_t room = kChunk - end;
        while (true) {
            if (fd < 0) {
                const std::size_t n = std::fread(to, 1, room, file);
                if (n > 0) {
                    end += n;
                    return true;
                }
                atEnd = true;
                if (std::ferror(file)) failure = EIO;
                return false;
            }
            if (keepWaiting && mayWait) awaitInput();
            const ssize_t n = ::read(fd, to, room);
            if (n > 0) {
                end += static_cast<std::size_t>(n);
                return true;
            }
            if (n == 0) {
                atEnd = true;
                return false;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A descriptor left non-blocking by whoever opened it: wait for input.
                if (keepWaiting) {
                    awaitInput();
                } else {
                    struct pollfd p {
                        fd, POLLIN, 0
                    };
                    ::poll(&p, 1, -1);
                }
                continue;
            }
            failure = errno;
            atEnd = true;
            return false;
        }
    }

    // Waits until the descriptor has input (or its end, or an error, which the read
    // then tells), asking keepWaiting() after every slice of waiting and at once when a
    // signal interrupts the wait; stops with Error(Cancelled) when it says no.
    void awaitInput() {
        while (true) {
            struct pollfd p {
                fd, POLLIN, 0
            };
            const int ready = ::poll(&p, 1, waitSlice);
            if (ready > 0 || (ready < 0 && errno != EINTR)) return;
            if (!keepWaiting()) {
                throw Error(ErrorKind::Cancelled,
                            "reading " + label + " line " + std::to_string(lineNumber + 1) + " was cancelled");
            }
        }
    }

    // Appends data[from, to) to `line`, reporting a line too long for memory, or longer
    // than a line of a table can be.
    void append(std::string& line, std::size_t from, std::size_t to) const {
        if (line.size() + (to - from) > kMaxLineBytes) {
            throw Error(ErrorKind::Input, label + " line " + std::to_string(lineNumber + 1) + " is longer than " +
                                              std::to_string(kMaxLineBytes >> 20) +
                                              " MB, the most a line of a table may hold: is it a table with its "
                                              "lines ended by line feeds?");
        }
        try {
            line.append(data + from, to - from);
        } catch (const std::bad_alloc&) {
            memoryError(line.size());
        } catch (const std::length_error&) {
            memoryError(line.size());
        }
    }

    // Whether the bytes read ahead hold a whole line that is not empty.
    bool holdsLine() const {
        std::size_t from = pos;
        bool empty = pending.empty() || pending == "\r";
        while (from < end) {
            const void* nl = std::memchr(data + from, '\n', end - from);
            if (!nl) return false;
            const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nl) - data);
            const std::size_t len = at - from;
            if (!empty || len > 1 || (len == 1 && data[from] != '\r')) return true;
            from = at + 1;
            empty = true;
        }
        return false;
    }
};

namespace {

// Bytes looked at to tell what a file holds.
constexpr std::size_t kHeadBytes = 512;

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
    if (utf16Text(head) != Utf16::No) {
        throw Error(ErrorKind::Input, label + " is UTF-16 text; save it as UTF-8 or plain text");
    }
    // Text tables hold no NUL bytes: a program, an image, a device such as /dev/zero.
    if (head.find('\0') != std::string_view::npos) {
        throw Error(ErrorKind::Input, label + " holds NUL bytes, so it is not a text table (is it a binary file?)");
    }
}

}  // namespace

Utf16 utf16Text(std::string_view head) {
    head = head.substr(0, kHeadBytes);
    const bool little = head.substr(0, 2) == "\xFF\xFE", big = head.substr(0, 2) == "\xFE\xFF";
    if (!little && !big) return Utf16::No;
    // Most code units have a zero high byte, and fewer a zero low byte.
    std::size_t units = 0, zeroHigh = 0, zeroLow = 0;
    for (std::size_t i = 2; i + 1 < head.size(); i += 2) {
        const unsigned char a = static_cast<unsigned char>(head[i]), b = static_cast<unsigned char>(head[i + 1]);
        const unsigned char high = little ? b : a, low = little ? a : b;
        ++units;
        if (high == 0) ++zeroHigh;
        if (low == 0) ++zeroLow;
    }
    if (units == 0 || 2 * zeroHigh < units || zeroHigh <= zeroLow) return Utf16::No;
    return little ? Utf16::LittleEndian : Utf16::BigEndian;
}

LineReader::LineReader(std::unique_ptr<State> state) : s_(std::move(state)) {}
LineReader::LineReader(LineReader&&) noexcept = default;
LineReader& LineReader::operator=(LineReader&&) noexcept = default;
LineReader::~LineReader() = default;

LineReader::LineReader(std::FILE* file, std::string label) : s_(std::make_unique<State>()) {
    if (file == nullptr) throw Error(ErrorKind::Io, "cannot read " + label + ": no file was given");
    s_->file = file;
    s_->label = std::move(label);
    // The descriptor is read directly, from where the stream stands at the first read.
    s_->useDescriptor(::fileno(file));
}

LineReader LineReader::fromText(std::string text, std::string label) {
    refuseNonText(std::string_view(text).substr(0, kHeadBytes), label);
    auto s = std::make_unique<State>();
    s->totalBytes = static_cast<std::int64_t>(text.size());
    s->text = std::move(text);
    s->data = s->text.data();
    s->end = s->text.size();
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
    State& s = *s_;
    // A string that held a very long line gives its memory back.
    if (line.capacity() > (std::size_t{1} << 20)) {
        std::string().swap(line);
    } else {
        line.clear();
    }
    bool partial = false;  // some bytes of the line are in `line`
    if (!s.pending.empty()) {
        line = std::move(s.pending);
        s.pending = std::string();
        partial = true;
    }
    while (true) {
        if (s.pos == s.end && !s.refill()) {
            if (s.failure != 0) {
                throw Error(ErrorKind::Io, "cannot read " + s.label + " line " + std::to_string(s.lineNumber + 1) +
                                               ": " + std::strerror(s.failure));
            }
            if (!partial) return false;
            break;
        }
        const void* nl = std::memchr(s.data + s.pos, '\n', s.end - s.pos);
        if (nl) {
            const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nl) - s.data);
            s.append(line, s.pos, at + 1);
            s.pos = at + 1;
            break;
        }
        s.append(line, s.pos, s.end);
        s.pos = s.end;
        partial = true;
    }
    s.bytesRead += static_cast<std::int64_t>(line.size());
    ++s.lineNumber;
    if (s.first) {
        s.first = false;
        if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    }
    // LF or CR LF ends a line; so does a CR alone at the very end of the input, a CR LF
    // whose LF was cut off.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (std::memchr(line.data(), 0, line.size()) != nullptr) {
        throw Error(ErrorKind::Input, s.label + " line " + std::to_string(s.lineNumber) +
                                          " holds a NUL byte, so the file is not a text table (is it a binary file?)");
    }
    if (line.find('\r') != std::string::npos && s.innerCr++ == 0) s.firstInnerCr = s.lineNumber;
    return true;
}

bool LineReader::lineReady(int waitMilliseconds) const {
    State& s = *s_;
    if (!s.mayWait) return true;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMilliseconds);
    while (true) {
        if (s.atEnd || s.holdsLine()) return true;
        if (!s.chunk) {
            s.start();
            s.data = s.chunk.get();
        }
        if (std::memchr(s.data + s.pos, '\n', s.end - s.pos) == nullptr) {
            // All that is read ahead starts the next line: keep it aside.
            s.append(s.pending, s.pos, s.end);
            s.pos = s.end = 0;
        } else {
            // Empty lines, then the start of a line: make room after them.
            std::memmove(s.chunk.get(), s.data + s.pos, s.end - s.pos);
            s.end -= s.pos;
            s.pos = 0;
            if (s.end == State::kChunk) return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        struct pollfd p {
            s.fd, POLLIN, 0
        };
        const int ready = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready == 0) return false;  // nothing more came in time
        if (ready < 0) {
            if (errno == EINTR) continue;
            return true;  // the read will tell what is wrong
        }
        if (!s.readMore()) return true;
    }
}

void LineReader::setWaitCheck(std::function<bool()> keepWaiting, int sliceMilliseconds) {
    s_->keepWaiting = std::move(keepWaiting);
    s_->waitSlice = sliceMilliseconds > 0 ? sliceMilliseconds : 1;
}

const std::string& LineReader::label() const { return s_->label; }
std::int64_t LineReader::lineNumber() const { return s_->lineNumber; }
std::int64_t LineReader::bytesRead() const { return s_->bytesRead; }
std::int64_t LineReader::totalBytes() const { return s_->totalBytes; }
std::int64_t LineReader::innerCarriageReturns() const { return s_->innerCr; }
std::int64_t LineReader::firstInnerCarriageReturn() const { return s_->firstInnerCr; }
std::FILE* LineReader::file() const { return s_->file; }

std::optional<std::string> LineReader::head(std::size_t maxBytes) const {
    const State& s = *s_;
    if (s.lineNumber > 0 || !s.pending.empty() || s.chunk) return std::nullopt;
    std::string text;
    bool whole = false;
    if (s.fd < 0 && !s.file) {
        whole = s.text.size() <= maxBytes;
        text = s.text.substr(0, maxBytes);
    } else {
        if (s.mayWait || s.totalBytes < 0 || s.fd < 0) return std::nullopt;
        const off_t start = s.file ? ::ftello(s.file) : 0;
        if (start < 0) return std::nullopt;
        // At least the first two whole lines, when they are longer than maxBytes.
        constexpr std::size_t kMost = std::size_t{64} << 20;
        std::size_t want = maxBytes;
        while (true) {
            text.resize(want);
            std::size_t got = 0;
            while (got < want) {
                const ssize_t n = ::pread(s.fd, text.data() + got, want - got, start + static_cast<off_t>(got));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            text.resize(got);
            whole = got < want;
            std::size_t lines = 0;
            for (std::size_t at = text.find('\n'); at != std::string::npos && lines < 2; at = text.find('\n', at + 1))
                ++lines;
            if (whole || lines >= 2 || want >= kMost) break;
            want = std::min(want * 4, kMost);
        }
    }
    if (!whole) {
        const std::size_t last = text.rfind('\n');
        if (last != std::string::npos) text.resize(last + 1);
    }
    return text;
}

}  // namespace tesmar
