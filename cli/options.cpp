#include "options.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <thread>

#include "tesmar/engine.hpp"
#include "tesmar/input.hpp"
#include "tesmar/numbers.hpp"

namespace tesmar {

const std::vector<std::string>& optionNames() {
    static const std::vector<std::string> names = {
        "-step",   "-plimit",     "-file",          "-out", "-ref", "-header", "-refheader",  "-missing",
        "-delim",  "-refpops",    "-combinatorics", "-a1",  "-a2",  "-a3",     "-choosebest", "-threads",
        "-kernel", "-components", "-report",        "-top", "-svg", "-chunk",  "-refgroup",   "-refdelim"};
    return names;
}

std::vector<std::string> collectSwitches(int argc, const char* const* argv) {
    std::vector<std::string> switches;
    const auto& names = optionNames();
    for (int x = 1; x <= argc - 2; ++x) {
        const std::string_view arg(argv[x]);
        if (std::find(names.begin(), names.end(), arg) != names.end()) {
            switches.emplace_back(argv[x]);
            switches.emplace_back(argv[x + 1]);
        }
    }
    return switches;
}

namespace {

bool isKnown(std::string_view arg) {
    const auto& names = optionNames();
    return std::find(names.begin(), names.end(), arg) != names.end();
}

std::string lowerWithoutDashes(std::string_view s) {
    while (!s.empty() && s.front() == '-') s.remove_prefix(1);
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

}  // namespace

std::string nearestOption(const std::string& arg) {
    const std::string typed = lowerWithoutDashes(arg);
    if (typed.empty()) return {};
    std::string exact, longestPrefix, shortestExtension, closest;
    std::size_t closestDistance = SIZE_MAX;
    for (const std::string& name : optionNames()) {
        const std::string bare = name.substr(1);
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

std::vector<std::string> unknownOptionNotes(int argc, const char* const* argv) {
    std::vector<std::string> notes;
    int x = 1;
    while (x < argc) {
        const std::string arg(argv[x]);
        if (isKnown(arg)) {
            x += 2;
            continue;
        }
        ++x;
        const bool looksLikeName =
            arg.size() >= 2 && arg[0] == '-' &&
            ((arg[1] >= 'a' && arg[1] <= 'z') || (arg[1] >= 'A' && arg[1] <= 'Z') || arg[1] == '-');
        if (!looksLikeName) continue;
        if (arg == "-h" || arg == "-help" || arg == "--help" || arg == "--version") {
            notes.push_back("note: '" + arg + "' is not an option of a run; it works alone: tesmar " + arg);
            continue;
        }
        const std::string near = nearestOption(arg);
        notes.push_back(
            "note: '" + arg + "' is not an option; " +
            (near.empty() ? std::string("see tesmar --help for the options") : "did you mean " + near + "?"));
        // Its value, unless the next argument is an option.
        if (x < argc && !isKnown(argv[x])) ++x;
    }
    return notes;
}

namespace {

using Switches = std::vector<std::string>;

// The value after the first occurrence of `name`, if that occurrence is not last.
std::optional<std::string> lookup(const std::vector<std::string>& switches, std::string_view name) {
    const auto it = std::find(switches.begin(), switches.end(), name);
    if (it == switches.end() || it + 1 == switches.end()) return std::nullopt;
    return *(it + 1);
}

// As `lookup`, but an empty value counts as not given.
std::optional<std::string> lookupNonEmpty(const std::vector<std::string>& switches, std::string_view name) {
    auto v = lookup(switches, name);
    if (v && v->empty()) return std::nullopt;
    return v;
}

constexpr int kMaxThreads = 256;

// Joins message pieces by appending (GCC 12 warns falsely on chains of operator+).
template <class... Parts>
std::string join(const Parts&... parts) {
    std::string text;
    (text.append(parts), ...);
    return text;
}

// A keyword option that is 1 for "yes" or "YES" and 0 for anything else; a value that
// is neither yes nor no in either form gets a note.
int yesOption(std::string_view name, const std::string& value, std::vector<std::string>& notes) {
    const bool yes = value == "yes" || value == "YES";
    if (!yes && value != "no" && value != "NO") {
        notes.push_back(
            join("note: ", name, " '", value, "' is read as no: it takes yes or YES (anything else means no)"));
    }
    return yes ? 1 : 0;
}

[[noreturn]] void fail(std::string stdoutText, const std::string& message = {}) {
    throw OptionError(std::move(stdoutText), message);
}

// An integer option of our own, refused with a message when it is not a whole number
// within [low, high]; `value` keeps its default when the option is absent.
void countOption(const Switches& sw, std::string_view name, int low, int high, const char* what, int& value) {
    const auto v = lookup(sw, name);
    if (!v) return;
    bool ok = false;
    const int n = toInt(*v, &ok);
    if (!ok || n < low || n > high) fail({}, join(name, " '", *v, "' is not ", what));
    value = n;
}

// "I/N" with 1 <= I <= N, both plain decimal numbers.
bool parseChunk(const std::string& text, long long& index, long long& count) {
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return false;
    auto number = [](std::string_view digits, long long& value) {
        if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
            return false;
        }
        value = std::stoll(std::string(digits));
        return true;
    };
    const std::string_view all(text);
    return number(all.substr(0, slash), index) && number(all.substr(slash + 1), count) && index >= 1 && index <= count;
}

// The sample, result and reference files, and the report and chart beside them.
void resolveFiles(const Switches& sw, Settings& s) {
    if (auto v = lookupNonEmpty(sw, "-file")) {
        s.Filename = *v;
    } else {
        fail("You need to specify '-file'.\n\n");
    }
    if (auto v = lookupNonEmpty(sw, "-out")) {
        s.Outname = *v;
    } else {
        s.Outname = join(s.Filename, ".out");
    }
    if (auto v = lookupNonEmpty(sw, "-ref")) {
        s.Refname = *v;
    } else {
        fail("You need to specify '-ref'.\n\n");
    }
    if (auto v = lookupNonEmpty(sw, "-report")) s.Reportname = *v;
    if (auto v = lookupNonEmpty(sw, "-svg")) s.Svgname = *v;
}

std::string separatorOf(const std::string& value) { return separatorFromKeyword(value); }

// A delimiter option: a separator as separatorOf reads it. A keyword in another case,
// or an escape such as \t typed as text, gets a note.
std::string delimiterOption(std::string_view name, const std::string& value, std::vector<std::string>& notes) {
    const std::string delim = separatorOf(value);
    if (delim != value) return delim;
    const std::string lower = lowerWithoutDashes(value);
    for (const char* keyword : {"tab", "space", "colon", "semicolon", "comma"}) {
        if (lower == keyword) {
            notes.push_back(join("note: ", name, " '", value,
                                 "' is not a keyword (they are all lower or all upper case), so the delimiter is that "
                                 "text itself; for the keyword give ",
                                 name, " ", keyword));
        }
    }
    if (value == "\\t" || value == "\\\\t") {
        notes.push_back(join("note: ", name, " '", value,
                             "' is taken as those characters, not as a tab; for a tab give ", name, " tab"));
    }
    return value;
}

// How the tables are read: delimiter, header lines, populations and components.
void resolveTables(const Switches& sw, Settings& s) {
    if (auto v = lookupNonEmpty(sw, "-delim")) s.Delim = delimiterOption("-delim", *v, s.notes);
    s.RefDelim = s.Delim;
    if (auto v = lookupNonEmpty(sw, "-refdelim")) s.RefDelim = delimiterOption("-refdelim", *v, s.notes);
    if (auto v = lookupNonEmpty(sw, "-refgroup")) s.Refgroup = separatorOf(*v);
    if (auto v = lookupNonEmpty(sw, "-header")) s.headeryes = yesOption("-header", *v, s.notes);
    if (auto v = lookupNonEmpty(sw, "-refheader")) s.refheaderyes = yesOption("-refheader", *v, s.notes);
    if (auto v = lookup(sw, "-missing")) s.Missing = *v;

    const auto v = lookup(sw, "-refpops");
    const int refpops = v ? toInt(*v) : 0;
    if (refpops <= 2) {
        // A count of digits beyond the 32-bit range reads as 0: say so.
        const bool tooLarge = v && !v->empty() && v->find_first_not_of("0123456789") == std::string::npos;
        fail("You have less than 3 ref populations\n",
             tooLarge && refpops == 0 ? join("-refpops '", *v, "' is out of range") : "");
    }
    s.refpops = refpops;
    s.rows = refpops;
    s.cols = refpops;
    // Populations and components apart: -components sets the number of components.
    countOption(sw, "-components", 1, INT32_MAX, "a number of components; give 1 or more", s.cols);
}

// The searches: which triples, the grid step and the band fractions.
void resolveSearch(const Switches& sw, Settings& s) {
    if (auto v = lookupNonEmpty(sw, "-combinatorics")) {
        s.combinatorics = (*v == "no" || *v == "NO") ? 0 : 1;
        if (s.combinatorics == 1 && *v != "yes" && *v != "YES") {
            s.notes.push_back(
                join("note: -combinatorics '", *v, "' is read as yes: only no or NO turns the mixture search off"));
        }
    }
    if (auto v = lookup(sw, "-choosebest")) s.choosebest = std::clamp(toInt(*v), 0, 3);
    if (auto v = lookup(sw, "-step")) {
        bool number = false;
        s.step = toFloat(*v, &number);
        if (!number) fail({}, join("-step '", *v, "' is not a number; use a step of 0.001 or more"));
        if (gridStep(s.step) < 1) {
            fail({}, join("-step '", *v, "' gives a grid step below one thousandth; use a step of 0.001 or more"));
        }
    }
    if (auto v = lookup(sw, "-a1")) s.a1 = clampFraction(toFloat(*v));
    if (auto v = lookup(sw, "-a2")) s.a2 = clampFraction(toFloat(*v));
    if (auto v = lookup(sw, "-a3")) s.a3 = clampFraction(toFloat(*v));
}

// How the run goes: threads, kernel, rows of the report.
void resolveRun(const Switches& sw, Settings& s) {
    countOption(sw, "-threads", 0, kMaxThreads, "a thread count; give 1 to 256, or 0 for every core", s.threads);
    if (auto v = lookup(sw, "-kernel")) {
        const std::vector<std::string> known = kernelNames(false);
        if (*v != "fast" && *v != "reference" && std::find(known.begin(), known.end(), *v) == known.end()) {
            std::string list = "fast, reference";
            for (std::size_t i = 0; i < known.size(); ++i) list += (i + 1 == known.size() ? " or " : ", ") + known[i];
            fail({}, join("-kernel '", *v, "' is unknown; use ", list));
        }
        s.kernel = *v;
    }
    countOption(sw, "-top", 0, INT32_MAX, "a number of rows; give 0 or more", s.top);
    if (auto v = lookup(sw, "-chunk")) {
        if (!parseChunk(*v, s.chunkIndex, s.chunkCount)) {
            fail({}, join("-chunk '", *v,
                          "' is not a piece of the sample file; give I/N with 1 <= I <= N, e.g. -chunk 3/10"));
        }
    }
}

}  // namespace

Settings resolveOptions(const std::vector<std::string>& switches) {
    // The order fixes which message a command line with several faults gets.
    Settings s;
    try {
        resolveFiles(switches, s);
        resolveTables(switches, s);
        resolveSearch(switches, s);
        resolveRun(switches, s);
    } catch (OptionError& e) {
        e.setNotes(std::move(s.notes));
        throw;
    }
    return s;
}

FitSettings Settings::fitSettings() const {
    FitSettings f;
    f.choosebest = choosebest;
    f.step = step;
    f.a1 = a1;
    f.a2 = a2;
    f.a3 = a3;
    f.threads = threads;
    f.kernel = kernel;
    f.alternatives = Reportname.empty() ? -1 : top;
    f.combinatorics = combinatorics == 1;
    return f;
}

}  // namespace tesmar
