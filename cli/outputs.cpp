#include "outputs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tesmar/error.hpp"

namespace tesmar::cli {
namespace {

bool sameFile(std::FILE* a, std::FILE* b) {
    struct stat sa {}, sb {};
    return ::fstat(::fileno(a), &sa) == 0 && ::fstat(::fileno(b), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Empties a regular file; other files (a terminal, /dev/null) are written as they are.
bool emptyFile(std::FILE* f) {
    struct stat st {};
    if (::fstat(::fileno(f), &st) != 0) return false;
    return !S_ISREG(st.st_mode) || ::ftruncate(::fileno(f), 0) == 0;
}

[[noreturn]] void ioError(const std::string& message) { throw Error(ErrorKind::Io, message); }

}  // namespace

const char* outputWhat(OutputKind kind) {
    switch (kind) {
        case OutputKind::Result: return "result file";
        case OutputKind::Report: return "report file";
        case OutputKind::Chart: return "svg file";
    }
    return "output file";
}

void OutputFiles::add(OutputKind kind, const std::string& name) { outputs_.push_back({kind, &name, nullptr}); }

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

void OutputFiles::open(const std::vector<std::FILE*>& inputs, const std::vector<std::string>& inputWhat) {
    for (Output& o : outputs_) {
        const std::string label = std::string(outputWhat(o.kind)) + " '" + *o.name + "'";
        const int fd = ::open(o.name->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        o.file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
        if (!o.file) {
            const int err = errno;
            if (fd >= 0) ::close(fd);
            ioError("cannot open " + label + ": " + std::strerror(err));
        }
        const char* clash = nullptr;
        for (std::size_t i = 0; i < inputs.size() && !clash; ++i) {
            if (sameFile(o.file, inputs[i])) clash = inputWhat[i].c_str();
        }
        for (const Output& earlier : outputs_) {
            if (&earlier == &o || clash) break;
            if (sameFile(o.file, earlier.file)) clash = outputWhat(earlier.kind);
        }
        if (clash) ioError(label + " is the " + clash + "; choose another name");
    }
    for (Output& o : outputs_) {
        if (!emptyFile(o.file)) {
            ioError(std::string("cannot empty ") + outputWhat(o.kind) + " '" + *o.name + "': " + std::strerror(errno));
        }
    }
}

void OutputFiles::write(OutputKind kind, std::string_view text) {
    Output& o = find(kind);
    if (std::fwrite(text.data(), 1, text.size(), o.file) != text.size() || std::fflush(o.file) != 0) {
        ioError(std::string("cannot write ") + outputWhat(kind) + " '" + *o.name + "': " + std::strerror(errno));
    }
}

void OutputFiles::close() {
    for (Output& o : outputs_) {
        std::FILE* f = o.file;
        o.file = nullptr;
        if (f && std::fclose(f) != 0) {
            ioError(std::string("cannot write ") + outputWhat(o.kind) + " '" + *o.name + "': " + std::strerror(errno));
        }
    }
}

OutputFiles::~OutputFiles() {
    for (Output& o : outputs_)
        if (o.file) std::fclose(o.file);
}

}  // namespace tesmar::cli
