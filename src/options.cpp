// The settings of a run from its options, for every client.
#include "tesmar/options.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>

#include "driver.hpp"
#include "engine_core.hpp"
#include "numbers.hpp"
#include "search.hpp"
#include "text.hpp"

namespace tesmar {

const std::vector<std::string>& optionNames() {
    static const std::vector<std::string> names = {
        "step",    "plimit",        "file", "out",   "ref",      "header",     "refheader", "missing", "delim",
        "refpops", "combinatorics", "a1",   "a2",    "a3",       "choosebest", "threads",   "kernel",  "components",
        "report",  "top",           "svg",  "chunk", "refgroup", "refdelim",   "best",      "sources", "draw"};
    return names;
}

bool isOption(std::string_view name) {
    const auto& names = optionNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

namespace {

class Options {
public:
    explicit Options(const std::vector<Option>& options) : options_(options) {}
    // The first option of that name.
    const Option* find(std::string_view name) const {
        for (const Option& o : options_) {
            if (o.name == name) return &o;
        }
        return nullptr;
    }
    std::optional<std::string> value(std::string_view name) const {
        if (const Option* o = find(name)) return o->value;
        return std::nullopt;
    }
    // As value(), but an empty value counts as not given.
    std::optional<std::string> nonEmpty(std::string_view name) const {
        auto v = value(name);
        if (v && v->empty()) return std::nullopt;
        return v;
    }

private:
    const std::vector<Option>& options_;
};

[[noreturn]] void fail(const Message& message) { throw OptionError(OptionError::Startup::None, message); }

// A keyword option that is true for "yes" or "YES" and false for anything else; a
// value that is neither yes nor no in either form gets a note.
bool yesOption(std::string_view name, const std::string& value, std::vector<Message>& notes) {
    const bool yes = value == "yes" || value == "YES";
    if (!yes && value != "no" && value != "NO") {
        notes.push_back(compose("note: ", settingRef(name), " '", value,
                                "' is read as no: it takes yes or YES (anything else means no)"));
    }
    return yes;
}

// An integer option refused with a message when it is not a whole number within
// [low, high]; `value` keeps its default when the option is absent.
template <class Int>
void countOption(const Options& o, std::string_view name, Int low, Int high, const char* what, Int& value) {
    const auto v = o.value(name);
    if (!v) return;
    bool ok = false;
    const int n = toInt(*v, &ok);
    if (!ok || n < low || n > high) fail(compose(settingRef(name), " '", *v, "' is not ", what));
    value = n;
}

// A fraction option's value: its number, or its text read as a number; `ok` false
// when it is not a number single precision holds.
float fractionValue(const Option& o, bool& ok) {
    if (o.number) {
        const double d = *o.number;
        ok = std::fabs(d) <= static_cast<double>(FLT_MAX);
        return ok ? static_cast<float>(d) : 0.0f;
    }
    return toFloat(o.value, &ok);
}

// A text that names a number that is not finite: nan, inf, infinity (any case, a sign
// in front).
bool isNonFiniteName(std::string_view text) {
    std::string lower(trimBlanks(text));
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!lower.empty() && (lower[0] == '+' || lower[0] == '-')) lower.erase(0, 1);
    return lower == "nan" || lower == "inf" || lower == "infinity";
}

// "I/N" with 1 <= I <= N, both plain decimal numbers.
bool parseChunk(const std::string& text, std::int64_t& index, std::int64_t& count) {
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return false;
    auto number = [](std::string_view digits, std::int64_t& value) {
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
void resolveFiles(const Options& o, const Required& required, RunSettings& s) {
    if (auto v = o.nonEmpty("file")) {
        s.samplesPath = *v;
    } else if (required.samplesPath) {
        throw OptionError(OptionError::Startup::NoSampleFile,
                          compose("You need to specify '", settingRef("file"), "'."));
    }
    if (auto v = o.nonEmpty("out")) {
        s.resultPath = *v;
    } else if (!s.samplesPath.empty()) {
        s.resultPath = s.samplesPath + ".out";
    }
    if (auto v = o.nonEmpty("ref")) {
        s.referencePath = *v;
    } else if (required.referencePath) {
        throw OptionError(OptionError::Startup::NoReferenceFile,
                          compose("You need to specify '", settingRef("ref"), "'."));
    }
    if (auto v = o.nonEmpty("report")) s.reportPath = *v;
    if (auto v = o.nonEmpty("svg")) s.chartPath = *v;
    if (auto v = o.nonEmpty("best")) s.bestPath = *v;
}

// A delimiter option: a keyword's character or the text itself. A keyword in another
// case, or an escape such as \t typed as text, gets a note.
std::string delimiterOption(std::string_view name, const std::string& value, std::vector<Message>& notes) {
    const std::string delim = delimiterFromKeyword(value);
    if (delim != value) return delim;
    std::string lower = value;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const DelimiterKeyword& k : kDelimiterKeywords) {
        if (lower == k.keyword) {
            notes.push_back(compose("note: ", settingRef(name), " '", value,
                                    "' is not a keyword (they are all lower or all upper case), so the delimiter is "
                                    "that text itself; for the keyword give ",
                                    settingRef(name, k.keyword)));
        }
    }
    if (value == "\\t" || value == "\\\\t") {
        notes.push_back(compose("note: ", settingRef(name), " '", value,
                                "' is taken as those characters, not as a tab; for a tab give ",
                                settingRef(name, "tab")));
    }
    return value;
}

bool isAll(const std::string& value) { return value == "all" || value == "ALL"; }

// How the tables are read: delimiters, header lines, grouping, populations and
// components.
void resolveTables(const Options& o, const Required& required, RunSettings& s) {
    if (auto v = o.nonEmpty("delim")) s.sampleFormat.delim = delimiterOption("delim", *v, s.notes);
    s.reference.format.delim = s.sampleFormat.delim;
    if (auto v = o.nonEmpty("refdelim")) s.reference.format.delim = delimiterOption("refdelim", *v, s.notes);
    if (auto v = o.nonEmpty("refgroup")) s.reference.group = delimiterFromKeyword(*v);
    if (auto v = o.nonEmpty("header")) s.sampleFormat.header = yesOption("header", *v, s.notes);
    if (auto v = o.nonEmpty("refheader")) s.reference.format.header = yesOption("refheader", *v, s.notes);

    const auto v = o.value("refpops");
    if (v && isAll(*v)) {
        s.reference.populations = kAllRows;
    } else if (v || required.refpops) {
        const int refpops = v ? toInt(*v) : 0;
        if (refpops <= 2) {
            // A count of digits beyond the 32-bit range reads as 0: say so.
            const bool tooLarge = v && !v->empty() && v->find_first_not_of("0123456789") == std::string::npos;
            throw OptionError(OptionError::Startup::FewPopulations,
                              tooLarge && refpops == 0 ? compose(settingRef("refpops"), " '", *v, "' is out of range")
                                                       : Message("You have less than 3 ref populations"));
        }
        s.reference.populations = refpops;
    }
    // Populations and components apart: components sets the number of components.
    if (const auto c = o.value("components"); c && isAll(*c)) {
        s.reference.components = kAllRows;
    } else {
        countOption(o, "components", 1, INT32_MAX, "a number of components; give 1 or more, or all",
                    s.reference.components);
    }
}

// The searches: which triples, the grid step and the band fractions.
void resolveSearch(const Options& o, RunSettings& s) {
    FitSettings& f = s.fit;
    if (auto v = o.nonEmpty("combinatorics")) {
        f.combinatorics = !(*v == "no" || *v == "NO");
        if (f.combinatorics && *v != "yes" && *v != "YES") {
            s.notes.push_back(compose("note: ", settingRef("combinatorics"), " '", *v,
                                      "' is read as yes: only no or NO turns the mixture search off"));
        }
    }
    if (auto v = o.value("choosebest")) f.choosebest = std::clamp(toInt(*v), 0, 3);
    if (const Option* v = o.find("step")) {
        bool number = false;
        f.step = fractionValue(*v, number);
        if (!number) {
            fail(compose(settingRef("step"), " '", v->value, "' is not a number; use a step of 0.001 or more"));
        }
        if (gridStep(f.step) < 1) {
            fail(compose(settingRef("step"), " '", v->value,
                         "' gives a grid step below one thousandth; use a step of 0.001 or more"));
        }
        if (gridStep(f.step) > 1000) {
            fail(compose(settingRef("step"), " '", v->value,
                         "' is more than the whole mixture, so every sample would get its last population alone; "
                         "use a step of 0.001 to 1"));
        }
    }
    for (const char* name : {"a1", "a2", "a3"}) {
        const Option* v = o.find(name);
        if (!v) continue;
        bool number = false;
        float value = fractionValue(*v, number);
        // A text that names no number reads as 0; one that names a number no fraction
        // can be (not a number, infinite) is refused.
        if (!number && (isNonFiniteName(v->value) || v->number)) {
            fail(compose(settingRef(name), " '", v->value, "' is not a number; give a fraction from 0 to 1"));
        }
        value = clampFraction(value);
        (name[1] == '1' ? f.a1 : name[1] == '2' ? f.a2 : f.a3) = value;
    }
}

// How the run goes: threads, kernel, rows of the report, the piece of the samples.
void resolveRun(const Options& o, const Required& required, RunSettings& s) {
    countOption(o, "threads", 0, kMaxThreads, "a thread count; give 1 to 256, or 0 for every core", s.fit.threads);
    if (auto v = o.value("kernel")) {
        refuseUnknownKernel(*v);
        s.fit.kernel = *v;
    }
    countOption(o, "top", 0, INT32_MAX, "a number of rows; give 0 or more", s.top);
    if (!s.reportPath.empty()) s.fit.alternatives = s.top;
    if (const auto v = o.value("sources")) {
        if (isAll(*v)) {
            s.fit.sources = kAllSources;
        } else {
            countOption(o, "sources", 1, INT32_MAX,
                        "a number of sources; give 1 or more (at most the populations), or all", s.fit.sources);
        }
    }
    if (const auto v = o.nonEmpty("draw")) {
        if (*v != "best" && *v != "band") {
            fail(compose(settingRef("draw"), " '", *v,
                         "' is not an answer to draw; give best (the best mixture) or band (the band answer of the "
                         "result line)"));
        }
        s.drawBest = *v == "best";
    } else {
        s.drawBest = !s.bestPath.empty();
    }
    // The best mixture is searched for only when something shows it: the table of best
    // mixtures, a chart of them, the report's best rows (alternatives) or a client whose
    // every fit carries it. -sources alone shows nothing, so it costs nothing.
    s.fit.bestMixture = required.bestMixture || !s.bestPath.empty() || (s.drawBest && !s.chartPath.empty());
    if (const auto v = o.value("sources"); v && !wantsBestMixture(s.fit)) {
        s.notes.push_back(compose("note: ", settingRef("sources", *v),
                                  " is not used: no output shows the best mixtures, so none is searched for; give ",
                                  settingRef("best", "FILE"), " for the table of best mixtures"));
    }
    if (!s.fit.combinatorics && !s.bestPath.empty()) {
        fail(compose(settingRef("best"), " asks for the best mixtures, but ", settingRef("combinatorics", "no"),
                     " ranks the populations only and searches no mixture; leave one of them out"));
    }
    if (auto v = o.value("chunk")) {
        if (!parseChunk(*v, s.chunkIndex, s.chunkCount)) {
            fail(compose(settingRef("chunk"), " '", *v,
                         "' is not a piece of the sample file; give I/N with 1 <= I <= N, e.g. ",
                         settingRef("chunk", "3/10")));
        }
    }
}

}  // namespace

RunSettings resolveOptions(const std::vector<Option>& options, const Required& required) {
    for (const Option& option : options) {
        if (!isOption(option.name)) {
            throw OptionError(OptionError::Startup::None, "'" + option.name + "' is not an option");
        }
    }
    // The order fixes which message options with several faults get.
    const Options o(options);
    RunSettings s;
    try {
        resolveFiles(o, required, s);
        resolveTables(o, required, s);
        resolveSearch(o, s);
        resolveRun(o, required, s);
    } catch (OptionError& e) {
        e.setNotes(std::move(s.notes));
        throw;
    } catch (const Error& e) {
        OptionError wrapped(OptionError::Startup::None, e.message());
        wrapped.setNotes(std::move(s.notes));
        throw wrapped;
    }
    return s;
}

}  // namespace tesmar
