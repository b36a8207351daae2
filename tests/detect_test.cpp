/*
 * Feeds small literal tables to the text-inspection functions and compares what they report with
 * values worked out by hand. The delimiter and keyword that guessFormat returns are then tied to
 * the rest of the library: delimiterChoices must list the same pairs in the same order, and
 * resolveOptions must accept each keyword. measureText is held against the real readers instead of
 * fixed numbers, so that the two cannot drift apart. sidewaysAsRow and guessGrouping are tested on
 * inputs they must refuse as well as on those they accept.
 */
#include "tesmar/detect.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tesmar/options.hpp"
#include "readers.hpp"

namespace tesmar {
namespace {

TEST(GuessFormat, FindsTheDelimiterHeaderAndSize) {
    struct Case {
        const char* what;
        std::string text;
        const char* delimName;
        // True needs two things: names rather than numbers in the value fields of the first line,
        // and a number in a later line. "Pop,K1,K2" is therefore data when it stands alone or
        // above "A,x,y".
        bool header;
        // Data lines only: "Pop,K1,K2,K3" above two rows gives 2, and blank or delimiter-only
        // lines add nothing.
        std::int64_t rows;
        // Values after the name, so "A\t0.1\t0.2" has three fields but 2 columns, and a line that
        // is just a name gives 0.
        int cols;
        // False when data lines differ in their number of values, as "A,1,2,3" and "B,4,5" do.
        // Empty trailing fields are not values, so "Pop,," taken as data has none against the two
        // of "A,1,2".
        bool consistent;
    };
    const Case cases[] = {
        {"tab", "A\t0.1\t0.2\nB\t0.3\t0.4\n", "tab", false, 2, 2, true},
        {"comma with header", "Pop,K1,K2,K3\nA,1,2,3\nB,4,5,6\n", "comma", true, 2, 3, true},
        {"semicolon with decimal commas", "A;0,5;0,25\nB;0,1;0,9\n", "semicolon", false, 2, 2, true},
        {"space", "A 1 2 3\nB 4 5 6\nC 7 8 9", "space", false, 3, 3, true},
        {"colon", "A:1:2\nB:3:4\n", "colon", false, 2, 2, true},
        // Names with spaces do not make the table space-separated.
        {"tab with spaced names", "Basque French\t1\t2\nNorth Ossetian\t3\t4\n", "tab", false, 2, 2, true},
        // Names with colons do not make a CSV colon-separated.
        {"comma with colon names", "Pop:ind1,0.1,-0.2\nPop:ind2,0.3,0.4\n", "comma", false, 2, 2, true},
        // Decimal commas inside a tab table leave it tab-separated.
        {"tab with decimal commas", "A\t0,1\t0,2\nB\t0,3\t0,4\n", "tab", false, 2, 2, true},
        {"CR LF", "id\tx\ty\r\nA\t1\t2\r\nB\t3\t4\r\n", "tab", true, 2, 2, true},
        {"byte-order mark and header", "\xEF\xBB\xBFKit;a;b\nA;1;2\n", "semicolon", true, 1, 2, true},
        {"blank lines are not data", "\nA,1,2\n,,,\n  \nB,3,4\n\n", "comma", false, 2, 2, true},
        {"trailing delimiters are not values", "A,1,2,\nB,3,4,\n", "comma", false, 2, 2, true},
        {"a short line", "A,1,2,3\nB,4,5\nC,6,7,8\n", "comma", false, 3, 3, false},
        {"quoted names keep their delimiters", "\"Basque, French\",0.1,0.2\n\"A \"\"B\"\", C\",0.3,0.4\n", "comma",
         false, 2, 2, true},
        {"percent and unicode minus read as numbers",
         "A,20.8%,\xE2\x88\x92"
         "0.5\nB,1%,2\n",
         "comma", false, 2, 2, true},
        {"a header of numbers is data", "1,2,3\nA,4,5\n", "comma", false, 2, 2, true},
        {"a header needs a later number", "Pop,K1,K2\nA,x,y\n", "comma", false, 2, 2, true},
        {"an empty header is data", "Pop,,\nA,1,2\n", "comma", false, 2, 2, false},
        {"one line", "A\t1\t2", "tab", false, 1, 2, true},
        {"a header line alone", "Pop,K1,K2\n", "comma", false, 1, 2, true},
        {"no delimiter", "A\nB\nC\n", "", false, 3, 0, true},
        {"empty", "", "", false, 0, 0, true},
        {"only blank lines", "\n \r\n,,\n", "", false, 0, 0, true},
    };
    for (const Case& c : cases) {
        const TableGuess g = guessFormat(c.text);
        EXPECT_EQ(g.delimName, c.delimName) << c.what;
        EXPECT_EQ(g.header, c.header) << c.what;
        EXPECT_EQ(g.rows, c.rows) << c.what;
        EXPECT_EQ(g.cols, c.cols) << c.what;
        EXPECT_EQ(g.consistent, c.consistent) << c.what;
    }
}

TEST(GuessFormat, TheDelimiterAndItsKeywordAgree) {
    const struct {
        const char* text;
        const char* delim;
        const char* name;
    } cases[] = {{"A\t1\t2\n", "\t", "tab"},
                 {"A,1,2\n", ",", "comma"},
                 {"A;1;2\n", ";", "semicolon"},
                 {"A 1 2\n", " ", "space"},
                 {"A:1:2\n", ":", "colon"}};
    const std::vector<DelimiterChoice> choices = delimiterChoices();
    // Must stop the test on a mismatch, because the loop uses one index for both lists. A new
    // delimiter needs a new entry in cases, at the same position.
    ASSERT_EQ(choices.size(), std::size(cases));
    for (std::size_t i = 0; i < choices.size(); ++i) {
        const auto& c = cases[i];
        const TableGuess g = guessFormat(c.text);
        EXPECT_EQ(g.delim, c.delim) << c.text;
        EXPECT_EQ(g.delimName, c.name) << c.text;
        // The choices offered are the guess's, in its order, and the options take them.
        EXPECT_EQ(choices[i].keyword, c.name);
        EXPECT_EQ(choices[i].delim, c.delim);
        // Passes the keyword through the options as a user would give it: "tab" has to arrive in
        // the sample format as the tab character itself.
        const RunSettings s = resolveOptions({{"delim", choices[i].keyword, std::nullopt}}, Required{});
        EXPECT_EQ(s.sampleFormat.delim, c.delim) << c.name;
    }
}

TEST(MeasureText, CountsTheLinesTheReadersRead) {
    // Lines of nothing but delimiters and blanks are data or not by the delimiter in
    // use, for the measure as for the readers: ",,,," is a population named ",,,," in a
    // tab-separated table and nothing in a comma-separated one.
    for (const DelimiterChoice& choice : delimiterChoices()) {
        const std::string d = choice.delim;
        // The A, B and C lines are data under every delimiter. The lines between them change
        // sides: ";;;" is a name in a comma table and blank in a semicolon one.
        const std::string body = "A" + d + "1" + d + "2\n,,,,\nB" + d + "3" + d + "4\n;;;\r\n\t\n" + d + d + "\n" +
                                 "C" + d + "5" + d + "6\n  \n::\n" + d + " " + d + "\n";
        for (const bool header : {false, true}) {
            SCOPED_TRACE(choice.keyword + (header ? ", header" : ""));
            const std::string text = (header ? "Pop" + d + "x" + d + "y\n" : std::string()) + body;
            const TableFormat format{d, header};
            const TableMeasure m = measureText(text, format);
            InputLog log;
            auto refLines = LineReader::fromText(text, "reference file 'r.txt'");
            const Reference ref = loadReference(refLines, "r.txt", ReferenceOptions{format, kAllRows, 2, ""}, log);
            auto sampleLines = LineReader::fromText(text, "sample file 's.txt'");
            SampleReader samples(sampleLines, "s.txt", format, 2, log);
            std::int64_t count = 0;
            // The samples are only counted, since next returns false at the end of the text. This
            // reader has its own LineReader over the same text, separate from the one that
            // loadReference reads.
            for (Sample s; samples.next(s);) ++count;
            EXPECT_EQ(m.rows, ref.rows);
            EXPECT_EQ(m.rows, count);
            // Keeps the two comparisons above from passing on three equal but wrong counts such as
            // 0: A, B and C must be there at least.
            EXPECT_GE(m.rows, 3);
        }
    }
}

TEST(GuessFormat, CountsCrLfLinesAndNumbers) {
    const TableGuess g = guessFormat("A,1,NA\r\nB,2,3\r\nC,4,5");
    // The third line ends without a line break, so two of the three lines count. The share is
    // taken over the six value fields without the names: NA is the one that is not a number, which
    // leaves 5 of 6.
    EXPECT_EQ(g.crlfLines, 2);
    EXPECT_DOUBLE_EQ(g.numericShare, 5.0 / 6.0);
}

TEST(GuessFormat, CountsEveryDataLineOfALongTable) {
    std::string text = "Pop\tK1\tK2\n";
    // Long enough that a row count taken from the first lines alone would fall short of 5000.
    for (int i = 0; i < 5000; ++i) text += "P" + std::to_string(i) + "\t0.5\t0.25\n";
    const TableGuess g = guessFormat(text);
    EXPECT_TRUE(g.header);
    EXPECT_EQ(g.rows, 5000);
    EXPECT_EQ(g.cols, 2);
}

TEST(GuessFormat, TheShippedExamples) {
    const auto read = [](const char* name) {
        // Binary mode keeps CR LF endings as they are in the file. If the file cannot be opened
        // the lambda returns an empty string, and the expectations below then fail on the
        // delimiter and the counts.
        std::ifstream in(std::string(TESMAR_SOURCE_DIR) + "/examples/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const TableGuess ref = guessFormat(read("reference.txt"));
    EXPECT_EQ(ref.delimName, "tab");
    EXPECT_TRUE(ref.header);
    EXPECT_EQ(ref.rows, 12);
    EXPECT_EQ(ref.cols, 12);
    const TableGuess samples = guessFormat(read("samples.txt"));
    EXPECT_EQ(samples.delimName, "tab");
    EXPECT_TRUE(samples.header);
    EXPECT_EQ(samples.rows, 30);
    EXPECT_EQ(samples.cols, 12);
}

}  // namespace
}  // namespace tesmar

namespace tesmar {
namespace {

// A calculator's result pasted one component a line becomes one sample line; other
// tables are left alone.
TEST(SidewaysAsRow, TurnsAResultPastedOneComponentALine) {
    const TableFormat tab{"\t", false};
    // Each line gives up its value and loses its own name; the given name goes in front. The CR
    // and the blank line vanish, so three values remain for the three components.
    EXPECT_EQ(sidewaysAsRow("K1\t20.8\nK2\t3.3\r\n\nK3\t75.9\n", tab, 3, "Me"), std::string("Me\t20.8\t3.3\t75.9\n"));
    // The header line must be skipped: taken as data it would make three lines for two components
    // and put "share" among the values.
    EXPECT_EQ(sidewaysAsRow("name\tshare\nK1\t0.5\nK2\t0.5\n", TableFormat{"\t", true}, 2, "Me"),
              std::string("Me\t0.5\t0.5\n"));
    EXPECT_FALSE(sidewaysAsRow("K1\t20.8\nK2\t3.3\n", tab, 3, "Me"));           // fewer lines than components
    // The line count matches the three components here, so it cannot be the reason to refuse; the
    // three values on each line are.
    EXPECT_FALSE(sidewaysAsRow("S1\t1\t2\t3\nS2\t4\t5\t6\nS3\t7\t8\t9\n", tab, 3, "Me"));  // a table
    EXPECT_FALSE(sidewaysAsRow("K1\t1\n", tab, 1, "Me"));                        // one component
}

TEST(GuessGrouping, IndividualsOfPopulationsNotCategoriesOfPopulations) {
    // Expected: none, or {populations, rows, smallest, largest} counted by hand.
    struct Case {
        const char* what;
        std::vector<std::string> names;
        bool grouped;
        std::int64_t populations, rows, smallest, largest;
    };
    // A repeated prefix is not enough: the category cases repeat "Modern" three or four times and
    // must still give no guess. In the uneven case French has 3 rows, Han 2 and Yoruba 4, which
    // makes 9 rows with sizes from 2 to 4.
    const Case cases[] = {
        {"numbered individuals", {"A:1", "A:2", "B:1", "B:2", "C:1", "C:2"}, true, 3, 6, 2, 2},
        {"individual codes, uneven",
         {"French:HGDP00511", "French:HGDP00512", "French:HGDP00513", "Han:NA18525", "Han:NA18526", "Yoruba:NA18486",
          "Yoruba:NA18487", "Yoruba:NA18488", "Yoruba:NA18489"},
         true, 3, 9, 2, 4},
        {"a row without a separator is a population of one",
         {"Orcadian:ind1", "Orcadian:ind2", "Basque:ind1", "Basque:ind2", "Mbuti"}, true, 3, 5, 1, 2},
        {"categories of populations",
         {"Modern:French", "Modern:Sardinian", "Modern:Basque", "Ancient:Yamnaya", "Ancient:Corded_Ware",
          "Ancient:Anatolia_N", "Archaic:Denisova", "Archaic:Altai"},
         false, 0, 0, 0, 0},
        {"categories, some names numbered",
         {"Modern:French", "Modern:Sardinian", "Modern:Han2", "Modern:Han3", "Ancient:Yamnaya", "Ancient:Corded_Ware",
          "Ancient:Anatolia_N", "Archaic:Denisova"},
         false, 0, 0, 0, 0},
        {"no separator", {"French", "Han", "Yoruba", "Basque"}, false, 0, 0, 0, 0},
        {"every prefix once", {"A:1", "B:1", "C:1", "D:1"}, false, 0, 0, 0, 0},
        {"two populations only", {"A:1", "A:2", "B:1", "B:2"}, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto guess = guessGrouping(c.names);
        // Has to come before the guess is dereferenced. After it, an empty guess is known to be
        // the expected result, so the case ends there.
        ASSERT_EQ(guess.has_value(), c.grouped);
        if (!guess) continue;
        EXPECT_EQ(guess->separator, ":");
        EXPECT_EQ(guess->keyword, "colon");
        EXPECT_EQ(guess->populations, c.populations);
        EXPECT_EQ(guess->rows, c.rows);
        EXPECT_EQ(guess->smallest, c.smallest);
        EXPECT_EQ(guess->largest, c.largest);
    }
}

}  // namespace
}  // namespace tesmar
