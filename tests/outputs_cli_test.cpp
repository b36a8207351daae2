// End-to-end: the report, the chart and -components beside the result file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tool_runner.hpp"

namespace tesmar::testing {
namespace {

const std::string kExample = std::string(TESMAR_SOURCE_DIR) + "/examples/";
const std::vector<std::string> kExampleArgs = {"-file",      kExample + "samples.txt",
                                               "-ref",       kExample + "reference.txt",
                                               "-refpops",   "12",
                                               "-header",    "yes",
                                               "-refheader", "yes"};

std::vector<std::string> with(std::vector<std::string> more) {
    std::vector<std::string> args = kExampleArgs;
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(Outputs, ReportAndChartLeaveTheResultFileAsItIs) {
    ScratchDir dir;
    ASSERT_EQ(runTool(with({"-out", "plain.out"}), dir.path()).status, 0);
    const ToolRun run = runTool(with({"-out", "r.out", "-report", "r.tsv", "-top", "3", "-svg", "r.svg"}), dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dir.read("r.out"), dir.read("plain.out"));

    // Every fit row names the populations, proportions and score of its result line.
    const auto result = lines(dir.read("r.out"));
    const auto report = lines(dir.read("r.tsv"));
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report[0], "sample\tkind\trank\tpop1\tp1\tpop2\tp2\tpop3\tp3\tscore\tdistance");
    std::size_t fits = 0, singles = 0, mixes = 0;
    for (std::size_t i = 1; i < report.size(); ++i) {
        const auto cells = split(report[i], '\t');
        ASSERT_EQ(cells.size(), 11u) << report[i];
        if (cells[1] == "single") ++singles;
        if (cells[1] == "mix") ++mixes;
        if (cells[1] != "fit") continue;
        ASSERT_LT(fits, result.size());
        EXPECT_EQ(result[fits].rfind(cells[0] + "  fractP1: ", 0), 0u);
        std::string entries;
        for (int p = 0; p < 3; ++p)
            if (!cells[3 + 2 * p].empty()) entries += cells[3 + 2 * p] + " " + cells[4 + 2 * p] + " ";
        EXPECT_NE(result[fits].find(entries), std::string::npos) << result[fits];
        EXPECT_NE(result[fits].find("score: " + cells[9] + " "), std::string::npos) << result[fits];
        ++fits;
    }
    EXPECT_EQ(fits, result.size());
    EXPECT_EQ(singles, 3 * result.size());
    EXPECT_EQ(mixes, 3 * result.size());

    const std::string svg = dir.read("r.svg");
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    for (const char* sample : {"S01", "S17", "S30"}) EXPECT_NE(svg.find(sample), std::string::npos);
}

// The chart's document replaces an earlier chart whole at the end: the same document
// as a run that found no chart, with the earlier file's permissions, through a
// symbolic link to the file it leads to, and nothing else left in the directory. A
// device takes it as it is.
TEST(Outputs, TheChartReplacesAnEarlierOneWhole) {
    namespace fs = std::filesystem;
    ScratchDir dir;
    ASSERT_EQ(runTool(with({"-out", "fresh.out", "-svg", "fresh.svg"}), dir.path()).status, 0);
    const std::string fresh = dir.read("fresh.svg");
    ASSERT_EQ(fresh.rfind("<?xml", 0), 0u);
    EXPECT_NE(fresh.find("<title>Band answers (result line) of 30 samples</title>"), std::string::npos);
    EXPECT_EQ(fresh.substr(fresh.size() - 7), "</svg>\n");

    fs::create_directory(dir / "charts");
    dir.write("charts/real.svg", "earlier\n");
    fs::create_symlink("charts/real.svg", dir / "link.svg");
    dir.write("c.svg", "earlier\n");
    fs::permissions(dir / "c.svg", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const auto listing = [&](const fs::path& p) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(p)) names.insert(e.path().filename().string());
        return names;
    };
    const auto before = listing(dir.path());
    const ToolRun run = runTool(with({"-out", "fresh.out", "-svg", "c.svg"}), dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dir.read("c.svg"), fresh);
    EXPECT_EQ(fs::status(dir / "c.svg").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(listing(dir.path()), before);

    ASSERT_EQ(runTool(with({"-out", "fresh.out", "-svg", "link.svg"}), dir.path()).status, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link.svg"));
    EXPECT_EQ(dir.read("charts/real.svg"), fresh);
    EXPECT_EQ(listing(dir / "charts"), std::set<std::string>{"real.svg"});
    EXPECT_EQ(listing(dir.path()), before);

    const ToolRun device = runTool(with({"-out", "fresh.out", "-svg", "/dev/null"}), dir.path());
    EXPECT_EQ(device.status, 0) << device.err;
}

TEST(Outputs, TopZeroKeepsOnlyTheFitsAndTheBestMixtures) {
    ScratchDir dir;
    ASSERT_EQ(runTool(with({"-out", "r.out", "-report", "r.tsv", "-top", "0"}), dir.path()).status, 0);
    const auto report = lines(dir.read("r.tsv"));
    EXPECT_EQ(report.size(), 91u);
    const char* kinds[] = {"fit", "best", "runner_up"};
    for (std::size_t i = 1; i < report.size(); ++i) EXPECT_EQ(split(report[i], '\t')[1], kinds[(i - 1) % 3]);
}

// The table of best mixtures' runner-up columns: the report's runner_up row of the same
// run in one cell (largest share first), a set of populations other than the best
// mixture's, a score at or above the best's, the gap in percent, and a close call by
// -closecall.
TEST(Outputs, TheRunnerUpColumnsOfTheTableOfBestMixtures) {
    ScratchDir dir;
    for (const char* closecall : {"5", "0", "1000"}) {
        SCOPED_TRACE(std::string("-closecall ") + closecall);
        const ToolRun run = runTool(
            with({"-out", "r.out", "-report", "r.tsv", "-top", "0", "-best", "b.tsv", "-closecall", closecall}),
            dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const auto best = lines(dir.read("b.tsv"));
        const auto report = lines(dir.read("r.tsv"));
        ASSERT_EQ(best[0],
                  "sample\tpop1\tshare1\tpop2\tshare2\tpop3\tshare3\tscore\tdistance\tresult_line_score\t"
                  "runner_up\trunner_up_score\trunner_up_gap\tclose_call");
        ASSERT_EQ(best.size(), 31u);
        int close = 0;
        for (std::size_t i = 1; i < best.size(); ++i) {
            const auto row = split(best[i], '\t');
            ASSERT_EQ(row.size(), 14u) << best[i];
            const auto bestRow = split(report[3 * i - 1], '\t'), runnerRow = split(report[3 * i], '\t');
            ASSERT_EQ(bestRow[1], "best");
            ASSERT_EQ(runnerRow[1], "runner_up");
            // The report's row, largest share first (a stable sort of its pairs).
            std::vector<std::pair<std::string, std::string>> pairs;
            for (std::size_t k = 3; k < 9; k += 2)
                if (!runnerRow[k].empty()) pairs.emplace_back(runnerRow[k], runnerRow[k + 1]);
            std::stable_sort(pairs.begin(), pairs.end(),
                             [](const auto& a, const auto& b) { return std::stod(a.second) > std::stod(b.second); });
            std::string cell;
            for (const auto& [pop, share] : pairs) cell += (cell.empty() ? "" : " ") + pop + " " + share;
            EXPECT_EQ(row[10], cell);
            EXPECT_EQ(row[11], runnerRow[9]);
            std::set<std::string> bestSet, runnerSet;
            for (std::size_t k = 1; k < 7; k += 2)
                if (!row[k].empty()) bestSet.insert(row[k]);
            for (const auto& pair : pairs) runnerSet.insert(pair.first);
            EXPECT_NE(bestSet, runnerSet) << best[i];
            const double score = std::stod(row[7]), runner = std::stod(row[11]), gap = std::stod(row[12]);
            EXPECT_GE(runner, score);
            // The gap from the printed scores (six digits each): within their rounding.
            EXPECT_NEAR(gap, (runner - score) / score * 100.0, 1e-4 * (100.0 + gap)) << best[i];
            const double limit = std::stod(closecall);
            EXPECT_EQ(row[13], gap < limit ? "yes" : "no") << best[i];
            close += row[13] == "yes";
        }
        if (std::string(closecall) == "0") {
            EXPECT_EQ(close, 0);
        }
        if (std::string(closecall) == "1000") {
            EXPECT_GT(close, 0);
        }
    }
}

TEST(Outputs, AnOutputThatIsAnotherFileIsRefusedBeforeAnythingIsEmptied) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"report is the result file", {"-out", "keep.out", "-report", "keep.out"}},
        {"chart is the result file", {"-out", "keep.out", "-svg", "./keep.out"}},
        {"chart is the report", {"-out", "r.out", "-report", "keep.out", "-svg", "keep.out"}},
        {"report is the sample file", {"-out", "r.out", "-report", "s.txt"}},
        {"report in a missing directory", {"-out", "keep.out", "-report", "no/such/dir/r.tsv"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        dir.write("ref.txt", "A\t1\t0\t0\nB\t0\t1\t0\nC\t0\t0\t1\n");
        dir.write("s.txt", "S1\t0.5\t0.5\t0\n");
        dir.write("keep.out", "precious\n");
        std::vector<std::string> args = {"-file", "s.txt", "-ref", "ref.txt", "-refpops", "3"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = runTool(args, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("tesmar: ", 0), 0u) << run.err;
        EXPECT_EQ(dir.read("keep.out"), "precious\n");
        EXPECT_EQ(dir.read("s.txt"), "S1\t0.5\t0.5\t0\n");
    }
}

TEST(Outputs, ComponentsApartFromPopulations) {
    ScratchDir dir;
    // Four populations over two components; the sample is half B, half D.
    dir.write("ref.txt", "A\t1\t0\nB\t0\t1\nC\t0.5\t0.5\nD\t1\t1\n");
    dir.write("s.txt", "S1\t0.5\t1\n");
    const ToolRun run =
        runTool({"-file", "s.txt", "-ref", "ref.txt", "-refpops", "4", "-components", "2", "-a3", "0"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.err.empty()) << run.err;
    // The exact mixture scores 0 and leads the fine triple.
    EXPECT_NE(dir.read("s.txt.out").find(" B 0.5 D "), std::string::npos) << dir.read("s.txt.out");
    // With the default, four components are read and the short lines of both tables are
    // noted (the samples hold as many values as the reference's lines).
    const ToolRun four = runTool({"-file", "s.txt", "-ref", "ref.txt", "-refpops", "4"}, dir.path());
    EXPECT_EQ(four.status, 0);
    EXPECT_NE(four.err.find("value(s) for 4 components"), std::string::npos) << four.err;
    // Fewer than one component is refused.
    const ToolRun none =
        runTool({"-file", "s.txt", "-ref", "ref.txt", "-refpops", "4", "-components", "0"}, dir.path());
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err.rfind("tesmar: -components", 0), 0u) << none.err;
}

}  // namespace
}  // namespace tesmar::testing
