/*
 * Builds the help and version texts and recognises the command lines that ask for them. The option
 * lists come from optionTable(), one group at a time, wrapped into a column beside the option
 * names, and usageText() sets them between fixed paragraphs. The short summary is cut out of that
 * full text, so the two cannot disagree.
 */
#include "usage.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "tesmar/tesmar.hpp"

namespace tesmar {

std::string versionText() { return std::string("tesmar ") + version() + "\n"; }

namespace {

constexpr std::size_t kHelpWidth = 78;
constexpr std::size_t kHelpColumn = 21;

// The options of one group of the help, each as "  -name VALUE" with its help and
// default beside it, in whole words up to the width.
std::string optionLines(OptionGroup group) {
    std::string out;
    for (const OptionInfo& o : optionTable()) {
        // clients is a set of bits: an option without the kCommandLine bit is left out of the
        // help.
        if (o.group != group || !(o.clients & kCommandLine)) continue;
        // The words of the help, and its default as one.
        std::vector<std::string> words;
        for (std::size_t at = 0; at < o.help.size();) {
            // The last word has no space after it: min turns npos into the end of the text, and
            // the next start then ends the loop.
            const std::size_t space = std::min(o.help.find(' ', at), o.help.size());
            words.emplace_back(o.help.substr(at, space - at));
            at = space + 1;
        }
        const std::string_view shown = o.defaultText.empty() ? o.defaultValue : o.defaultText;
        // Kept as one word, so a default containing spaces is not split across lines.
        if (!shown.empty()) words.push_back("(default: " + std::string(shown) + ")");
        std::string line = "  -" + std::string(o.name) + " " + std::string(o.placeholder);
        // Pads to the help column, but leaves at least one space: 12 characters grow to 21, 25
        // grow to 26.
        line.resize(std::max(line.size() + 1, kHelpColumn), ' ');
        bool empty = true;  // no word on this line yet
        for (const std::string& word : words) {
            // The 1 is the joining space: after 70 characters a word of 7 still fits, one of 8
            // wraps. A line's first word goes in untested, however long.
            if (!empty && line.size() + 1 + word.size() > kHelpWidth) {
                out += line + "\n";
                line.assign(kHelpColumn, ' ');
                empty = true;
            }
            if (!empty) line += ' ';
            line += word;
            empty = false;
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace

// Groups are named one by one here, so a new OptionGroup stays out of the help until it gets its
// own heading and call.
std::string usageText() {
    return "Usage: tesmar -file SAMPLES -ref REFERENCE -refpops R [option value]...\n"
           "       tesmar --help | --version\n"
           "\n"
           "Explains every sample of SAMPLES as a mixture of up to three of the R reference\n"
           "populations of REFERENCE and writes one result line per sample.\n"
           "\n"
           "Every option takes a value. When an option is given twice, the first counts;\n"
           "an option standing last on the command line is ignored. An argument that\n"
           "looks like an option but is none stops the run (exit status 1), naming the\n"
           "option it is closest to.\n"
           "\n"
           "Required:\n" +
           optionLines(OptionGroup::Required) + "\nFiles and format:\n" + optionLines(OptionGroup::Files) +
           "\nSearch:\n" + optionLines(OptionGroup::Search) + "\nReports:\n" + optionLines(OptionGroup::Reports) +
           "\nRunning:\n" + optionLines(OptionGroup::Running) +
           "\n"
           "Example (writes samples.txt.out):\n"
           "  tesmar -file samples.txt -ref reference.txt -refpops 12 \\\n"
           "         -header yes -refheader yes\n"
           "\n"
           "Exit status: 0 after a completed run, 1 after any error (reported on\n"
           "standard error). See man tesmar for the input and result formats.\n";
}

std::string usageSummary() {
    const std::string full = usageText();
    // The cut relies on this heading matching the one in usageText(); if it were not found, the
    // whole text would be kept.
    return full.substr(0, full.find("Files and format:")) + "Run tesmar --help for every option.\n";
}

std::optional<std::string> informationRequest(int argc, const char* const* argv) {
    // argc counts the program name, so 2 means a single argument.
    if (argc != 2) return std::nullopt;
    const std::string_view arg(argv[1]);
    if (arg == "-h" || arg == "-help" || arg == "--help") return usageText();
    if (arg == "--version") return versionText();
    return std::nullopt;
}

}  // namespace tesmar
