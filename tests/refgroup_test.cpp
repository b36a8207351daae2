// Grouped references (-refgroup) and the closest populations (-combinatorics no with
// -report).
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tesmar/tesmar.hpp"
#include "notes.hpp"
#include "reference.hpp"
#include "text.hpp"
#include "tool_runner.hpp"

namespace tesmar::testing {
namespace {

TEST(RefGroup, MeansInSinglePrecisionInRowOrder) {
    // Component-major: rows A:1, B, A:2, C:x, A:3, C:y, D.
    Reference rows;
    rows.rows = 7;
    rows.cols = 2;
    rows.ids = {"A:1", "B", "A:2", "C:x", "A:3", "C:y", "D"};
    rows.values = {0.1f, 5, 0.2f, 7, 0.3f,  8, 1,  //
                   1e8f, 2, 1,    3, -1e8f, 4, 2};
    InputLog log;
    const Reference g = groupReference(rows, ":", "reference file 'r.txt'", log);
    EXPECT_EQ(g.ids, (std::vector<std::string>{"A", "B", "C", "D"}));
    // A: ((0.1 + 0.2) + 0.3) / 3 and ((1e8 + 1) + -1e8) / 3, in single precision.
    const float a0 = ((0.1f + 0.2f) + 0.3f) / 3.0f, a1 = ((1e8f + 1.0f) + -1e8f) / 3.0f;
    EXPECT_EQ(g.value(0, 0), a0);
    EXPECT_EQ(g.value(1, 0), a1);
    EXPECT_EQ(a1, 0.0f);  // the order of the sums shows
    EXPECT_EQ(g.value(0, 2), (7.0f + 8.0f) / 2.0f);
    EXPECT_EQ(g.value(1, 3), 2.0f);
    EXPECT_EQ(testing::noteTexts(log.notes),
              (std::vector<std::string>{"note: reference file 'r.txt': 7 rows became 4 populations "
                                        "(grouped by the text before ':')"}));

    // Fewer than 3 populations left.
    rows.ids = {"A:1", "A:2", "A:3", "B:1", "B:2", "A", "B"};
    try {
        groupReference(rows, ":", "reference file 'r.txt'", log);
        FAIL() << "two populations are not enough";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Input);
        EXPECT_NE(std::string(e.what()).find("leaves 2 population(s)"), std::string::npos) << e.what();
    }
}

// Rows grouped by a name given for each row: the same populations and means as the
// rows grouped by a separator that yields those names; the note says how.
TEST(RefGroup, GroupsGivenPerRowFollowTheSameRule) {
    Reference rows;
    rows.rows = 6;
    rows.cols = 2;
    rows.ids = {"a", "b", "c", "d", "e", "f"};
    rows.values = {0.1f, 5, 0.2f, 7, 0.3f,  1,  //
                   1e8f, 2, 1,    3, -1e8f, 4};
    InputLog byName;
    const Reference given =
        groupReference(rows, std::vector<std::string>{"A", "B", "A", "C", "A", "D"}, "the reference given", byName);
    rows.ids = {"A:1", "B", "A:2", "C:x", "A:3", "D"};
    InputLog bySeparator;
    const Reference cut = groupReference(rows, ":", "the reference given", bySeparator);
    EXPECT_EQ(given.ids, (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_EQ(given.ids, cut.ids);
    EXPECT_EQ(given.values, cut.values);
    EXPECT_EQ(given.value(0, 0), ((0.1f + 0.2f) + 0.3f) / 3.0f);
    EXPECT_EQ(testing::noteTexts(byName.notes),
              (std::vector<std::string>{"note: the reference given: 6 rows became 4 populations "
                                        "(grouped by the groups given)"}));

    InputLog log;
    EXPECT_THROW(groupReference(rows, std::vector<std::string>{"A", "B"}, "the reference given", log), Error);
    try {
        groupReference(rows, std::vector<std::string>{"A", "B", "A", "B", "A", "B"}, "the reference given", log);
        FAIL() << "two populations are not enough";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Input);
        EXPECT_EQ(std::string(e.what()),
                  "grouping the 6 rows of the reference given by the groups given leaves 2 population(s); at least 3 "
                  "are needed: check the groups given");
    }
}

// A run on a sheet of individuals grouped with -refgroup gives the result file of a run
// on the group means written out as a sheet.
TEST(RefGroup, GroupedSheetFitsLikeTheSheetOfMeans) {
    ScratchDir dir;
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> value(-0.05f, 0.05f);
    const char* groups[] = {"Basque", "Sardinian", "Yoruba", "Han Chinese", "Papuan"};
    const int K = 6;
    std::string sheet = "Name,c1,c2,c3,c4,c5,c6\n";
    std::vector<std::vector<float>> sums(5, std::vector<float>(K, 0.0f));
    std::vector<int> counts(5, 0);
    std::vector<int> order;  // groups in the order of first appearance
    for (int row = 0; row < 17; ++row) {
        const int g = (row * 7 + row / 3) % 5;
        if (counts[static_cast<std::size_t>(g)] == 0) order.push_back(g);
        sheet += std::string(groups[g]) + ":ind" + std::to_string(row);
        for (int c = 0; c < K; ++c) {
            char text[32];
            std::snprintf(text, sizeof text, "%.6f", value(rng) + 0.01f * static_cast<float>(g * c));
            float v = 0;
            std::sscanf(text, "%f", &v);
            sums[static_cast<std::size_t>(g)][static_cast<std::size_t>(c)] += v;
            sheet += std::string(",") + text;
        }
        sheet += "\n";
        ++counts[static_cast<std::size_t>(g)];
    }
    std::string means = "Name,c1,c2,c3,c4,c5,c6\n";
    for (const int g : order) {
        means += groups[g];
        for (int c = 0; c < K; ++c) {
            char text[32];
            std::snprintf(text, sizeof text, ",%.9g",
                          sums[static_cast<std::size_t>(g)][static_cast<std::size_t>(c)] /
                              static_cast<float>(counts[static_cast<std::size_t>(g)]));
            means += text;
        }
        means += "\n";
    }
    std::string samples;
    for (int s = 0; s < 12; ++s) {
        samples += "S" + std::to_string(s);
        for (int c = 0; c < K; ++c) samples += "," + std::to_string(value(rng) + 0.02f * static_cast<float>(c));
        samples += "\n";
    }
    dir.write("sheet.csv", sheet);
    dir.write("means.csv", means);
    dir.write("s.csv", samples);
    for (const char* choosebest : {"0", "2"}) {
        const std::vector<std::string> common = {"-file",       "s.csv",    "-delim",      "comma",
                                                 "-refheader",  "yes",      "-components", "6",
                                                 "-choosebest", choosebest, "-step",       "0.02"};
        auto run = [&](std::vector<std::string> more) {
            std::vector<std::string> args = common;
            args.insert(args.end(), more.begin(), more.end());
            return runTool(args, dir.path());
        };
        const ToolRun grouped = run({"-ref", "sheet.csv", "-refpops", "17", "-refgroup", ":", "-out", "g.out"});
        ASSERT_EQ(grouped.status, 0) << grouped.err;
        EXPECT_NE(grouped.err.find("17 rows became 5 populations"), std::string::npos) << grouped.err;
        const ToolRun plain = run({"-ref", "means.csv", "-refpops", "5", "-out", "m.out"});
        ASSERT_EQ(plain.status, 0) << plain.err;
        EXPECT_EQ(dir.read("g.out"), dir.read("m.out"));
        EXPECT_NE(dir.read("g.out").find("Han Chinese"), std::string::npos);
    }
}

TEST(ClosestPopulations, RankOnlyWithAReportListsTheSinglePopulations) {
    ScratchDir dir;
    dir.write("ref.txt", "A\t1\t0\t0\nB\t0\t1\t0\nC\t0\t0\t1\nD\t1\t1\t1\n");
    dir.write("s.txt", "S1\t0.9\t0.1\t0\nS2\t0\t0\t1\n");
    const ToolRun r = runTool({"-file", "s.txt", "-ref", "ref.txt", "-refpops", "3", "-components", "3", "-out",
                               "r.out", "-combinatorics", "no", "-report", "r.tsv", "-top", "2"},
                              dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("r.out"), "");
    EXPECT_EQ(dir.read("r.tsv"),
              "sample\tkind\trank\tpop1\tp1\tpop2\tp2\tpop3\tp3\tscore\n"
              "S1\tsingle\t1\tA\t1\t\t\t\t\t0.2\n"
              "S1\tsingle\t2\tB\t1\t\t\t\t\t1.8\n"
              "S2\tsingle\t1\tC\t1\t\t\t\t\t0\n"
              "S2\tsingle\t2\tA\t1\t\t\t\t\t2\n");
}

}  // namespace
}  // namespace tesmar::testing
