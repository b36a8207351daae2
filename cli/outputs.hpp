// The output files of a run: opened without emptying them, checked against the
// inputs, the standard streams and each other, locked, and emptied only when the
// first text is written; a run that fails before that leaves them as they were.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tesmar::cli {

enum class OutputKind { Result, Report, Chart, Best };

class OutputFiles {
public:
    OutputFiles() = default;
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;
    // Removes the files this run created when nothing has been written to them (a run
    // that failed), and closes every output.
    ~OutputFiles();

    // Adds an output to open; `name` must outlive the object.
    void add(OutputKind kind, const std::string& name);
    // Opens every output, creating one that does not exist, without emptying it.
    // Refuses an output that is an input, standard output or standard error (unless
    // that is a terminal or a device such as /dev/null), or another output, and one
    // that another run has locked; then locks it (an exclusive advisory lock on a
    // regular file, held until the process ends). Throws Error(Io) with the message to
    // print; the files this run created are removed again when the object goes.
    void open(const std::vector<std::FILE*>& inputs, const std::vector<std::string>& inputWhat);
    // Empties every output. The first write does it at the latest, close() too.
    void commit();
    // Writes the text straight to the file; throws Error(Io) on failure, after cutting
    // a regular file back to its last whole line.
    void write(OutputKind kind, std::string_view text);
    // Closes every output; throws Error(Io) when a close reports a write failure.
    void close();
    bool has(OutputKind kind) const;

private:
    struct Output {
        OutputKind kind;
        const std::string* name;
        int fd = -1;
        dev_t dev = 0;
        ino_t ino = 0;
        bool regular = false;
        bool created = false;  // this run created the file
        bool locked = false;   // this run holds its lock (or the file system has none)
    };
    void openOne(Output& o, const std::vector<std::FILE*>& inputs, const std::vector<std::string>& inputWhat);
    Output& find(OutputKind kind);
    std::vector<Output> outputs_;
    bool committed_ = false;
};

// What the messages call an output ("result file").
const char* outputWhat(OutputKind kind);

}  // namespace tesmar::cli
