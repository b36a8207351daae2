/*
 * Checks the way from a command line to the settings of a run. collectSwitches cuts the arguments
 * into a flat list of names and values, optionsOf turns that into options, and resolveOptions,
 * given what the client requires, returns a RunSettings with its notes or throws an OptionError.
 * checkArguments is tested apart from this path, on the raw arguments, for misspelt names. The
 * last tests hold the option table to the resolver's behaviour and check gridStep, which turns a
 * step into whole thousandths.
 */
#include "driver.hpp"
#include "options.hpp"
#include "report_texts.hpp"
#include "search.hpp"
#include "engine.hpp"
#include "tesmar/fit.hpp"
#include "grid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tesmar {
namespace {

// Builds an argv with a program name in front, since collectSwitches takes the same arguments as
// main. The pointers in argv point into the strings of args, so they are taken after the insert,
// which may move those strings, and args must stay unchanged until the call returns.
std::vector<std::string> collect(std::vector<std::string> args) {
    args.insert(args.begin(), "tesmar");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    return collectSwitches(static_cast<int>(argv.size()), argv.data());
}

TEST(CollectSwitches, FollowsTheCommandLineOneArgumentAtATime) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> switches;
    };
    // A name takes the next argument as its value, whatever it looks like, but the scan then moves
    // on by one argument only. So -file -ref r.txt gives two pairs: -file with -ref, then -ref
    // with r.txt. A name standing last has no value and is dropped, names match in their exact
    // spelling only, and repeated options are all kept.
    const Case cases[] = {
        {{}, {}},
        {{"-file"}, {}},
        {{"-file", "a.txt", "-ref"}, {"-file", "a.txt"}},
        {{"-file", "-ref", "r.txt"}, {"-file", "-ref", "-ref", "r.txt"}},
        {{"-FILE", "a", "--file", "b"}, {}},
        {{"-step", "1", "-step", "2"}, {"-step", "1", "-step", "2"}},
        {{"junk", "-a1", "0.5", "more"}, {"-a1", "0.5"}},
        {{"-out", "-file", "data.txt", "-ref", "r.txt"}, {"-out", "-file", "-file", "data.txt", "-ref", "r.txt"}},
    };
    for (const Case& c : cases) EXPECT_EQ(collect(c.args), c.switches);
}

// Resolution of a full command line; `check` inspects the settings.
struct ResolveCase {
    const char* name;
    std::vector<std::string> args;
    std::string stdoutText;  // expected message, or "running tesmar()\n\n"
    // 0 when the command line resolves, 1 when resolveOptions throws an OptionError.
    int status;
    // Null where there are no settings to look at. The lambdas in the table capture nothing, which
    // is what lets them convert to this plain function pointer.
    void (*check)(const RunSettings&);
};

using testing::kNoFile;
using testing::kNoPops;
using testing::kNoRef;
using testing::kRunning;

// The command line's resolution of its arguments.
RunSettings resolve(const std::vector<std::string>& args) {
    // With these requirements a missing samples file, reference file or population count stops the
    // resolution. The option table's test passes Required{} instead and resolves without any of
    // them.
    return resolveOptions(optionsOf(collect(args)), Required{true, true, true});
}

std::vector<std::string> notesOf(const std::vector<std::string>& args) {
    return texts(resolve(args).notes, commandLineWords());
}

// The additions go after the three required options, and the first occurrence of an option wins,
// so more cannot override -file, -ref or -refpops. Cases about those options spell out the whole
// command line.
std::vector<std::string> base(std::vector<std::string> more) {
    std::vector<std::string> args = {"-file", "s.txt", "-ref", "r.txt", "-refpops", "5"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(ResolveOptions, TableOfCommandLines) {
    // Missing options are reported in a fixed order: the samples file, then the reference, then
    // the populations, so an empty command line gives kNoFile. An empty expected text marks a
    // refusal that has no startup message, such as a step outside 0.001 to 1; its reason is in
    // what().
    const ResolveCase cases[] = {
        {"nothing", {}, kNoFile, 1, nullptr},
        {"ref without file", {"-ref", "r.txt", "-refpops", "5"}, kNoFile, 1, nullptr},
        {"out without file", {"-out", "o.txt", "-ref", "r"}, kNoFile, 1, nullptr},
        {"file without ref", {"-file", "s.txt", "-refpops", "5"}, kNoRef, 1, nullptr},
        {"empty file value", {"-file", "", "-ref", "r", "-refpops", "5"}, kNoFile, 1, nullptr},
        {"name standing last", {"-ref", "-file"}, kNoFile, 1, nullptr},
        {"no refpops", {"-file", "s", "-ref", "r"}, kNoPops, 1, nullptr},
        {"refpops 2", base({"-refpops", "2"}), kRunning, 0,
         [](const RunSettings& s) { EXPECT_EQ(s.reference.populations, 5); }},  // first occurrence wins
        {"refpops 2 first", {"-refpops", "2", "-file", "s", "-ref", "r"}, kNoPops, 1, nullptr},
        {"refpops 3.5", {"-refpops", "3.5", "-file", "s", "-ref", "r"}, kNoPops, 1, nullptr},
        {"refpops letter", {"-refpops", "x", "-file", "s", "-ref", "r"}, kNoPops, 1, nullptr},
        {"refpops empty", {"-refpops", "", "-file", "s", "-ref", "r"}, kNoPops, 1, nullptr},
        {"defaults", base({}), kRunning, 0,
         [](const RunSettings& s) {
             EXPECT_EQ(s.samplesPath, "s.txt");
             // Without -out, or with an empty one, the result path is the samples path with .out
             // added.
             EXPECT_EQ(s.resultPath, "s.txt.out");
             EXPECT_EQ(s.referencePath, "r.txt");
             EXPECT_EQ(s.sampleFormat.delim, "\t");
             EXPECT_EQ(s.fit.combinatorics, true);
             EXPECT_EQ(s.fit.choosebest, 0);
             EXPECT_EQ(s.sampleFormat.header, false);
             EXPECT_EQ(s.reference.format.header, false);
             EXPECT_EQ(s.reference.populations, 5);
             EXPECT_EQ(s.reference.populations, 5);
             EXPECT_EQ(s.reference.components, 0);  // as many as populations
             // Exact comparison works because the setting and the literal are the same nearest
             // float to 0.05.
             EXPECT_EQ(s.fit.step, 0.05f);
             EXPECT_EQ(s.fit.a1, 0.1f);
             EXPECT_EQ(s.fit.a2, 0.1f);
             EXPECT_EQ(s.fit.a3, 0.1f);
             EXPECT_EQ(s.fit.threads, 0);
         }},
        {"option name as a value",
         {"-out", "-file", "data.txt", "-ref", "r.txt", "-refpops", "5"},
         kRunning,
         0,
         [](const RunSettings& s) {
             // The switches are searched as one flat list: -out, -file, -file, data.txt and so on.
             // The first -file in it is the value of -out, and the element after that is the name
             // -file, so this becomes the samples path and data.txt is not reached.
             EXPECT_EQ(s.samplesPath, "-file");
             EXPECT_EQ(s.resultPath, "-file");
         }},
        {"empty out", base({"-out", ""}), kRunning, 0,
         [](const RunSettings& s) { EXPECT_EQ(s.resultPath, "s.txt.out"); }},
        {"delim keywords", base({"-delim", "comma"}), kRunning, 0,
         [](const RunSettings& s) { EXPECT_EQ(s.sampleFormat.delim, ","); }},
        {"delim upper", base({"-delim", "SEMICOLON"}), kRunning, 0,
         [](const RunSettings& s) { EXPECT_EQ(s.sampleFormat.delim, ";"); }},
        {"delim space", base({"-delim", "space"}), kRunning, 0,
         [](const RunSettings& s) { EXPECT_EQ(s.sampleFormat.delim, " "); }},
        {"delim colon", base({"-delim", "colon"}), kRunning, 0,
         [](const RunSettings& s) { EXPECT_EQ(s.sampleFormat.delim, ":"); }},
        {"delim TAB", base({"-delim", "TAB"}), kRunning, 0,
         [](const RunSettings& s) { EXPECT_EQ(s.sampleFormat.delim, "\t"); }},
        {"delim mixed case", base({"-delim", "Tab"}), kRunning, 0,
         [](const RunSettings& s) { EXPECT_EQ(s.sampleFormat.delim, "Tab"); }},
        {"delim blank", base({"-delim", " "}), kRunning, 0,
         [](const RunSettings& s) { EXPECT_EQ(s.sampleFormat.delim, " "); }},
        {"delim empty", base({"-delim", ""}), kRunning, 0,
         [](const RunSettings& s) { EXPECT_EQ(s.sampleFormat.delim, "\t"); }},
        {"delim text", base({"-delim", "::"}), kRunning, 0,
         [](const RunSettings& s) { EXPECT_EQ(s.sampleFormat.delim, "::"); }},
        {"combinatorics no", base({"-combinatorics", "no"}), kRunning, 0,
         [](const RunSettings& s) { EXPECT_EQ(s.fit.combinatorics, false); }},
        {"combinatorics NO", base({"-combinatorics", "NO"}), kRunning, 0,
         [](const RunSettings& s) { EXPECT_EQ(s.fit.combinatorics, false); }},
        {"combinatorics No", base({"-combinatorics", "No"}), kRunning, 0,
         [](const RunSettings& s) { EXPECT_EQ(s.fit.combinatorics, true); }},
        {"choosebest 7", base({"-choosebest", "7"}), kRunning, 0,
         [](const RunSettings& s) { EXPECT_EQ(s.fit.choosebest, 3); }},
        {"choosebest -2", base({"-choosebest", "-2"}), kRunning, 0,
         [](const RunSettings& s) { EXPECT_EQ(s.fit.choosebest, 0); }},
        {"choosebest letter", base({"-choosebest", "b"}), kRunning, 0,
         [](const RunSettings& s) { EXPECT_EQ(s.fit.choosebest, 0); }},
        {"choosebest 2", base({"-choosebest", "2"}), kRunning, 0,
         [](const RunSettings& s) { EXPECT_EQ(s.fit.choosebest, 2); }},
        {"header yes", base({"-header", "yes", "-refheader", "YES"}), kRunning, 0,
         [](const RunSettings& s) {
             EXPECT_EQ(s.sampleFormat.header, true);
             EXPECT_EQ(s.reference.format.header, true);
         }},
        {"header Yes", base({"-header", "Yes", "-refheader", "y"}), kRunning, 0,
         [](const RunSettings& s) {
             EXPECT_EQ(s.sampleFormat.header, false);
             EXPECT_EQ(s.reference.format.header, false);
         }},
        {"a clamps", base({"-a1", "1.5", "-a2", "-0.25", "-a3", "x"}), kRunning, 0,
         [](const RunSettings& s) {
             // The three values are held to 0 to 1: 1.5 becomes 1 and -0.25 becomes 0. Text that
             // is no number, or an empty value, gives 0 and not the default of 0.1. The words nan
             // and inf are different: they are refused, as the cases further down show.
             EXPECT_EQ(s.fit.a1, 1.0f);
             EXPECT_EQ(s.fit.a2, 0.0f);
             EXPECT_EQ(s.fit.a3, 0.0f);
         }},
        {"a1 empty", base({"-a1", ""}), kRunning, 0, [](const RunSettings& s) { EXPECT_EQ(s.fit.a1, 0.0f); }},
        {"step given", base({"-step", "0.01"}), kRunning, 0,
         [](const RunSettings& s) { EXPECT_EQ(s.fit.step, 0.01f); }},
        {"step twice", base({"-step", "0.25", "-step", "0.01"}), kRunning, 0,
         [](const RunSettings& s) { EXPECT_EQ(s.fit.step, 0.25f); }},
        {"step huge", base({"-step", "1e30"}), "", 1, nullptr},
        {"step above one", base({"-step", "1.001"}), "", 1, nullptr},
        {"step one", base({"-step", "1"}), kRunning, 0, [](const RunSettings& s) { EXPECT_EQ(s.fit.step, 1.0f); }},
        {"a1 nan", base({"-a1", "nan"}), "", 1, nullptr},
        {"a3 -inf", base({"-a3", "-Inf"}), "", 1, nullptr},
        {"step 0.001", base({"-step", "0.001"}), kRunning, 0,
         [](const RunSettings& s) { EXPECT_EQ(s.fit.step, 0.001f); }},
        {"step zero", base({"-step", "0"}), "", 1, nullptr},
        {"step empty", base({"-step", ""}), "", 1, nullptr},
        {"step negative", base({"-step", "-0.1"}), "", 1, nullptr},
        {"step too fine", base({"-step", "0.0005"}), "", 1, nullptr},
        {"step nan", base({"-step", "nan"}), "", 1, nullptr},
        {"step inf", base({"-step", "inf"}), "", 1, nullptr},
        {"threads", base({"-threads", "3"}), kRunning, 0, [](const RunSettings& s) { EXPECT_EQ(s.fit.threads, 3); }},
        {"threads bad", base({"-threads", "many"}), "", 1, nullptr},
        // Restrictions of the best mixture: names cut at commas, blanks around them
        // dropped; like -sources, they search nothing when no output shows the best
        // mixture (a note says so).
        {"exclude", base({"-exclude", " French , Han:North,Papuan "}), kRunning, 0,
         [](const RunSettings& s) {
             // A colon does not separate names, so Han:North stays one name.
             EXPECT_EQ(s.fit.exclude, (std::vector<std::string>{"French", "Han:North", "Papuan"}));
             EXPECT_TRUE(s.fit.only.empty());
             // The names are kept in the settings even though no search will use them; bestMixture
             // is what says whether the search runs.
             EXPECT_FALSE(s.fit.bestMixture);
             EXPECT_TRUE(s.bestPath.empty());
             // ASSERT and not EXPECT, because the next line reads notes[0], which must exist. A
             // failure leaves just this lambda, so the remaining cases still run.
             ASSERT_EQ(s.notes.size(), 1u);
             EXPECT_NE(s.notes[0].text().find("is not used"), std::string::npos);
         }},
        {"only and exclude", base({"-only", "A,B,C", "-exclude", "B"}), kRunning, 0,
         [](const RunSettings& s) {
             // A name may stand in both lists. Both are kept as given, in their order; B is not
             // taken out of the first list here.
             EXPECT_EQ(s.fit.only, (std::vector<std::string>{"A", "B", "C"}));
             EXPECT_EQ(s.fit.exclude, (std::vector<std::string>{"B"}));
         }},
        {"exclude empty value", base({"-exclude", ""}), kRunning, 0,
         [](const RunSettings& s) {
             // An empty value counts as no restriction, while an empty name between or after
             // commas, as in A,,B or A, with nothing behind it, is refused.
             EXPECT_TRUE(s.fit.exclude.empty());
             EXPECT_FALSE(s.fit.bestMixture);
         }},
        {"exclude empty name", base({"-exclude", "A,,B"}), "", 1, nullptr},
        {"only trailing comma", base({"-only", "A,"}), "", 1, nullptr},
        {"only with combinatorics no", base({"-only", "A", "-combinatorics", "no"}), "", 1, nullptr},
        {"average", base({"-best", "b.tsv", "-average", "yes"}), kRunning, 0,
         [](const RunSettings& s) { EXPECT_TRUE(s.bestAverage); }},
        {"average without best", base({"-average", "yes"}), "", 1, nullptr},
        {"average in a piece", base({"-best", "b.tsv", "-average", "yes", "-chunk", "1/2"}), "", 1, nullptr},
        {"average no in a piece", base({"-best", "b.tsv", "-average", "no", "-chunk", "1/2"}), kRunning, 0,
         [](const RunSettings& s) { EXPECT_FALSE(s.bestAverage); }},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const RunSettings s = resolve(c.args);
            // Reached only when nothing was thrown, so a case that expects a refusal fails here,
            // its status being 1.
            EXPECT_EQ(c.status, 0);
            EXPECT_EQ(kRunning, c.stdoutText);
            if (c.check) c.check(s);
        } catch (const OptionError& e) {
            EXPECT_EQ(c.status, 1);
            // For a missing required option this is the startup message; for other refusals it is
            // empty.
            EXPECT_EQ(startupText(e.startup()), c.stdoutText);
            // A refusal of our own says why on standard error.
            EXPECT_STRNE(e.what(), "");
        }
    }
}

TEST(ResolveOptions, ReferenceDelimiterFollowsDelimUnlessGiven) {
    struct Case {
        std::vector<std::string> more;
        std::string delim, refdelim;
    };
    // Each delimiter has its keywords resolved on its own: -delim comma with -refdelim TAB gives a
    // comma for the samples and a tab for the reference. Giving -refdelim alone leaves the samples
    // at the default tab.
    const Case cases[] = {
        {{}, "\t", "\t"},
        {{"-delim", "comma"}, ",", ","},
        {{"-refdelim", "semicolon"}, "\t", ";"},
        {{"-delim", "comma", "-refdelim", "TAB"}, ",", "\t"},
        {{"-delim", "space", "-refdelim", ""}, " ", " "},  // empty: not given
        {{"-refdelim", "::"}, "\t", "::"},
    };
    for (const Case& c : cases) {
        const RunSettings s = resolve(base(c.more));
        EXPECT_EQ(s.sampleFormat.delim, c.delim);
        EXPECT_EQ(s.reference.format.delim, c.refdelim);
    }
}

// Keyword values that the option does not take are read as before, with a note that
// says how they were read and which values the option takes.
TEST(ResolveOptions, NotesOnKeywordValuesNotTaken) {
    struct Case {
        std::vector<std::string> more;
        std::vector<std::string> notes;
    };
    // Notes come in the resolver's order, not that of the command line: -refheader is given first
    // in one case, yet the note on -header precedes it. A value that is not taken but matches the
    // outcome anyway, such as YES for -combinatorics, gets no note, and neither does a delimiter
    // like :: that resembles no keyword.
    const Case cases[] = {
        {{"-header", "yes", "-refheader", "NO", "-combinatorics", "no", "-delim", "comma"}, {}},
        {{"-header", "Yes"}, {"note: -header 'Yes' is read as no: it takes yes or YES (anything else means no)"}},
        {{"-refheader", "true", "-header", "1"},
         {"note: -header '1' is read as no: it takes yes or YES (anything else means no)",
          "note: -refheader 'true' is read as no: it takes yes or YES (anything else means no)"}},
        {{"-combinatorics", "No"},
         {"note: -combinatorics 'No' is read as yes: only no or NO turns the mixture search off"}},
        {{"-combinatorics", "YES"}, {}},
        {{"-delim", "Comma"},
         {"note: -delim 'Comma' is not a keyword (they are all lower or all upper case), so the delimiter is that text "
          "itself; for the keyword give -delim comma"}},
        {{"-refdelim", "\\t"},
         {"note: -refdelim '\\t' is taken as those characters, not as a tab; for a tab give -refdelim tab"}},
        {{"-delim", "::"}, {}},
    };
    for (const Case& c : cases) {
        // Names the case by the value of its first option; the size check keeps an empty list from
        // being indexed.
        SCOPED_TRACE(c.more.size() > 1 ? c.more[1] : "none");
        EXPECT_EQ(notesOf(base(c.more)), c.notes);
    }
    // Notes made before a refusal travel with it.
    try {
        // The header value earns a note first, then the step is refused, so the exception has to
        // carry that note or the user would lose it.
        resolve(base({"-header", "Y", "-step", "inf"}));
        // Without this a resolution that wrongly succeeds would skip the checks in the handler and
        // the test would pass.
        ADD_FAILURE() << "no refusal";
    } catch (const OptionError& e) {
        EXPECT_EQ(e.message().text(commandLineWords()), "-step 'inf' is not a number; use a step of 0.001 or more");
        EXPECT_EQ(e.notes().size(), 1u);
    }
}

// The best mixture is searched for only when an output shows it; -sources without one
// gets one note naming -best, and costs nothing.
TEST(ResolveOptions, BestMixtureOnlyWhenAnOutputShowsIt) {
    // The shared end of the expected notes; each case puts the option and its value in front.
    const std::string unused = " is not used: no output shows the best mixtures, so none is searched for; give -best "
                               "FILE for the table of best mixtures";
    struct Case {
        std::vector<std::string> more;
        bool search;       // wantsBestMixture
        std::string note;  // the one note, or ""
    };
    // A chart alone draws the band answers, so -svg needs -draw best before a search is
    // worthwhile, and -draw best without -svg has no chart to apply to. A report asks for the
    // search even with -top 0. Where -sources is absent there is nothing to report as unused, so
    // {-draw best} gets neither a search nor a note.
    const Case cases[] = {
        {{}, false, ""},
        {{"-sources", "4"}, false, "note: -sources 4" + unused},
        {{"-sources", "all"}, false, "note: -sources all" + unused},
        {{"-sources", "3"}, false, "note: -sources 3" + unused},
        {{"-sources", "4", "-best", "b.tsv"}, true, ""},
        {{"-best", "b.tsv"}, true, ""},
        {{"-sources", "4", "-report", "r.tsv"}, true, ""},  // its best rows
        {{"-sources", "4", "-report", "r.tsv", "-top", "0"}, true, ""},
        {{"-sources", "4", "-svg", "c.svg"}, false, "note: -sources 4" + unused},  // draws the band answers
        {{"-sources", "4", "-svg", "c.svg", "-draw", "band"}, false, "note: -sources 4" + unused},
        {{"-sources", "4", "-svg", "c.svg", "-draw", "best"}, true, ""},
        {{"-sources", "4", "-draw", "best"}, false, "note: -sources 4" + unused},  // no chart to draw
        {{"-draw", "best"}, false, ""},
        {{"-sources", "4", "-best", "b.tsv", "-draw", "band"}, true, ""},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& word : c.more) name += word + " ";
        SCOPED_TRACE(name);
        const RunSettings s = resolve(base(c.more));
        EXPECT_EQ(wantsBestMixture(s.fit), c.search);
        // The whole list is compared, so an additional, unexpected note fails the case as well.
        EXPECT_EQ(texts(s.notes, commandLineWords()),
                  c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
    }
    // A client whose every fit carries its best mixture (Python's records) searches
    // always and has nothing to say about -sources.
    Required required{true, true, true};
    // With this set the client itself counts as an output that shows the best mixture, so neither
    // -best nor -report is needed for the search.
    required.bestMixture = true;
    for (const std::vector<std::string>& more : {std::vector<std::string>{}, {"-sources", "4"}}) {
        const RunSettings s = resolveOptions(optionsOf(collect(base(more))), required);
        EXPECT_TRUE(wantsBestMixture(s.fit));
        EXPECT_TRUE(s.notes.empty());
    }
}

// The runner-up is searched for with the best mixture where an output shows it (the
// table of best mixtures, the report's runner_up row, a client whose fits carry it),
// not for a chart of best mixtures alone; -closecall without one gets one note.
TEST(ResolveOptions, RunnerUpOnlyWhenAnOutputShowsIt) {
    const std::string unused = " is not used: no output shows the runner-up, so none is searched for; give -best "
                               "FILE for the table of best mixtures";
    struct Case {
        std::vector<std::string> more;
        bool search;       // the best mixture and its runner-up are searched for
        std::string note;  // the one note, or ""
    };
    // The chart cases are where the two searches part: -svg with -draw best wants the best mixture
    // but not its runner-up, so -closecall is reported as unused there. Adding -report or -best
    // brings the runner-up back. -out none does not change the answer either way.
    const Case cases[] = {
        {{}, false, ""},
        {{"-closecall", "10"}, false, "note: -closecall 10" + unused},
        {{"-best", "b.tsv"}, true, ""},
        {{"-best", "b.tsv", "-closecall", "10"}, true, ""},
        {{"-report", "r.tsv", "-closecall", "10"}, true, ""},
        {{"-report", "r.tsv", "-top", "0"}, true, ""},
        {{"-svg", "c.svg", "-draw", "best"}, false, ""},
        {{"-svg", "c.svg", "-draw", "best", "-closecall", "0"}, false, "note: -closecall 0" + unused},
        {{"-svg", "c.svg", "-draw", "best", "-report", "r.tsv"}, true, ""},
        {{"-svg", "c.svg", "-best", "b.tsv"}, true, ""},
        {{"-out", "none", "-best", "b.tsv"}, true, ""},
        {{"-out", "none", "-svg", "c.svg", "-draw", "best"}, false, ""},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& word : c.more) name += word + " ";
        SCOPED_TRACE(name);
        const RunSettings s = resolve(base(c.more));
        // Both parts are needed. runnerUp stays true on a command line with no output for the best
        // mixture, as checked further down, so on its own it would not show whether anything is
        // searched for.
        EXPECT_EQ(wantsBestMixture(s.fit) && s.fit.runnerUp, c.search);
        EXPECT_EQ(texts(s.notes, commandLineWords()),
                  c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
    }
    EXPECT_EQ(resolve(base({"-best", "b.tsv", "-closecall", "12.5"})).fit.closeCall, 12.5f);
    // Without a chart the runner-up stays on, for a client that asks for alternatives
    // after resolving (the page) and for one whose every fit carries it (Python).
    EXPECT_TRUE(resolve(base({})).fit.runnerUp);
    Required required{true, true, true};
    required.bestMixture = true;
    // The second command line has a chart of best mixtures as its one output, which would turn the
    // runner-up off for the command line; the client's requirement takes precedence.
    for (const std::vector<std::string>& more :
         {std::vector<std::string>{"-closecall", "10"}, {"-svg", "c.svg", "-draw", "best", "-closecall", "10"}}) {
        const RunSettings s = resolveOptions(optionsOf(collect(base(more))), required);
        EXPECT_TRUE(wantsBestMixture(s.fit) && s.fit.runnerUp);
        EXPECT_EQ(s.fit.closeCall, 10.0f);
        EXPECT_TRUE(s.notes.empty());
    }
}

// Builds argv in the same way as collect, with the same need to keep args unchanged, but hands the
// raw arguments to checkArguments. No settings are resolved, so cases may leave out required
// options.
ArgumentCheck argumentCheck(std::vector<std::string> args) {
    args.insert(args.begin(), "tesmar");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    return checkArguments(static_cast<int>(argv.size()), argv.data());
}

// Expected message when a near option exists; the overload below is for names with none near
// enough to suggest.
std::string unknown(const char* arg, const char* option) {
    return std::string("'") + arg + "' is not an option; did you mean " + option + "?";
}

std::string unknown(const char* arg) {
    return std::string("'") + arg + "' is not an option; see tesmar --help for the options";
}

std::string note(const std::string& message) { return "note: " + message; }

// An argument in a name's place that is not an option stops the run, naming the nearest
// option (by spelling, with any case and dashes, or by prefix) when there is one; so
// does an option where the report's or the chart's file name should stand. Such
// arguments after the first reason to stop get notes.
TEST(CheckArguments, UnknownNamesStopTheRunNamingTheNearestOption) {
    struct Case {
        std::vector<std::string> args;
        // Problems that do not stop the run, or that come after the one that does.
        std::vector<std::string> notes;
        // The reason to stop, or empty when the run may go on.
        std::string stop;
    };
    // Nearness covers a swapped pair (-tpo), a missing letter (-refpop) and two changed letters in
    // a short name (-foo to -top). A beginning also counts, in both directions: -comp finds
    // -components and -delimiter finds -delim. An option name in the place of a value is accepted
    // after -file but stops the run after -report or -svg, while -report standing last gets just a
    // note.
    const Case cases[] = {
        {{"-file", "s", "-ref", "r", "-refpops", "3"}, {}, ""},
        {{"-refpop", "60"}, {}, unknown("-refpop", "-refpops")},
        {{"-refgrup", "colon"}, {}, unknown("-refgrup", "-refgroup")},
        {{"-componets", "25"}, {}, unknown("-componets", "-components")},
        {{"-delimiter", "comma"}, {}, unknown("-delimiter", "-delim")},
        {{"-Header", "yes"}, {}, unknown("-Header", "-header")},
        {{"--file", "s"}, {}, unknown("--file", "-file")},
        {{"-refheder", "yes"}, {}, unknown("-refheder", "-refheader")},
        {{"-xyz", "1"}, {}, unknown("-xyz")},
        // Far from every option: named alone.
        {{"-file", "s", "-exclusion", "Papuan"}, {}, unknown("-exclusion")},
        {{"-rankby", "0.1", "-file", "s"}, {}, unknown("-rankby")},
        {{"-foo", "3"}, {}, unknown("-foo", "-top")},
        {{"-tops", "3"}, {}, unknown("-tops", "-top")},
        {{"-tpo", "3"}, {}, unknown("-tpo", "-top")},
        {{"-refpsop", "3"}, {}, unknown("-refpsop", "-refpops")},
        // Values are not names: a negative number, a value that starts with '-'.
        {{"-a1", "-0.5", "-out", "-weird-name"}, {}, ""},
        // Nor are arguments that do not start with a dash and a letter.
        {{"stray", "-5", "--", "-"}, {}, ""},
        // A name in a value's place is not looked at; one after a stray word is.
        {{"-file", "-ref", "r"}, {}, ""},
        {{"stray", "-thread", "2"}, {}, unknown("-thread", "-threads")},
        // An unknown name followed by an option: the option is read as a name; the
        // first unknown name stops the run, the later ones get notes.
        {{"-verbose", "-refpops", "3", "-comp", "4"}, {note(unknown("-comp", "-components"))}, unknown("-verbose")},
        {{"-file", "s", "--help"}, {}, "'--help' is not an option of a run; it works alone: tesmar --help"},
        {{"-refgrup", ":", "-thread", "2"}, {note(unknown("-thread", "-threads"))}, unknown("-refgrup", "-refgroup")},
        // The report's and the chart's file names.
        {{"-file", "s", "-report"},
         {"note: -report stands last, with no file name after it, so it asks for nothing: give -report FILE"},
         ""},
        {{"-report", "-svg", "c.svg"},
         {},
         "-report is followed by -svg, an option, where its file name should stand: give -report FILE"},
        {{"-svg", "-file", "s", "-exlude", "x"},
         {note(unknown("-exlude", "-exclude"))},
         "-svg is followed by -file, an option, where its file name should stand: give -svg FILE"},
    };
    for (const Case& c : cases) {
        const ArgumentCheck check = argumentCheck(c.args);
        // The first argument identifies the case in the output, so a new case must have at least
        // one argument.
        EXPECT_EQ(check.notes, c.notes) << c.args[0];
        EXPECT_EQ(check.stop, c.stop) << c.args[0];
    }
}

// The settings an option sets, in words, to compare two resolutions.
std::string settingsText(const RunSettings& s) {
    const FitSettings& f = s.fit;
    return "step " + std::to_string(f.step) + " a " + std::to_string(f.a1) + " " + std::to_string(f.a2) + " " +
           std::to_string(f.a3) + " choosebest " + std::to_string(f.choosebest) + " threads " +
           std::to_string(f.threads) + " kernel " + f.kernel + " combinatorics " + std::to_string(f.combinatorics) +
           " sources " + std::to_string(f.sources) + " closecall " + std::to_string(f.closeCall) +
           " runnerup " + std::to_string(f.runnerUp) + " top " + std::to_string(s.top) + " delim '" +
           s.sampleFormat.delim + "' header " + std::to_string(s.sampleFormat.header) + " refdelim '" +
           s.reference.format.delim + "' refheader " + std::to_string(s.reference.format.header) + " components " +
           std::to_string(s.reference.components) + " group '" + s.reference.group + "' draw " +
           std::to_string(s.drawBest) + " lplimit " + std::to_string(f.lpLimit) + " notes " +
           std::to_string(s.notes.size());
}

// The table of options describes what the resolver does: each default stated there,
// given explicitly, changes nothing; each kind's values are read as the kind says.
TEST(OptionTable, DefaultsAndKindsAreTheResolversOwn) {
    // With a table of best mixtures, so that the settings of the best mixture are used.
    const Option best{"best", "b.tsv", std::nullopt};
    // The baseline: nothing but the table of best mixtures, with no required options, so each
    // default can be tried without files.
    const RunSettings none = resolveOptions({best}, Required{});
    std::vector<std::string> names;
    for (const OptionInfo& o : optionTable()) {
        SCOPED_TRACE(std::string(o.name));
        names.emplace_back(o.name);
        EXPECT_FALSE(o.help.empty());
        EXPECT_FALSE(o.placeholder.empty());
        // clients is a set of bits, one of which stands for the command line.
        EXPECT_NE(o.clients & kCommandLine, 0u) << "every option is the command line's";
        // Compares addresses: findOption has to return the table's own entry, not a copy, and a
        // second entry under the same name would fail here.
        EXPECT_EQ(findOption(o.name), &o);
        if (!o.defaultValue.empty()) {
            // States the default explicitly and resolves again. Options with no default in the
            // table are skipped, as there is nothing to give.
            const RunSettings given =
                resolveOptions({Option{std::string(o.name), std::string(o.defaultValue), std::nullopt}, best}, {});
            EXPECT_EQ(settingsText(given), settingsText(none));
        }
        if (o.kind == OptionKind::YesNo) {
            EXPECT_TRUE(o.defaultValue == "yes" || o.defaultValue == "no");
            EXPECT_EQ(o.range, "yes|no");
        }
        if (o.kind == OptionKind::Choice) {
            // Every choice is taken without a note (with a table of best mixtures, which
            // uses them all); a word that is none is refused.
            std::string_view rest = o.range;
            // Takes the choices off the front of a range separated by bars. For a|bc the first
            // choice is a, and 1 + 1 characters go, leaving bc. There is no bar after bc, so
            // substr takes all of it; the count would be 3, and min holds it to the 2 that are
            // left, since removing more than a string_view holds is undefined.
            while (!rest.empty()) {
                const std::string choice(rest.substr(0, rest.find('|')));
                rest.remove_prefix(std::min(rest.size(), choice.size() + 1));
                // Which kernels can run depends on the machine, so a named kernel absent from this
                // list is skipped. fast and reference are tried everywhere, whether listed or not.
                const auto runnable = kernelNames(true);
                if (o.name == "kernel" && choice != "fast" && choice != "reference" &&
                    std::find(runnable.begin(), runnable.end(), choice) == runnable.end()) {
                    continue;  // an instruction set this machine lacks
                }
                EXPECT_TRUE(
                    resolveOptions({Option{std::string(o.name), choice, std::nullopt}, best}, {}).notes.empty())
                    << choice;
            }
            // No -best is given here, so the word has to be refused even where the option would go
            // unused.
            EXPECT_THROW(resolveOptions({Option{std::string(o.name), "none-of-them", std::nullopt}}, {}), OptionError);
        }
    }
    // Checks the order as well as the names: optionNames must follow the table.
    EXPECT_EQ(names, optionNames());
    EXPECT_FALSE(isOption("nonesuch"));
    EXPECT_EQ(findOption("nonesuch"), nullptr);
    // A name outside the table is refused by every client's resolution.
    EXPECT_THROW(resolveOptions({Option{"nonesuch", "Papuan", std::nullopt}}, Required{}), OptionError);
}

TEST(GridStep, TruncatesThroughDoublePrecision) {
    struct Case {
        float step;
        int intstep;
    };
    const Case cases[] = {{0.01f, 9},    {0.02f, 19}, {0.03f, 29},  {0.005f, 4},  {0.001f, 1},
                          {0.05f, 50},   {0.1f, 100}, {0.25f, 250}, {1.0f, 1000}, {1.001f, 1001},
                          {1e30f, 1001}, {0.0f, 0},   {-1.0f, 0},   {0.0009f, 0}};
    for (const Case& c : cases) EXPECT_EQ(gridStep(c.step), c.intstep) << c.step;
}

}  // namespace
}  // namespace tesmar
