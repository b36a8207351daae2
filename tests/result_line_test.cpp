// The result line: head, population entries with padding, score and the fine
// search's band statistics, and the number format.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "driver.hpp"
#include "tesmar/writers.hpp"
#include "search.hpp"

namespace tesmar {
namespace {

// Not-a-number compares false with everything, so a share of this value fails a test for being
// above 0 just as a negative share does. Infinity passes that test and is expected as an entry.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The population numbers in the tests' triples are positions in this list, counted from 0, so the
// triple {1, 0, 3} names PopB, PopA and PopD.
const std::vector<std::string> kIds = {"PopA", "PopB", "PopC", "PopD"};

// Builds the fine search's part of a line. The score comes first and the band statistics last:
// fractP is printed as fractP2 and fractPcount as fractPcount2. The shares are stored as given,
// with no check that they are positive or add up to 1, so a test can pass values that are no real
// mixture.
Fit fine(float minP, float P1, float P2, float P3, float fractP, int fractPcount) {
    Fit f;
    f.found = true;
    f.score = minP;
    f.shares[0] = P1;
    f.shares[1] = P2;
    f.shares[2] = P3;
    f.bandPercent = fractP;
    f.bandCount = fractPcount;
    return f;
}

// Joins the two halves of a line: head gives fractP1 and fractPcount1, f gives everything from the
// entries on. pop[i] belongs to f.shares[i], so the order of pop decides which name each share is
// printed with. The array parameter is a plain pointer, so the caller must pass at least three
// numbers. The best mixture and the intervals keep their defaults.
SampleFit sampleFit(const std::string& id, Diagnostics head, const int pop[3], const Fit& f) {
    SampleFit fit;
    fit.sample = id;
    fit.lineHead = head;
    for (int i = 0; i < 3; ++i) fit.triple[i] = pop[i];
    fit.band = f;
    return fit;
}

// Names come from kIds here; a test that needs other names calls resultLine itself.
std::string line(const std::string& id, Diagnostics head, const int pop[3], const Fit& f) {
    return resultLine(kIds, sampleFit(id, head, pop, f));
}

// Entries keep the order of the triple, not that of the name list: PopB (1) stands before PopA
// (0). PopD has share 0, so its name is absent and a pair of dashes fills its place.
TEST(ResultLine, WorkedExample) {
    const int pop[3] = {1, 0, 3};
    EXPECT_EQ(line("S7", {12.5f, 4}, pop, fine(0.0412f, 0.62f, 0.38f, 0.0f, 1.2987f, 6)),
              "S7  fractP1: 12.5 fractPcount1: 4 PopB 0.62 PopA 0.38 - - score: 0.0412 fractP2: 1.2987 "
              "fractPcount2: 6\n");
    // With one positive share two entries are missing, which makes four dashes.
    const int single[3] = {2, 0, 3};
    EXPECT_EQ(line("S7", {12.5f, 4}, single, fine(0.0412f, 1.0f, 0.0f, 0.0f, 1.2987f, 6)),
              "S7  fractP1: 12.5 fractPcount1: 4 PopC 1 - - - - score: 0.0412 fractP2: 1.2987 fractPcount2: 6\n");
}

// The triple, head and tail stay fixed while the shares vary, so a failure points to the entries
// alone. Padding is written only when at least one share is positive; with none, the score follows
// the head directly.
TEST(ResultLine, LayoutsByNumberOfPositiveProportions) {
    const int pop[3] = {3, 1, 0};
    const std::string head = "X  fractP1: 25 fractPcount1: 1 ";
    const std::string tail = "score: 0.5 fractP2: 6.66667 fractPcount2: 2\n";
    const struct {
        const char* name;
        float P1, P2, P3;
        std::string entries;
    } cases[] = {
        {"three", 0.5f, 0.25f, 0.25f, "PopD 0.5 PopB 0.25 PopA 0.25 "},
        {"two", 0.75f, 0.25f, 0.0f, "PopD 0.75 PopB 0.25 - - "},
        {"one", 1.0f, 0.0f, 0.0f, "PopD 1 - - - - "},
        {"none", 0.0f, 0.0f, 0.0f, ""},
        {"pop1 zero: the later entries close up, padding after them", 0.0f, 0.5f, 0.5f, "PopB 0.5 PopA 0.5 - - "},
        {"only pop3", 0.0f, 0.0f, 1.0f, "PopA 1 - - - - "},
        {"negative and not-a-number proportions have no entry", -1.0f, kNaN, 0.5f, "PopA 0.5 - - - - "},
        {"all negative", -1.0f, -1.0f, -9.0f, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string got = line("X", {25.0f, 1}, pop, fine(0.5f, c.P1, c.P2, c.P3, 20.0f / 3.0f, 2));
        EXPECT_EQ(got, head + c.entries + tail);
    }
}

// A reader that splits on white space finds 17 fields whether two or three shares are positive: 1
// for the name, 4 for the head, 6 for the entries or dashes, 6 for the tail. Without a positive
// share the 6 in the middle are gone, which leaves 11.
TEST(ResultLine, TokenCounts) {
    const int pop[3] = {0, 1, 2};
    // Counts runs of characters other than space and line feed, so the two spaces after the sample
    // name separate once and make no empty token.
    auto tokens = [](const std::string& s) {
        int n = 0;
        bool in = false;
        for (char ch : s) {
            if (ch == ' ' || ch == '\n') {
                in = false;
            } else if (!in) {
                in = true;
                ++n;
            }
        }
        return n;
    };
    EXPECT_EQ(tokens(line("id", {1, 1}, pop, fine(1, 0.5f, 0.5f, 0, 1, 2))), 17);
    EXPECT_EQ(tokens(line("id", {1, 1}, pop, fine(1, 0.2f, 0.3f, 0.5f, 1, 2))), 17);
    EXPECT_EQ(tokens(line("id", {1, 1}, pop, fine(1, 0, 0, 0, 1, 2))), 11);
}

// A default Diagnostics prints -1 for both head values, while the fine search's part of the line
// is written as usual.
TEST(ResultLine, FirstSampleWithoutCoarseResultShowsMinusOnes) {
    const int pop[3] = {2, 1, 0};
    EXPECT_EQ(line("Z1", Diagnostics{}, pop, fine(0, 0.33333337f, 0.33333337f, 0.33333337f, 100, 462)),
              "Z1  fractP1: -1 fractPcount1: -1 PopC 0.333333 PopB 0.333333 PopA 0.333333 score: 0 fractP2: 100 "
              "fractPcount2: 462\n");
}

// Spaces and semicolons inside a name stay unquoted, and the byte \xe9, which is not valid UTF-8
// here, must come out unchanged.
TEST(ResultLine, IdentifiersAreWrittenAsReadOnOneLine) {
    const std::vector<std::string> ids = {"North Atlantic", "x;y", "\xe9t\xe9"};
    const int pop[3] = {0, 1, 2};
    const std::string s =
        resultLine(ids, sampleFit("id", {33.333336f, 1}, pop, fine(2, 0.25f, 0.25f, 0.5f, 66.66667f, 8)));
    EXPECT_EQ(s,
              "id  fractP1: 33.3333 fractPcount1: 1 North Atlantic 0.25 x;y 0.25 \xe9t\xe9 0.5 score: 2 "
              "fractP2: 66.6667 fractPcount2: 8\n");
    // A tab, carriage return or line feed inside an identifier is a space, as in the
    // report's cells: the line stays one line.
    const std::vector<std::string> broken = {"North\nAtlantic", "x\ty", "\r\xe9t\xe9"};
    // Each replaced character gives its own space; runs are not merged or trimmed. The sample's
    // \r\n becomes two spaces, and with the line's own two there are four before fractP1. The
    // leading \r of the third name likewise leaves two spaces before it.
    EXPECT_EQ(resultLine(broken, sampleFit("id with\ttab\r\n", {33.333336f, 1}, pop,
                                           fine(2, 0.25f, 0.25f, 0.5f, 66.66667f, 8))),
              "id with tab    fractP1: 33.3333 fractPcount1: 1 North Atlantic 0.25 x y 0.25  \xe9t\xe9 0.5 score: 2 "
              "fractP2: 66.6667 fractPcount2: 8\n");
}

// The best mixture's entries follow the result line's rule: shares above 0 only
// (not 0, negative or nan), in the mixture's order; any number of them.
TEST(ResultLine, BestMixtureEntriesByTheSameRule) {
    // Populations 0 (share 0) and 2 (not a number) drop out, which leaves 4, 7 and 9 in their
    // given order, although 7 has the largest share: bestEntries filters and does not sort.
    BestMixture best{{4, 0, 7, 2, 9}, {0.25f, 0.0f, 0.5f, kNaN, 0.25f}, 1.5f};
    const std::vector<FitEntry> entries = bestEntries(best);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].pop, 4);
    EXPECT_EQ(entries[1].pop, 7);
    EXPECT_EQ(entries[1].share, 0.5f);
    EXPECT_EQ(entries[2].pop, 9);
    EXPECT_TRUE(bestEntries(BestMixture{{1, 2}, {-1.0f, 0.0f}, 0.0f}).empty());
}

// Every reader sees a mixture largest share first; equal shares keep the mixture's
// own order, whatever the sort would otherwise do with them.
TEST(ResultLine, EntriesLargestShareFirst) {
    // The cases with 5 and 9 at 0.25 differ only in which is given first, so a tie broken by
    // population number would fail one of them.
    const struct {
        std::vector<FitEntry> given;
        std::vector<int> pops;  // in the order shown
    } cases[] = {
        {{}, {}},
        {{{3, 1.0f}}, {3}},
        {{{0, 0.2f}, {1, 0.5f}, {2, 0.3f}}, {1, 2, 0}},
        {{{5, 0.25f}, {2, 0.5f}, {9, 0.25f}}, {2, 5, 9}},
        {{{9, 0.25f}, {2, 0.5f}, {5, 0.25f}}, {2, 9, 5}},
        {{{7, 0.2f}, {6, 0.2f}, {5, 0.2f}, {4, 0.2f}, {3, 0.2f}}, {7, 6, 5, 4, 3}},
        {{{1, 0.001f}, {2, 0.1f}, {3, 0.001f}, {4, 0.3f}, {5, 0.598f}}, {5, 4, 2, 1, 3}},
    };
    for (const auto& c : cases) {
        std::vector<int> shown;
        for (const FitEntry& e : largestFirst(c.given)) shown.push_back(e.pop);
        EXPECT_EQ(shown, c.pops);
    }
}

// Six significant digits without trailing zeros, as printf's %g gives: 123456 fits, while 1234567
// turns to an exponent, as does 0.00001 but not 0.0001. A negated not-a-number prints without a
// sign.
TEST(ResultLine, NumberFormat) {
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {0.5f, "0.5"},
        {1.0f, "1"},
        {0.123456789f, "0.123457"},
        {1234567.0f, "1.23457e+06"},
        {0.00001f, "1e-05"},
        {0.0001f, "0.0001"},
        {123456.0f, "123456"},
        {0.1f, "0.1"},
        {33.333336f, "33.3333"},
        {1.0f / 3.0f, "0.333333"},
        {-2.5f, "-2.5"},
        {0.0f, "0"},
        {kInf, "inf"},
        {-kInf, "-inf"},
        {kNaN, "nan"},
        {-kNaN, "nan"},
        {std::numeric_limits<float>::max(), "3.40282e+38"},
        {std::numeric_limits<float>::denorm_min(), "1.4013e-45"},
    };
    const int pop[3] = {0, 1, 2};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The same value in every float slot of the line; the proportions only when
        // positive.
        const std::string v = c.text;
        // False for 0, negative values and not-a-number, where the line has neither entries nor
        // dashes. Otherwise all three shares are positive, so no padding is expected either.
        const bool entry = c.value > 0;
        std::string want = "S  fractP1: " + v + " fractPcount1: -3 ";
        if (entry) want += "PopA " + v + " PopB " + v + " PopC " + v + " ";
        want += "score: " + v + " fractP2: " + v + " fractPcount2: 12656\n";
        EXPECT_EQ(line("S", {c.value, -3}, pop, fine(c.value, c.value, c.value, c.value, c.value, 12656)), want);
    }
}

// The row has twelve cells whatever the shares are: with no positive share the six entry cells are
// empty, where the line leaves those fields out, so the score stays in its column.
TEST(ResultLine, CellsForASpreadsheet) {
    // The line's fields, one cell each, by the worked example's layouts; a sample name
    // with a tab keeps to one cell.
    const int pop[3] = {1, 0, 3};
    const struct {
        const char* id;
        Fit f;
        std::vector<std::string> cells;
    } cases[] = {
        {"S7", fine(0.0412f, 0.62f, 0.38f, 0.0f, 1.2987f, 6),
         {"S7", "12.5", "4", "PopB", "0.62", "PopA", "0.38", "-", "-", "0.0412", "1.2987", "6"}},
        {"S8", fine(2.5f, 0.5f, 0.25f, 0.25f, 50.0f, 3),
         {"S8", "12.5", "4", "PopB", "0.5", "PopA", "0.25", "PopD", "0.25", "2.5", "50", "3"}},
        {"S9", fine(1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1),
         {"S9", "12.5", "4", "PopA", "1", "-", "-", "-", "-", "1", "1", "1"}},
        {"a\tb", fine(-1.0f, -1.0f, -1.0f, -1.0f, 2.0f, 7),
         {"a b", "12.5", "4", "", "", "", "", "", "", "-1", "2", "7"}},
    };
    EXPECT_EQ(resultCellNames(), (std::vector<std::string>{"sample", "fractP1", "fractPcount1", "pop1", "share1",
                                                           "pop2", "share2", "pop3", "share3", "score", "fractP2",
                                                           "fractPcount2"}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const SampleFit fit = sampleFit(c.id, {12.5f, 4}, pop, c.f);
        EXPECT_EQ(resultCells(kIds, fit), c.cells);
        // The line holds the same fields in the same order.
        std::string joined = c.cells[0] + "  fractP1: " + c.cells[1] + " fractPcount1: " + c.cells[2] + " ";
        // Cells 3 to 8 are the three pairs of name and share. Empty ones are skipped because the
        // line has no field for them; dashes are real fields and stay.
        for (std::size_t k = 3; k < 9; ++k)
            if (!c.cells[k].empty()) joined += c.cells[k] + " ";
        joined += "score: " + c.cells[9] + " fractP2: " + c.cells[10] + " fractPcount2: " + c.cells[11] + "\n";
        EXPECT_EQ(resultLine(kIds, fit), joined);
    }
}

}  // namespace
}  // namespace tesmar
