// Command-line collection and resolution of the run settings.
#pragma once

#include <string>
#include <vector>

namespace tesmar {

// The option names that are collected, in the order they are compared.
const std::vector<std::string>& optionNames();

// Collects every recognised option name with the argument after it, in command-line
// order. Positions 1 to argc-2 are examined; an argument taken as a value is examined
// in its turn, so a value that is itself an option name is collected again.
std::vector<std::string> collectSwitches(int argc, const char* const* argv);

enum class KernelChoice { Fast, Reference, Avx512, Avx2, Baseline };

struct Settings {
    std::string Filename;  // sample file
    std::string Outname;   // result file
    std::string Refname;   // reference file
    std::string Delim = "\t";
    std::string Missing;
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
    int threads = 0;  // 0: every core the machine offers
    std::string Reportname;  // the report of alternatives, when asked for
    std::string Svgname;     // the chart of the final fits, when asked for
    int top = 10;            // rows of each kind per sample in the report
    KernelChoice kernel = KernelChoice::Fast;
};

// The outcome of resolution: either settings to run with, or the text to print and
// the exit status to end with.
struct Resolution {
    bool ok = false;
    Settings settings;
    std::string stdoutText;  // the start-up message, or "running tesmar()\n\n"
    std::string stderrText;  // a diagnostic of our own, if any
    int status = 0;
};

Resolution resolveOptions(const std::vector<std::string>& switches);


}  // namespace tesmar
