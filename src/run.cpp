#include "run.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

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
    return f;
}

bool sameFile(const struct stat& a, std::FILE* f) {
    struct stat b {};
    return ::fstat(::fileno(f), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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
    {
        struct stat outStat {};
        if (::stat(s.Outname.c_str(), &outStat) == 0) {
            const char* clash = sameFile(outStat, ref.get()) ? "reference file"
                                : sameFile(outStat, in.get()) ? "sample file"
                                                              : nullptr;
            if (clash) {
                printErr("tesmar: result file '" + s.Outname + "' is the " + clash +
                         "; choose another name with -out");
                return 1;
            }
        }
    }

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
        if (notes.longLines > 0) {
            printErr("tesmar: note: reference file '" + s.Refname + "' has " + std::to_string(notes.longLines) +
                     " line(s) with more than " + std::to_string(s.cols) + " values (first: line " +
                     std::to_string(notes.firstLongLine) + "); the extra values are ignored");
        }
    }

    File out(std::fopen(s.Outname.c_str(), "wb"));
    if (!out) {
        printErr("tesmar: cannot open result file '" + s.Outname + "': " + std::strerror(errno));
        return 1;
    }

    const RunOutcome outcome = runSamples(table, s, in.get(), out.get(), tally);
    if (!outcome.ok) {
        printErr(outcome.message);
        return 1;
    }

    in.reset();
    std::FILE* outFile = out.release();
    if (std::fclose(outFile) != 0) {
        printErr("tesmar: cannot write result file '" + s.Outname + "': " + std::strerror(errno));
        return 1;
    }
    ref.reset();

    if (tally.count > 0) {
        printErr("tesmar: note: " + std::to_string(tally.count) +
                 " value field(s) were not numbers and were read as 0 (first: " + tally.firstFile + " line " +
                 std::to_string(tally.firstLine) + " field " + std::to_string(tally.firstField + 1) + ")");
    }
    return 0;
}

}  // namespace tesmar
