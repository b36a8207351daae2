#include "outputs.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tesmar/error.hpp"

namespace tesmar::cli {
namespace {

bool sameFile(const struct stat& a, int fd) {
    struct stat b {};
    return fd >= 0 && ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` still names the file open as `st` (no other run removed or replaced
// it since it was opened).
bool stillNamed(const std::string& name, dev_t dev, ino_t ino) {
    struct stat now {};
    return ::stat(name.c_str(), &now) == 0 && now.st_dev == dev && now.st_ino == ino;
}

[[noreturn]] void ioError(const std::string& message) { throw Error(ErrorKind::Io, message); }

std::string labelOf(OutputKind kind, const std::string& name) {
    return std::string(outputWhat(kind)) + " '" + name + "'";
}

// Writes all of `text` to `fd`; false (errno set) on failure, with `written` the bytes
// that were written before it.
bool writeAll(int fd, std::string_view text, std::size_t& written) {
    written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}
bool writeAll(int fd, std::string_view text) {
    std::size_t written = 0;
    return writeAll(fd, text, written);
}

// A temporary file in `dir` that no name leads to, so that nothing is left of it
// however the run ends: an unnamed file where the file system has them, else a named
// one removed at once. -1 (errno set) when neither can be made.
int unnamedFile(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string name = dir + "/.tesmar-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) ::unlink(name.c_str());
    return named;
}

// The files an interrupt (Ctrl-C) or a termination request must not leave behind: those
// this run created and has not written yet, and the chart's named temporary document.
// A signal handler removes them (while the names still lead to them) and then ends the
// process as the signal would have. The names are published with release stores, so a
// handler on any thread sees a whole entry.
struct SignalledFile {
    std::atomic<const char*> name{nullptr};
    dev_t dev = 0;
    ino_t ino = 0;
};
constexpr int kSignalledFiles = 16;
SignalledFile signalledFiles[kSignalledFiles];
struct sigaction previousInt, previousTerm;
bool handlerInstalled = false;

void removeAndDie(int sig) {
    for (SignalledFile& f : signalledFiles) {
        const char* name = f.name.load(std::memory_order_acquire);
        struct stat st {};
        if (name != nullptr && ::stat(name, &st) == 0 && st.st_dev == f.dev && st.st_ino == f.ino) ::unlink(name);
    }
    ::sigaction(sig, sig == SIGINT ? &previousInt : &previousTerm, nullptr);
    ::raise(sig);
}

// Marks `name` (open as dev/ino) for removal on a signal; the handler is installed for
// a signal whose action is the default one (one the caller ignores stays ignored).
void removeOnSignal(const std::string* name, dev_t dev, ino_t ino) {
    for (SignalledFile& f : signalledFiles) {
        if (f.name.load(std::memory_order_relaxed) != nullptr) continue;
        f.dev = dev;
        f.ino = ino;
        f.name.store(name->c_str(), std::memory_order_release);
        break;
    }
    if (handlerInstalled) return;
    handlerInstalled = true;
    struct sigaction action {};
    action.sa_handler = removeAndDie;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, nullptr, &previousInt);
    ::sigaction(SIGTERM, nullptr, &previousTerm);
    if (previousInt.sa_handler == SIG_DFL) ::sigaction(SIGINT, &action, nullptr);
    if (previousTerm.sa_handler == SIG_DFL) ::sigaction(SIGTERM, &action, nullptr);
}

void keepOnSignal(const std::string* name) {
    for (SignalledFile& f : signalledFiles) {
        if (f.name.load(std::memory_order_relaxed) == name->c_str()) f.name.store(nullptr, std::memory_order_release);
    }
}

// Forgets every file and gives the signals back their earlier actions (where the
// handler is still ours: a later handler chains to it and restores it itself).
void restoreSignalActions() {
    for (SignalledFile& f : signalledFiles) f.name.store(nullptr, std::memory_order_release);
    if (!handlerInstalled) return;
    handlerInstalled = false;
    struct sigaction current {};
    ::sigaction(SIGINT, nullptr, &current);
    if (current.sa_handler == removeAndDie) ::sigaction(SIGINT, &previousInt, nullptr);
    ::sigaction(SIGTERM, nullptr, &current);
    if (current.sa_handler == removeAndDie) ::sigaction(SIGTERM, &previousTerm, nullptr);
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

const char* outputWhat(OutputKind kind) {
    switch (kind) {
        case OutputKind::Result: return "result file";
        case OutputKind::Report: return "report file";
        case OutputKind::Chart: return "svg file";
        case OutputKind::Best: return "best-mixture file";
        case OutputKind::Piece: return "piece file";
        case OutputKind::Intervals: return "intervals file";
    }
    return "output file";
}

void OutputFiles::add(OutputKind kind, const std::string& name) {
    Output o;  // member by member: a brace list leaves the chart's members out (-Wextra)
    o.kind = kind;
    o.name = &name;
    outputs_.push_back(std::move(o));
}

bool OutputFiles::has(OutputKind kind) const {
    for (const Output& o : outputs_)
        if (o.kind == kind) return true;
    return false;
}

OutputFiles::Output& OutputFiles::find(OutputKind kind) {
    for (Output& o : outputs_)
        if (o.kind == kind) return o;
    ioError("no such output");
}

void OutputFiles::openOne(Output& o, const std::vector<std::FILE*>& inputs, const std::vector<std::string>& inputWhat) {
    const std::string& name = *o.name;
    const std::string label = labelOf(o.kind, name);
    // Another run may remove or replace the file between our open and our lock; then
    // the name is opened again.
    for (int attempt = 0;; ++attempt) {
        bool created = false;
        int fd = ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_CREAT | O_EXCL, 0666);
            created = fd >= 0;
            if (fd < 0 && errno == EEXIST) {
                struct stat link {};
                // A symbolic link to a file that does not exist yet: create its target.
                if (::lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
                    fd = ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_CREAT, 0666);
                } else if (attempt < 8) {
                    continue;
                }
            }
        }
        if (fd < 0) ioError("cannot open " + label + ": " + std::strerror(errno));
        o.fd = fd;
        o.created = created;
        struct stat st {};
        if (::fstat(fd, &st) != 0) ioError("cannot open " + label + ": " + std::strerror(errno));
        o.dev = st.st_dev;
        o.ino = st.st_ino;
        o.regular = S_ISREG(st.st_mode);

        for (std::size_t i = 0; i < inputs.size(); ++i) {
            if (inputs[i] && sameFile(st, ::fileno(inputs[i]))) {
                ioError(label + " is the " + inputWhat[i] + "; choose another name");
            }
        }
        // A device such as /dev/null or a terminal may take several outputs.
        for (const Output& earlier : outputs_) {
            if (&earlier == &o) break;
            if (!S_ISCHR(st.st_mode) && earlier.dev == st.st_dev && earlier.ino == st.st_ino) {
                ioError(label + " is the " + outputWhat(earlier.kind) + "; choose another name");
            }
        }
        // Results written into the file that standard output or error goes to would be
        // mixed with the run report, or overwritten by it. A terminal or a device such
        // as /dev/null can take both.
        if (!S_ISCHR(st.st_mode)) {
            if (sameFile(st, STDOUT_FILENO)) {
                ioError(label +
                        " is where standard output goes; choose another name, or send standard output "
                        "elsewhere");
            }
            if (sameFile(st, STDERR_FILENO)) {
                ioError(label +
                        " is where standard error goes; choose another name, or send standard error "
                        "elsewhere");
            }
        }
        if (!o.regular) return;

        // One run at a time writes a file: a second one finds it locked and leaves it.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                ioError(label +
                        " is being written by another run (it is locked); wait for that run to end, or "
                        "choose another name");
            }
            o.locked = true;  // a file system without locks: nothing to wait for
            return;
        }
        o.locked = true;
        if (stillNamed(name, st.st_dev, st.st_ino) || attempt >= 8) return;
        ::close(o.fd);
        o.fd = -1;
        o.locked = false;
    }
}

void OutputFiles::open(const std::vector<std::FILE*>& inputs, const std::vector<std::string>& inputWhat) {
    for (Output& o : outputs_) {
        openOne(o, inputs, inputWhat);
        if (o.created && o.locked) removeOnSignal(o.name, o.dev, o.ino);
        if (o.kind == OutputKind::Chart) openChartBody(o);
    }
}

void OutputFiles::openChartBody(Output& o) {
    const std::string label = labelOf(o.kind, *o.name);
    std::string dir;
    if (o.regular) {
        // The document replaces the file the name leads to, from beside it.
        char* real = ::realpath(o.name->c_str(), nullptr);
        if (real == nullptr) ioError("cannot open " + label + ": " + std::strerror(errno));
        o.target = real;
        std::free(real);
        dir = directoryOf(o.target);
    } else {
        const char* tmp = std::getenv("TMPDIR");
        dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    }
    o.bodyFd = unnamedFile(dir);
    if (o.bodyFd < 0) {
        ioError("cannot write " + label + ": no temporary file can be made in '" + dir + "': " + std::strerror(errno));
    }
}

void OutputFiles::writeChartBody(std::string_view text) {
    commit();
    Output& o = find(OutputKind::Chart);
    if (!writeAll(o.bodyFd, text)) ioError("cannot write " + labelOf(o.kind, *o.name) + ": " + std::strerror(errno));
}

void OutputFiles::writeChartHead(std::string_view head) {
    commit();
    Output& o = find(OutputKind::Chart);
    const std::string label = labelOf(o.kind, *o.name);
    int out = o.fd;
    if (o.regular) {
        std::string name = directoryOf(o.target) + "/." + o.target.substr(o.target.rfind('/') + 1) + ".tesmar-XXXXXX";
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) ioError("cannot write " + label + ": " + std::strerror(errno));
        o.docFd = fd;
        o.docName = name;
        out = fd;
        if (struct stat doc {}; ::fstat(fd, &doc) == 0) removeOnSignal(&o.docName, doc.st_dev, doc.st_ino);
        // The document keeps the permissions (and, where allowed, the owner) of the
        // file it replaces.
        struct stat st {};
        if (::fstat(o.fd, &st) == 0) {
            (void)::fchmod(fd, st.st_mode & 07777);
            if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) (void)!::fchown(fd, st.st_uid, st.st_gid);
        }
    }
    if (!writeAll(out, head)) ioError("cannot write " + label + ": " + std::strerror(errno));
    std::vector<char> buffer(1 << 16);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(o.bodyFd, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ioError("cannot write " + label + ": its body cannot be read back: " + std::strerror(errno));
        if (n == 0) break;
        if (!writeAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
            ioError("cannot write " + label + ": " + std::strerror(errno));
        }
        at += n;
    }
    ::close(o.bodyFd);
    o.bodyFd = -1;
}

void OutputFiles::replaceChart(Output& o) {
    if (o.docFd < 0) return;
    const std::string label = labelOf(o.kind, *o.name);
    const int fd = o.docFd;
    o.docFd = -1;
    if (::fsync(fd) != 0 && errno != EINVAL) {
        const int err = errno;
        ::close(fd);
        ioError("cannot write " + label + ": " + std::strerror(err));
    }
    if (::close(fd) != 0 && errno != EINTR) ioError("cannot write " + label + ": " + std::strerror(errno));
    if (::rename(o.docName.c_str(), o.target.c_str()) != 0) {
        ioError("cannot replace " + label + ": " + std::strerror(errno));
    }
    keepOnSignal(&o.docName);
    keepOnSignal(o.name);
    o.docName.clear();
    o.replaced = true;
}

void OutputFiles::commit() {
    if (committed_) return;
    committed_ = true;
    for (Output& o : outputs_) {
        // The chart is replaced whole at the end, never emptied.
        if (o.kind == OutputKind::Chart) continue;
        keepOnSignal(o.name);
        if (o.fd >= 0 && o.regular && ::ftruncate(o.fd, 0) != 0) {
            ioError(std::string("cannot empty ") + labelOf(o.kind, *o.name) + ": " + std::strerror(errno));
        }
    }
}

void OutputFiles::write(OutputKind kind, std::string_view text) {
    commit();
    Output& o = find(kind);
    const off_t before = o.regular ? ::lseek(o.fd, 0, SEEK_CUR) : -1;
    std::size_t written = 0;
    if (!writeAll(o.fd, text, written)) {
        const int err = errno;
        // A full disk or the file-size limit: the file keeps the whole lines written.
        if (before >= 0) {
            const std::size_t lastEnd = text.substr(0, written).rfind('\n');
            const off_t keep = before + (lastEnd == std::string_view::npos ? 0 : static_cast<off_t>(lastEnd + 1));
            if (::ftruncate(o.fd, keep) == 0) ::lseek(o.fd, keep, SEEK_SET);
        }
        ioError("cannot write " + labelOf(kind, *o.name) + ": " + std::strerror(err));
    }
}

void OutputFiles::close() {
    commit();
    // The chart last: a failure to close another output leaves an earlier chart.
    for (const bool chart : {false, true}) {
        for (Output& o : outputs_) {
            if ((o.kind == OutputKind::Chart) != chart) continue;
            if (chart) replaceChart(o);
            const int fd = o.fd;
            o.fd = -1;
            if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
                ioError("cannot write " + labelOf(o.kind, *o.name) + ": " + std::strerror(errno));
            }
        }
    }
}

OutputFiles::~OutputFiles() {
    restoreSignalActions();
    for (Output& o : outputs_) {
        // A chart's temporary files go; an earlier chart stays as it was.
        if (o.bodyFd >= 0) ::close(o.bodyFd);
        if (o.docFd >= 0) ::close(o.docFd);
        if (!o.docName.empty()) ::unlink(o.docName.c_str());
        if (o.fd < 0) continue;
        // A file this run created and never wrote (for the chart: never replaced) is
        // removed again, while its lock is held (and only while the name is still ours).
        const bool unwritten = o.kind == OutputKind::Chart ? !o.replaced : !committed_;
        if (unwritten && o.created && o.locked && stillNamed(*o.name, o.dev, o.ino)) ::unlink(o.name->c_str());
        ::close(o.fd);
    }
}

}  // namespace tesmar::cli
