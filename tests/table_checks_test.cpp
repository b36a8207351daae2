// The checks that find common layout mistakes: delimiter guesses, quoted excerpts,
// header comparison.
#include "table_checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tesmar {
namespace {

std::string suggest(const std::vector<std::string>& lines) {
    std::vector<std::string_view> views(lines.begin(), lines.end());
    return suggestDelimiter(views);
}

TEST(SuggestDelimiter, PicksTheDelimiterThatGivesNumbers) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::string keyword;
    };
    const Case cases[] = {
        {"tabs", {"a\t1\t2", "b\t3\t4"}, "tab"},
        {"commas", {"a,1,2", "b,3,4"}, "comma"},
        {"semicolons", {"a;1;2", "b;3;4"}, "semicolon"},
        {"spaces", {"a 1 2", "b 3 4"}, "space"},
        // Names with blanks in a comma file: commas give the numbers.
        {"names with blanks", {"Basque French,0.1,0.2", "Han Chinese,0.3,0.4"}, "comma"},
        // Semicolons with decimal commas: commas are held by every line too, but give
        // fields that are not numbers.
        {"decimal commas", {"a;0,1;0,2", "b;0,3;0,4"}, "semicolon"},
        // Spaces with decimal commas.
        {"spaces and decimal commas", {"a 0,1 0,2", "b 0,3 0,4"}, "space"},
        // Quoted names holding the other candidates.
        {"quoted names", {"\"a; b\",1,2", "\"c; d\",3,4"}, "comma"},
        // One line in ten may lack it.
        {"a stray line", {"a,1", "b,2", "c,3", "d,4", "e,5", "f,6", "g,7", "h,8", "i,9", "stray"}, "comma"},
        {"two stray lines", {"a,1", "b,2", "c,3", "d,4", "e,5", "f,6", "g,7", "h,8", "x", "y"}, ""},
        {"header without numbers", {"Kit,A,B"}, "comma"},
        {"nothing to split", {"abc", "def"}, ""},
        {"no lines", {}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(suggest(c.lines), c.keyword) << c.what;
}

TEST(TableChecks, QuotedExcerptsAndDelimiterNames) {
    EXPECT_EQ(quotedExcerpt("20.80 %"), "'20.80 %'");
    EXPECT_EQ(quotedExcerpt(""), "''");
    EXPECT_EQ(quotedExcerpt("a\tb\x01\x7F"), "'a\\tb\\x01\\x7F'");
    // UTF-8 stays; bytes that are not UTF-8 (Latin-1, a cut sequence) are written out.
    const std::string utf8 =
        "\xE2\x88\x92"
        "1 caf\xC3\xA9";
    EXPECT_EQ(quotedExcerpt(utf8), "'" + utf8 + "'");
    EXPECT_EQ(quotedExcerpt("caf\xE9 \xC3"), "'caf\\xE9 \\xC3'");
    EXPECT_EQ(quotedExcerpt("\xE2\x88x"), "'\\xE2\\x88x'");
    EXPECT_EQ(quotedExcerpt(std::string(41, 'x')), "'" + std::string(40, 'x') + "...'");
    // Not cut inside a UTF-8 sequence.
    EXPECT_EQ(quotedExcerpt(std::string(39, 'x') + "\xC3\xA9" + "yz"), "'" + std::string(39, 'x') + "...'");
    EXPECT_EQ(quotedExcerpt(std::string(38, 'x') + "\xC3\xA9" + "yz"), "'" + std::string(38, 'x') + "\xC3\xA9...'");

    EXPECT_EQ(delimiterName("\t"), "tab");
    EXPECT_EQ(delimiterName(","), "comma");
    EXPECT_EQ(delimiterName(";"), "semicolon");
    EXPECT_EQ(delimiterName(":"), "colon");
    EXPECT_EQ(delimiterName(" "), "space");
    EXPECT_EQ(delimiterName("Tab"), "'Tab'");
    EXPECT_EQ(delimiterName("\\t"), "'\\t'");
}

TEST(TableChecks, FirstHeaderDifference) {
    using Names = std::vector<std::string>;
    struct Case {
        Names a, b;
        std::size_t components;
        std::int64_t column;
    };
    const Case cases[] = {
        {{"k1", "k2", "k3"}, {"k1", "k2", "k3"}, 3, -1},
        {{"k1", "k2", "k3"}, {" k1", "k2 ", "k3"}, 3, -1},
        {{"k1", "k2", "k3"}, {"k1", "k3", "k2"}, 3, 1},
        {{"k1", "k2", "k3"}, {"K1", "k2", "k3"}, 3, 0},
        {{"k1", "k2", "k3"}, {"k1", "k2"}, 3, 2},
        {{"k1", "k2", "k3", "x"}, {"k1", "k2", "k3", "y"}, 3, -1},
        {{"k1", "k2"}, {"k1", "k2", "k3"}, 2, -1},
        {{}, {"k1"}, 3, -1},
        {{"k1", "k2"}, {"", ""}, 2, -1},
        {{"1", "2"}, {"2", "1"}, 2, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(firstHeaderDifference(c.a, c.b, c.components), c.column);
}

TEST(TableChecks, HeaderLinesAndSplitDecimals) {
    using Fields = std::vector<std::string_view>;
    EXPECT_TRUE(looksLikeHeader(Fields{"Kit", "A", "B"}));
    EXPECT_TRUE(looksLikeHeader(Fields{"", "PC1", "", "NA"}));
    EXPECT_FALSE(looksLikeHeader(Fields{"Kit", "A", "0.5"}));
    EXPECT_FALSE(looksLikeHeader(Fields{"s", "NA", "n/a", "-", ""}));
    EXPECT_FALSE(looksLikeHeader(Fields{"only-id"}));

    EXPECT_TRUE(looksLikeSplitDecimals(Fields{"s", "0", "5", "12"}, ","));
    EXPECT_TRUE(looksLikeSplitDecimals(Fields{"s", "-0", "05"}, ","));
    EXPECT_FALSE(looksLikeSplitDecimals(Fields{"s", "0", "5"}, ";"));
    EXPECT_FALSE(looksLikeSplitDecimals(Fields{"s", "0.5", "5"}, ","));
    EXPECT_FALSE(looksLikeSplitDecimals(Fields{"s", "1"}, ","));
}

// Repeated or leading spaces under -delim space, when one space each would give the
// values wanted (3 here).
TEST(TableChecks, RepeatedSpacesThatShiftTheValues) {
    using Lines = std::vector<std::string_view>;
    struct Case {
        Lines lines;
        std::string_view delim;
        bool shift;
    };
    const Case cases[] = {
        {{"s1  0.1  0.2  0.7"}, " ", true},
        {{" s1 0.1 0.2 0.7"}, " ", true},
        {{"s1 0.1 0.2   0.7   "}, " ", true},
        {{"s1 0.1 0.2 0.7", "s2  0.1  0.2  0.3  0.4"}, " ", true},  // one line aligned, one fits
        {{"s1 0.1 0.2 0.7"}, " ", false},                           // no repeated space
        {{"s1  0.1  0.2  0.3  0.4"}, " ", false},                   // squeezed: 4 values
        {{"s1  0.1  0.2"}, " ", false},                             // squeezed: 2 values
        {{"s1  0.1  0.2  0.7"}, "\t", false},
        {{"s1  0.1  0.2  0.7"}, "  ", false},  // a delimiter of two spaces is another delimiter
        {{}, " ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.empty() ? std::string("none") : std::string(c.lines.back()));
        EXPECT_EQ(repeatedSpacesShift(c.lines, c.delim, 3), c.shift);
    }
}

}  // namespace
}  // namespace tesmar
