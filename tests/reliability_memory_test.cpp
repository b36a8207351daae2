// Running out of memory, with the address space of the tool limited (setrlimit in the
// child): exit status 1 and one message naming what could not be held, never an
// abort; before the first result line every output is left as it was; after it, the
// result file holds whole lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mixture/subset_lp.hpp"
#include "reliability_child.hpp"

namespace tesmar::testing {
namespace {

namespace fs = std::filesystem;
// Holds 1,048,576 as a size_t, so that products such as 160 * MB have the type of
// ChildOptions::addressSpace and count bytes.
constexpr std::size_t MB = std::size_t{1} << 20;

// Three populations by three components, each population high in a different one. This is the
// smallest table that -refpops 3 can use in full.
const std::string kRef = "A\t0.9\t0.05\t0.05\nB\t0.05\t0.9\t0.05\nC\t0.05\t0.05\t0.9\n";
const std::string kSample = "S1\t0.5\t0.3\t0.2\n";

// A run under an address-space limit is meaningless when the sanitizers reserve
// terabytes of shadow memory.
#ifdef TESMAR_SANITIZED
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "address-space limits do not work with the sanitizers"
#else
// Expands to a statement with no effect, so the macro takes a semicolon in both builds. The other
// form returns from the function it stands in, so the macro belongs directly in a test body,
// before the costly setup.
#define SKIP_UNDER_SANITIZERS() (void)0
#endif

// Splits at newlines and drops them. A last line without a newline still counts, an empty text
// gives no lines, and a blank line gives an empty string.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines of standard error that are not notes.
std::vector<std::string> errors(const std::string& err) {
    std::vector<std::string> out;
    // Only a line that begins with the note prefix is dropped. A blank line or the second line of
    // a message stays in the result, so a caller that asks for exactly one line also catches
    // those.
    for (const std::string& line : linesOf(err))
        if (line.rfind("tesmar: note:", 0) != 0) out.push_back(line);
    return out;
}

// Names only, without descending into subdirectories. Equal listings show that no file came or
// went, not that the contents are unchanged, so the tests read keep.out separately.
std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

std::string manySamples(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        // Both numbers keep two digits: i = 0 gives 0.10 and 0.90, i = 79 gives 0.89 and 0.11, and
        // i = 80 starts again. With the last column, each row sums to 1.05.
        text += "S" + std::to_string(i) + "\t0." + std::to_string(10 + i % 80) + "\t0." + std::to_string(90 - i % 80) +
                "\t0.05\n";
    }
    return text;
}

std::string manyPopulations(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        // The remainders by 7, 11 and 13 repeat together only after 1001 rows, so the tables of up
        // to 300 rows used here hold no two equal populations. Row 0 is zero in all three
        // components.
        text += "P" + std::to_string(i) + "\t" + std::to_string(i % 7) + "\t" + std::to_string(i % 11) + "\t" +
                std::to_string(i % 13) + "\n";
    }
    return text;
}

TEST(Memory, RefusedWithOneMessageAndEveryOutputLeftAsItWas) {
    SKIP_UNDER_SANITIZERS();
    // Larger than the 32 MB limit of the cases that use it, so the line cannot be held whole. It
    // is built in the test process, which the limit does not touch.
    const std::string longText(48 * MB, 'x');
    struct Case {
        const char* what;
        std::string ref, samples;
        std::vector<std::string> args;
        std::size_t limit;
        std::string errContains;
    };
    // Each case pairs an input with a limit chosen to fail at a different point. 50,000,000
    // components for 3 populations are 150,000,000 values, more than 128 MB even at one byte each.
    // 300 populations give 300 * 299 * 298 / 6 = 4,455,100 triples, which the message rounds to
    // 4.46e+06. With 150 populations there are 551,300 triples, far fewer than the -top value asks
    // for.
    const Case cases[] = {
        {"a sample line too long to hold",
         kRef,
         kSample + "L" + longText + "\t0.1\t0.2\t0.7\n" + kSample,
         {},
         32 * MB,
         "sample file 's.txt' line 2"},
        {"a reference line too long to hold",
         "A\t0.9\t0.05\t0.05\nB" + longText + "\t0.05\t0.9\t0.05\nC\t0.05\t0.05\t0.9\n",
         kSample,
         {},
         32 * MB,
         "reference file 'ref.txt' line 2"},
        {"far more components than memory", kRef, kSample, {"-components", "50000000"}, 128 * MB, "memory"},
        {"the search engine's copy of the table",
         kRef,
         kSample,
         {"-components", "8000000"},
         160 * MB,
         "the search engine for 3 populations by 8000000 components"},
        {"the triples of one sample",
         manyPopulations(300),
         kSample,
         {"-refpops", "300", "-components", "3"},
         48 * MB,
         "4.46e+06 triples per sample"},
        {"the alternatives the report keeps",
         manyPopulations(150),
         kSample,
         {"-refpops", "150", "-components", "3", "-top", "100000000"},
         96 * MB,
         "out of memory: the search of a sample"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        dir.write("ref.txt", c.ref);
        dir.write("s.txt", c.samples);
        dir.write("keep.out", "precious\n");
        std::vector<std::string> args = {"-file", "s.txt", "-ref",     "ref.txt", "-refpops", "3",    "-threads",
                                         "1",     "-out",  "keep.out", "-report", "new.tsv",  "-svg", "new.svg"};
        // The first occurrence of an option counts: the case's own come first.
        args.insert(args.begin(), c.args.begin(), c.args.end());
        // Taken after the inputs and keep.out are written but before the child starts, so new.tsv,
        // new.svg or a leftover temporary file would show up as a difference.
        const auto before = listing(dir.path());
        ChildOptions options;
        options.args = args;
        options.cwd = dir.path();
        options.addressSpace = c.limit;
        Child child(options);
        const int status = child.wait();
        // Read before dropCaptures() deletes the file that holds this text. The captures must in
        // turn be gone before the listing is compared below.
        const std::string err = child.err();
        child.dropCaptures();
        EXPECT_EQ(status, 1) << err;
        const auto lines = errors(err);
        // Has to stop the test on failure, because the next checks index lines[0].
        ASSERT_EQ(lines.size(), 1u) << err;
        EXPECT_EQ(lines[0].rfind("tesmar: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.errContains), std::string::npos) << lines[0];
        EXPECT_EQ(dir.read("keep.out"), "precious\n");
        EXPECT_EQ(listing(dir.path()), before) << "a refused run created a file";
    }
}

TEST(Memory, NeverAnAbortWhateverTheLimit) {
    SKIP_UNDER_SANITIZERS();
    // 120 populations: 280,840 triples per sample, searched by two threads, with the
    // report and the chart; the limits fall before, in and after what the run needs.
    ScratchDir full;
    full.write("ref.txt", manyPopulations(120));
    full.write("s.txt", manySamples(10));
    const std::vector<std::string> args = {
        "-file",    "../s.txt", "-ref", "../ref.txt", "-refpops", "120",     "-components", "3",  "-step", "0.1",
        "-threads", "2",        "-out", "keep.out",   "-report",  "new.tsv", "-top",        "20", "-svg",  "new.svg"};
    fs::create_directory(full / "unlimited");
    // The run without a limit supplies the expected files. It works one directory below the
    // inputs, as the limited runs do, so the same ../ paths serve them all.
    ASSERT_EQ(runTool(args, full / "unlimited").status, 0);
    for (const std::size_t limit : {16 * MB, 24 * MB, 32 * MB, 40 * MB, 64 * MB}) {
        SCOPED_TRACE(std::to_string(limit / MB) + " MB");
        const fs::path dir = full / std::to_string(limit / MB);
        fs::create_directory(dir);
        // An earlier result under the name the run will write, so that a refusal can be seen to
        // leave it untouched.
        writeFile(dir / "keep.out", "precious\n");
        const auto before = listing(dir);
        ChildOptions options;
        options.args = args;
        options.cwd = dir;
        options.addressSpace = limit;
        const ToolRun run = runChild(options);
        // An abort gives -1, since wait() returns that for a child ended by a signal. The codes
        // 126 and 127, for a child that could not be set up or started, fail here too.
        ASSERT_TRUE(run.status == 0 || run.status == 1) << "status " << run.status << ": " << run.err;
        if (run.status == 1) {
            const auto lines = errors(run.err);
            ASSERT_EQ(lines.size(), 1u) << run.err;
            EXPECT_EQ(lines[0].rfind("tesmar: out of memory: ", 0), 0u) << lines[0];
            EXPECT_EQ(readFile(dir / "keep.out"), "precious\n");
            EXPECT_EQ(listing(dir), before);
        } else {
            // A run that succeeds under a limit must match the unlimited one byte for byte, so a
            // shortage of memory may not quietly change a result.
            for (const char* name : {"keep.out", "new.tsv", "new.svg"}) {
                EXPECT_EQ(readFile(dir / name), readFile(full / "unlimited" / name)) << name;
            }
        }
    }
}

// A best mixture of every population of a 500 x 200 sheet: the linear programmes
// (GLPK) need more memory than the searches of three. Under each limit the run either
// gives what it gives without one, or ends with status 1 and one message about memory,
// every output as it was and nothing from the solver on standard output; never an
// abort.
TEST(Memory, TheLinearProgrammesNeverAbort) {
    SKIP_UNDER_SANITIZERS();
    if (!haveSourcesSolver()) GTEST_SKIP() << "this build has no solver for more than three sources";
    ScratchDir full;
    unsigned state = 2026u;
    auto next = [&] {
        // The unsigned product wraps around, and the shift keeps the upper bits. With a 32-bit
        // unsigned, 24 bits remain, and dividing by 2^24 gives a value from 0 up to but not
        // including 1. The fixed seed makes the sheet the same in each run.
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0;
    };
    auto line = [&](const std::string& id, int K) {
        std::string text = id;
        char value[32];
        for (int c = 0; c < K; ++c) {
            // A tab, one digit, the point and five decimals take 8 characters, well within the
            // buffer.
            std::snprintf(value, sizeof value, "\t%.5f", next());
            text += value;
        }
        return text + "\n";
    };
    std::string ref, samples;
    // The references and then the samples draw from one sequence, so changing the order or the
    // sizes of these loops changes the data that follow.
    for (int i = 0; i < 500; ++i) ref += line("P" + std::to_string(i), 200);
    for (int i = 0; i < 2; ++i) samples += line("S" + std::to_string(i), 200);
    full.write("ref.txt", ref);
    full.write("s.txt", samples);
    const std::vector<std::string> args = {"-file", "../s.txt", "-ref", "../ref.txt", "-refpops", "all",
                                           "-components", "all", "-sources", "all", "-choosebest", "3",
                                           "-threads", "1", "-out", "keep.out", "-best", "new.tsv"};
    fs::create_directory(full / "unlimited");
    ASSERT_EQ(runTool(args, full / "unlimited").status, 0);
    // Records that at least one limit caused a refusal. Without it the test would pass even if
    // each run had enough memory and the error path was not reached.
    bool refused = false;
    for (const std::size_t limit : {14 * MB, 16 * MB, 18 * MB, 20 * MB, 22 * MB, 26 * MB, 32 * MB}) {
        SCOPED_TRACE(std::to_string(limit / MB) + " MB");
        const fs::path dir = full / std::to_string(limit / MB);
        fs::create_directory(dir);
        writeFile(dir / "keep.out", "precious\n");
        const auto before = listing(dir);
        ChildOptions options;
        options.args = args;
        options.cwd = dir;
        options.addressSpace = limit;
        const ToolRun run = runChild(options);
        ASSERT_TRUE(run.status == 0 || run.status == 1) << "status " << run.status << ": " << run.out << run.err;
        // Standard output is captured because options.out is empty, and it is checked whether the
        // run succeeded or was refused.
        EXPECT_EQ(run.out.find("glp"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Error detected"), std::string::npos) << run.out;
        if (run.status == 1) {
            refused = true;
            const auto lines = errors(run.err);
            ASSERT_EQ(lines.size(), 1u) << run.err;
            EXPECT_EQ(lines[0].rfind("tesmar: out of memory: ", 0), 0u) << lines[0];
            EXPECT_EQ(readFile(dir / "keep.out"), "precious\n");
            EXPECT_EQ(listing(dir), before);
        } else {
            for (const char* name : {"keep.out", "new.tsv"}) {
                EXPECT_EQ(readFile(dir / name), readFile(full / "unlimited" / name)) << name;
            }
        }
    }
    EXPECT_TRUE(refused) << "no limit was low enough to refuse the run";
}

TEST(Memory, ALongLineThatFitsIsRead) {
    SKIP_UNDER_SANITIZERS();
    ScratchDir dir;
    // A name of 4 MB and one character, which has to be held whole but leaves ample room under the
    // 64 MB limit.
    const std::string id = "L" + std::string(4 * MB, 'x');
    dir.write("ref.txt", kRef);
    dir.write("s.txt", kSample + id + "\t0.1\t0.2\t0.7\n" + kSample);
    ChildOptions options;
    options.args = {"-file", "s.txt", "-ref", "ref.txt", "-refpops", "3", "-threads", "1", "-out", "r.out"};
    options.cwd = dir.path();
    options.addressSpace = 64 * MB;
    const ToolRun run = runChild(options);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto lines = linesOf(dir.read("r.out"));
    ASSERT_EQ(lines.size(), 3u);
    // The full name must come back in front of the result, so a shortened one fails. The line is
    // the second of three, which also shows that reading goes on correctly after it.
    EXPECT_EQ(lines[1].rfind(id + "  fractP1: ", 0), 0u);
}

TEST(Memory, AFailureAfterTheFirstResultsLeavesWholeLines) {
    SKIP_UNDER_SANITIZERS();
    ScratchDir dir;
    const std::string samples = manySamples(300);
    dir.write("ref.txt", kRef);
    dir.write("all.txt", samples);
    dir.write("s.txt", samples + "L" + std::string(48 * MB, 'x') + "\t0.1\n" + kSample);
    const std::vector<std::string> common = {"-ref", "ref.txt", "-refpops", "3", "-threads", "1"};
    std::vector<std::string> args = common;
    for (const char* a : {"-file", "all.txt", "-out", "all.out"}) args.push_back(a);
    ASSERT_EQ(runTool(args, dir.path()).status, 0);
    const std::string all = dir.read("all.out");

    // Starts again from the common options. The first occurrence of an option counts, so appending
    // to the earlier list would run all.txt once more.
    args = common;
    for (const char* a : {"-file", "s.txt", "-out", "s.out"}) args.push_back(a);
    ChildOptions options;
    options.args = args;
    options.cwd = dir.path();
    options.addressSpace = 32 * MB;
    const ToolRun run = runChild(options);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("sample file 's.txt' line 301"), std::string::npos) << run.err;
    const std::string partial = dir.read("s.out");
    // back() needs a text that is not empty, so this check has to end the test.
    ASSERT_FALSE(partial.empty());
    EXPECT_EQ(partial.back(), '\n');
    // Compares just as many bytes as were written. The failed run may have stopped before all 300
    // results were out, but what it wrote must be the start of the complete file.
    EXPECT_EQ(all.compare(0, partial.size(), partial), 0) << "not a prefix of the whole run's results";
}

}  // namespace
}  // namespace tesmar::testing
