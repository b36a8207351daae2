// The output files of a run: opened without emptying them, checked against the
// inputs, the standard streams and each other, locked, and emptied only when the
// first text is written; a run that fails before that leaves them as they were. An
// interrupt (Ctrl-C) or a termination request before then removes the files the run
// created, and ends the process as the signal would.
//
// The chart is never emptied: its body goes to a temporary file beside it as it
// comes, and when its head arrives the whole document is written to another
// temporary file beside it, which replaces the chart file when the run closes its
// outputs. A run that fails before leaves an earlier chart as it was, and no
// temporary file.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tesmar::cli {

enum class OutputKind { Result, Report, Chart, Best, Piece, Intervals };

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
    // that is a terminal or a device such as /dev/null), or another output (a device
    // may take several), and one
    // that another run has locked; then locks it (an exclusive advisory lock on a
    // regular file, held until the process ends). Throws Error(Io) with the message to
    // print; the files this run created are removed again when the object goes.
    void open(const std::vector<std::FILE*>& inputs, const std::vector<std::string>& inputWhat);
    // Empties every output. The first write does it at the latest, close() too.
    void commit();
    // Writes the text straight to the file; throws Error(Io) on failure, after cutting
    // a regular file back to its last whole line. Not for the chart.
    void write(OutputKind kind, std::string_view text);
    // Appends to the chart's body, kept in a temporary file.
    void writeChartBody(std::string_view text);
    // Writes the chart's document: the head, then the body copied in bounded memory.
    // A regular chart file gets it in a temporary file beside it, put in its place by
    // close(); another (a terminal, a pipe) gets it straight away.
    void writeChartHead(std::string_view head);
    // Closes every output, the chart last (replacing the chart file with its
    // document); throws Error(Io) when a close reports a write failure.
    void close();
    bool has(OutputKind kind) const;

private:
    struct Output {
        OutputKind kind = OutputKind::Result;
        const std::string* name = nullptr;
        int fd = -1;
        dev_t dev = 0;
        ino_t ino = 0;
        bool regular = false;
        bool created = false;  // this run created the file
        bool locked = false;   // this run holds its lock (or the file system has none)
        // The chart: the file its document replaces (a symbolic link's target), the
        // body so far (an unnamed file where the system allows it), the document's
        // temporary file, and whether the document replaced the file.
        std::string target;
        int bodyFd = -1;
        std::string docName;
        int docFd = -1;
        bool replaced = false;
    };
    void openChartBody(Output& o);
    void replaceChart(Output& o);
    void openOne(Output& o, const std::vector<std::FILE*>& inputs, const std::vector<std::string>& inputWhat);
    Output& find(OutputKind kind);
    std::vector<Output> outputs_;
    bool committed_ = false;
};

// What the messages call an output ("result file").
const char* outputWhat(OutputKind kind);

}  // namespace tesmar::cli
