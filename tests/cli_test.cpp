// End-to-end: the whole standard output and the exit status of the built binary.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "report_texts.hpp"
#include "tool_runner.hpp"

namespace tesmar::testing {
namespace {

namespace fs = std::filesystem;

// Banner, argument echo and start report: what every run prints first.
std::string opening(const std::vector<std::string>& args) {
    std::string text = kBanner;
    for (std::size_t x = 0; x < args.size(); ++x) text += std::to_string(x + 1) + "  " + args[x] + "\n";
    return text + kStart;
}

// The whole standard output of a run that completes.
std::string completed(const std::vector<std::string>& args) { return opening(args) + kRunning + kEnd; }

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every entry of a directory, by name.
std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

const std::string kRef =
    "A\t0.9\t0.05\t0.05\n"
    "B\t0.05\t0.9\t0.05\n"
    "C\t0.05\t0.05\t0.9\n";
const std::string kSamples =
    "s1\t0.5\t0.3\t0.2\n"
    "s2\t0.1\t0.2\t0.7\n";
const std::string kOldResult = "an earlier result\n";

// A scratch directory holding ref.txt and s.txt, the arguments to run on them, and
// a run helper that prints the tool's standard error on failure.
class CliRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("ref.txt", kRef);
        dir.write("s.txt", kSamples);
    }
    static std::vector<std::string> args(std::vector<std::string> more = {}) {
        std::vector<std::string> a = {"-file", "s.txt", "-ref", "ref.txt", "-refpops", "3"};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    ToolRun run(const std::vector<std::string>& a) const { return runTool(a, dir.path()); }
    // Runs `a` and expects a run that completes: status 0 and the whole standard output.
    ToolRun completedRun(const std::vector<std::string>& a) const {
        ToolRun r = run(a);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(maskClock(r.out), completed(a));
        return r;
    }
    // Runs `a` and expects a completed run with nothing on standard error but, maybe,
    // the note on answers that score worse than a single population; returns the
    // result file's text.
    std::string resultOf(const std::vector<std::string>& a, const std::string& outName = "s.txt.out") const {
        const ToolRun r = completedRun(a);
        EXPECT_TRUE(r.err.empty() || (r.err.rfind("tesmar: note: for ", 0) == 0 &&
                                      r.err.find("best single population") != std::string::npos &&
                                      std::count(r.err.begin(), r.err.end(), '\n') == 1))
            << r.err;
        EXPECT_TRUE(fs::exists(dir / outName)) << outName;
        return dir.read(outName);
    }

    ScratchDir dir;
};

// ---- the report and the option messages ----

TEST(Cli, NoArgumentsAsksForTheSampleFile) {
    ScratchDir dir;
    const ToolRun run = runTool({}, dir.path());
    EXPECT_EQ(maskClock(run.out),
              "\nTesmar v. 0.1\nInfo: tesmar@example.org\n\n"
              "\nSTART TIME: <time>, <date>\n\n"
              "You need to specify '-file'.\n\n");
    EXPECT_EQ(run.status, 1);
    // The message again on standard error, and how to run the tool.
    EXPECT_EQ(run.err.rfind("tesmar: You need to specify '-file'.\nUsage: tesmar -file SAMPLES -ref REFERENCE "
                            "-refpops R [option value]...\n",
                            0),
              0u)
        << run.err;
    EXPECT_NE(run.err.find("Run tesmar --help for every option.\n"), std::string::npos) << run.err;
}

const std::string kPopsNote =
    "tesmar: note: reference file 'ref.txt' has 3 data lines: give -refpops all to use every one (or -refpops 3)\n";

TEST_F(CliRun, StartUpMessagesEndTheRunWithStatusOneAndTouchNoFile) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
        std::string err = "";    // a diagnostic beside the message, if any
        std::string notes = "";  // notes on the command line before it
    };
    const Case cases[] = {
        {{"-file"}, kNoFile},
        {{"-file", "s.txt"}, kNoRef},
        {{"-file", "s.txt", "-ref"}, kNoRef},  // a name standing last is not collected
        {{"-ref", "-file"}, kNoFile},
        {{"-out", "o.txt", "-ref", "ref.txt", "-refpops", "3"}, kNoFile},
        {{"-file", "", "-ref", "ref.txt", "-refpops", "3"}, kNoFile},
        {{"-file", "s.txt", "-ref", "", "-refpops", "3"}, kNoRef},
        // Without a usable -refpops, a note counts the reference file's data lines.
        {{"-file", "s.txt", "-ref", "ref.txt"}, kNoPops, kPopsNote},
        {{"-file", "s.txt", "-ref", "ref.txt", "-refpops"}, kNoPops, kPopsNote},
        {{"-file", "s.txt", "-ref", "ref.txt", "-refpops", "2"}, kNoPops, kPopsNote},
        {{"-file", "s.txt", "-ref", "ref.txt", "-refpops", "3.5"}, kNoPops, kPopsNote},
        {{"-file", "s.txt", "-ref", "ref.txt", "-refpops", "x"}, kNoPops, kPopsNote},
        {{"-file", "s.txt", "-ref", "ref.txt", "-refpops", ""}, kNoPops, kPopsNote},
        {{"-file", "s.txt", "-ref", "ref.txt", "-refpops", "2147483648"},
         kNoPops,
         "tesmar: -refpops '2147483648' is out of range\n" + kPopsNote},
        {{"-file", "s.txt", "-ref", "none.txt"}, kNoPops},  // no file to count
        // The -refpops check comes before the -step check.
        {{"-file", "s.txt", "-ref", "ref.txt", "-refpops", "2", "-step", "0"}, kNoPops, kPopsNote},
    };
    const std::set<std::string> before = entries(dir.path());
    for (const Case& c : cases) {
        const ToolRun r = run(c.args);
        EXPECT_EQ(maskClock(r.out), opening(c.args) + c.message) << c.args.size() << " arguments";
        EXPECT_EQ(r.status, 1);
        // The message again on standard error, with any diagnostic of our own after it.
        EXPECT_EQ(r.err, c.notes + "tesmar: " + c.message.substr(0, c.message.find('\n')) + "\n" + c.err);
        EXPECT_EQ(entries(dir.path()), before);
    }
}

// An argument in a name's place that is not an option stops the run before the
// settings are looked at and before any file is opened: status 1, the nearest option
// named when one is near, every other unknown name in a note.
TEST_F(CliRun, UnknownOptionsStopTheRunBeforeAnyOutput) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {args({"-exclusion", "Papuan"}), "tesmar: '-exclusion' is not an option; see tesmar --help for the options\n"},
        {args({"-rankby", "0.1", "-out", "o.txt"}),
         "tesmar: '-rankby' is not an option; see tesmar --help for the options\n"},
        {args({"-refpop", "3"}), "tesmar: '-refpop' is not an option; did you mean -refpops?\n"},
        // Before the start-up checks: the mistyped name says more than a missing one.
        {{"-FILE", "s.txt", "--file", "s.txt", "-ref", "ref.txt"},
         "tesmar: note: '--file' is not an option; did you mean -file?\n"
         "tesmar: '-FILE' is not an option; did you mean -file?\n"},
        {{"-file", "s.txt", "-ref", "ref.txt", "-refpop", "3", "-step", "0"},
         "tesmar: '-refpop' is not an option; did you mean -refpops?\n"},
    };
    dir.write("s.txt.out", kOldResult);
    const std::set<std::string> before = entries(dir.path());
    for (const Case& c : cases) {
        const ToolRun r = run(c.args);
        EXPECT_EQ(maskClock(r.out), opening(c.args));
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(entries(dir.path()), before);
        EXPECT_EQ(dir.read("s.txt.out"), kOldResult);
    }
}

TEST_F(CliRun, EchoKeepsTheArgumentBytes) {
    const std::vector<std::string> a = {"r\xFF.txt", "caf\xC3\xA9", "", "%s %d", "-ref", "\xE2\x82\xAC"};
    const ToolRun r = run(a);
    EXPECT_EQ(maskClock(r.out), kBanner +
                                    "1  r\xFF.txt\n"
                                    "2  caf\xC3\xA9\n"
                                    "3  \n"
                                    "4  %s %d\n"
                                    "5  -ref\n"
                                    "6  \xE2\x82\xAC\n" +
                                    kStart + kNoFile);
    EXPECT_EQ(r.status, 1);
}

TEST_F(CliRun, CompletedRunWithoutFitting) {
    const auto a = args({"-combinatorics", "no"});
    const ToolRun r = run(a);
    EXPECT_EQ(maskClock(r.out), completed(a));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Ranking writes no result line: no result file is made, and an earlier one stays.
    EXPECT_FALSE(fs::exists(dir / "s.txt.out"));
    dir.write("s.txt.out", "an earlier result\n");
    EXPECT_EQ(run(a).status, 0);
    EXPECT_EQ(dir.read("s.txt.out"), "an earlier result\n");
    // The clock readings themselves: "HH:MM:SS, Ddd Mmm d yyyy" and a DONE line.
    static const std::regex raw(
        "\nSTART TIME: \\d\\d:\\d\\d:\\d\\d, [A-Z][a-z]{2} [A-Z][a-z]{2} [1-9]\\d? \\d{4}\n\n"
        "running tesmar\\(\\)\n\n"
        "END TIME: \\d\\d:\\d\\d:\\d\\d, [A-Z][a-z]{2} [A-Z][a-z]{2} [1-9]\\d? \\d{4}\n\n"
        "DONE in (\\d+ h \\d+ min \\d+ sec |\\d+ min \\d+ sec |[1-9]\\d* sec )?\\d+ msec\n\n$");
    EXPECT_TRUE(std::regex_search(r.out, raw)) << r.out;
}

TEST_F(CliRun, CompletedRunWritesOneResultLinePerSample) {
    const std::string result = resultOf(args());
    const auto lines = linesOf(result);
    ASSERT_EQ(lines.size(), 2u) << result;
    EXPECT_EQ(lines[0].rfind("s1", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("s2", 0), 0u) << lines[1];
    EXPECT_EQ(result.back(), '\n');
}

TEST_F(CliRun, ResultFileName) {
    // Not given, or empty: the sample file's name with ".out" appended.
    EXPECT_NE(resultOf(args({"-out", ""})), "");
    fs::remove(dir / "s.txt.out");
    const std::string named = resultOf(args({"-out", "r.res"}), "r.res");
    EXPECT_NE(named, "");
    EXPECT_FALSE(fs::exists(dir / "s.txt.out"));
    // An existing result file is replaced.
    dir.write("r.res", "old\nold\nold\nold\n");
    EXPECT_EQ(resultOf(args({"-out", "r.res"}), "r.res"), named);
}

TEST_F(CliRun, NameStandingLastIsIgnored) {
    const std::string expected = resultOf(args());
    ASSERT_EQ(linesOf(expected).size(), 2u);
    // Neither "-header" nor "-out" is collected: no line is dropped, the default name is used.
    EXPECT_EQ(resultOf(args({"-header"})), expected);
    fs::remove(dir / "s.txt.out");
    EXPECT_EQ(resultOf(args({"-out"})), expected);
}

TEST_F(CliRun, NonAsciiFileNamesAndDelimiterReachTheFileSystemUnchanged) {
    const std::string expected = resultOf(args());
    const std::string ref =
                          "r\xC3\xA9"
                          "f\xFF.txt",
                      samples = "\xE6\xA0\xB7\xFE.txt";
    auto withDelim = [](std::string text) {
        for (std::size_t p = 0; (p = text.find('\t', p)) != std::string::npos; p += 2) text.replace(p, 1, "\xC2\xA7");
        return text;
    };
    dir.write(ref, withDelim(kRef));
    dir.write(samples, withDelim(kSamples));
    const std::vector<std::string> a = {"-file", samples, "-ref", ref, "-refpops", "3", "-delim", "\xC2\xA7"};
    EXPECT_EQ(resultOf(a, samples + ".out"), expected);
}

// ---- -step ----

TEST_F(CliRun, StepBelowOneThousandthIsRefusedBeforeAnyFileIsTouched) {
    const char* const steps[] = {"0", "-0.1", "0.0005", "0.000999", "abc", "", "nan", "inf", "1e-9", "-5"};
    const std::set<std::string> before = entries(dir.path());
    for (const char* step : steps) {
        const auto a = args({"-step", step});
        const ToolRun r = run(a);
        EXPECT_EQ(maskClock(r.out), opening(a)) << "-step '" << step << "'";
        EXPECT_EQ(r.status, 1) << step;
        const auto err = linesOf(r.err);
        ASSERT_EQ(err.size(), 1u) << r.err;
        EXPECT_EQ(err[0].rfind("tesmar: ", 0), 0u) << err[0];
        EXPECT_TRUE(contains(err[0], "-step")) << err[0];
        EXPECT_EQ(entries(dir.path()), before) << step;
    }
}

TEST_F(CliRun, StepIsCheckedBeforeTheFilesAreOpened) {
    dir.write("keep.out", kOldResult);
    const std::vector<std::string> a = {"-file", "none.txt", "-ref",     "none.ref", "-refpops",
                                        "3",     "-out",     "keep.out", "-step",    "0"};
    const ToolRun r = run(a);
    EXPECT_EQ(maskClock(r.out), opening(a));
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(linesOf(r.err).size(), 1u) << r.err;
    EXPECT_TRUE(contains(r.err, "-step")) << r.err;
    EXPECT_FALSE(contains(r.err, "none")) << r.err;
    EXPECT_EQ(dir.read("keep.out"), kOldResult);
}

TEST_F(CliRun, StepOfOneThousandthAndFirstOccurrenceWin) {
    struct Case {
        std::vector<std::string> more;
        int status;
    };
    const Case cases[] = {
        {{"-step", "0.001"}, 0},
        {{"-step", "0.05", "-step", "0"}, 0},
        {{"-step", "0", "-step", "0.05"}, 1},
        {{"-step", "1"}, 0},
        {{"-step", "2"}, 1},  // more than the whole mixture: every sample one population
    };
    for (const Case& c : cases) {
        auto full = args(c.more);
        full.insert(full.end(), {"-combinatorics", "no"});
        const ToolRun r = run(full);
        EXPECT_EQ(r.status, c.status) << c.more[1] << " " << r.err;
        EXPECT_EQ(maskClock(r.out), c.status == 0 ? completed(full) : opening(full));
    }
}

// ---- input files that cannot be used ----

// A failure after resolution: "running tesmar()" printed, status 1, one "tesmar: "
// line on standard error that holds every text of `mentions`.
void expectFailure(const ToolRun& r, const std::vector<std::string>& a, const std::vector<std::string>& mentions,
                   const std::string& what) {
    EXPECT_EQ(maskClock(r.out), opening(a) + kRunning) << what;
    EXPECT_EQ(r.status, 1) << what;
    const auto err = linesOf(r.err);
    ASSERT_EQ(err.size(), 1u) << what << ": " << r.err;
    EXPECT_EQ(err[0].rfind("tesmar: ", 0), 0u) << what << ": " << err[0];
    for (const std::string& m : mentions) EXPECT_TRUE(contains(err[0], m)) << what << ": " << err[0];
    EXPECT_EQ(r.err.back(), '\n') << what;
}

// A sample file and a reference of which one cannot be read, and the one the message
// names.
struct UnusableInput {
    const char* what;
    std::string sampleFile, refFile, named;
};

// Runs in `dir` on the files of `input` with -out old.out, which holds kOldResult: a
// failure as expectFailure has it, naming the file in quotes and mentioning every text
// of `more`, and old.out untouched.
void expectFailureKeepingOldResult(const ScratchDir& dir, const UnusableInput& input,
                                   const std::vector<std::string>& more = {}) {
    const std::vector<std::string> a = {"-file", input.sampleFile, "-ref",   input.refFile, "-refpops",
                                        "3",     "-out",           "old.out"};
    std::vector<std::string> mentions = {"'" + input.named + "'"};
    mentions.insert(mentions.end(), more.begin(), more.end());
    expectFailure(runTool(a, dir.path()), a, mentions, input.what);
    EXPECT_EQ(dir.read("old.out"), kOldResult) << input.what;
}

TEST_F(CliRun, MissingInputFileLeavesAnExistingResultFileUntouched) {
    const UnusableInput cases[] = {
        {"reference file missing", "s.txt", "nope.ref", "nope.ref"},
        {"sample file missing", "nope.txt", "ref.txt", "nope.txt"},
        {"both missing", "nope.txt", "nope.ref", "nope.ref"},
        {"missing directory on the way", "s.txt", "no/such/dir/ref.txt", "no/such/dir/ref.txt"},
    };
    dir.write("old.out", kOldResult);
    for (const UnusableInput& c : cases) expectFailureKeepingOldResult(dir, c, {std::strerror(ENOENT)});
    // With the default result file name, nothing is created.
    const std::vector<std::string> a = {"-file", "nope.txt", "-ref", "ref.txt", "-refpops", "3"};
    expectFailure(run(a), a, {"'nope.txt'"}, "default result name");
    EXPECT_FALSE(fs::exists(dir / "nope.txt.out"));
}

TEST_F(CliRun, UnreadableInputFileIsReportedWithTheSystemsReason) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    dir.write("locked.ref", kRef);
    fs::permissions(dir / "locked.ref", fs::perms::none);
    dir.write("old.out", kOldResult);
    expectFailureKeepingOldResult(dir, {"unreadable reference", "s.txt", "locked.ref", "locked.ref"},
                                  {std::strerror(EACCES)});
}

TEST_F(CliRun, DirectoryGivenAsAFile) {
    fs::create_directory(dir / "d");
    dir.write("old.out", kOldResult);
    const UnusableInput cases[] = {
        {"reference", "s.txt", "d", "d"},
        {"sample", "d", "ref.txt", "d"},
        {"reference with a trailing slash", "s.txt", "d/", "d/"},
    };
    for (const UnusableInput& c : cases) expectFailureKeepingOldResult(dir, c);
    const auto a = args({"-out", "d"});
    expectFailure(run(a), a, {"'d'"}, "result");
    EXPECT_TRUE(fs::is_directory(dir / "d"));
    EXPECT_TRUE(fs::is_empty(dir / "d"));
}

TEST_F(CliRun, ResultFileThatIsAnInputFileIsRefused) {
    fs::create_directory(dir / "sub");
    fs::create_hard_link(dir / "ref.txt", dir / "hard.ref");
    fs::create_hard_link(dir / "s.txt", dir / "hard.txt");
    fs::create_symlink("s.txt", dir / "soft.txt");
    fs::create_symlink(dir / "ref.txt", dir / "soft.ref");
    const char* const outs[] = {"ref.txt",  "s.txt",    "./ref.txt", "./s.txt",  "sub/../ref.txt",
                                ".//s.txt", "hard.ref", "hard.txt",  "soft.txt", "soft.ref"};
    for (const char* out : outs) {
        const auto a = args({"-out", out});
        expectFailure(run(a), a, {out}, out);
        EXPECT_EQ(dir.read("ref.txt"), kRef) << out;
        EXPECT_EQ(dir.read("s.txt"), kSamples) << out;
    }
    const std::string absolute = (dir / "s.txt").string();
    const auto a = args({"-out", absolute});
    expectFailure(run(a), a, {absolute}, "absolute path");
    EXPECT_EQ(dir.read("s.txt"), kSamples);
    // Given through another name on the input side too.
    const std::vector<std::string> b = {"-file", "hard.txt", "-ref", "ref.txt", "-refpops", "3", "-out", "soft.txt"};
    expectFailure(run(b), b, {"soft.txt"}, "both through other names");
    EXPECT_EQ(dir.read("s.txt"), kSamples);
}

TEST_F(CliRun, WriteErrorOnTheResultFile) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const auto a = args({"-out", "/dev/full"});
    expectFailure(run(a), a, {"/dev/full", std::strerror(ENOSPC)}, "/dev/full");
}

TEST_F(CliRun, ResultFileThatCannotBeCreated) {
    const auto a = args({"-out", "no/such/dir/r.out"});
    expectFailure(run(a), a, {"'no/such/dir/r.out'", std::strerror(ENOENT)}, "missing directory");
    EXPECT_FALSE(fs::exists(dir / "no"));
}

// ---- the reference table against -refpops ----

TEST_F(CliRun, FewerReferenceLinesThanPopulations) {
    dir.write("old.out", kOldResult);
    const std::vector<std::string> a = {"-file", "s.txt", "-ref", "ref.txt", "-refpops", "4", "-out", "old.out"};
    expectFailure(run(a), a, {"'ref.txt'", "3", "4"}, "4 populations from 3 lines");
    EXPECT_EQ(dir.read("old.out"), kOldResult);
    // The header is not a data line.
    const auto b = args({"-refheader", "yes", "-out", "old.out"});
    expectFailure(run(b), b, {"'ref.txt'", "2", "3"}, "header taken away");
    EXPECT_EQ(dir.read("old.out"), kOldResult);
}

TEST_F(CliRun, PopulationCountTooLargeForTheRun) {
    dir.write("old.out", kOldResult);
    const char* const counts[] = {"2000000000", "2147483647"};
    for (const char* count : counts) {
        const std::vector<std::string> a = {"-file", "s.txt", "-ref", "ref.txt", "-refpops", count, "-out", "old.out"};
        expectFailure(run(a), a, {"'ref.txt'", count}, count);
        EXPECT_EQ(dir.read("old.out"), kOldResult) << count;
    }
}

TEST_F(CliRun, MoreReferenceLinesOrValuesThanPopulationsAreIgnoredWithOneNote) {
    const std::string expected = resultOf(args());
    struct Case {
        const char* what;
        std::string ref;
    };
    const Case cases[] = {
        {"more data lines", kRef + "D\t0.3\t0.3\t0.4\nE\t1\t0\t0\n"},
        {"more value fields",
         "A\t0.9\t0.05\t0.05\t7\t8\n"
         "B\t0.05\t0.9\t0.05\t9\n"
         "C\t0.05\t0.05\t0.9\t1\n"},
    };
    for (const Case& c : cases) {
        dir.write("more.ref", c.ref);
        const auto a = std::vector<std::string>{"-file", "s.txt", "-ref", "more.ref", "-refpops", "3"};
        const ToolRun r = run(a);
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(maskClock(r.out), completed(a)) << c.what;
        const auto err = linesOf(r.err);
        ASSERT_EQ(err.size(), 1u) << c.what << ": " << r.err;
        EXPECT_EQ(err[0].rfind("tesmar: ", 0), 0u) << err[0];
        EXPECT_TRUE(contains(err[0], "more.ref")) << err[0];
        EXPECT_EQ(dir.read("s.txt.out"), expected) << c.what;
    }
}

// ---- the sample file ----

TEST_F(CliRun, ShortSampleLinesCountMissingValuesAsZeroWithAtMostFiveNotes) {
    std::string full, shortened;
    for (int i = 1; i <= 9; ++i) {
        const std::string id = "s" + std::to_string(i);
        full += id + "\t0.4\t0\t0\n";
        // Sample 4 holds only its identifier; sample 9 all its values (lines that all
        // hold too few values are refused: the tables would not go together).
        shortened += (i == 4 ? id : i == 9 ? id + "\t0.4\t0\t0" : id + "\t0.4") + "\n";
    }
    // Sample 4 of the full file: its values all 0.
    full.replace(full.find("s4\t0.4"), 6, "s4\t0");
    dir.write("full.txt", full);
    dir.write("short.txt", "\n" + shortened);  // the sample lines are lines 2 to 9
    const std::string expected = resultOf({"-file", "full.txt", "-ref", "ref.txt", "-refpops", "3"}, "full.txt.out");

    const ToolRun r = completedRun({"-file", "short.txt", "-ref", "ref.txt", "-refpops", "3"});
    EXPECT_EQ(dir.read("short.txt.out"), expected);
    const auto err = linesOf(r.err);
    ASSERT_EQ(err.size(), 7u) << r.err;
    EXPECT_NE(err[6].find("best single population"), std::string::npos) << err[6];
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(err[i].rfind("tesmar: ", 0), 0u) << err[i];
        EXPECT_TRUE(contains(err[i], "short.txt")) << err[i];
        EXPECT_TRUE(contains(err[i], "line " + std::to_string(i + 2))) << err[i];
    }
    EXPECT_EQ(err[5].rfind("tesmar: ", 0), 0u) << err[5];
    EXPECT_TRUE(contains(err[5], "3")) << err[5];
}

TEST_F(CliRun, FieldsThatAreNotNumbersGiveOneSummaryLineAtTheEnd) {
    const std::string expected = resultOf(args());
    dir.write("na.ref",
              "A\t0.9\t0.05\t0.05\n"
              "B\t0.05\t0.9\t0.05\n"
              "C\tn/a\t0.05\t0.9\n");
    dir.write("zero.ref",
              "A\t0.9\t0.05\t0.05\n"
              "B\t0.05\t0.9\t0.05\n"
              "C\t0\t0.05\t0.9\n");
    dir.write("na.txt", "s1\t0.5\tNA\t0.2\ns2\t0.1\tx\t0.7\t\n");
    dir.write("zero.txt", "s1\t0.5\t0\t0.2\ns2\t0.1\t0\t0.7\t\n");
    const std::string zeros = resultOf({"-file", "zero.txt", "-ref", "zero.ref", "-refpops", "3"}, "zero.txt.out");

    const ToolRun r = completedRun({"-file", "na.txt", "-ref", "na.ref", "-refpops", "3"});
    EXPECT_EQ(dir.read("na.txt.out"), zeros);
    const auto err = linesOf(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_EQ(err[0].rfind("tesmar: ", 0), 0u) << err[0];
    EXPECT_TRUE(contains(err[0], "3")) << err[0];       // n/a, NA, x; the empty field does not count
    EXPECT_TRUE(contains(err[0], "na.ref")) << err[0];  // the first one
    EXPECT_TRUE(contains(err[0], "line 3")) << err[0];
    EXPECT_NE(expected, "");
}

// Inputs that differ only in form give the same result file as the plain ones.
TEST_F(CliRun, EquivalentInputsGiveTheSameResults) {
    const std::string expected = resultOf(args());
    ASSERT_EQ(linesOf(expected).size(), 2u);
    auto crlf = [](std::string text) {
        for (std::size_t p = 0; (p = text.find('\n', p)) != std::string::npos; p += 2) text.insert(p, "\r");
        return text;
    };
    auto unterminated = [](std::string text) {
        text.pop_back();
        return text;
    };
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char* what;
        std::string ref, samples;
        std::vector<std::string> more;
    };
    const Case cases[] = {
        {"CR LF", crlf(kRef), crlf(kSamples), {}},
        {"CR LF reference, LF samples", crlf(kRef), kSamples, {}},
        {"last lines without terminator", unterminated(kRef), unterminated(kSamples), {}},
        {"last CR LF lines without terminator", unterminated(crlf(kRef)), unterminated(crlf(kSamples)), {}},
        {"byte-order marks", bom + kRef, bom + kSamples, {}},
        {"byte-order marks and CR LF", bom + crlf(kRef), bom + crlf(kSamples), {}},
        {"empty lines",
         "\n\nA\t0.9\t0.05\t0.05\n\nB\t0.05\t0.9\t0.05\n\n\nC\t0.05\t0.05\t0.9\n\n",
         "\ns1\t0.5\t0.3\t0.2\n\n\ns2\t0.1\t0.2\t0.7\n\n\n",
         {}},
        {"empty CR LF lines", "\r\n" + crlf(kRef) + "\r\n", "\r\n" + crlf(kSamples) + "\r\n", {}},
        {"headers", "pop\tk1\tk2\tk3\n" + kRef, "id\tk1\tk2\tk3\n" + kSamples, {"-header", "yes", "-refheader", "YES"}},
        {"headers that look like data",
         "Z\t1\t0\t0\n" + kRef,
         "z\t0\t0\t1\n" + kSamples,
         {"-header", "YES", "-refheader", "yes"}},
        {"empty headers", "\n" + kRef, "\n" + kSamples, {"-header", "yes", "-refheader", "yes"}},
        {"empty CR LF headers", "\r\n" + crlf(kRef), "\r\n" + crlf(kSamples), {"-header", "yes", "-refheader", "yes"}},
        {"headers after byte-order marks",
         bom + "pop\tk1\tk2\tk3\n" + kRef,
         bom + "id\tk1\tk2\tk3\n" + kSamples,
         {"-header", "yes", "-refheader", "yes"}},
        {"empty headers after byte-order marks",
         bom + "\n" + kRef,
         bom + "\n" + kSamples,
         {"-header", "yes", "-refheader", "yes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("v.ref", c.ref);
        dir.write("v.txt", c.samples);
        std::vector<std::string> a = {"-file", "v.txt", "-ref", "v.ref", "-refpops", "3"};
        a.insert(a.end(), c.more.begin(), c.more.end());
        EXPECT_EQ(resultOf(a, "v.txt.out"), expected);
    }
}

TEST_F(CliRun, SampleFileWithoutSamplesGivesAnEmptyResultFile) {
    const std::string cases[] = {"", "\n\n", "\r\n", "\xEF\xBB\xBF", "id\tk1\tk2\tk3\n"};
    for (const std::string& samples : cases) {
        dir.write("e.txt", samples);
        dir.write("e.txt.out", kOldResult);
        EXPECT_EQ(resultOf({"-file", "e.txt", "-ref", "ref.txt", "-refpops", "3", "-header", "yes"}, "e.txt.out"), "");
    }
}

}  // namespace
}  // namespace tesmar::testing
