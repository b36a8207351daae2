#include "options.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <thread>

namespace tesmar {

namespace {

// A command-line argument that names an option ("-step").
bool isKnown(std::string_view arg) { return arg.size() > 1 && arg[0] == '-' && isOption(arg.substr(1)); }

}  // namespace

std::vector<std::string> collectSwitches(int argc, const char* const* argv) {
    std::vector<std::string> switches;
    for (int x = 1; x <= argc - 2; ++x) {
        const std::string_view arg(argv[x]);
        if (isKnown(arg)) {
            switches.emplace_back(argv[x]);
            switches.emplace_back(argv[x + 1]);
        }
    }
    return switches;
}

namespace {

std::string lowerWithoutDashes(std::string_view s) {
    while (!s.empty() && s.front() == '-') s.remove_prefix(1);
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Edits that turn one name into the other: a letter inserted, removed or changed, or
// two neighbours swapped ("-tpo" is one edit from "-top").
std::size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::string nearestOption(const std::string& arg) {
    const std::string typed = lowerWithoutDashes(arg);
    if (typed.empty()) return {};
    std::string exact, longestPrefix, shortestExtension, closest;
    std::size_t closestDistance = SIZE_MAX;
    for (const std::string& bare : optionNames()) {
        const std::string name = "-" + bare;
        if (bare == typed) exact = name;
        // An option name the argument starts with ("-delimiter": -delim), or one that
        // starts with the argument ("-refpop": -refpops).
        if (typed.size() > bare.size() && typed.compare(0, bare.size(), bare) == 0 &&
            name.size() > longestPrefix.size()) {
            longestPrefix = name;
        }
        if (typed.size() >= 2 && bare.size() > typed.size() && bare.compare(0, typed.size(), typed) == 0 &&
            (shortestExtension.empty() || name.size() < shortestExtension.size())) {
            shortestExtension = name;
        }
        const std::size_t d = editDistance(typed, bare);
        if (d < closestDistance) {
            closestDistance = d;
            closest = name;
        }
    }
    if (!exact.empty()) return exact;
    if (!shortestExtension.empty()) return shortestExtension;
    if (closestDistance <= 2 && closestDistance < typed.size()) return closest;
    return longestPrefix;
}

namespace {

// The options whose value is the name of a file the run writes besides the result file.
bool namesAnOutput(std::string_view arg) { return arg == "-report" || arg == "-svg" || arg == "-best"; }

}  // namespace

ArgumentCheck checkArguments(int argc, const char* const* argv) {
    ArgumentCheck check;
    const auto stop = [&](std::string message) {
        if (check.stop.empty()) check.stop = std::move(message);
    };
    int x = 1;
    while (x < argc) {
        const std::string arg(argv[x]);
        if (isKnown(arg)) {
            if (namesAnOutput(arg)) {
                if (x + 1 == argc) {
                    check.notes.push_back("note: " + arg +
                                          " stands last, with no file name after it, so it asks for "
                                          "nothing: give " +
                                          arg + " FILE");
                } else if (isKnown(argv[x + 1])) {
                    stop(arg + " is followed by " + argv[x + 1] +
                         ", an option, where its file name should stand: give " + arg + " FILE");
                }
            }
            x += 2;
            continue;
        }
        ++x;
        // One or two dashes and a letter: a name ("-x", "--x"), not a number or "--".
        const std::size_t letter = arg.rfind("--", 0) == 0 ? 2 : 1;
        const bool looksLikeName =
            arg.size() > letter && arg[0] == '-' &&
            ((arg[letter] >= 'a' && arg[letter] <= 'z') || (arg[letter] >= 'A' && arg[letter] <= 'Z'));
        if (!looksLikeName) continue;
        // An argument that is no option would be left out without a word: the first
        // stops the run, the others get a note.
        std::string message;
        if (arg == "-h" || arg == "-help" || arg == "--help" || arg == "--version") {
            message = "'" + arg + "' is not an option of a run; it works alone: tesmar " + arg;
        } else {
            const std::string near = nearestOption(arg);
            message = "'" + arg + "' is not an option; " +
                      (near.empty() ? std::string("see tesmar --help for the options") : "did you mean " + near + "?");
        }
        if (check.stop.empty()) {
            check.stop = message;
        } else {
            check.notes.push_back("note: " + message);
        }
        // Its value, unless the next argument is an option.
        if (x < argc && !isKnown(argv[x])) ++x;
    }
    return check;
}

std::vector<Option> optionsOf(const std::vector<std::string>& switches) {
    // An option's value is the element after the first occurrence of its name, which
    // may stand where another option's value stands; a name standing last has none.
    std::vector<Option> options;
    for (const std::string& name : tesmar::optionNames()) {
        const auto it = std::find(switches.begin(), switches.end(), "-" + name);
        if (it == switches.end() || it + 1 == switches.end()) continue;
        options.push_back(Option{name, *(it + 1), std::nullopt});
    }
    return options;
}

std::string startupText(OptionError::Startup startup) {
    switch (startup) {
        case OptionError::Startup::NoSampleFile: return "You need to specify '-file'.\n\n";
        case OptionError::Startup::NoReferenceFile: return "You need to specify '-ref'.\n\n";
        case OptionError::Startup::FewPopulations: return "You have less than 3 ref populations\n";
        case OptionError::Startup::None: break;
    }
    return {};
}

std::string CommandLineWords::name(std::string_view setting) const { return "-" + std::string(setting); }

std::string CommandLineWords::nameWithValue(std::string_view setting, std::string_view value) const {
    return "-" + std::string(setting) + " " + std::string(value);
}

const CommandLineWords& commandLineWords() {
    static const CommandLineWords words;
    return words;
}

}  // namespace tesmar
