// The command line's run: settings resolved, inputs opened and read, outputs opened
// and checked, samples fitted and written, notes and errors on standard error.
#include "run.hpp"

#include <unistd.h>

#include <cstdio>
#include <new>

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

void printNote(const Message& note) { printErr("tesmar: " + note.text(commandLineWords())); }

// A run that stopped at its options: its message has been printed.
struct StoppedAtOptions {};

// When no usable -refpops is given: the reference file's data lines and the options
// that use them, if the file can be read.
void notePopulations(const std::vector<std::string>& switches) {
    try {
        std::vector<Option> options;
        for (Option& o : optionsOf(switches)) {
            if (o.name == "ref" || o.name == "delim" || o.name == "refdelim" || o.name == "refheader") {
                options.push_back(std::move(o));
            }
        }
        options.push_back(Option{"refpops", "all", std::nullopt});
        const RunSettings s = resolveOptions(options, Required{false, true, false});
        if (const Message note = referenceRowsNote(s); !note.empty()) printNote(note);
    } catch (const std::exception&) {
        // Nothing more to say than the start-up message.
    }
}

// Resolves the settings and prints the start-up message.
RunSettings resolve(const std::vector<std::string>& switches) {
    try {
        RunSettings s = resolveOptions(optionsOf(switches), Required{true, true, true});
        // Sheets are read as the page reads them: the layout not given is detected.
        s.detectLayout = true;
        for (const Message& note : s.notes) printNote(note);
        std::fputs("running tesmar()\n\n", stdout);
        std::fflush(stdout);
        return s;
    } catch (const OptionError& e) {
        for (const Message& note : e.notes()) printNote(note);
        const std::string text = startupText(e.startup());
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
        // The start-up message also goes where the other messages go, and with it what
        // was wrong, when that says more.
        std::string message = text;
        while (!message.empty() && message.back() == '\n') message.pop_back();
        if (!message.empty()) printErr("tesmar: " + message);
        const std::string why = e.message().text(commandLineWords());
        if (why != message) printErr("tesmar: " + why);
        if (e.startup() == OptionError::Startup::FewPopulations) notePopulations(switches);
        throw StoppedAtOptions{};
    }
}

void openOutputs(const RunSettings& s, const Run& run, OutputFiles& outputs) {
    // A run that ranks only writes no result line: an earlier result file stays.
    // Nor does one with -out none.
    if (s.fit.combinatorics && !s.resultPath.empty()) outputs.add(OutputKind::Result, s.resultPath);
    if (!s.reportPath.empty()) outputs.add(OutputKind::Report, s.reportPath);
    if (!s.chartPath.empty()) outputs.add(OutputKind::Chart, s.chartPath);
    if (!s.bestPath.empty()) outputs.add(OutputKind::Best, s.bestPath);
    if (!s.pieceInfoPath.empty()) outputs.add(OutputKind::Piece, s.pieceInfoPath);
    if (!s.intervalsPath.empty()) outputs.add(OutputKind::Intervals, s.intervalsPath);
    outputs.open({run.referenceFile(), run.samplesFile()}, {"reference file", "sample file"});
}

// Notes while the run reads its inputs, and the piece of the samples it fits.
class StartOutput final : public RunOutput {
public:
    void note(const Message& text) override { printNote(text); }
    // Which samples this piece holds, and the sample file's fingerprint: pieces put
    // together must come from the same file (the cluster workflow checks it).
    void piece(const PieceInfo& piece) override {
        const std::int64_t first = piece.first + 1, last = piece.first + piece.count;
        printErr("tesmar: piece " + std::to_string(piece.index) + " of " + std::to_string(piece.pieces) + ": " +
                 (last < first ? std::string("no sample")
                               : "samples " + std::to_string(first) + " to " + std::to_string(last)) +
                 " of " + piece.table + " (fingerprint: " + piece.fingerprint + ")");
    }
};

// Where the run's texts go: the output files, the progress line and notes.
class FileOutput final : public RunOutput {
public:
    FileOutput(OutputFiles& files, std::int64_t totalBytes) : files_(files), progress_(totalBytes) {}
    void results(std::string_view text) override {
        files_.write(OutputKind::Result, text);
        for (char c : text) resultLines_ += c == '\n' ? 1 : 0;
    }
    void report(std::string_view text) override { files_.write(OutputKind::Report, text); }
    void best(std::string_view text) override { files_.write(OutputKind::Best, text); }
    void intervals(std::string_view text) override { files_.write(OutputKind::Intervals, text); }
    void chartBody(std::string_view text) override { files_.writeChartBody(text); }
    void chartHead(std::string_view text) override { files_.writeChartHead(text); }
    void note(const Message& text) override {
        progress_.clear();
        printNote(text);
    }
    bool progress(std::int64_t samples, std::int64_t bytesRead) override {
        progress_.update(samples, bytesRead);
        return true;
    }
    bool replicates(std::int64_t, std::int64_t, std::string_view text) override {
        progress_.also(std::string(text));
        return true;
    }
    bool busy(std::int64_t samples, std::int64_t fitting, double seconds) override {
        progress_.busy(samples, fitting, seconds);
        return true;
    }
    void finish() { progress_.finish(); }
    std::int64_t resultLines() const { return resultLines_; }

private:
    OutputFiles& files_;
    std::int64_t resultLines_ = 0;
    Progress progress_;
};

int run(const std::vector<std::string>& switches, const std::string& stop) {
    if (!stop.empty()) throw Error(ErrorKind::Settings, stop);
    const RunSettings s = resolve(switches);
    Run job(s, TableInput::file(s.referencePath), TableInput::file(s.samplesPath));
    // Both inputs are opened and read as far as every check needs before any output is
    // touched, so that a mistake leaves an existing result file as it was.
    job.open();
    {
        StartOutput start;
        job.prepare(start);
    }

    OutputFiles outputs;
    openOutputs(s, job, outputs);
    std::int64_t resultLines = 0;
    {
        FileOutput output(outputs, job.sampleBytes());
        RunOptions options;
        options.results = outputs.has(OutputKind::Result);
        options.report = outputs.has(OutputKind::Report);
        options.chart = outputs.has(OutputKind::Chart);
        options.best = outputs.has(OutputKind::Best);
        options.bestAverage = s.bestAverage;
        options.intervals = outputs.has(OutputKind::Intervals);
        options.chartAnswer = s.drawBest ? ChartAnswer::Best : ChartAnswer::Band;
        job.fit(output, options);
        // The piece's record last: a script that finds it knows the piece is whole.
        if (job.piece() && outputs.has(OutputKind::Piece)) outputs.write(OutputKind::Piece, pieceTableText(*job.piece()));
        output.finish();
        resultLines = output.resultLines();
    }
    outputs.close();
    for (const Message& note : job.closingNotes()) printNote(note);
    // Someone watching the terminal learns where the results went, the best mixtures
    // first: they are what to read.
    if (::isatty(2) == 1) {
        const std::string lines = std::to_string(resultLines);
        if (s.resultPath.empty()) {
            if (!s.bestPath.empty()) printNote("the best mixtures went to " + s.bestPath);
        } else if (!s.bestPath.empty()) {
            printNote(lines + (resultLines == 1 ? " best mixture went to " : " best mixtures went to ") + s.bestPath +
                      " (read it first), and " + lines +
                      (resultLines == 1 ? " band answer (result line) to " : " band answers (result lines) to ") +
                      s.resultPath);
        } else {
            printNote(lines + (resultLines == 1 ? " result line went to " : " result lines went to ") + s.resultPath +
                      "; -best FILE also writes each sample's best mixture, the lowest-scoring one");
        }
    }
    return 0;
}

}  // namespace

int tesmar(const std::vector<std::string>& switches, const std::string& stop) {
    try {
        return run(switches, stop);
    } catch (const StoppedAtOptions&) {
    } catch (const Error& e) {
        printErr("tesmar: " + e.message().text(commandLineWords()));
    } catch (const std::bad_alloc&) {
        printErr("tesmar: out of memory: the run needs more memory than this machine grants it");
    } catch (const std::exception& e) {
        printErr(std::string("tesmar: ") + e.what());
    }
    return 1;
}

}  // namespace tesmar
