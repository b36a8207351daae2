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

TEST(RefGroup, MeansSummedInDoublePrecisionAndRoundedOnce) {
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
    // A: ((0.1 + 0.2) + 0.3) / 3 and ((1e8 + 1) + -1e8) / 3 in double precision, each
    // rounded to single precision once.
    const double d01 = 0.1f, d02 = 0.2f, d03 = 0.3f;
    EXPECT_EQ(g.value(0, 0), static_cast<float>(((d01 + d02) + d03) / 3.0));
    EXPECT_EQ(g.value(1, 0), static_cast<float>(1.0 / 3.0));  // single precision would lose the 1
    EXPECT_EQ(g.value(0, 2), (7.0f + 8.0f) / 2.0f);
    EXPECT_EQ(g.value(1, 3), 2.0f);
    EXPECT_EQ(testing::noteTexts(log.notes),
              (std::vector<std::string>{"note: reference file 'r.txt': 7 rows became 4 populations of 1 to 3 rows "
                                        "(grouped by the text before ':')"}));

    // Twenty thousand identical rows: exactly their value.
    Reference same;
    same.rows = 20003;
    same.cols = 1;
    same.ids.assign(20000, "P:i");
    same.ids.insert(same.ids.end(), {"Q", "R", "S"});
    same.values.assign(20003, 0.123456789f);
    InputLog quiet;
    EXPECT_EQ(groupReference(same, ":", "r", quiet).value(0, 0), 0.123456789f);

    // A row named by the population alone joins its rows, with a note; a row with no
    // name before the separator is refused.
    rows.ids = {"A:1", "B", "A:2", "B:x", "A", "C:y", "D"};
    log.notes.clear();
    const Reference joined = groupReference(rows, ":", "reference file 'r.txt'", log);
    EXPECT_EQ(joined.ids, (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_EQ(testing::noteTexts(log.notes).back(),
              "note: reference file 'r.txt': 2 row(s) named by a population alone, without ':' (first: 'A'), are "
              "averaged with the rows of that population");
    rows.ids = {"A:1", "B", ":2", "C:x", "A:3", "C:y", "D"};
    try {
        groupReference(rows, ":", "reference file 'r.txt'", log);
        FAIL() << "a row without a population name";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "the row ':2' of reference file 'r.txt' has no population name before ':'; give every "
                               "row its population's name, as in Population:individual");
    }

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

// The grouped table keeps its rows: for each population the indices of its rows in
// the table as it was, and those rows' means are the population's profile; a table
// that was not grouped holds none.
TEST(RefGroup, KeepsEachPopulationsRows) {
    Reference rows;
    rows.rows = 7;
    rows.cols = 2;
    rows.ids = {"A:1", "B", "A:2", "C:x", "A", "C:y", "D"};
    rows.values = {1, 5, 2, 7, 6, 8, 1,  //
                   4, 2, 1, 3, 7, 4, 2};
    const std::vector<std::vector<int>> expected = {{0, 2, 4}, {1}, {3, 5}, {6}};
    InputLog log;
    const struct {
        const char* how;
        Reference grouped;
    } cases[] = {
        {"by a separator", groupReference(rows, ":", "r", log)},
        {"by names given", groupReference(rows, std::vector<std::string>{"A", "B", "A", "C", "A", "C", "D"}, "r", log)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const Reference& g = c.grouped;
        EXPECT_EQ(g.members, expected);
        ASSERT_NE(g.memberRows, nullptr);
        EXPECT_EQ(g.memberRows->ids, rows.ids);
        EXPECT_EQ(g.memberRows->values, rows.values);
        EXPECT_TRUE(g.memberRows->members.empty());
        // A: (1 + 2 + 6) / 3 and (4 + 1 + 7) / 3; C: (7 + 8) / 2 and (3 + 4) / 2.
        EXPECT_EQ(g.value(0, 0), 3.0f);
        EXPECT_EQ(g.value(1, 0), 4.0f);
        EXPECT_EQ(g.value(0, 2), 7.5f);
        EXPECT_EQ(g.value(1, 2), 3.5f);
    }
    EXPECT_TRUE(rows.members.empty());
    EXPECT_EQ(rows.memberRows, nullptr);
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
              (std::vector<std::string>{"note: the reference given: 6 rows became 4 populations of 1 to 3 rows "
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
    std::vector<std::vector<double>> sums(5, std::vector<double>(K, 0.0));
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
            // The mean correctly rounded to single precision, written so that it reads
            // back as that very value.
            const float mean = static_cast<float>(sums[static_cast<std::size_t>(g)][static_cast<std::size_t>(c)] /
                                                  static_cast<double>(counts[static_cast<std::size_t>(g)]));
            std::snprintf(text, sizeof text, ",%.9g", static_cast<double>(mean));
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
              "sample\tkind\trank\tpop1\tp1\tpop2\tp2\tpop3\tp3\tscore\tdistance\n"
              "S1\tsingle\t1\tA\t1\t\t\t\t\t0.2\t0.141421\n"  // sqrt(0.1^2 + 0.1^2)
              "S1\tsingle\t2\tB\t1\t\t\t\t\t1.8\t1.27279\n"   // sqrt(0.9^2 + 0.9^2)
              "S2\tsingle\t1\tC\t1\t\t\t\t\t0\t0\n"
              "S2\tsingle\t2\tA\t1\t\t\t\t\t2\t1.41421\n");  // sqrt(2)
    // Ranked by the Euclidean distance with -metric euclidean: T differs from P by
    // (1, 0, 0) and from Q by (0.4, 0.4, 0.4): P scores lower (1 against 1.2), Q lies
    // nearer (0.69282 = sqrt(0.48) against 1).
    dir.write("ref2.txt", "P\t1\t0\t0\nQ\t0.4\t0.4\t0.4\nR\t5\t5\t5\n");
    dir.write("t.txt", "T\t0\t0\t0\n");
    for (const char* metric : {"l1", "euclidean"}) {
        const ToolRun e = runTool({"-file", "t.txt", "-ref", "ref2.txt", "-refpops", "3", "-components", "3", "-out",
                                   "e.out", "-combinatorics", "no", "-report", "e.tsv", "-top", "3", "-metric", metric},
                                  dir.path());
        ASSERT_EQ(e.status, 0) << e.err;
        EXPECT_EQ(dir.read("e.tsv"),
                  std::string("sample\tkind\trank\tpop1\tp1\tpop2\tp2\tpop3\tp3\tscore\tdistance\n") +
                      (std::string(metric) == "l1" ? "T\tsingle\t1\tP\t1\t\t\t\t\t1\t1\n"
                                                     "T\tsingle\t2\tQ\t1\t\t\t\t\t1.2\t0.69282\n"
                                                   : "T\tsingle\t1\tQ\t1\t\t\t\t\t1.2\t0.69282\n"
                                                     "T\tsingle\t2\tP\t1\t\t\t\t\t1\t1\n") +
                      "T\tsingle\t3\tR\t1\t\t\t\t\t15\t8.66025\n")
            << metric;
    }
}

}  // namespace
}  // namespace tesmar::testing
