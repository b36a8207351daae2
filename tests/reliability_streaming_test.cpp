// Slow input: the line reader tells whether a line is there without waiting for a
// writer, and a run over a FIFO writes each result while its input is still open,
// with the same bytes as a run over a file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "windows.hpp"
#include "readers.hpp"
#include "reliability_child.hpp"
#include "tesmar/error.hpp"
#include "tesmar/input.hpp"
#include "tesmar/run.hpp"

namespace tesmar::testing {
namespace {

namespace fs = std::filesystem;

void put(int fd, const std::string& text) {
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(LineReaderOnAPipe, TellsWhetherALineIsThereWithoutWaitingForTheWriter) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    std::FILE* readEnd = ::fdopen(p[0], "rb");
    ASSERT_NE(readEnd, nullptr);
    LineReader reader(readEnd, "sample file 'pipe'");
    std::string line;

    EXPECT_FALSE(reader.lineReady(0));
    put(p[1], "a\tb\r\npart");
    EXPECT_TRUE(reader.lineReady(0));
    ASSERT_TRUE(reader.next(line));
    EXPECT_EQ(line, "a\tb");
    EXPECT_FALSE(reader.lineReady(30));  // only the start of a line
    put(p[1], "ial\n\n\r\n");
    EXPECT_TRUE(reader.lineReady(0));
    ASSERT_TRUE(reader.next(line));
    EXPECT_EQ(line, "partial");
    EXPECT_FALSE(reader.lineReady(0));  // empty lines give no sample
    put(p[1], "b");
    EXPECT_FALSE(reader.lineReady(0));
    put(p[1], "c\n");
    EXPECT_TRUE(reader.lineReady(0));
    ::close(p[1]);
    for (const char* expected : {"", "", "bc"}) {
        ASSERT_TRUE(reader.next(line));
        EXPECT_EQ(line, expected);
    }
    EXPECT_TRUE(reader.lineReady(0));  // the end is there too
    EXPECT_FALSE(reader.next(line));
    EXPECT_EQ(reader.lineNumber(), 5);
    EXPECT_EQ(reader.bytesRead(), 19);
    std::fclose(readEnd);
}

TEST(LineReaderOnAPipe, ALineInPiecesReadsLikeAWholeOne) {
    // Lines far longer than what the reader reads ahead, arriving in pieces.
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    std::FILE* readEnd = ::fdopen(p[0], "rb");
    LineReader reader(readEnd, "pipe");
    const std::string big(300000, 'x');
    std::string line;
    put(p[1], "\xEF\xBB\xBF" + big.substr(0, 1000));
    EXPECT_FALSE(reader.lineReady(0));
    std::size_t at = 1000;
    for (; at + 30000 < big.size(); at += 30000) {
        put(p[1], big.substr(at, 30000));
        EXPECT_FALSE(reader.lineReady(0));
    }
    put(p[1], big.substr(at) + "\nend");
    EXPECT_TRUE(reader.lineReady(0));
    ASSERT_TRUE(reader.next(line));
    EXPECT_EQ(line, big);
    ::close(p[1]);
    ASSERT_TRUE(reader.next(line));
    EXPECT_EQ(line, "end");
    EXPECT_FALSE(reader.next(line));
    std::fclose(readEnd);
}

// A run whose writer stalls asks its output, while it waits, whether to go on; told
// to stop, it stops within a slice of waiting, with the windows before as they were.
TEST(SlowInput, ARunThatWaitsForAStalledWriterCanBeStopped) {
    struct Output final : RunOutput {
        std::atomic<bool> stop{false};
        std::atomic<int> asked{0};
        std::int64_t fittedWhenAsked = -1;
        std::string written;
        void results(std::string_view text) override { written += text; }
        bool waiting(std::int64_t samples) override {
            ++asked;
            fittedWhenAsked = samples;
            return !stop;
        }
    } out;
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    std::FILE* readEnd = ::fdopen(p[0], "rb");
    LineReader lines(readEnd, "sample file 'pipe'");
    InputLog log;
    SampleReader reader(lines, "pipe", TableFormat{}, 3, log);
    SampleFitter fitter(Engine(makeReference({"A", "B", "C"}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 3), FitSettings{}));
    put(p[1], "S1\t1\t2\t3\nS2\t3\t2\t1\n");  // then the writer stalls, its end open
    std::thread stopper([&] {
        while (out.asked < 3) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        out.stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    try {
        runSamples(fitter, reader, log, RunOptions{}, out);
        ADD_FAILURE() << "the run must stop";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Cancelled);
        EXPECT_EQ(std::string(e.what()), "reading sample file 'pipe' line 3 was cancelled");
    }
    stopper.join();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(out.fittedWhenAsked, 2);  // the samples before the wait were fitted and written
    EXPECT_EQ(std::count(out.written.begin(), out.written.end(), '\n'), 2);
    // The question is withdrawn with the run: a later read waits for the writer alone.
    put(p[1], "S3\t1\t1\t1\n");
    ::close(p[1]);
    std::string line;
    const int before = out.asked;
    ASSERT_TRUE(lines.next(line));
    EXPECT_EQ(line, "S3\t1\t1\t1");
    EXPECT_EQ(out.asked, before);
    std::fclose(readEnd);
}

TEST(SlowInput, EachResultIsWrittenWhileTheInputIsStillOpen) {
    ScratchDir dir;
    dir.write("ref.txt", "A\t0.9\t0.05\t0.05\nB\t0.05\t0.9\t0.05\nC\t0.05\t0.05\t0.9\n");
    const std::vector<std::string> samples = {"S1\t0.5\t0.3\t0.2\n", "S2\t0.1\t0.2\t0.7\n", "\n", "S3\t0.3\t0.3\t0.4\n",
                                              "S4\t0.6\t0.1\t0.3\n"};
    std::string all;
    for (const std::string& s : samples) all += s;
    dir.write("s.txt", "header\n" + all);
    const std::vector<std::string> common = {"-ref", "ref.txt", "-refpops", "3", "-header", "yes", "-report", "r.tsv"};
    std::vector<std::string> args = common;
    for (const char* a : {"-file", "s.txt", "-out", "file.out"}) args.push_back(a);
    ASSERT_EQ(runTool(args, dir.path()).status, 0);
    const std::string expected = dir.read("file.out");
    const std::string expectedReport = dir.read("r.tsv");
    std::vector<std::size_t> lineEnds;
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (expected[i] == '\n') lineEnds.push_back(i + 1);
    ASSERT_EQ(lineEnds.size(), 4u);

    const fs::path fifo = dir / "s.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ChildOptions options;
    options.args = common;
    for (const char* a : {"-file", "s.fifo", "-out", "fifo.out"}) options.args.push_back(a);
    options.cwd = dir.path();
    Child run(options);
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    auto resultIs = [&](std::size_t lines) {
        return [&, lines] { return dir.read("fifo.out") == expected.substr(0, lineEnds[lines - 1]); };
    };
    put(writer, "header\n" + samples[0] + samples[1]);
    EXPECT_TRUE(eventually(resultIs(2))) << dir.read("fifo.out");
    EXPECT_TRUE(run.running());
    // The report's rows of those samples are out as well.
    EXPECT_EQ(expectedReport.rfind(dir.read("r.tsv"), 0), 0u);
    EXPECT_NE(dir.read("r.tsv").find("S2\tfit"), std::string::npos) << dir.read("r.tsv");
    put(writer, samples[2] + samples[3]);
    EXPECT_TRUE(eventually(resultIs(3))) << dir.read("fifo.out");
    EXPECT_TRUE(run.running());
    put(writer, samples[4]);
    ::close(writer);
    EXPECT_EQ(run.wait(), 0) << run.err();
    EXPECT_EQ(dir.read("fifo.out"), expected);
    EXPECT_EQ(dir.read("r.tsv"), expectedReport);
}

}  // namespace
}  // namespace tesmar::testing
