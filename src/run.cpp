#include "run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "driver.hpp"
#include "engine.hpp"
#include "options.hpp"
#include "result_line.hpp"
#include "sample_stream.hpp"
#include "table.hpp"

namespace tesmar {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void printErr(const std::string& message) {
    std::fputs(message.c_str(), stderr);
    std::fputc('\n', stderr);
}

// Opens an input file for reading; a directory or an unopenable file is reported.
File openInput(const std::string& name, const char* what) {
    File f(std::fopen(name.c_str(), "rb"));
    if (!f) {
        printErr(std::string("tesmar: cannot open ") + what + " '" + name + "': " + std::strerror(errno));
        return nullptr;
    }
    struct stat st {};
    if (::fstat(::fileno(f.get()), &st) == 0 && S_ISDIR(st.st_mode)) {
        printErr(std::string("tesmar: cannot read ") + what + " '" + name + "': it is a directory");
        return nullptr;
    }
    // Text saved as UTF-16 ("Unicode text" in some spreadsheets) would read as noise.
    unsigned char head[2] = {0, 0};
    if (::pread(::fileno(f.get()), head, 2, 0) == 2 &&
        ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF))) {
        printErr(std::string("tesmar: ") + what + " '" + name + "' is UTF-16 text; save it as UTF-8 or plain text");
        return nullptr;
    }
    return f;
}


bool sameFile(std::FILE* a, std::FILE* b) {
    struct stat sa {}, sb {};
    return ::fstat(::fileno(a), &sa) == 0 && ::fstat(::fileno(b), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Opens an output for writing without emptying it (see emptyFile).
File openOutput(const std::string& name, const char* what) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    std::FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!f) {
        printErr(std::string("tesmar: cannot open ") + what + " '" + name + "': " + std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    return File(f);
}

// Empties a regular file; other files (a terminal, /dev/null) are written as they are.
bool emptyFile(std::FILE* f) {
    struct stat st {};
    if (::fstat(::fileno(f), &st) != 0) return false;
    return !S_ISREG(st.st_mode) || ::ftruncate(::fileno(f), 0) == 0;
}

}  // namespace

int tesmar(const std::vector<std::string>& switches) {
    const Resolution resolution = resolveOptions(switches);
    std::fputs(resolution.stdoutText.c_str(), stdout);
    std::fflush(stdout);
    if (!resolution.ok) {
        if (!resolution.stderrText.empty()) std::fputs(resolution.stderrText.c_str(), stderr);
        return resolution.status;
    }
    const Settings& s = resolution.settings;

    // Both inputs are opened and checked before the result file is touched, so that
    // a mistyped input name leaves an existing result file as it was.
    File ref = openInput(s.Refname, "reference file");
    if (!ref) return 1;
    File in = openInput(s.Filename, "sample file");
    if (!in) return 1;
    BadFieldTally tally;
    RefTable table;
    {
        LineReader refReader(ref.get());
        RefLoadNotes notes;
        try {
            table = loadReference(refReader, s.Refname, s.Delim, s.refheaderyes == 1, s.rows, s.cols, tally, notes);
        } catch (const InputError& e) {
            printErr(e.what());
            return 1;
        }
        if (notes.extraLines > 0) {
            printErr("tesmar: note: reference file '" + s.Refname + "' has " + std::to_string(notes.dataLines) +
                     " data lines; only the first " + std::to_string(s.rows) + " are used");
        }
        if (notes.shortLines > 0) {
            std::string note = "tesmar: note: reference file '" + s.Refname + "' has " +
                               std::to_string(notes.shortLines) + " line(s) with fewer than " + std::to_string(s.cols) +
                               " values (first: line " + std::to_string(notes.firstShortLine) +
                               "); the missing values count as 0";
            if (notes.singleFieldLines == notes.dataLines) note += "; no line holds the delimiter: check -delim";
            printErr(note);
        }
        if (refReader.innerCarriageReturns() > 0) printErr(carriageReturnNote("reference file", s.Refname, refReader));
        if (notes.longLines > 0) {
            printErr("tesmar: note: reference file '" + s.Refname + "' has " + std::to_string(notes.longLines) +
                     " line(s) with more than " + std::to_string(s.cols) + " values (first: line " +
                     std::to_string(notes.firstLongLine) + "); the extra values are ignored");
        }
    }

    const auto engine = makeEngine(s.kernel, table, s.step);
    if (!engine) {
        printErr("tesmar: this CPU cannot run the instruction set that -kernel asks for");
        return 1;
    }

    // The coarse results of one sample are held at once: refuse a search that cannot be.
    if (s.combinatorics == 1) {
        const double R = s.rows;
        const double triples = s.choosebest == 0   ? R * (R - 1) * (R - 2) / 6
                               : s.choosebest == 1 ? (R - 1) * (R - 2) / 2
                                                   : R;
        const double bytes = triples * 48.0;  // a coarse result and its triple, with room
        const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
        const double physical = pages > 0 && pageSize > 0 ? static_cast<double>(pages) * pageSize : 0.0;
        if (triples > 2e9 || (physical > 0 && bytes > physical / 2)) {
            char count[64];
            std::snprintf(count, sizeof count, "%.3g", triples);
            printErr(std::string("tesmar: -choosebest ") + std::to_string(s.choosebest) + " over " +
                     std::to_string(s.rows) + " populations searches " + count +
                     " triples per sample, more than this machine can hold; use a higher -choosebest or fewer "
                     "populations");
            return 1;
        }
    }

    // The outputs are opened without emptying them; only once every one of them is
    // open and none is one of the inputs or another output are they emptied.
    struct Output {
        const std::string* name;
        const char* what;
        File file;
    };
    std::vector<Output> outputs;
    outputs.push_back({&s.Outname, "result file", nullptr});
    if (!s.Reportname.empty()) outputs.push_back({&s.Reportname, "report file", nullptr});
    if (!s.Svgname.empty()) outputs.push_back({&s.Svgname, "svg file", nullptr});
    for (Output& o : outputs) {
        o.file = openOutput(*o.name, o.what);
        if (!o.file) return 1;
        const char* clash = sameFile(o.file.get(), ref.get()) ? "reference file"
                            : sameFile(o.file.get(), in.get()) ? "sample file"
                                                               : nullptr;
        for (const Output& earlier : outputs) {
            if (&earlier == &o) break;
            if (!clash && sameFile(o.file.get(), earlier.file.get())) clash = earlier.what;
        }
        if (clash) {
            printErr(std::string("tesmar: ") + o.what + " '" + *o.name + "' is the " + clash +
                     "; choose another name");
            return 1;
        }
    }
    for (Output& o : outputs) {
        if (!emptyFile(o.file.get())) {
            printErr(std::string("tesmar: cannot empty ") + o.what + " '" + *o.name + "': " + std::strerror(errno));
            return 1;
        }
    }
    File& out = outputs[0].file;
    ExtraOutputs extras;
    for (const Output& o : outputs) {
        if (o.name == &s.Reportname) extras.report = o.file.get();
        if (o.name == &s.Svgname) extras.svg = o.file.get();
    }

    const RunOutcome outcome = runSamples(table, s, *engine, in.get(), out.get(), tally, extras);
    if (!outcome.ok) {
        printErr(outcome.message);
        return 1;
    }

    in.reset();
    for (Output& o : outputs) {
        if (std::fclose(o.file.release()) != 0) {
            printErr(std::string("tesmar: cannot write ") + o.what + " '" + *o.name + "': " + std::strerror(errno));
            return 1;
        }
    }
    ref.reset();

    if (tally.count > 0) {
        printErr("tesmar: note: " + std::to_string(tally.count) +
                 " value field(s) were not numbers (or were out of range) and were read as 0 (first: " +
                 tally.firstFile + " line " +
                 std::to_string(tally.firstLine) + " field " + std::to_string(tally.firstField + 1) + ")");
    }
    return 0;
}

}  // namespace tesmar
