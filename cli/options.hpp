// Command-line collection and resolution of the run settings.
#pragma once

#include <string>
#include <vector>

#include "tesmar/error.hpp"
#include "tesmar/fit.hpp"

namespace tesmar {

// The option names that are collected, in the order they are compared.
const std::vector<std::string>& optionNames();

// Collects every recognised option name with the argument after it, in command-line
// order. Positions 1 to argc-2 are examined; an argument taken as a value is examined
// in its turn, so a value that is itself an option name is collected again.
std::vector<std::string> collectSwitches(int argc, const char* const* argv);

// Notes on arguments that stand where an option name is expected, start with '-' and
// are not options ("note: '-refpop' is not an option; did you mean -refpops?"). The
// command line is read as pairs of a name and a value, from the first argument on.
std::vector<std::string> unknownOptionNotes(int argc, const char* const* argv);

// The option name nearest to `arg` (a typo, another case, a prefix), or "" when none
// is near.
std::string nearestOption(const std::string& arg);

struct Settings {
    std::string Filename;  // sample file
    std::string Outname;   // result file
    std::string Refname;   // reference file
    std::string Delim = "\t";
    std::string RefDelim = "\t";  // the reference file's: -refdelim, else Delim
    std::string Missing;
    std::string Refgroup;  // -refgroup: reference rows grouped by the text before this
    int combinatorics = 1;
    int choosebest = 0;
    int headeryes = 0;
    int refheaderyes = 0;
    int refpops = 0;
    int rows = 0;  // reference populations
    int cols = 0;  // components
    float step = 0.05f;
    float a1 = 0.1f;
    float a2 = 0.1f;
    float a3 = 0.1f;
    int threads = 0;              // 0: every core the machine offers
    std::string Reportname;       // the report of alternatives, when asked for
    std::string Svgname;          // the chart of the final fits, when asked for
    int top = 10;                 // rows of each kind per sample in the report
    std::string kernel = "fast";  // "fast", "reference" or an instruction set
    long long chunkIndex = 0;     // -chunk I/N: fit only piece I of N (0: the whole table)
    long long chunkCount = 0;

    // Notes on option values that were taken other than as the user may have meant
    // ("-header 'Yes'" reads as no), each starting with "note: ".
    std::vector<std::string> notes;

    // The settings of the fit itself.
    FitSettings fitSettings() const;
};

// A command line that cannot run: the start-up message for standard output (may be
// empty) and a message of our own for standard error (may be empty).
class OptionError : public Error {
public:
    OptionError(std::string stdoutText, const std::string& message)
        : Error(ErrorKind::Settings, message), stdoutText_(std::move(stdoutText)) {}
    const std::string& stdoutText() const { return stdoutText_; }
    // The notes on option values resolved before the one that failed.
    const std::vector<std::string>& notes() const { return notes_; }
    void setNotes(std::vector<std::string> notes) { notes_ = std::move(notes); }

private:
    std::string stdoutText_;
    std::vector<std::string> notes_;
};

// The settings of a run; throws OptionError when the command line cannot run.
Settings resolveOptions(const std::vector<std::string>& switches);

}  // namespace tesmar
