// The command line's run: settings resolved, inputs opened and read, outputs opened
// and checked, samples fitted and written, notes and errors on standard error.
#include "run.hpp"

#include <unistd.h>

#include <cstdio>
#include <new>
#include <optional>

#include "options.hpp"
#include "outputs.hpp"
#include "progress.hpp"
#include "tesmar/tesmar.hpp"

namespace tesmar {
namespace {

using cli::OutputFiles;
using cli::OutputKind;

void printErr(const std::string& message) {
    std::fputs(message.c_str(), stderr);
    std::fputc('\n', stderr);
}

void printNote(const std::string& note) { printErr("tesmar: " + note); }

// Resolves the settings and prints the start-up message.
Settings resolve(const std::vector<std::string>& switches) {
    try {
        Settings s = resolveOptions(switches);
        for (const std::string& note : s.notes) printNote(note);
        std::fputs("running tesmar()\n\n", stdout);
        std::fflush(stdout);
        return s;
    } catch (const OptionError& e) {
        for (const std::string& note : e.notes()) printNote(note);
        std::fputs(e.stdoutText().c_str(), stdout);
        std::fflush(stdout);
        // The start-up message also goes where the other messages go.
        std::string message = e.stdoutText();
        while (!message.empty() && message.back() == '\n') message.pop_back();
        if (!message.empty()) printNote(message);
        throw;
    }
}

struct Inputs {
    LineReader reference;
    LineReader samples;
};

// Both inputs are opened and checked before any output is touched, so that a
// mistyped input name leaves an existing result file as it was.
Inputs openInputs(const Settings& s) {
    LineReader reference = LineReader::open(s.Refname, "reference file");
    LineReader samples = LineReader::open(s.Filename, "sample file");
    return Inputs{std::move(reference), std::move(samples)};
}

Reference loadReference(const Settings& s, LineReader& reader, InputLog& log) {
    try {
        Reference table =
            readReference(reader, s.Refname, TableFormat{s.RefDelim, s.refheaderyes == 1}, s.rows, s.cols, log);
        if (!s.Refgroup.empty()) table = groupReference(table, s.Refgroup, reader.label(), log);
        for (const std::string& note : log.take()) printNote(note);
        return table;
    } catch (const std::bad_alloc&) {
        throw Error(ErrorKind::Memory, "out of memory: " + reader.label() + " up to line " +
                                           std::to_string(reader.lineNumber()) + " does not fit in memory");
    }
}

// The piece of the sample file that -chunk asks for ({0, -1}: the whole file).
Piece chunkPiece(const Settings& s, const LineReader& samples) {
    if (s.chunkCount == 0) return Piece{0, -1};
    return tablePiece(s.Filename, samples, TableFormat{s.Delim, s.headeryes == 1}, s.cols, s.chunkIndex, s.chunkCount);
}

void openOutputs(const Settings& s, const Inputs& in, OutputFiles& outputs) {
    outputs.add(OutputKind::Result, s.Outname);
    if (!s.Reportname.empty()) outputs.add(OutputKind::Report, s.Reportname);
    if (!s.Svgname.empty()) outputs.add(OutputKind::Chart, s.Svgname);
    outputs.open({in.reference.file(), in.samples.file()}, {"reference file", "sample file"});
}

// Where the run's texts go: the output files, the progress line and notes.
class FileOutput final : public RunOutput {
public:
    FileOutput(OutputFiles& files, std::int64_t totalBytes) : files_(files), progress_(totalBytes) {}
    void results(std::string_view text) override {
        files_.write(OutputKind::Result, text);
        for (char c : text) resultLines_ += c == '\n' ? 1 : 0;
    }
    void report(std::string_view text) override { files_.write(OutputKind::Report, text); }
    void chart(std::string_view text) override { files_.write(OutputKind::Chart, text); }
    void note(const std::string& text) override {
        progress_.clear();
        printNote(text);
    }
    bool progress(std::int64_t samples, std::int64_t bytesRead) override {
        progress_.update(samples, bytesRead);
        return true;
    }
    void finish() { progress_.finish(); }
    std::int64_t resultLines() const { return resultLines_; }

private:
    OutputFiles& files_;
    std::int64_t resultLines_ = 0;
    Progress progress_;
};

int run(const std::vector<std::string>& switches) {
    const Settings s = resolve(switches);
    Inputs in = openInputs(s);
    InputLog log;
    Reference table = loadReference(s, in.reference, log);
    SampleFitter fitter(Engine(std::move(table), s.fitSettings()));
    // Every check that can refuse the run comes before the outputs are opened: memory
    // for at least one sample's search is one of them.
    fitter.windowSize();
    const Piece piece = chunkPiece(s, in.samples);

    // The sample file's first lines are looked at before any output is touched.
    SampleReader samples(in.samples, s.Filename, TableFormat{s.Delim, s.headeryes == 1}, s.cols, log);
    samples.start();

    OutputFiles outputs;
    openOutputs(s, in, outputs);
    RunSummary summary;
    std::int64_t resultLines = 0;
    {
        FileOutput output(outputs, in.samples.totalBytes());
        RunOptions options;
        options.report = outputs.has(OutputKind::Report);
        options.chart = outputs.has(OutputKind::Chart);
        if (piece.count >= 0) {
            options.maxSamples = piece.count;
            options.reportHeader = s.chunkIndex == 1;
            continueAt(fitter, samples, piece.first);
        }
        summary = runSamples(fitter, samples, log, options, output);
        output.finish();
        resultLines = output.resultLines();
    }
    outputs.close();
    const std::string badFields = log.badFieldNote();
    if (!badFields.empty()) printNote(badFields);
    if (const std::string note = summaryNote(summary); !note.empty()) printNote(note);
    // Someone watching the terminal learns where the results went.
    if (::isatty(2) == 1) {
        printNote(std::to_string(resultLines) +
                  (resultLines == 1 ? " result line went to " : " result lines went to ") + s.Outname);
    }
    return 0;
}

}  // namespace

int tesmar(const std::vector<std::string>& switches) {
    try {
        return run(switches);
    } catch (const OptionError& e) {
        if (e.what()[0] != '\0') printErr(std::string("tesmar: ") + e.what());
    } catch (const Error& e) {
        printErr(std::string("tesmar: ") + e.what());
    } catch (const std::bad_alloc&) {
        printErr("tesmar: out of memory: the run needs more memory than this machine grants it");
    } catch (const std::exception& e) {
        printErr(std::string("tesmar: ") + e.what());
    }
    return 1;
}

}  // namespace tesmar
