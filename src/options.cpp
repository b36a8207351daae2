// The settings of a run from its options, for every client.
#include "tesmar/options.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "driver.hpp"
#include "engine_core.hpp"
#include "numbers.hpp"
#include "search.hpp"
#include "system.hpp"
#include "text.hpp"
#include "grid.hpp"
#include "mixture/solver.hpp"

namespace tesmar {

// Built once, on the first call, and shared by reference from then on, so pointers and references
// into it stay valid until the program ends. resolveOptions uses the rows only to check names: the
// default and range columns are text for display, and the resolve functions below hold their own
// limits. A changed limit or default therefore has to be changed in both places.
const std::vector<OptionInfo>& optionTable() {
    using K = OptionKind;
    using G = OptionGroup;
    // Each mask adds one client to the one before it, so a row states with its last field which
    // clients offer the option. A row can also combine bits by hand, as threads does to leave out
    // the page.
    constexpr unsigned cli = kCommandLine, cliPy = cli | kPythonFile, cliPyPage = cliPy | kPage,
                       all = cliPyPage | kPythonFit;
    // A function-local static is initialised on first use, and by one thread only, so callers need
    // no start-up order. The order of the rows is also the order of optionNames().
    static const std::vector<OptionInfo> table = {
        // name, kind, default, default in words, range, page label, help, placeholder, group, clients
        {"file", K::File, "", "", "", "",
         "sample file: one line per sample, identifier first, then one value per component", "FILE", G::Required, cli},
        {"ref", K::File, "", "", "", "", "reference file: one line per population, same layout", "FILE", G::Required,
         cli},
        {"refpops", K::WholeNumber, "", "", "3 or more, or all", "Populations",
         "number of reference populations, 3 or more, or all; also the number of components unless -components "
         "says otherwise",
         "R", G::Required, cli | kPage},
        {"components", K::WholeNumber, "", "R", "1 or more, or all", "Components",
         "number of components (value fields) of every profile, 1 or more, or all", "C", G::Files, cliPyPage},
        {"out", K::File, "", "SAMPLES.out", "", "",
         "result file; none: no result line, and no band search unless -report or a chart of band answers shows it",
         "FILE", G::Files, cli},
        {"delim", K::Text, "tab", "", "tab|space|colon|semicolon|comma", "Delimiter (samples)",
         "field delimiter of the tables: tab, space, colon, semicolon, comma (or upper case), or any text", "D",
         G::Files, all},
        {"refdelim", K::Text, "", "-delim's", "tab|space|colon|semicolon|comma", "Delimiter (reference)",
         "the reference file's delimiter, when it differs from the sample file's; same values", "D", G::Files,
         cliPyPage},
        {"header", K::YesNo, "no", "", "yes|no", "Header line (samples)",
         "the sample file's first line is a header line", "yes", G::Files, all},
        {"extra", K::Choice, "refuse", "", "refuse|ignore", "",
         "sample lines that all hold more values than the reference has components: refuse them (a sheet of "
         "another calculator?), or ignore the values beyond the components, with a note",
         "ignore", G::Files, cliPy},
        {"refheader", K::YesNo, "no", "", "yes|no", "Header line (reference)",
         "the reference file's first line is a header line", "yes", G::Files, cliPyPage},
        {"refgroup", K::Text, "", "every row is a population", "", "Group reference rows",
         "average the reference rows whose names share the text before this separator (a delimiter keyword or any "
         "text) into one population; none: every row is a population",
         "SEP", G::Files, all},
        {"aggregate", K::Text, "", "none", "", "Sum individuals by population",
         "fit against the reference's rows one by one (individuals, not averaged) and sum each best mixture's shares "
         "by the text of the rows' names before this separator (a delimiter keyword or any text); the best mixture "
         "then names populations, with the people it takes of each",
         "SEP", G::Files, all},
        {"choosebest", K::WholeNumber, "0", "", "0 to 3", "Search",
         "triples searched: 0 every triple; 1 those with the best single population; 2 those with the two best; 3 "
         "only the three best; below 0 counts as 0, above 3 as 3",
         "N", G::Search, all},
        {"step", K::Number, "0.05", "", "0.001 to 1", "Step", "grid step of the searches, 0.001 to 1", "S", G::Search,
         all},
        {"a1", K::Number, "0.1", "", "0 to 1", "Coarse band", "band fraction of the coarse search, 0 to 1", "F",
         G::Search, all},
        {"a2", K::Number, "0.1", "", "0 to 1", "Candidate band", "band fraction of the candidate triples, 0 to 1", "F",
         G::Search, all},
        {"a3", K::Number, "0.1", "", "0 to 1", "Fine band", "band fraction of the fine search, 0 to 1", "F", G::Search,
         all},
        {"combinatorics", K::YesNo, "yes", "", "yes|no", "", "rank only: fit nothing, write no result line", "no",
         G::Search, cliPy},
        {"best", K::File, "", "none", "", "",
         "also write each sample's best mixture to FILE: the mixture with the lowest score, largest share first, "
         "its score and its distance to the sample",
         "FILE", G::Reports, cli},
        {"sources", K::WholeNumber, "3", "", "1 or more, or all", "Sources",
         "the most populations in the best mixture, 1 or more (at most the populations), or all; more than 3 needs "
         "the solver",
         "N", G::Reports, all},
        {"metric", K::Choice, "l1", "", "l1|euclidean", "Best mixture by",
         "what the best mixture minimises: l1, the score (the summed absolute difference between the mixed profile "
         "and the sample), or euclidean, their Euclidean distance; both are shown",
         "M", G::Reports, all},
        {"penalty", K::Number, "0", "", "0 or more", "Penalty",
         "a penalty on distant sources: the best mixture minimises its score (with -metric euclidean, its squared "
         "distance) plus P times the sum over its populations of share times that population's own score (squared "
         "distance) alone; the penalised objective is shown beside them. 0 leaves the answers as they are",
         "P", G::Reports, all},
        {"timelimit", K::Number, "", "none", "more than 0", "",
         "seconds each sample's search for a best mixture of more than 3 sources may take; then the best mixture "
         "found so far is written, and a note gives its proven gap",
         "SECONDS", G::Reports, cliPy},
        {"lplimit", K::WholeNumber, "1000000", "", "1 or more", "",
         "the most linear programmes each sample's search for a best mixture of more than 3 sources may solve; then "
         "the best mixture found so far is written, and a note gives its proven gap. A count, so every machine gives "
         "the same answer",
         "N", G::Reports, cliPy},
        {"exclude", K::Text, "", "none", "", "Exclude populations",
         "populations the best mixture may not take, by their names in the reference (after grouping), separated by "
         "commas",
         "NAMES", G::Reports, all},
        {"only", K::Text, "", "every population", "", "Only populations",
         "the only populations the best mixture may take, by their names in the reference (after grouping), "
         "separated by commas",
         "NAMES", G::Reports, all},
        {"require", K::Text, "", "none", "", "Require",
         "bounds on the best mixture's shares, separated by commas: NAME>=F (at least F), NAME<=F (at most F), "
         "and A+B>=F for the summed share of a group; F from 0 to 1, names as for -exclude; the runner-up meets "
         "them too. With -metric euclidean, up to 3 sources",
         "BOUNDS", G::Reports, all},
        {"closecall", K::Number, "5", "", "0 or more", "Close call",
         "a runner-up (the best mixture of another set of populations) less than this many percent worse than the "
         "best mixture is marked a close call",
         "PERCENT", G::Reports, cliPy},
        {"bootstrap", K::WholeNumber, "", "none", "1 or more", "Replicates",
         "intervals for the best mixture's shares from N replicates that resample the reference's people (rows "
         "Population:Individual, grouped), and each sample's fit percentile; 200 is a sensible N",
         "N", G::Reports, all},
        {"seed", K::WholeNumber, "1", "", "0 or more", "Seed",
         "the seed of the replicates' random numbers: the same seed gives the same intervals", "S", G::Reports,
         all},
        {"level", K::Number, "0.95", "", "more than 0, less than 1", "Level",
         "the level of the intervals: they run from the (1 - L)/2 to the (1 + L)/2 quantile of the replicates' shares",
         "L", G::Reports, all},
        {"intervals", K::File, "", "none", "", "",
         "with -bootstrap: also write each sample's intervals to FILE, one row per sample and population: its share, "
         "the interval's low and high ends and the fraction of replicates it appears in",
         "FILE", G::Reports, cli},
        {"average", K::YesNo, "no", "", "yes|no", "",
         "end the table of best mixtures with a row named average: each population's mean share over the samples",
         "yes", G::Reports, cli},
        {"report", K::File, "", "none", "", "Report (TSV)", "also write the alternatives behind each fit to FILE",
         "FILE", G::Reports, cli},
        {"top", K::WholeNumber, "10", "", "0 or more", "Alternatives", "rows of each kind per sample in the report",
         "N", G::Reports, all},
        {"svg", K::File, "", "none", "", "", "also draw a chart of the fits to FILE", "FILE", G::Reports, cli},
        {"draw", K::Choice, "", "best when -best is given, else band", "best|band", "",
         "the answer the chart draws: best, the best mixture, or band, the result line's band answer", "best|band",
         G::Reports, cli},
        {"threads", K::WholeNumber, "0", "", "0 to 256", "", "worker threads, 1 to 256, or 0 for every core", "N",
         G::Running, cliPy | kPythonFit},
        {"kernel", K::Choice, "fast", "", "fast|reference|avx512|avx2|baseline", "",
         "fast, or reference for the plain scalar searches; avx512, avx2, baseline force one instruction set", "K",
         G::Running, cliPyPage},
        {"chunk", K::Text, "", "the whole sample file", "I/N", "",
         "fit only piece I of N consecutive pieces of the samples; the pieces' files put together in order are the "
         "whole run's",
         "I/N", G::Running, cliPy},
        {"chunkinfo", K::File, "", "none", "", "",
         "with -chunk: also write the piece's record to FILE, a header line and one row: the piece, the pieces, its "
         "first sample, its samples and the sample file's fingerprint (the same for every piece of one file)",
         "FILE", G::Running, cli},
        {"missing", K::Text, "", "", "", "", "accepted and ignored", "X", G::Running, cliPy},
        {"plimit", K::Text, "", "", "", "", "accepted and ignored", "X", G::Running, cliPy},
    };
    return table;
}

// The switch has no default branch, which lets a compiler warn when a kind is added without a word
// for it. The empty return after it is reached only by a value outside the listed kinds.
std::string_view kindName(OptionKind kind) {
    switch (kind) {
        case OptionKind::YesNo: return "yes/no";
        case OptionKind::Number: return "number";
        case OptionKind::WholeNumber: return "whole number";
        case OptionKind::Text: return "text";
        case OptionKind::File: return "file";
        case OptionKind::Choice: return "choice";
    }
    return "";
}

// An exact, case-sensitive scan from the first row; an unknown name gives nullptr, which isOption
// turns into false. The result points into the static table, so the caller does not own it and may
// keep it.
const OptionInfo* findOption(std::string_view name) {
    for (const OptionInfo& o : optionTable()) {
        if (o.name == name) return &o;
    }
    return nullptr;
}

// The lambda runs once and copies the names into strings of their own, in table order. Later calls
// return the same vector.
const std::vector<std::string>& optionNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const OptionInfo& o : optionTable()) out.emplace_back(o.name);
        return out;
    }();
    return names;
}

bool isOption(std::string_view name) { return findOption(name) != nullptr; }

namespace {

// Read access by name to the list of options the caller passed. It separates three cases that the
// resolve functions treat differently: option absent, option given with an empty value, and option
// given with text. Those that also accept a ready-made number use find(), since value() hands over
// the text alone.
class Options {
public:
    // Keeps a reference and copies nothing, so the vector must outlive this object. resolveOptions
    // meets this by building it over its own parameter and using it only within the call.
    explicit Options(const std::vector<Option>& options) : options_(options) {}
    // The first option of that name.
    const Option* find(std::string_view name) const {
        // The first match wins and later ones are ignored without a note: with step given as 0.1
        // and then as 0.2, the run uses 0.1.
        for (const Option& o : options_) {
            if (o.name == name) return &o;
        }
        return nullptr;
    }
    // Empty only when the option is absent. An option given with an empty value yields an empty
    // string, which countOption then refuses because toInt reads no number from it.
    std::optional<std::string> value(std::string_view name) const {
        if (const Option* o = find(name)) return o->value;
        return std::nullopt;
    }
    // As value(), but an empty value counts as not given.
    std::optional<std::string> nonEmpty(std::string_view name) const {
        // Used where an empty value should leave the default in place, as for paths and
        // delimiters. Swapping it for value() would make an empty path count as a request for a
        // file.
        auto v = value(name);
        if (v && v->empty()) return std::nullopt;
        return v;
    }

private:
    // Not owned; see the constructor for how long it has to live.
    const std::vector<Option>& options_;
};

// Shared exit for a refused setting that has no start-up code of its own. Being noreturn, it lets
// callers go on to use the checked value without an else branch. The notes collected so far are
// added later, in resolveOptions.
[[noreturn]] void fail(const Message& message) { throw OptionError(OptionError::Startup::None, message); }

// A keyword option that is true for "yes" or "YES" and false for anything else; a
// value that is neither yes nor no in either form gets a note.
bool yesOption(std::string_view name, const std::string& value, std::vector<Message>& notes) {
    // Only the two spellings count: 'Yes' or 'true' yields false together with a note, while 'no'
    // and 'NO' yield false silently.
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
    // Absent leaves the default untouched, but an empty value goes on to toInt and is refused. The
    // three Int arguments have to be of one type, or the template argument cannot be deduced.
    const auto v = o.value(name);
    if (!v) return;
    bool ok = false;
    const int n = toInt(*v, &ok);
    // ok has to be tested beside the range: toInt returns 0 for unreadable text, and 0 is inside
    // the range of threads and top, so 'abc' would otherwise pass as 0.
    if (!ok || n < low || n > high) fail(compose(settingRef(name), " '", *v, "' is not ", what));
    value = n;
}

// A fraction option's value: its number, or its text read as a number; `ok` false
// when it is not a number single precision holds.
float fractionValue(const Option& o, bool& ok) {
    // A client that passed a real number has it used directly, and the text is then not read at
    // all. The comparison is false for NaN and for an infinity as well as for a magnitude beyond
    // FLT_MAX, so one test covers the three, and the caller gets 0 with ok false.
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
    // Needed because toFloat reports 'abc' and 'nan' alike, by clearing ok, while the band
    // fractions treat them differently. ' -Inf ' is trimmed, lowered to '-inf' and loses its sign,
    // so it matches; only one sign is taken off, so '--inf' does not.
    std::string lower(trimBlanks(text));
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!lower.empty() && (lower[0] == '+' || lower[0] == '-')) lower.erase(0, 1);
    return lower == "nan" || lower == "inf" || lower == "infinity";
}

// "I/N" with 1 <= I <= N, both plain decimal numbers.
bool parseChunk(const std::string& text, std::int64_t& index, std::int64_t& count) {
    // Splits at the first slash. A second one ends up in the right-hand part and fails the digit
    // test, so '3/10/2' is refused, as is '0/5' for its index. On failure the outputs may already
    // hold a value, so the caller must not use them.
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return false;
    auto number = [](std::string_view digits, std::int64_t& value) {
        // Eighteen digits fit in 64 bits whatever they are, so stoll below cannot overflow and
        // throw. Signs and blanks are refused too, as the text must be digits throughout.
        if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
            return false;
        }
        value = std::stoll(std::string(digits));
        return true;
    };
    const std::string_view all(text);
    // The parts are read from left to right and the comparisons come last, so index and count are
    // compared only once both have been set.
    return number(all.substr(0, slash), index) && number(all.substr(slash + 1), count) && index >= 1 && index <= count;
}

// The sample, result and reference files, and the report and chart beside them.
void resolveFiles(const Options& o, const Required& required, RunSettings& s) {
    // The sample path comes before the result path, whose default is built from it. The other
    // paths have to be known before resolveResampling and resolveRun, which decide from them what
    // is worth computing.
    if (auto v = o.nonEmpty("file")) {
        s.samplesPath = *v;
    } else if (required.samplesPath) {
        // The start-up code lets a client tell a missing sample file from other refusals without
        // reading the message. It is thrown only for a client that declares the path as required;
        // others continue with an empty path.
        throw OptionError(OptionError::Startup::NoSampleFile,
                          compose("You need to specify '", settingRef("file"), "'."));
    }
    if (auto v = o.nonEmpty("out")) {
        // none: no result file (resolveRun says what is then left out).
        if (*v != "none") s.resultPath = *v;
    } else if (!s.samplesPath.empty()) {
        // With samples in 'pop.txt' and no out option, the result goes to 'pop.txt.out'. An empty
        // out value takes this branch too, while 'none' does not and leaves resultPath as it was.
        s.resultPath = s.samplesPath + ".out";
    }
    if (auto v = o.nonEmpty("ref")) {
        s.referencePath = *v;
    } else if (required.referencePath) {
        throw OptionError(OptionError::Startup::NoReferenceFile,
                          compose("You need to specify '", settingRef("ref"), "'."));
    }
    // From here on the paths are only copied. An absent or empty option leaves its path unset, and
    // the later steps read an empty path as output not asked for.
    if (auto v = o.nonEmpty("report")) s.reportPath = *v;
    if (auto v = o.nonEmpty("svg")) s.chartPath = *v;
    if (auto v = o.nonEmpty("best")) s.bestPath = *v;
    if (auto v = o.nonEmpty("chunkinfo")) s.pieceInfoPath = *v;
    if (auto v = o.nonEmpty("intervals")) s.intervalsPath = *v;
}

// Intervals by resampling: the replicates, their seed and the intervals' level.
void resolveResampling(const Options& o, const Required& required, RunSettings& s) {
    // An alias into s, so what is set here takes effect at once in the fit settings. This step
    // needs the paths from resolveFiles and combinatorics from resolveSearch, and it must run
    // before resolveRun, which reads the number of replicates.
    FitSettings::Resampling& r = s.fit.resampling;
    if (const auto v = o.value("bootstrap")) {
        bool ok = false;
        const int n = toInt(*v, &ok);
        if (!ok || n < 1) {
            fail(compose(settingRef("bootstrap"), " '", *v,
                         "' is not a number of replicates; give a whole number of 1 or more, e.g. ",
                         settingRef("bootstrap", "200")));
        }
        // Each replicate's shares are held until the sample's intervals are taken.
        const double bytes = static_cast<double>(n) * 128.0;
        // The estimate of 128 bytes per replicate is computed in double because an int product
        // would overflow from 16777216 replicates up. A million replicates come to 128 million
        // bytes for a sample. Checking here refuses the run before any fitting starts.
        if (beyondMemory(bytes)) {
            fail(compose("out of memory: ", settingRef("bootstrap", *v), " holds ", memoryText(bytes),
                         " of replicates per sample, more than this machine can hold; give fewer replicates, e.g. ",
                         settingRef("bootstrap", "200")));
        }
        r.replicates = n;
    }
    if (const auto v = o.value("seed")) {
        const std::string digits(trimBlanks(*v));
        // toInt stops at 32 bits, so the full unsigned 64-bit range is checked as text. Comparing
        // strings works as comparing numbers here because both have exactly 20 digits. After these
        // tests stoull can neither meet a bad character nor overflow.
        if (digits.empty() || digits.size() > 20 || digits.find_first_not_of("0123456789") != std::string::npos ||
            (digits.size() == 20 && digits > "18446744073709551615")) {
            fail(compose(settingRef("seed"), " '", *v,
                         "' is not a seed; give a whole number from 0 to 18446744073709551615, e.g. ",
                         settingRef("seed", "1")));
        }
        r.seed = std::stoull(digits);
    }
    if (const Option* v = o.find("level")) {
        // NaN stands for a level that could not be read. The value is kept in double rather than
        // read through fractionValue, so 0.95 is not first rounded to single precision.
        double level = std::nan("");
        if (v->number) {
            level = *v->number;
        } else {
            const std::string text(trimBlanks(v->value));
            char* end = nullptr;
            if (!text.empty()) level = std::strtod(text.c_str(), &end);
            // The end pointer must have reached the end of the text, or the value counts as
            // unread: '0.95x' stops at the x and is refused, not read as 0.95.
            if (text.empty() || end != text.c_str() + text.size()) level = std::nan("");
        }
        // Written as a negated condition so that NaN, for which both comparisons are false, is
        // refused along with 0, 1 and anything outside them.
        if (!(level > 0.0 && level < 1.0)) {
            fail(compose(settingRef("level"), " '", v->value,
                         "' is not a level for the intervals; give a number between 0 and 1, e.g. ",
                         settingRef("level", "0.95"), " for 95 % intervals"));
        }
        r.level = level;
    }
    // A table of intervals has nothing to hold without replicates, so this is refused. The
    // opposite case, replicates that no output shows, is only noted and dropped below.
    if (!s.intervalsPath.empty() && r.replicates == 0) {
        fail(compose(settingRef("intervals"), " writes the intervals of replicates, but no ", settingRef("bootstrap"),
                     " is given; give ", settingRef("bootstrap", "200"), " too, or leave ", settingRef("intervals"),
                     " out"));
    }
    if (r.replicates > 0 && s.intervalsPath.empty() && s.bestPath.empty() && !required.bestMixture) {
        s.notes.push_back(compose("note: ", settingRef("bootstrap", std::to_string(r.replicates)),
                                  " is not used: no output shows its intervals; give ", settingRef("intervals", "FILE"),
                                  " for the table of intervals, or ", settingRef("best", "FILE"),
                                  " for each sample's fit percentile"));
        // Resetting to 0 does more than save work: resolveRun turns the search for the best
        // mixture on whenever replicates remain. It also means the combinatorics check that
        // follows does not refuse replicates which are not going to be used.
        r.replicates = 0;
    }
    if (r.replicates > 0 && !s.fit.combinatorics) {
        fail(compose(settingRef("bootstrap"), " gives intervals of the best mixture, but ",
                     settingRef("combinatorics", "no"), " searches no mixture; leave one of them out"));
    }
}

// A delimiter option: a keyword's character or the text itself. A keyword in another
// case, or an escape such as \t typed as text, gets a note.
std::string delimiterOption(std::string_view name, const std::string& value, std::vector<Message>& notes) {
    // A result that differs from the value means a keyword was recognised, and the function is
    // done. An unchanged value is taken as the delimiter itself, and what follows only decides
    // whether it deserves a note.
    const std::string delim = delimiterFromKeyword(value);
    if (delim != value) return delim;
    std::string lower = value;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const DelimiterKeyword& k : kDelimiterKeywords) {
        // 'Tab' is an example: it is not a recognised keyword, but its lower-case form is, so the
        // user gets a note while the delimiter stays the three letters T, a, b.
        if (lower == k.keyword) {
            notes.push_back(compose("note: ", settingRef(name), " '", value,
                                    "' is not a keyword (they are all lower or all upper case), so the delimiter is "
                                    "that text itself; for the keyword give ",
                                    settingRef(name, k.keyword)));
        }
    }
    // In the source each pair of backslashes is one character, so this matches a typed backslash
    // and t, and also two backslashes and t.
    if (value == "\\t" || value == "\\\\t") {
        notes.push_back(compose("note: ", settingRef(name), " '", value,
                                "' is taken as those characters, not as a tab; for a tab give ",
                                settingRef(name, "tab")));
    }
    return value;
}

// Exactly these two spellings, without trimming. 'All' or ' all' goes on to be read as a number by
// the callers and is refused there.
bool isAll(const std::string& value) { return value == "all" || value == "ALL"; }

// A list of names separated by commas, each without the blanks around it; refused
// when it holds an empty name.
std::vector<std::string> nameList(std::string_view name, const std::string& value) {
    // 'French, Han' gives two names. A doubled or trailing comma leaves an empty piece and is
    // refused. Order and repeated names are kept, and nothing here checks that a name exists in
    // the reference.
    std::vector<std::string> names;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = value.find(',', start);
        const std::string_view piece =
            trimBlanks(std::string_view(value).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (piece.empty()) {
            fail(compose(settingRef(name), " '", value,
                         "' holds an empty name; give population names separated by commas, e.g. ",
                         settingRef(name, "French,Han")));
        }
        names.emplace_back(piece);
        // The last piece has no comma after it, so the loop ends here, after that piece has been
        // checked and stored like the others.
        if (comma == std::string::npos) return names;
        start = comma + 1;
    }
}

// The bounds of -require: "A>=0.2,B+C<=0.5". Refuses a bound that is not of that
// form, a number outside 0 to 1, and a group whose lower bound lies above its upper.
std::vector<ShareBound> shareBounds(const std::string& value) {
    // Each comma-separated piece is parsed, then merged with an earlier bound on the same group,
    // so the result holds one entry per group with its tightest limits. Commas, plus signs and the
    // two comparison signs act as separators, so a name that contains one cannot be written here.
    std::vector<ShareBound> bounds;
    // Throws by way of fail(), so the code after a call may rely on the condition it tested: past
    // the first check, for example, the position of the comparison sign is known to exist.
    auto refuse = [&](std::string_view piece, const char* why) {
        fail(compose(settingRef("require"), " '", std::string(piece), "' ", why,
                     "; give bounds as NAME>=F, NAME<=F or A+B>=F with F from 0 to 1, separated by commas, e.g. ",
                     settingRef("require", "French>=0.2,Han+Dai<=0.5")));
    };
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = value.find(',', start);
        const std::string_view piece = trimBlanks(
            std::string_view(value).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        const std::size_t ge = piece.find(">="), le = piece.find("<=");
        // Whichever sign is present marks where the group ends. A piece with both, such as
        // 'A>=0.2<=0.5', is refused just below; the two limits are to be given as 'A>=0.2,A<=0.5'.
        const std::size_t at = ge != std::string_view::npos ? ge : le;
        if (piece.empty() || at == std::string_view::npos || (ge != std::string_view::npos && le != std::string_view::npos))
            refuse(piece, "is not a bound");
        ShareBound bound;
        const std::string_view group = piece.substr(0, at);
        std::size_t from = 0;
        while (true) {
            // Splits the group at its plus signs: 'B + C' gives the names B and C, while 'A+'
            // leaves an empty last name and is refused.
            const std::size_t plus = group.find('+', from);
            const std::string_view name =
                trimBlanks(group.substr(from, plus == std::string_view::npos ? std::string_view::npos : plus - from));
            if (name.empty()) refuse(piece, "names no population");
            bound.names.emplace_back(name);
            if (plus == std::string_view::npos) break;
            from = plus + 1;
        }
        bool ok = false;
        const std::string_view number = trimBlanks(piece.substr(at + 2));
        // Read with toFloat and not toValue, so '20%' is refused. Single precision holds 0.2 as
        // about 0.200000003; rounding to six decimals in double then brings it back to 0.2, which
        // keeps the comparisons and the sum further down from working on that error.
        const float f = toFloat(number, &ok);
        if (!ok || number.empty() || !(f >= 0.0f && f <= 1.0f)) refuse(piece, "is not a share from 0 to 1");
        // The bound is the decimal number written, to the grid's thousandths.
        const double v = std::round(static_cast<double>(f) * 1.0e6) / 1.0e6;
        (ge != std::string_view::npos ? bound.lower : bound.upper) = v;
        // The same group bounded again: both bounds hold.
        std::vector<std::string> key = bound.names;
        // Sorting a copy makes 'A+B' and 'B+A' the same group, while the stored bound keeps the
        // names in the order written.
        std::sort(key.begin(), key.end());
        auto same = std::find_if(bounds.begin(), bounds.end(), [&](const ShareBound& b) {
            std::vector<std::string> k = b.names;
            std::sort(k.begin(), k.end());
            return k == key;
        });
        if (same == bounds.end()) {
            bounds.push_back(bound);
            // push_back may move the elements and invalidate the old iterator, so it is taken
            // afresh. The check that follows can then use it for new and merged bounds alike.
            same = bounds.end() - 1;
        } else if (ge != std::string_view::npos) {
            // Two bounds on one side keep the stricter: 'A>=0.2,A>=0.3' ends with a lower bound of
            // 0.3. For upper bounds the smaller one stays.
            same->lower = std::max(same->lower, v);
        } else {
            same->upper = std::min(same->upper, v);
        }
        // Tested after the merge, so the conflict is reported for the piece that causes it: in
        // 'A>=0.6,A<=0.5' that is the second.
        if (same->lower > same->upper) refuse(piece, "contradicts another bound of the same populations (its lower bound lies above its upper)");
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // Lower bounds of groups that share no population add up.
    double lowest = 0.0;
    // Names of the groups already counted. A group that repeats one of them is skipped, since its
    // share may be the same share: 'A>=0.6,A+B>=0.7' counts 0.6, while 'A>=0.6,B>=0.5' counts 1.1
    // and is refused. Passing this test does not prove that some mixture meets every bound.
    std::vector<std::string> used;
    for (const ShareBound& b : bounds) {
        bool shares = false;
        for (const std::string& n : b.names) shares = shares || std::find(used.begin(), used.end(), n) != used.end();
        if (shares) continue;
        lowest += b.lower;
        used.insert(used.end(), b.names.begin(), b.names.end());
    }
    // The small tolerance is there because decimal shares are inexact in binary, so bounds meant
    // to total exactly 1 can add up to slightly more.
    if (lowest > 1.0 + 1e-9) refuse(value, "asks for lower bounds summing to more than 1");
    return bounds;
}

// How the tables are read: delimiters, header lines, grouping, populations and
// components.
void resolveTables(const Options& o, const Required& required, RunSettings& s) {
    if (auto v = o.nonEmpty("delim")) s.sampleFormat.delim = delimiterOption("delim", *v, s.notes);
    // The reference file takes over the sample file's delimiter first, and its own option replaces
    // it afterwards. In the other order the copy would overwrite refdelim.
    s.reference.format.delim = s.sampleFormat.delim;
    if (auto v = o.nonEmpty("refdelim")) s.reference.format.delim = delimiterOption("refdelim", *v, s.notes);
    // none: every row is a population, said so that it is not detected.
    if (auto v = o.nonEmpty("refgroup")) s.reference.group = *v == "none" ? "" : delimiterFromKeyword(*v);
    if (auto v = o.nonEmpty("aggregate"); v && *v != "none") {
        s.reference.aggregate = delimiterFromKeyword(*v);
        // Grouping averages rows away and aggregating needs them one by one, so the two exclude
        // each other. The message reads refgroup's value without a test, which relies on the group
        // being non-empty only when that option was given.
        if (!s.reference.group.empty()) {
            fail(compose(settingRef("aggregate", *v), " fits the reference's individual rows and sums their shares, but ",
                         settingRef("refgroup", *o.nonEmpty("refgroup")),
                         " averages them into populations first; leave ", settingRef("refgroup"), " out (or give ",
                         settingRef("refgroup", "none"), ")"));
        }
    }
    if (auto v = o.nonEmpty("header")) s.sampleFormat.header = yesOption("header", *v, s.notes);
    if (auto v = o.nonEmpty("refheader")) s.reference.format.header = yesOption("refheader", *v, s.notes);
    // Unlike the yes/no options, an unknown word is refused here and not read as one of the two
    // choices.
    if (auto v = o.nonEmpty("extra")) {
        if (*v != "refuse" && *v != "ignore") {
            fail(compose(settingRef("extra"), " '", *v, "' is not a choice; give ", settingRef("extra", "ignore"),
                         " to read lines with more values than components, or ", settingRef("extra", "refuse")));
        }
        s.sampleFormat.extraValues = *v == "ignore";
    }
    // These flags record that an option was given, not what it said: 'delim tab' sets its flag
    // although tab is also the default. A given delim counts for the reference too, because its
    // delimiter was copied above. The header options are independent of each other.
    s.given.delim = o.nonEmpty("delim").has_value();
    s.given.refdelim = s.given.delim || o.nonEmpty("refdelim").has_value();
    s.given.header = o.nonEmpty("header").has_value();
    s.given.refheader = o.nonEmpty("refheader").has_value();
    s.given.refgroup = o.nonEmpty("refgroup").has_value();

    // value() and not nonEmpty(), so an empty refpops is refused as too few and not treated as
    // absent. When it is absent and the client does not require it, populations keeps its default.
    const auto v = o.value("refpops");
    if (v && isAll(*v)) {
        s.reference.populations = kAllRows;
    } else if (v || required.refpops) {
        // No ok flag is needed: unreadable text reads as 0, which the test for 2 or fewer refuses
        // together with real counts that are too small.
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
        // The reverse of yesOption: only 'no' and 'NO' turn the search off. 'No' therefore leaves
        // it on, with a note.
        f.combinatorics = !(*v == "no" || *v == "NO");
        if (f.combinatorics && *v != "yes" && *v != "YES") {
            s.notes.push_back(compose("note: ", settingRef("combinatorics"), " '", *v,
                                      "' is read as yes: only no or NO turns the mixture search off"));
        }
    }
    // Text that is no number is passed on as 0, without a refusal or a note.
    if (auto v = o.value("choosebest")) f.choosebest = choosebestLevel(toInt(*v));
    if (const Option* v = o.find("step")) {
        bool number = false;
        f.step = fractionValue(*v, number);
        // Checked before the grid step, because unreadable text comes back as 0 and would
        // otherwise be reported as a step that is too small.
        if (!number) {
            fail(compose(settingRef("step"), " '", v->value, "' is not a number; use a step of 0.001 or more"));
        }
        // The limits 1 and 1000 are counted in thousandths of the mixture, so they stand for steps
        // of 0.001 and 1.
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
    // The three fractions share their rules, and the second character of the name picks the field
    // to store into. A further name in this list would need its own branch there, as anything but
    // '1' and '2' lands in a3.
    for (const char* name : {"a1", "a2", "a3"}) {
        const Option* v = o.find(name);
        if (!v) continue;
        bool number = false;
        float value = fractionValue(*v, number);
        // A text that names no number reads as 0; one that names a number no fraction
        // can be (not a number, infinite) is refused.
        if (!number && (isNonFiniteName(v->value) || v->number)) {
            // Reached by 'nan' or 'inf' as text, or by a number that single precision cannot hold.
            // A word such as 'abc' does not come here: it stays at 0 and goes on to the clamp.
            fail(compose(settingRef(name), " '", v->value, "' is not a number; give a fraction from 0 to 1"));
        }
        value = clampFraction(value);
        (name[1] == '1' ? f.a1 : name[1] == '2' ? f.a2 : f.a3) = value;
    }
}

// How the run goes: threads, kernel, rows of the report, the piece of the samples.
void resolveRun(const Options& o, const Required& required, RunSettings& s) {
    // This step comes last because it weighs the settings against each other: it reads the paths,
    // aggregate, combinatorics and the final number of replicates. Within it, values are read
    // first, then what has to be searched for is decided, and then combinations that cannot work
    // are refused.
    countOption(o, "threads", 0, kMaxThreads, "a thread count; give 1 to 256, or 0 for every core", s.fit.threads);
    if (auto v = o.value("kernel")) {
        // The name is checked before it is stored. An empty one is checked as well, since value()
        // lets it through.
        refuseUnknownKernel(*v);
        s.fit.kernel = *v;
    }
    countOption(o, "top", 0, INT32_MAX, "a number of rows; give 0 or more", s.top);
    // top alone asks for no work: the count reaches the fit only when a report will show the rows.
    if (!s.reportPath.empty()) s.fit.alternatives = s.top;
    if (const auto v = o.value("sources")) {
        // 'all' is stored as a marker, as countOption would refuse the word. A number larger than
        // the count of populations is accepted at this point.
        if (isAll(*v)) {
            s.fit.sources = kAllSources;
        } else {
            countOption(o, "sources", 1, INT32_MAX,
                        "a number of sources; give 1 or more (at most the populations), or all", s.fit.sources);
        }
    }
    if (const auto v = o.nonEmpty("metric")) {
        // All lower or all upper case only; 'Euclidean' is refused, so a misspelt metric cannot
        // silently fall back to the default.
        if (*v == "l1" || *v == "L1") {
            s.fit.metric = Metric::L1;
        } else if (*v == "euclidean" || *v == "EUCLIDEAN") {
            s.fit.metric = Metric::Euclidean;
        } else {
            fail(compose(settingRef("metric"), " '", *v,
                         "' is not a metric; give l1 (the summed absolute difference, the default) or euclidean "
                         "(the Euclidean distance)"));
        }
    }
    if (const Option* v = o.find("closecall")) {
        bool number = false;
        const float value = fractionValue(*v, number);
        // The negated comparison would also catch NaN. Zero is allowed: no runner-up can then be
        // less than that many percent worse.
        if (!number || !(value >= 0.0f) || value == std::numeric_limits<float>::infinity()) {
            fail(compose(settingRef("closecall"), " '", v->value,
                         "' is not a percentage; give a number of 0 or more, e.g. 5"));
        }
        s.fit.closeCall = value;
    }
    if (const Option* v = o.find("penalty")) {
        bool number = false;
        const float value = fractionValue(*v, number);
        if (!number || !(value >= 0.0f) || !std::isfinite(value)) {
            fail(compose(settingRef("penalty"), " '", v->value,
                         "' is not a penalty; give a number of 0 or more (for example 0.25), or 0 for none"));
        }
        s.fit.penalty = value;
    }
    if (const Option* v = o.find("timelimit")) {
        bool number = false;
        const float seconds = fractionValue(*v, number);
        // Zero is refused, and so is a positive number that single precision rounds to zero:
        // '1e-60' is read without complaint but arrives here as 0.
        if (!number || !std::isfinite(seconds) || !(seconds > 0.0f)) {
            fail(compose(settingRef("timelimit"), " '", v->value,
                         "' is not a time limit; give the seconds each sample's search may take, a number above 0 "
                         "(for example 10), or leave the option out for no limit"));
        }
        s.fit.timeLimit = seconds;
    }
    if (const auto v = o.value("lplimit")) {
        const std::string digits(trimBlanks(*v));
        // Parsed by hand because countOption ends at the 32-bit range, while this allows up to 18
        // digits. The order of the tests matters: stoll runs only after the text is known to be
        // digits that fit.
        if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos ||
            std::stoll(digits) < 1) {
            fail(compose(settingRef("lplimit"), " '", *v,
                         "' is not a number of linear programmes; give a whole number of 1 or more, e.g. ",
                         settingRef("lplimit", "10000000"), " (the default is 1000000)"));
        }
        s.fit.lpLimit = std::stoll(digits);
    }
    // The lists are only split here. Names are matched against the reference after grouping, as
    // the option table says, so a misspelt one is not noticed at this point.
    if (auto v = o.nonEmpty("exclude")) s.fit.exclude = nameList("exclude", *v);
    if (auto v = o.nonEmpty("only")) s.fit.only = nameList("only", *v);
    if (auto v = o.nonEmpty("require")) s.fit.require = shareBounds(*v);
    if (auto v = o.nonEmpty("average")) s.bestAverage = yesOption("average", *v, s.notes);
    if (const auto v = o.nonEmpty("draw")) {
        if (*v != "best" && *v != "band") {
            fail(compose(settingRef("draw"), " '", *v,
                         "' is not an answer to draw; give best (the best mixture) or band (the band answer of the "
                         "result line)"));
        }
        s.drawBest = *v == "best";
    } else {
        // Without draw the chart follows the best option: it shows the best mixtures when their
        // table is asked for, and the band answers otherwise.
        s.drawBest = !s.bestPath.empty();
    }
    // The best mixture is searched for only when something shows it: the table of best
    // mixtures, a chart of them, the report's best rows (alternatives) or a client whose
    // every fit carries it. -sources alone shows nothing, so it costs nothing.
    s.fit.bestMixture = required.bestMixture || !s.bestPath.empty() || (s.drawBest && !s.chartPath.empty()) ||
                        s.fit.resampling.replicates > 0;
    // wantsBestMixture looks at the fit settings, so this loop has to come after the sources, the
    // alternatives and bestMixture are set; moved up, it would note options that are in fact used.
    // The options keep their values and only a note is added.
    for (const char* name : {"sources", "metric", "penalty", "exclude", "only", "require", "timelimit", "lplimit",
                             "aggregate"}) {
        if (const auto v = o.value(name); v && !wantsBestMixture(s.fit)) {
            s.notes.push_back(compose("note: ", settingRef(name, *v),
                                      " is not used: no output shows the best mixtures, so none is searched for; "
                                      "give ",
                                      settingRef("best", "FILE"), " for the table of best mixtures"));
        }
    }
    // The runner-up is shown by the table of best mixtures, the report and a client
    // whose every fit carries it; a chart of best mixtures alone does not show it, so it
    // is not searched for then.
    s.fit.runnerUp = s.chartPath.empty() || required.bestMixture || !s.bestPath.empty() || !s.reportPath.empty();
    // closecall has its own test because it needs the runner-up as well. With only a chart of best
    // mixtures asked for, the mixture is searched for but the runner-up is not, and the note is
    // given.
    if (const auto v = o.value("closecall"); v && (!wantsBestMixture(s.fit) || !s.fit.runnerUp)) {
        s.notes.push_back(compose("note: ", settingRef("closecall", *v),
                                  " is not used: no output shows the runner-up, so none is searched for; give ",
                                  settingRef("best", "FILE"), " for the table of best mixtures"));
    }
    // Covers the case the earlier loop leaves: a best mixture is searched for, but with so few
    // sources that no linear programme is solved. The two conditions exclude each other, so an
    // option gets one of the two notes at most. Wrapping name in a string_view makes the
    // comparison one of text, not of pointers.
    for (const char* name : {"timelimit", "lplimit"}) {
        // The default limit on linear programmes, given, changes nothing and is not noted.
        const bool given = o.value(name) && !(std::string_view(name) == "lplimit" && s.fit.lpLimit == kDefaultLpLimit);
        if (const auto v = o.value(name); given && wantsBestMixture(s.fit) && !needsLinearProgrammes(s.fit.sources)) {
            s.notes.push_back(compose("note: ", settingRef(name, *v), " is not used: up to ",
                                      settingRef("sources", "3"),
                                      " the best mixture comes from the grid, whose search always ends; it limits "
                                      "the search for more sources"));
        }
    }
    // Comparing the optional directly is false when out is absent or empty, so those cases keep
    // the result line and the default of bandAnswer.
    if (o.nonEmpty("out") == "none") {
        // No result line: the band answer is searched for only when the report or a
        // chart of band answers shows it.
        if (s.bestPath.empty() && s.reportPath.empty() && s.chartPath.empty() && s.intervalsPath.empty()) {
            fail(compose(settingRef("out", "none"), " writes no result line and nothing else is asked for: give ",
                         settingRef("best"), ", ", settingRef("report"), " or ", settingRef("svg"),
                         " (or a result file)"));
        }
        // With out none, best and svg given and no draw, the chart shows best mixtures and no band
        // search is run. With svg alone it shows band answers, so the search is needed.
        s.fit.bandAnswer = !s.reportPath.empty() || (!s.chartPath.empty() && !s.drawBest);
    }
    if (s.bestAverage && s.bestPath.empty()) {
        fail(compose(settingRef("average"), " adds a row to the table of best mixtures, but no ", settingRef("best"),
                     " table is asked for; give ", settingRef("best"), " FILE too, or leave ", settingRef("average"),
                     " out"));
    }
    // Tests only that chunk was given, because its value is parsed further down. Even '1/1', which
    // is the whole file, is refused.
    if (s.bestAverage && o.value("chunk")) {
        fail(compose(settingRef("average"), " is the mean over every sample, which one piece of ", settingRef("chunk"),
                     " does not hold; leave ", settingRef("average"), " out of pieces and average their tables"));
    }
    // Counts the replicates that are left after resolveResampling, so a bootstrap already dropped
    // there with a note does not cause a refusal here.
    if (!s.reference.aggregate.empty() && s.fit.resampling.replicates > 0) {
        fail(compose(settingRef("bootstrap"), " resamples the people of populations averaged from their rows, but ",
                     settingRef("aggregate"), " fits the rows one by one; leave one of them out (for intervals, give ",
                     settingRef("refgroup"), " in place of ", settingRef("aggregate"), ")"));
    }
    // All four conditions have to hold. The same bounds are accepted with the l1 metric, with few
    // enough sources, or when no best mixture is searched for.
    if (!s.fit.require.empty() && needsLinearProgrammes(s.fit.sources) && s.fit.metric == Metric::Euclidean &&
        wantsBestMixture(s.fit)) {
        fail(requireSourcesRefusal(s.fit.sources));
    }
    if (!s.fit.combinatorics && (!s.fit.exclude.empty() || !s.fit.only.empty())) {
        // When both lists are given the message names exclude; removing that one then leads to the
        // same refusal for only.
        fail(compose(settingRef(s.fit.exclude.empty() ? "only" : "exclude"), " restricts the best mixture, but ",
                     settingRef("combinatorics", "no"), " searches no mixture; leave one of them out"));
    }
    if (!s.fit.combinatorics && !s.bestPath.empty()) {
        fail(compose(settingRef("best"), " asks for the best mixtures, but ", settingRef("combinatorics", "no"),
                     " ranks the populations only and searches no mixture; leave one of them out"));
    }
    if (auto v = o.value("chunk")) {
        // The numbers are written straight into s. That is harmless when parsing fails halfway,
        // because fail() throws and s is not returned.
        if (!parseChunk(*v, s.chunkIndex, s.chunkCount)) {
            fail(compose(settingRef("chunk"), " '", *v,
                         "' is not a piece of the sample file; give I/N with 1 <= I <= N, e.g. ",
                         settingRef("chunk", "3/10")));
        }
    } else if (!s.pieceInfoPath.empty()) {
        fail(compose(settingRef("chunkinfo"), " describes a piece of the sample file, but no ", settingRef("chunk"),
                     " is given; give ", settingRef("chunk", "I/N"), " too, or leave ", settingRef("chunkinfo"),
                     " out"));
    }
}

}  // namespace

// Turns the raw options into settings, or throws an OptionError for the first fault found. Names
// are checked before anything else, in the order given, so an unknown option is reported ahead of
// any bad value and without notes.
RunSettings resolveOptions(const std::vector<Option>& options, const Required& required) {
    for (const Option& option : options) {
        if (!isOption(option.name)) {
            throw OptionError(OptionError::Startup::None, "'" + option.name + "' is not an option");
        }
    }
    // The order fixes which message options with several faults get.
    const Options o(options);
    // Starts from the defaults, which each step overwrites only where an option says so. The steps
    // also feed one another: the paths decide whether replicates are kept, and the replicates
    // decide whether best mixtures are searched for, so reordering them changes results and not
    // just messages.
    RunSettings s;
    try {
        resolveFiles(o, required, s);
        resolveTables(o, required, s);
        resolveSearch(o, s);
        resolveResampling(o, required, s);
        resolveRun(o, required, s);
    } catch (OptionError& e) {
        // Caught by reference and rethrown with a bare throw, so the same object goes on with its
        // start-up code, now carrying the notes collected before the failure. This handler stands
        // before the one for Error, which would wrap the exception and lose that code.
        e.setNotes(std::move(s.notes));
        throw;
    } catch (const Error& e) {
        // An Error raised by a helper is turned into an OptionError with the same message, so a
        // caller has one type to handle and still gets the notes.
        OptionError wrapped(OptionError::Startup::None, e.message());
        wrapped.setNotes(std::move(s.notes));
        throw wrapped;
    }
    // Sets the topic in one place, so the functions that write notes need not do it themselves.
    for (Message& note : s.notes) note.about(Topic::Settings);
    return s;
}

}  // namespace tesmar
