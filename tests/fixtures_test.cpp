// End-to-end fixtures: each folder under tests/fixtures holds a reference table, a
// sample table, the options of the run (`args`) and the result file the run must
// write (`expected.out`), worked out by hand or by tests/fixtures/derive.py; where a
// folder holds `expected.best`, also the `best` rows of the report. The
// binary is run on each, with the default and with the scalar reference engine, and
// its result file is compared byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tool_runner.hpp"

namespace tesmar::testing {
namespace {

namespace fs = std::filesystem;

fs::path fixturesRoot() { return fs::path(TESMAR_SOURCE_DIR) / "tests" / "fixtures"; }

std::vector<std::string> fixtureNames() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fixturesRoot(), ec)) {
        if (entry.is_directory() && fs::exists(entry.path() / "args")) names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> splitWords(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

TEST(Fixtures, TheFixtureFoldersArePresent) {
    const auto names = fixtureNames();
    for (const char* name : {"all_zero", "carry_over", "crlf_comma_headers", "step_just_above_one",
                             "mixture_r4", "mixture_r4_choosebest1", "mixture_r4_choosebest3"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
}

class Fixture : public ::testing::TestWithParam<std::string> {};

TEST_P(Fixture, ResultFileMatchesByteForByte) {
    const fs::path folder = fixturesRoot() / GetParam();
    const std::string expected = readFile(folder / "expected.out");
    ASSERT_FALSE(expected.empty()) << "missing expected.out in " << folder;
    const std::vector<std::string> options = splitWords(readFile(folder / "args"));

    for (const std::string kernel : {"", "reference"}) {
        SCOPED_TRACE(kernel.empty() ? "default engine" : "engine " + kernel);
        ScratchDir dir;
        dir.write("reference", readFile(folder / "reference"));
        dir.write("samples", readFile(folder / "samples"));
        std::vector<std::string> args = {"-file", "samples", "-ref", "reference", "-out", "result.out"};
        args.insert(args.end(), options.begin(), options.end());
        const bool best = fs::exists(folder / "expected.best");
        if (best) args.insert(args.end(), {"-report", "report.tsv"});
        if (!kernel.empty()) {
            args.push_back("-kernel");
            args.push_back(kernel);
        }
        const ToolRun run = runTool(args, dir.path());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(dir.read("result.out"), expected);
        if (best) {
            // The report's best rows: the lowest-scoring mixture of every sample.
            std::istringstream report(dir.read("report.tsv"));
            std::string rows;
            for (std::string line; std::getline(report, line);) {
                if (line.find("\tbest\t") != std::string::npos) rows += line + "\n";
            }
            EXPECT_EQ(rows, readFile(folder / "expected.best"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(All, Fixture, ::testing::ValuesIn(fixtureNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace tesmar::testing
