// The HGDP example (examples/hgdp): the command line of its README runs on it, and the
// held-out people come out near their own populations.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tool_runner.hpp"

namespace tesmar::testing {
namespace {

const std::string kDir = std::string(TESMAR_SOURCE_DIR) + "/examples/hgdp/";

TEST(HgdpExample, RunsGroupedAndPlacesTheHeldOutPeopleNearTheirPopulations) {
    // The sheets have the shape the README's command line states: 1340 reference rows
    // and 12 samples, each a name and 25 coordinates.
    const auto reference = lines(readFile(kDir + "reference.csv"));
    const auto samples = lines(readFile(kDir + "samples.csv"));
    ASSERT_EQ(reference.size(), 1341u);
    ASSERT_EQ(samples.size(), 13u);
    std::set<std::string> referencePeople;
    for (const auto& line : reference) {
        const auto cells = split(line, ',');
        ASSERT_EQ(cells.size(), 26u) << line;
        referencePeople.insert(cells[0]);
    }
    std::vector<std::string> sampleNames;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const auto cells = split(samples[i], ',');
        ASSERT_EQ(cells.size(), 26u) << samples[i];
        sampleNames.push_back(cells[0]);
    }

    ScratchDir dir;
    const ToolRun run = runTool({"-ref", kDir + "reference.csv", "-refheader", "yes", "-refdelim", "comma",
                                 "-refgroup", "colon", "-refpops", "1340", "-components", "25",
                                 "-file", kDir + "samples.csv", "-header", "yes", "-delim", "comma",
                                 "-out", "hgdp.out", "-report", "hgdp.tsv", "-top", "3"},
                                dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("1340 rows became 79 populations"), std::string::npos) << run.err;

    // One result line per sample, in the sample file's order.
    const auto result = lines(dir.read("hgdp.out"));
    ASSERT_EQ(result.size(), sampleNames.size());
    for (std::size_t i = 0; i < result.size(); ++i)
        EXPECT_EQ(result[i].substr(0, result[i].find(' ')), sampleNames[i]) << result[i];

    // Each held-out person (Population_indN) is absent from the reference sheet, and its
    // own population is among its three closest single populations.
    std::map<std::string, std::vector<std::string>> closest;
    for (const auto& line : lines(dir.read("hgdp.tsv"))) {
        const auto cells = split(line, '\t');
        if (cells.size() > 3 && cells[1] == "single") closest[cells[0]].push_back(cells[3]);
    }
    int heldOut = 0;
    for (const auto& name : sampleNames) {
        if (name.rfind("Mix_", 0) == 0) continue;
        ++heldOut;
        const auto cut = name.rfind("_ind");
        ASSERT_NE(cut, std::string::npos) << name;
        const std::string population = name.substr(0, cut), person = name.substr(cut + 1);
        EXPECT_EQ(referencePeople.count(population + ":" + person), 0u) << name;
        const auto& top = closest[name];
        ASSERT_EQ(top.size(), 3u) << name;
        EXPECT_NE(std::find(top.begin(), top.end(), population), top.end())
            << name << ": " << top[0] << ", " << top[1] << ", " << top[2];
    }
    EXPECT_EQ(heldOut, 10);
}

}  // namespace
}  // namespace tesmar::testing
