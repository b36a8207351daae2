// The public API as another program uses it: tables from arrays or text, the engine's
// checks, a whole run into strings, and cancellation.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "windows.hpp"
#include "readers.hpp"
#include "grid.hpp"
#include "driver.hpp"
#include "tesmar/tesmar.hpp"
#include "tool_runner.hpp"

namespace tesmar {
namespace {

using testing::examplePath;
using testing::readFile;
using testing::runTool;
using testing::ScratchDir;
using testing::ToolRun;

// Collects a run's texts.
struct Collected final : RunOutput {
    std::string resultText, reportText, chartText, chartHeadText;
    std::vector<std::string> notes;
    std::int64_t stopAfter = -1;  // samples after which progress() asks to stop
    void results(std::string_view t) override {
        resultText.append(t);
        events.emplace_back("results");
    }
    void report(std::string_view t) override { reportText.append(t); }
    std::vector<std::string> events;  // "results", "chart body" and "chart head", in order
    void chartBody(std::string_view t) override {
        chartText.append(t);
        events.emplace_back("chart body");
    }
    void chartHead(std::string_view t) override {
        chartHeadText.append(t);
        events.emplace_back("chart head");
    }
    void note(const Message& t) override { notes.push_back(t.text()); }
    bool progress(std::int64_t samples, std::int64_t) override { return stopAfter < 0 || samples < stopAfter; }
};

// A whole run of the shipped example through the library, as a page or a notebook
// makes it: the same result file, report and chart as the command line writes.
TEST(Api, RunOverTextGivesTheCommandLinesFiles) {
    ScratchDir dir;
    const ToolRun cli = runTool({"-file",       examplePath("samples.txt"),
                                 "-ref",        examplePath("reference.txt"),
                                 "-refpops",    "12",
                                 "-header",     "yes",
                                 "-refheader",  "yes",
                                 "-choosebest", "1",
                                 "-out",        "r.out",
                                 "-report",     "r.tsv",
                                 "-top",        "3",
                                 "-svg",        "r.svg"},
                                dir.path());
    ASSERT_EQ(cli.status, 0) << cli.err;

    InputLog log;
    const TableFormat format{"\t", true};
    LineReader refLines = LineReader::fromText(readFile(examplePath("reference.txt")), "reference");
    Reference reference = loadReference(refLines, "reference", ReferenceOptions{format, 12, 12, ""}, log);
    FitSettings settings;
    settings.choosebest = 1;
    settings.alternatives = 3;
    SampleFitter fitter(Engine(std::move(reference), settings));
    LineReader sampleLines = LineReader::fromText(readFile(examplePath("samples.txt")), "samples");
    SampleReader samples(sampleLines, "samples", format, 12, log);
    Collected out;
    RunOptions options;
    options.report = true;
    options.chart = true;
    EXPECT_EQ(runSamples(fitter, samples, log, options, out).samples, 30);
    EXPECT_EQ(out.resultText, dir.read("r.out"));
    EXPECT_EQ(out.reportText, dir.read("r.tsv"));
    EXPECT_EQ(out.chartHeadText + out.chartText, dir.read("r.svg"));
    EXPECT_TRUE(out.notes.empty());
}

// The same populations given as arrays fit exactly as read from a table.
TEST(Api, ReferenceFromArraysFitsLikeTheTable) {
    const std::string table = "A\t1\t2\t0.5\nB\t4\t0\t6\nC\t0.25\t8\t9\nD\t3\t3\t3\n";
    InputLog log;
    LineReader lines = LineReader::fromText(table, "t");
    const Reference fromTable = loadReference(lines, "t", ReferenceOptions{TableFormat{}, 4, 3, ""}, log);
    const Reference fromArrays = makeReference({"A", "B", "C", "D"}, {1, 2, 0.5f, 4, 0, 6, 0.25f, 8, 9, 3, 3, 3}, 3);
    EXPECT_EQ(fromArrays.ids, fromTable.ids);
    EXPECT_EQ(fromArrays.values, fromTable.values);

    const std::vector<Sample> samples = {{"s1", {2, 3, 4}}, {"s2", {0, 0, 0}}, {"s3", {3, 3, 3}}};
    SampleFitter a(Engine(fromTable, FitSettings{})), b(Engine(fromArrays, FitSettings{}));
    const auto fa = a.fit(samples), fb = b.fit(samples);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(resultLine(fromTable.ids, fa[i]), resultLine(fromArrays.ids, fb[i]));
    }
}

// Every misuse is one error type with a kind and a message that says what to do.
TEST(Api, ErrorsHaveAKindAndAMessage) {
    const Reference r = makeReference({"A", "B", "C"}, {1, 0, 0, 1, 0, 0}, 2);
    auto engineError = [&](FitSettings s) -> std::pair<ErrorKind, std::string> {
        try {
            Engine e(r, s);
        } catch (const Error& e) {
            return {e.kind(), e.what()};
        }
        return {ErrorKind::Cancelled, "no error"};
    };
    struct Case {
        const char* name;
        FitSettings settings;
        ErrorKind kind;
        const char* words;
    };
    FitSettings step0, threads, kernel;
    step0.step = 0.0005f;
    threads.threads = 1000;
    kernel.kernel = "no-such-kernel";
    const Case cases[] = {
        {"step below one thousandth", step0, ErrorKind::Settings, "0.001 or more"},
        {"too many threads", threads, ErrorKind::Settings, "1 to 256"},
        {"unknown kernel", kernel, ErrorKind::Settings, "'no-such-kernel' is unknown"},
    };
    for (const Case& c : cases) {
        const auto [kind, message] = engineError(c.settings);
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_NE(message.find(c.words), std::string::npos) << c.name << ": " << message;
        EXPECT_EQ(message.find("tesmar:"), std::string::npos) << "no program prefix: " << message;
    }

    // Arrays of the wrong size, too few populations, a sample too short.
    EXPECT_THROW(makeReference({"A", "B", "C"}, {1, 2, 3}, 2), Error);
    EXPECT_THROW(makeReference({"A", "B"}, {1, 2}, 1), Error);
    SampleFitter fitter(Engine(r, FitSettings{}));
    try {
        fitter.fit(Sample{"short", {1}});
        FAIL() << "a short sample must be refused";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Input);
    }

    // Band fractions and choosebest are held to their ranges.
    FitSettings wide;
    wide.a1 = 2;
    wide.a2 = -1;
    wide.choosebest = 9;
    const Engine clamped(r, wide);
    EXPECT_EQ(clamped.settings().a1, 1.0f);
    EXPECT_EQ(clamped.settings().a2, 0.0f);
    EXPECT_EQ(clamped.settings().choosebest, 3);
}

// A caller stops a run between windows; what was written is whole lines.
TEST(Api, ProgressCanStopTheRun) {
    std::string samples;
    for (int s = 0; s < 600; ++s) samples += "S" + std::to_string(s) + "\t1\t2\t3\n";
    const Reference r = makeReference({"A", "B", "C"}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 3);
    SampleFitter fitter(Engine(r, FitSettings{}));
    InputLog log;
    LineReader lines = LineReader::fromText(samples, "samples");
    SampleReader reader(lines, "samples", TableFormat{}, 3, log);
    Collected out;
    out.stopAfter = 1;
    try {
        runSamples(fitter, reader, log, RunOptions{}, out);
        FAIL() << "the run must stop";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Cancelled);
    }
    ASSERT_FALSE(out.resultText.empty());
    EXPECT_LT(std::count(out.resultText.begin(), out.resultText.end(), '\n'), 600);
    EXPECT_EQ(out.resultText.back(), '\n');
}

// The chart's body comes window by window, after each window's results, as its blocks
// fill; its head comes last, once; head and body make one document. A chart of best
// mixtures is refused before any text when the fits are not asked to find them.
TEST(Api, TheChartComesBlockByBlockWithItsHeadLast) {
    std::string samples;
    for (int s = 0; s < 600; ++s) samples += "S" + std::to_string(s) + "\t1\t" + std::to_string(s % 7) + "\t3\n";
    const Reference r = makeReference({"A", "B", "C"}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 3);
    SampleFitter fitter(Engine(r, FitSettings{}));
    RunOptions options;
    options.chart = true;
    {
        InputLog log;
        LineReader lines = LineReader::fromText(samples, "samples");
        SampleReader reader(lines, "samples", TableFormat{}, 3, log);
        Collected out;
        EXPECT_EQ(runSamples(fitter, reader, log, options, out).samples, 600);
        ASSERT_GE(out.events.size(), 4u);
        EXPECT_EQ(out.events.back(), "chart head");
        EXPECT_EQ(std::count(out.events.begin(), out.events.end(), "chart head"), 1);
        // The first window's blocks follow its results, before the next window's.
        EXPECT_EQ(out.events[0], "results");
        EXPECT_EQ(out.events[1], "chart body");
        EXPECT_EQ(out.events[2], "results");
        const std::string document = out.chartHeadText + out.chartText;
        EXPECT_EQ(document.rfind("<?xml", 0), 0u);
        EXPECT_NE(document.find("<title>Band answers (result line) of 600 samples</title>"), std::string::npos);
        EXPECT_EQ(document.substr(document.size() - 7), "</svg>\n");
        EXPECT_EQ(out.chartText.rfind("<g class=\"block\">", 0), 0u);
    }
    options.chartAnswer = ChartAnswer::Best;
    InputLog log;
    LineReader lines = LineReader::fromText(samples, "samples");
    SampleReader reader(lines, "samples", TableFormat{}, 3, log);
    Collected out;
    try {
        runSamples(fitter, reader, log, options, out);
        FAIL() << "a chart of best mixtures without them";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Settings);
        EXPECT_NE(std::string(e.what()).find("FitSettings::bestMixture"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(out.events.empty());
}

// The call index of every triple of choosebest 0, which the fast engine uses to visit
// triples out of call order, is the index of the call order.
TEST(TripleIndex, MatchesTheCallOrder) {
    for (int R = 3; R <= 13; ++R) {
        const int best[3] = {0, 1, 2};
        const TripleFamily family(0, R, best);
        const AllTriplesIndex index(R);
        std::int64_t calls = 0;
        family.forEach([&](std::int64_t i, int p, int q, int r) {
            EXPECT_EQ(index(p, q, r), i) << R << ": " << p << q << r;
            ++calls;
        });
        EXPECT_EQ(calls, tripleCount(0, R));
    }
}

}  // namespace
}  // namespace tesmar
