// The output files and the standard streams: an output that is where standard output
// or error goes is refused, a second run finds an output locked, a refused run
// creates no file, closed standard streams take no output's place, and a read that
// fails is an error naming the line.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "reliability_child.hpp"

namespace tesmar::testing {
namespace {

namespace fs = std::filesystem;

const std::string kRef = "A\t0.9\t0.05\t0.05\nB\t0.05\t0.9\t0.05\nC\t0.05\t0.05\t0.9\n";
const std::string kSamples = "S1\t0.5\t0.3\t0.2\nS2\t0.1\t0.2\t0.7\nS3\t0.3\t0.3\t0.4\n";
const std::vector<std::string> kArgs = {"-file", "s.txt", "-ref", "ref.txt", "-refpops", "3"};

std::vector<std::string> with(std::vector<std::string> more) {
    std::vector<std::string> args = kArgs;
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// A directory with the two inputs, and the result file of a plain run over them.
struct Inputs {
    ScratchDir dir;
    std::string expected;
    explicit Inputs(const std::string& samples = kSamples) {
        dir.write("ref.txt", kRef);
        dir.write("s.txt", samples);
        const ToolRun plain = runTool(with({"-out", "plain.out"}), dir.path());
        EXPECT_EQ(plain.status, 0) << plain.err;
        expected = dir.read("plain.out");
        fs::remove(dir / "plain.out");
    }
};

TEST(OutputFiles, AnOutputWhereAStandardStreamGoesIsRefused) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string out, err;  // where standard output and error go ("" captured), relative to the directory
        int status;
        std::string errContains;
    };
    const Case cases[] = {
        {"the result file is standard output's file",
         {"-out", "same.txt"},
         "same.txt",
         "",
         1,
         "result file 'same.txt' is where standard output goes"},
        {"the result file is /dev/stdout",
         {"-out", "/dev/stdout"},
         "stdout.txt",
         "",
         1,
         "result file '/dev/stdout' is where standard output goes"},
        {"the report is standard error's file",
         {"-out", "r.out", "-report", "err.txt"},
         "",
         "err.txt",
         1,
         "report file 'err.txt' is where standard error goes"},
        {"the chart is /dev/stderr",
         {"-out", "r.out", "-svg", "/dev/stderr"},
         "",
         "err.txt",
         1,
         "svg file '/dev/stderr' is where standard error goes"},
        {"/dev/null for both is fine", {"-out", "/dev/null"}, "/dev/null", "", 0, ""},
        {"/dev/null for several outputs is fine",
         {"-out", "/dev/null", "-best", "/dev/null", "-report", "/dev/null"},
         "",
         "",
         0,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Inputs in;
        ChildOptions options;
        options.args = with(c.args);
        options.cwd = in.dir.path();
        auto place = [&](const std::string& name) {
            return name.empty() || name[0] == '/' ? name : (in.dir / name).string();
        };
        options.out = place(c.out);
        options.err = place(c.err);
        Child child(options);
        const int status = child.wait();
        const std::string err = c.err.empty() ? child.err() : in.dir.read(c.err);
        EXPECT_EQ(status, c.status) << err;
        if (!c.errContains.empty()) {
            EXPECT_NE(err.find("tesmar: " + c.errContains), std::string::npos) << err;
        }
        // No result line reached a standard stream's file.
        for (const std::string& name : {c.out, c.err}) {
            if (name.empty() || name[0] == '/') continue;
            EXPECT_EQ(in.dir.read(name).find("fractP1"), std::string::npos) << name;
        }
        EXPECT_FALSE(fs::exists(in.dir / "r.out"));
    }
}

// An interrupt or a termination request before the first result leaves no output the
// run created (not even the chart's temporary files), leaves an earlier output as it
// was, and ends the process by that signal.
TEST(OutputFiles, ASignalBeforeTheFirstResultLeavesNoNewFile) {
    // A sheet whose first window of samples takes seconds to fit at a fine step.
    std::string ref, samples;
    std::uint32_t state = 20261217;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return 1 + (state >> 8) % 1000;
    };
    for (int row = 0; row < 158; ++row) {
        std::string& table = row < 150 ? ref : samples;
        table += (row < 150 ? "P" : "S") + std::to_string(row);
        for (int c = 0; c < 20; ++c) table += "\t" + std::to_string(next());
        table += "\n";
    }
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
        ScratchDir dir;
        dir.write("ref.txt", ref);
        dir.write("s.txt", samples);
        dir.write("earlier.tsv", "earlier\n");
        ChildOptions options;
        options.args = {"-file", "s.txt", "-ref", "ref.txt", "-refpops", "all", "-components", "20",
                        "-threads", "1", "-step", "0.01", "-out", "new.out", "-best", "new.best",
                        "-svg", "new.svg", "-report", "earlier.tsv"};
        options.cwd = dir.path();
        options.out = (dir / "stdout.txt").string();
        options.err = (dir / "stderr.txt").string();
        Child run(options);
        // Every output is open once the last one (the table of best mixtures) exists.
        ASSERT_TRUE(eventually([&] { return fs::exists(dir / "new.best"); })) << run.err();
        ASSERT_EQ(dir.read("new.out"), "");  // no result yet
        run.signal(sig);
        EXPECT_EQ(run.wait(), -1);
        EXPECT_EQ(run.termSignal(), sig);
        EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"earlier.tsv", "ref.txt", "s.txt", "stderr.txt",
                                                               "stdout.txt"}));
        EXPECT_EQ(dir.read("earlier.tsv"), "earlier\n");
    }
}

TEST(OutputFiles, ARefusedRunCreatesNoFile) {
    const std::vector<std::vector<std::string>> cases = {
        {"-out", "-report", "rep.tsv"},
        {"-out", "x.tsv", "-report", "x.tsv"},
        {"-out", "x.tsv", "-svg", "./x.tsv"},
        {"-out", "new.out", "-report", "s.txt"},
        {"-out", "new.out", "-report", "new.tsv", "-svg", "no/such/dir/c.svg"},
        {"-out", "new.out", "-report", "new.tsv", "-step", "0.0001"},
        {"-out", "new.out", "-file", "missing.txt"},
    };
    for (const auto& extra : cases) {
        std::string trace;
        for (const std::string& a : extra) trace += a + " ";
        SCOPED_TRACE(trace);
        Inputs in;
        const auto before = listing(in.dir.path());
        std::vector<std::string> args = extra;  // the first occurrence of an option counts
        args.insert(args.end(), kArgs.begin(), kArgs.end());
        const ToolRun run = runTool(args, in.dir.path());
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err.rfind("tesmar: ", 0), 0u) << run.err;
        EXPECT_EQ(listing(in.dir.path()), before);
        EXPECT_EQ(in.dir.read("s.txt"), kSamples);
    }
}

TEST(OutputFiles, AnOutputLockedByAnotherProcessIsLeftAlone) {
    Inputs in;
    in.dir.write("keep.out", "precious\n");
    const int fd = ::open((in.dir / "keep.out").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const ToolRun locked = runTool(with({"-out", "keep.out"}), in.dir.path());
    EXPECT_EQ(locked.status, 1);
    EXPECT_NE(locked.err.find("tesmar: result file 'keep.out' is being written by another run"), std::string::npos)
        << locked.err;
    EXPECT_EQ(in.dir.read("keep.out"), "precious\n");
    // The report is checked the same way, and the result file is not emptied for it.
    const ToolRun report = runTool(with({"-out", "r.out", "-report", "keep.out"}), in.dir.path());
    EXPECT_EQ(report.status, 1);
    EXPECT_NE(report.err.find("report file 'keep.out'"), std::string::npos) << report.err;
    EXPECT_FALSE(fs::exists(in.dir / "r.out"));
    ::close(fd);
    const ToolRun free = runTool(with({"-out", "keep.out"}), in.dir.path());
    EXPECT_EQ(free.status, 0) << free.err;
    EXPECT_EQ(in.dir.read("keep.out"), in.expected);
}

TEST(OutputFiles, TwoRunsOnOneResultFile) {
    // The first run reads its samples from a FIFO and is held in the middle of them.
    Inputs in;
    const fs::path fifo = in.dir / "s.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ChildOptions first;
    first.args = {"-file", "s.fifo", "-ref", "ref.txt", "-refpops", "3", "-out", "shared.out"};
    first.cwd = in.dir.path();
    Child a(first);
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::string head = kSamples.substr(0, kSamples.find('\n') + 1), rest = kSamples.substr(head.size());
    ASSERT_EQ(::write(writer, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    ASSERT_TRUE(eventually([&] {
        return fs::exists(in.dir / "shared.out") &&
               in.dir.read("shared.out") == in.expected.substr(0, in.expected.find('\n') + 1);
    }));

    const ToolRun second = runTool(with({"-out", "shared.out"}), in.dir.path());
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("result file 'shared.out' is being written by another run"), std::string::npos)
        << second.err;

    ASSERT_EQ(::write(writer, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    ::close(writer);
    EXPECT_EQ(a.wait(), 0) << a.err();
    EXPECT_EQ(in.dir.read("shared.out"), in.expected);
}

TEST(OutputFiles, AWriteThatFailsLeavesWholeLines) {
    // The file-size limit cuts a write in the middle of a line; the line goes.
    std::string samples;
    for (int i = 0; i < 300; ++i)
        samples += "S" + std::to_string(i) + "\t0." + std::to_string(10 + i % 80) + "\t0.1\t0\n";
    Inputs in(samples);
    ChildOptions options;
    options.args = with({"-out", "r.out"});
    options.cwd = in.dir.path();
    options.fileSize = 5000;
    const ToolRun run = runChild(options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tesmar: cannot write result file 'r.out': File too large\n");
    const std::string partial = in.dir.read("r.out");
    ASSERT_FALSE(partial.empty());
    EXPECT_LE(partial.size(), 5000u);
    EXPECT_EQ(partial.back(), '\n');
    EXPECT_EQ(in.expected.compare(0, partial.size(), partial), 0);
}

// An earlier chart is replaced only by a whole new one: a run that fails after the
// first blocks of its chart were written (to a temporary file beside it) leaves the
// earlier chart as it was, and no temporary file.
TEST(OutputFiles, AnEarlierChartStaysWhenARunFailsAfterItsFirstBlocks) {
    std::string samples;
    for (int i = 0; i < 600; ++i)
        samples += "S" + std::to_string(i) + "\t0." + std::to_string(10 + i % 80) + "\t0.1\t0.05\n";
    // Line 521 holds a NUL byte: two windows of 256 samples are fitted and written first.
    std::string broken = samples;
    const std::size_t line521 = [&] {
        std::size_t at = 0;
        for (int i = 0; i < 520; ++i) at = broken.find('\n', at) + 1;
        return at;
    }();
    broken.insert(line521 + 2, 1, '\0');
    struct Case {
        const char* what;
        const std::string& samples;
        std::size_t fileSize;
        std::string err;
    };
    const Case cases[] = {
        {"a NUL byte after 520 samples", broken, 0, "tesmar: sample file 's.txt' line 521 holds a NUL byte"},
        // The results stay below the limit; the chart's body passes it.
        {"a write of the chart that fails", samples, 100000, "tesmar: cannot write svg file 'c.svg': File too large\n"},
    };
    const std::string earlier = "<svg xmlns=\"http://www.w3.org/2000/svg\"><title>earlier</title></svg>\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        dir.write("ref.txt", kRef);
        dir.write("s.txt", c.samples);
        dir.write("c.svg", earlier);
        auto before = listing(dir.path());
        before.insert("r.out");
        ChildOptions options;
        options.args = with({"-out", "r.out", "-svg", "c.svg", "-threads", "1"});
        options.cwd = dir.path();
        options.fileSize = c.fileSize;
        const ToolRun run = runChild(options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
        EXPECT_EQ(dir.read("c.svg"), earlier);
        EXPECT_EQ(listing(dir.path()), before);
        // The results before the failure were written: the chart had blocks to write.
        EXPECT_GE(dir.read("r.out").size(), 256u * 40u);
    }
}

// A refused run leaves an earlier chart as it was, its time stamp too, and makes no
// temporary file; so does one that finds the chart locked by another run.
TEST(OutputFiles, ARefusedRunLeavesAnEarlierChartAlone) {
    const std::vector<std::vector<std::string>> cases = {
        {"-out", "r.out", "-report", "s.txt", "-svg", "c.svg"},
        {"-out", "r.out", "-svg", "c.svg", "-step", "0.0001"},
        {"-out", "c.svg", "-svg", "./c.svg"},
        {"-out", "r.out", "-svg", "c.svg", "-file", "missing.txt"},
        {"-out", "r.out", "-svg", "c.svg"},  // locked by another process
    };
    const std::string earlier = "<svg xmlns=\"http://www.w3.org/2000/svg\"><title>earlier</title></svg>\n";
    for (std::size_t k = 0; k < cases.size(); ++k) {
        std::string trace;
        for (const std::string& a : cases[k]) trace += a + " ";
        SCOPED_TRACE(trace);
        Inputs in;
        in.dir.write("c.svg", earlier);
        const fs::file_time_type stamp = fs::last_write_time(in.dir / "c.svg");
        const bool lock = k + 1 == cases.size();
        const int fd = lock ? ::open((in.dir / "c.svg").c_str(), O_RDONLY) : -1;
        if (lock) {
            ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        }
        const auto before = listing(in.dir.path());
        std::vector<std::string> args = cases[k];  // the first occurrence of an option counts
        args.insert(args.end(), kArgs.begin(), kArgs.end());
        const ToolRun run = runTool(args, in.dir.path());
        if (lock) ::close(fd);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err.rfind("tesmar: ", 0), 0u) << run.err;
        if (lock) {
            EXPECT_NE(run.err.find("svg file 'c.svg' is being written by another run"), std::string::npos) << run.err;
        }
        EXPECT_EQ(in.dir.read("c.svg"), earlier);
        EXPECT_EQ(fs::last_write_time(in.dir / "c.svg"), stamp);
        EXPECT_EQ(listing(in.dir.path()), before);
    }
}

TEST(StandardStreams, ClosedOnesTakeNoOutputsPlace) {
    // The short line gives a note on standard error while the run goes on.
    Inputs in(kSamples + "S4\t0.5\n");
    ChildOptions options;
    options.args = with({"-out", "r.out", "-report", "r.tsv"});
    options.cwd = in.dir.path();
    options.closeStandardStreams = true;
    Child child(options);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(in.dir.read("r.out"), in.expected);
    EXPECT_EQ(in.dir.read("r.tsv").rfind("sample\tkind\t", 0), 0u);
}

TEST(Reading, AFailedReadIsAnErrorNamingTheLineNotTheEnd) {
    // Reading /proc/self/mem from its start fails: nothing is mapped at address 0.
    if (!fs::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc";
    struct Case {
        std::vector<std::string> args;
        std::string errContains;
    };
    const Case cases[] = {
        {{"-file", "/proc/self/mem", "-ref", "ref.txt"}, "tesmar: cannot read sample file '/proc/self/mem' line 1: "},
        {{"-ref", "/proc/self/mem", "-file", "s.txt"}, "tesmar: cannot read reference file '/proc/self/mem' line 1: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errContains);
        Inputs in;
        in.dir.write("keep.out", "precious\n");
        std::vector<std::string> args = c.args;
        for (const char* a : {"-refpops", "3", "-out", "keep.out"}) args.push_back(a);
        const ToolRun run = runTool(args, in.dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind(c.errContains, 0), 0u) << run.err;
        EXPECT_EQ(in.dir.read("keep.out"), "precious\n");
    }
}

}  // namespace
}  // namespace tesmar::testing
