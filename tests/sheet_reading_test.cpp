// End-to-end: the command line reads sheets as the page does (the delimiter, the
// header line and Population:individual rows detected where the options leave them to
// the sheet and the defaults would refuse or note it), and -out none leaves out the
// result line and the band search behind it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tool_runner.hpp"

namespace tesmar::testing {
namespace {

// Three rows of three values, separated by tabs, with no header line: a layout the tool reads
// without any option. The values of each row add up to 1, as do those of the two samples below.
const std::string kRef = "A\t0.9\t0.05\t0.05\nB\t0.05\t0.9\t0.05\nC\t0.05\t0.05\t0.9\n";
const std::string kSamples = "s1\t0.5\t0.3\t0.2\ns2\t0.1\t0.2\t0.7\n";

// What one run leaves behind, copied out as text because the directory it ran in is gone by the
// time a test looks at it.
struct Outcome {
    ToolRun run;
    std::string result, best;
};

// Runs the tool in a fresh directory on the two given sheets. The file names are the same on each
// call, so messages that quote them can be compared between two calls.
Outcome runOn(const std::string& ref, const std::string& samples, const std::vector<std::string>& more) {
    ScratchDir dir;
    dir.write("ref.txt", ref);
    dir.write("s.txt", samples);
    // No -out is passed here, so the result goes to the sample file's name plus ".out". Filling
    // that file beforehand lets a refused run prove that it left earlier results alone.
    dir.write("s.txt.out", "earlier\n");
    std::vector<std::string> args = {"-file", "s.txt", "-ref", "ref.txt", "-best", "b.tsv"};
    args.insert(args.end(), more.begin(), more.end());
    // The order inside the braces matters: initializers in a braced list run from left to right,
    // so the tool has finished before its two files are read. Both reads also have to happen
    // before dir goes out of scope.
    Outcome o{runTool(args, dir.path()), dir.read("s.txt.out"), dir.read("b.tsv")};
    return o;
}

// The notes of a run's standard error that say what was detected.
std::vector<std::string> detectionNotes(const std::string& err) {
    std::vector<std::string> out;
    // The word alone decides, wherever it stands in the line, so other notes are dropped. The
    // order of the lines is kept, which makes the comparison with Case::notes a check of the order
    // too.
    for (const std::string& line : lines(err)) {
        if (line.find("detected") != std::string::npos) out.push_back(line);
    }
    return out;
}

// An accepted case is run twice, once with its own options and once with the layout spelled out,
// and the files of both runs must match. So the table needs no expected numbers: the explicit run
// supplies them.
TEST(SheetReading, DetectsOnlyWhereTheDefaultsRefuseOrNote) {
    struct Case {
        const char* what;
        std::string ref, samples;
        std::vector<std::string> args;  // beside -file, -ref, -best
        // The same tables read with every layout setting given: the run must give the
        // same files; "" when the run is refused.
        std::vector<std::string> explicitArgs;
        // Whole lines, compared exactly. An empty list on an accepted case asks for more than
        // silence about detection: standard error as a whole must then equal that of the explicit
        // run.
        std::vector<std::string> notes;  // the detection notes, in order
        // A text here turns the case into a refused one, for which explicitArgs is not used.
        // Entries that leave it out get the empty string and count as accepted.
        std::string refusal = "";        // for a refused run: what standard error says
    };
    // The numbers of kRef, and below of kSamples, written with commas and a header line, so that
    // just the layout differs from the plain sheets.
    const std::string csvRef = "Pop,K1,K2,K3\nA,0.9,0.05,0.05\nB,0.05,0.9,0.05\nC,0.05,0.05,0.9\n";
    const std::string csvSamples = "ID,K1,K2,K3\ns1,0.5,0.3,0.2\ns2,0.1,0.2,0.7\n";
    // Six rows whose names share the text before the colon in pairs: A:1 and A:2 become A, and
    // likewise B and C. That gives the 3 populations of 2 rows each that the expected note
    // reports.
    const std::string grouped = "A:1\t0.9\t0.05\t0.05\nA:2\t0.9\t0.06\t0.04\nB:1\t0.05\t0.9\t0.05\nB:2\t0.06\t0.9\t0.04\n"
                                "C:1\t0.05\t0.05\t0.9\nC:2\t0.04\t0.06\t0.9\n";
    // Asking for everything instead of a number lets the same options serve sheets with three,
    // four or six rows.
    const std::vector<std::string> all = {"-refpops", "all", "-components", "all"};
    // The first list is taken by value, so appending changes a copy and shared lists such as all
    // stay intact for the next case.
    const auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // -delim also covers the reference sheet when -refdelim is absent; the header line has a
    // separate option for each sheet. Cases whose two sheets differ in delimiter therefore add
    // -refdelim.
    const std::vector<std::string> tabNoHeader = {"-delim", "tab", "-header", "no", "-refheader", "no"};
    // Two entries need arithmetic. In "A;0,9;0,05;0,05" semicolons and commas both occur three
    // times, so counting separators cannot settle the delimiter. In the unclear sheet, the lines
    // after the first hold the values z, w, 1 and q: one number in four, the 25% of the message.
    const Case cases[] = {
        // ---- the defaults read the sheets without a note: nothing changes ----
        {"tab-separated, no header lines", kRef, kSamples, all, plus(all, tabNoHeader), {}},
        {"names holding commas and spaces",
         "A, x y\t0.9\t0.05\t0.05\nB,z\t0.05\t0.9\t0.05\nC q,r\t0.05\t0.05\t0.9\n", kSamples, all,
         plus(all, tabNoHeader), {}},
        {"a first line of numbers with commas in a tab sheet",
         "A\t0.9\t0.05\t0.05\nB\t0.05\t0.9\t0.05\nC\t0.05\t0.05\t0.9\nD,1,2,3\t0.3\t0.3\t0.4\n", kSamples, all,
         plus(all, tabNoHeader), {}},
        {"rows with colons, most not shared", "A:1\t0.9\t0.05\t0.05\nB:1\t0.05\t0.9\t0.05\nC:1\t0.05\t0.05\t0.9\n",
         kSamples, all, plus(all, tabNoHeader), {}},
        // ---- the options say it all: nothing is detected ----
        {"-delim and -header given on comma sheets", csvRef, csvSamples,
         plus(all, {"-delim", "comma", "-header", "yes", "-refheader", "yes"}),
         plus(all, {"-delim", "comma", "-header", "yes", "-refheader", "yes"}), {}},
        {"-header no keeps a header-like line as a sample", kRef, "ID\tK1\tK2\tK3\n" + kSamples,
         plus(all, {"-header", "no"}), plus(all, tabNoHeader), {}},
        {"-refgroup none keeps a population a row", grouped, kSamples, plus(all, {"-refgroup", "none"}),
         plus(plus(all, tabNoHeader), {"-refgroup", "none"}), {}},
        // ---- detected: the defaults would refuse or note the sheet ----
        {"comma sheets with header lines", csvRef, csvSamples, all,
         plus(all, {"-delim", "comma", "-header", "yes", "-refheader", "yes"}),
         {"tesmar: note: reference file 'ref.txt': comma-separated with a header line (detected; give -refdelim "
          "and -refheader to set them)",
          "tesmar: note: sample file 's.txt': comma-separated with a header line (detected; give -delim and -header "
          "to set them)"}},
        {"a space-separated reference, a tab sample file", "A 0.9 0.05 0.05\nB 0.05 0.9 0.05\nC 0.05 0.05 0.9\n",
         kSamples, all, plus(all, {"-refdelim", "space", "-delim", "tab", "-header", "no", "-refheader", "no"}),
         {"tesmar: note: reference file 'ref.txt': space-separated, without a header line (detected; give -refdelim "
          "and -refheader to set them)"}},
        {"semicolons with decimal commas", "A;0,9;0,05;0,05\nB;0,05;0,9;0,05\nC;0,05;0,05;0,9\n", kSamples, all,
         plus(all, {"-refdelim", "semicolon", "-delim", "tab", "-header", "no", "-refheader", "no"}),
         {"tesmar: note: reference file 'ref.txt': semicolon-separated, without a header line (detected; give "
          "-refdelim and -refheader to set them)"}},
        {"-delim given, the header lines detected", csvRef, csvSamples, plus(all, {"-delim", "comma"}),
         plus(all, {"-delim", "comma", "-header", "yes", "-refheader", "yes"}),
         {"tesmar: note: reference file 'ref.txt': a header line (detected; give -refheader to set it)",
          "tesmar: note: sample file 's.txt': a header line (detected; give -header to set it)"}},
        {"-header given, the delimiter detected", "A,0.9,0.05,0.05\nB,0.05,0.9,0.05\nC,0.05,0.05,0.9\n", csvSamples,
         plus(all, {"-header", "yes", "-refheader", "no"}),
         plus(all, {"-delim", "comma", "-header", "yes", "-refheader", "no"}),
         {"tesmar: note: reference file 'ref.txt': comma-separated (detected; give -refdelim to set it)",
          "tesmar: note: sample file 's.txt': comma-separated (detected; give -delim to set it)"}},
        {"Population:individual rows grouped", grouped, kSamples, all, plus(all, {"-refgroup", "colon"}),
         {"tesmar: note: reference file 'ref.txt': 6 rows became 3 populations of 2 rows each (grouped by the text "
          "before ':'); "
          "detected from the rows' names: give -refgroup none for a population a row"}},
        // ---- refused: the options win, or the sheet does not say ----
        {"-delim tab given on comma sheets", csvRef, csvSamples, plus(all, {"-delim", "tab"}), {}, {},
         "tesmar: reference file 'ref.txt' line 1: the first data line holds no value after the name"},
        {"the delimiter is not clear", "A,x,y\nB,z,w\nC,1,q\n", kSamples, all, {}, {},
         "tesmar: reference file 'ref.txt': the delimiter is not clear: the lines look comma-separated, but then "
         "only 25% of the values are numbers: give -refdelim comma to read them so, or the table's own delimiter "
         "with -refdelim\n"},
        {"no delimiter splits the lines", "A\nB\nC\n", kSamples, {"-refpops", "3", "-components", "3"}, {}, {},
         "tesmar: reference file 'ref.txt': no line holds the delimiter (tab), so no line has values"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = runOn(c.ref, c.samples, c.args);
        // Checked before the status, so it holds for refused runs as well: their lists are empty,
        // and a run that fails must not claim to have detected a layout.
        EXPECT_EQ(detectionNotes(o.run.err), c.notes) << o.run.err;
        // A refused run has no files to compare, so the case ends here, before the second run. The
        // seeded text still being there shows that the refusal came before the result file was
        // opened for writing.
        if (!c.refusal.empty()) {
            EXPECT_EQ(o.run.status, 1);
            EXPECT_NE(o.run.err.find(c.refusal), std::string::npos) << o.run.err;
            EXPECT_EQ(o.result, "earlier\n");
            continue;
        }
        // An ASSERT leaves the whole test function, so a failure here also skips the cases after
        // it, while the EXPECT checks let the loop go on.
        ASSERT_EQ(o.run.status, 0) << o.run.err;
        const Outcome given = runOn(c.ref, c.samples, c.explicitArgs);
        ASSERT_EQ(given.run.status, 0) << given.run.err;
        EXPECT_EQ(o.result, given.result);
        EXPECT_EQ(o.best, given.best);
        // Nothing detected: the run says what the run with every setting given says.
        if (c.notes.empty()) {
            // The whole text is compared, not just the detection notes, so any other message that
            // one run prints and the other does not fails the case.
            EXPECT_EQ(o.run.err, given.run.err);
        }
    }
}

// A sample file read from a pipe cannot be read twice: it is read as the options say.
TEST(SheetReading, PipesAreReadAsTheOptionsSay) {
    ScratchDir dir;
    dir.write("ref.txt", kRef);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // A comma line without a header, which the tab default cannot split. If the layout were
    // detected here, the run would get past the error expected below.
    const std::string sample = "s1,0.5,0.3,0.2\n";
    // The line is 15 bytes, which fits in the pipe's buffer, so the write returns although nobody
    // reads yet. The write end is closed before the child starts; while it stayed open, the child
    // would wait for more input instead of seeing the end of the file.
    ASSERT_EQ(::write(pipeEnds[1], sample.data(), sample.size()), static_cast<ssize_t>(sample.size()));
    ::close(pipeEnds[1]);
    ChildStreams streams;
    streams.in = descriptor(pipeEnds[0]);
    streams.err = writeTo(dir / "err.txt");
    // The result file is named explicitly because the default name is built from the sample path,
    // which here is a device and not a file in the scratch directory.
    const pid_t child =
        spawnTool({"-file", "/dev/stdin", "-ref", "ref.txt", "-refpops", "3", "-out", "o.out"}, dir.path(), streams);
    // Has to hold before the wait below: given -1, waitpid would wait for any child instead of
    // this one.
    ASSERT_GT(child, 0);
    int status = 0;
    ::close(pipeEnds[0]);
    // Waiting comes before reading err.txt, since the child may still be writing to it until it
    // exits. The status is in packed form and needs WEXITSTATUS to yield the exit code.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // The message shows both halves of the rule: the tool sees that commas would fit and says so,
    // yet keeps to the tab and refuses.
    EXPECT_NE(dir.read("err.txt").find("no line holds the delimiter (tab); the lines look comma-separated"),
              std::string::npos)
        << dir.read("err.txt");
}

// The README's forum command, without its four format options, writes the files of
// the longer command byte for byte.
TEST(SheetReading, ForumCommandGivesTheLongerCommandsFiles) {
    const std::string hgdp = std::string(TESMAR_SOURCE_DIR) + "/examples/hgdp/";
    // The inputs are given by their path in the source tree and the outputs by bare names, so both
    // runs read the same sheets but write into their own directories.
    const std::vector<std::string> common = {"-ref", hgdp + "reference.csv", "-refgroup", "colon", "-refpops", "all",
                                             "-components", "all", "-file", hgdp + "samples.csv", "-best", "best.tsv",
                                             "-out", "r.out", "-report", "r.tsv", "-svg", "r.svg"};
    ScratchDir shortDir, longDir;
    const ToolRun shortRun = runTool(common, shortDir.path());
    std::vector<std::string> longer = common;
    for (const char* a : {"-refheader", "yes", "-refdelim", "comma", "-header", "yes", "-delim", "comma"})
        longer.emplace_back(a);
    const ToolRun longRun = runTool(longer, longDir.path());
    ASSERT_EQ(shortRun.status, 0) << shortRun.err;
    ASSERT_EQ(longRun.status, 0) << longRun.err;
    for (const char* file : {"best.tsv", "r.out", "r.tsv", "r.svg"}) {
        // Two empty files would also compare equal, so the content is checked first.
        EXPECT_FALSE(shortDir.read(file).empty()) << file;
        EXPECT_EQ(shortDir.read(file), longDir.read(file)) << file;
    }
    // The longer command's notes, and one note for each sheet's layout.
    std::vector<std::string> shortNotes = lines(shortRun.err), expected = lines(longRun.err);
    // Goes in front, as the reference sheet's layout is reported before anything else.
    expected.insert(expected.begin(),
                    "tesmar: note: reference file '" + hgdp +
                        "reference.csv': comma-separated with a header line (detected; give -refdelim and -refheader "
                        "to set them)");
    // Index 2 is counted after the insertion above: longer notes n1, n2 become reference, n1,
    // sample, n2. This needs the longer run to have printed at least one line.
    expected.insert(expected.begin() + 2, "tesmar: note: sample file '" + hgdp +
                                              "samples.csv': comma-separated with a header line (detected; give "
                                              "-delim and -header to set them)");
    EXPECT_EQ(shortNotes, expected) << shortRun.err;
}

// -out none: the best mixtures of the band search's run, without the band search; no
// result file is written or touched.
TEST(OutNone, BestMixturesAreTheSameWithoutTheBandSearch) {
    const std::string examples = std::string(TESMAR_SOURCE_DIR) + "/examples/";
    ScratchDir dir;
    dir.write("samples.txt", readFile(examples + "samples.txt"));
    dir.write("ref.txt", readFile(examples + "reference.txt"));
    // The settings vary the number of sources, the choice of the best mixture, the step, the
    // threads and the kernel, since leaving out the band search must not change the mixtures under
    // any of these.
    const std::vector<std::vector<std::string>> settings = {
        {"-sources", "1"},
        {"-sources", "1", "-choosebest", "2"},
        {"-sources", "1", "-choosebest", "3", "-step", "0.1"},
        {"-sources", "2"},
        {"-sources", "2", "-choosebest", "1", "-kernel", "reference"},
        {"-sources", "3"},
        {"-sources", "3", "-choosebest", "3"},
        {"-sources", "3", "-step", "0.02", "-threads", "2"},
        {"-sources", "1", "-threads", "3", "-kernel", "reference"},
    };
    for (const auto& more : settings) {
        std::string what;
        for (const std::string& a : more) what += a + " ";
        SCOPED_TRACE(what);
        std::vector<std::string> args = {"-file", "samples.txt", "-ref",    "ref.txt", "-refpops",
                                         "12",   "-header",     "yes",     "-refheader", "yes"};
        args.insert(args.end(), more.begin(), more.end());
        // Both runs share the directory and the options and differ just in their output names, so
        // a difference between the tables can come only from -out none.
        std::vector<std::string> full = args, bare = args;
        for (const char* a : {"-best", "full.tsv", "-out", "full.out"}) full.emplace_back(a);
        for (const char* a : {"-best", "bare.tsv", "-out", "none"}) bare.emplace_back(a);
        // Written anew for each setting. Neither run should touch it: the full one names another
        // result file and the bare one has none.
        dir.write("samples.txt.out", "earlier\n");
        const ToolRun a = runTool(full, dir.path()), b = runTool(bare, dir.path());
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err;
        EXPECT_EQ(dir.read("samples.txt.out"), "earlier\n");
        // The word has to be taken as a setting; read as a file name, it would leave a file called
        // "none" here.
        EXPECT_FALSE(std::filesystem::exists(dir / "none"));
        // Every cell the same, but the band answer's score, which is left empty.
        const std::vector<std::string> fullRows = lines(dir.read("full.tsv")), bareRows = lines(dir.read("bare.tsv"));
        // One header line and 30 rows, whatever the setting. The size check on the bare table
        // keeps the loop below within both lists.
        ASSERT_EQ(fullRows.size(), 31u);
        ASSERT_EQ(bareRows.size(), fullRows.size());
        EXPECT_EQ(bareRows[0], fullRows[0]);
        const std::vector<std::string> header = split(fullRows[0], '\t');
        // The column is looked up by name, so added or moved columns do not break the test. If the
        // name is missing, find returns the end and band equals header.size(), which the next
        // check catches.
        const std::size_t band =
            static_cast<std::size_t>(std::find(header.begin(), header.end(), "result_line_score") - header.begin());
        ASSERT_LT(band, header.size());
        for (std::size_t i = 1; i < fullRows.size(); ++i) {
            // A copy that can be changed: its score must be filled in, and is then blanked so that
            // whole rows can be compared. The bare row must keep the empty cell and not drop the
            // column: "a", "0.5", "b" has to match "a", "", "b".
            std::vector<std::string> f = split(fullRows[i], '\t');
            const std::vector<std::string> r = split(bareRows[i], '\t');
            ASSERT_EQ(f.size(), header.size()) << fullRows[i];
            EXPECT_FALSE(f[band].empty()) << fullRows[i];
            f[band].clear();
            EXPECT_EQ(r, f) << fullRows[i];
        }
        // No band answers: no note about them.
        EXPECT_EQ(b.err.find("band answer"), std::string::npos) << b.err;
    }
}

// The counterpart of the test above: here the report and a chart drawn with -draw band need the
// band answers, so -out none may drop the result file but not the search.
TEST(OutNone, KeepsTheBandSearchWhereTheReportOrTheChartShowsIt) {
    ScratchDir dir;
    dir.write("ref.txt", kRef);
    dir.write("s.txt", kSamples);
    const std::vector<std::string> base = {"-file", "s.txt", "-ref", "ref.txt", "-refpops", "3"};
    // Builds a full command line from a copy of base, so the three runs below do not pick up each
    // other's options.
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = base;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    ASSERT_EQ(runTool(with({"-report", "a.tsv", "-svg", "a.svg", "-draw", "band"}), dir.path()).status, 0);
    // Has to follow the first run, which has no -out and so uses this very file for its result.
    // Seeded now, it shows whether the second run writes to it.
    dir.write("s.txt.out", "earlier\n");
    const ToolRun r = runTool(with({"-report", "b.tsv", "-svg", "b.svg", "-draw", "band", "-out", "none"}), dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("b.tsv"), dir.read("a.tsv"));
    EXPECT_EQ(dir.read("b.svg"), dir.read("a.svg"));
    EXPECT_EQ(dir.read("s.txt.out"), "earlier\n");

    // Nothing asked for: refused before anything is touched.
    const ToolRun nothing = runTool(with({"-out", "none"}), dir.path());
    // With no result file, table, report or chart requested, the run would have no output, so it
    // is an error and not a silent success.
    EXPECT_EQ(nothing.status, 1);
    EXPECT_NE(nothing.err.find("tesmar: -out none writes no result line and nothing else is asked for: give -best, "
                               "-report or -svg (or a result file)"),
              std::string::npos)
        << nothing.err;
    // Still the text seeded before the second run; it is not written again in between, so this
    // covers both runs with -out none.
    EXPECT_EQ(dir.read("s.txt.out"), "earlier\n");
}

}  // namespace
}  // namespace tesmar::testing
