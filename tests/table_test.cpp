// Input tables: line reading, field splitting, value conversion and the reference table.
#include "tesmar/input.hpp"

#include <gtest/gtest.h>

#include "tesmar/error.hpp"
#include "values.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tesmar {
namespace {

using namespace std::string_literals;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// An anonymous temporary file holding `bytes`, positioned at its start.
std::unique_ptr<std::FILE, FileCloser> fileWith(const std::string& bytes) {
    std::unique_ptr<std::FILE, FileCloser> f(std::tmpfile());
    if (!f) throw std::runtime_error("no temporary file");
    std::fwrite(bytes.data(), 1, bytes.size(), f.get());
    std::rewind(f.get());
    return f;
}

std::vector<std::string> linesOf(const std::string& bytes) {
    auto f = fileWith(bytes);
    LineReader reader(f.get(), "file 'f'");
    std::vector<std::string> lines;
    std::string line;
    while (reader.next(line)) lines.push_back(line);
    // Text held in memory reads the same.
    LineReader text = LineReader::fromText(bytes, "text");
    std::vector<std::string> fromText;
    while (text.next(line)) fromText.push_back(line);
    EXPECT_EQ(fromText, lines);
    EXPECT_EQ(text.bytesRead(), static_cast<std::int64_t>(bytes.size()));
    return lines;
}

// ---- LineReader ----

TEST(LineReader, LineEndsAndByteOrderMark) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"empty file", "", {}},
        {"LF", "a\nb\n", {"a", "b"}},
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"mixed line ends", "a\r\nb\nc\r\n", {"a", "b", "c"}},
        {"last line without terminator", "a\nb", {"a", "b"}},
        {"last line without terminator after CR LF", "a\r\nb", {"a", "b"}},
        {"single line without terminator", "abc", {"abc"}},
        {"empty lines are lines", "\n\na\n\n", {"", "", "a", ""}},
        {"empty CR LF lines", "\r\n\r\n", {"", ""}},
        {"CR not followed by LF is kept", "a\rb\n", {"a\rb"}},
        {"only the CR before LF goes", "a\r\r\n", {"a\r"}},
        {"blanks are kept", "  \t \n", {"  \t "}},
        {"byte-order mark skipped", "\xEF\xBB\xBF" "a\tb\n", {"a\tb"}},
        {"byte-order mark with CR LF", "\xEF\xBB\xBF" "a\r\nb\r\n", {"a", "b"}},
        {"byte-order mark before an empty line", "\xEF\xBB\xBF\nx\n", {"", "x"}},
        {"byte-order mark alone", "\xEF\xBB\xBF", {""}},
        {"byte-order mark only at the start of the file", "a\n\xEF\xBB\xBF" "b\n", {"a", "\xEF\xBB\xBF" "b"}},
        {"partial byte-order mark kept", "\xEF\xBB" "a\n", {"\xEF\xBB" "a"}},
        {"NUL bytes inside a line", "a\0b\tc\0\nd\n"s, {"a\0b\tc\0"s, "d"}},
        {"non-ASCII bytes kept", "caf\xC3\xA9\t\xFF\n", {"caf\xC3\xA9\t\xFF"}},
    };
    for (const Case& c : cases) EXPECT_EQ(linesOf(c.bytes), c.lines) << c.name;
}

TEST(LineReader, ReadsALineOfSeveralMegabytes) {
    const std::string big(6 * 1024 * 1024 + 17, 'x');
    const auto lines = linesOf("a\n" + big + "\r\nb");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "a");
    EXPECT_EQ(lines[1], big);
    EXPECT_EQ(lines[2], "b");
}

TEST(LineReader, CountsLinesAndBytes) {
    const std::string bytes = "\xEF\xBB\xBF" "h\r\n\nx\ty\nlast";
    auto f = fileWith(bytes);
    LineReader reader(f.get(), "file 'f'");
    std::string line;
    std::vector<long long> numbers;
    while (reader.next(line)) numbers.push_back(reader.lineNumber());
    EXPECT_EQ(numbers, (std::vector<long long>{1, 2, 3, 4}));
    EXPECT_EQ(reader.bytesRead(), static_cast<std::int64_t>(bytes.size()));
    EXPECT_FALSE(reader.next(line));  // stays at the end
}

// ---- splitFields ----

std::vector<std::string> split(std::string_view line, std::string_view delim) {
    std::vector<std::string> out;
    for (std::string_view f : splitFields(line, delim)) out.emplace_back(f);
    return out;
}

TEST(SplitFields, KeepsEveryEmptyField) {
    struct Case {
        std::string line;
        std::string delim;
        std::vector<std::string> fields;
    };
    const Case cases[] = {
        {"a\tb\tc", "\t", {"a", "b", "c"}},
        {"a", "\t", {"a"}},
        {"", "\t", {""}},
        {"   ", "\t", {"   "}},
        {"a\t\tb", "\t", {"a", "", "b"}},
        {"\ta", "\t", {"", "a"}},
        {"a\t", "\t", {"a", ""}},
        {"\t", "\t", {"", ""}},
        {"\t\t\t", "\t", {"", "", "", ""}},
        // A blank as delimiter: two blanks make an empty field.
        {"id  1 2", " ", {"id", "", "1", "2"}},
        // Multi-character delimiters are matched whole, from the left, without overlap.
        {"a<>b<><>c<>", "<>", {"a", "b", "", "c", ""}},
        {"<>a", "<>", {"", "a"}},
        {"a<b>c", "<>", {"a<b>c"}},
        {"a::b:::c", "::", {"a", "b", ":c"}},
        {"abc", "abc", {"", ""}},
        {"ab", "abc", {"ab"}},
        // Matched case-sensitively.
        {"aXbxc", "x", {"aXb", "c"}},
        {"1TAB2", "tab", {"1TAB2"}},
        // Non-ASCII and NUL bytes are ordinary bytes.
        {"a\xC2\xA7" "b\xC2\xA7", "\xC2\xA7", {"a", "b", ""}},
        {"a\0b\tc"s, "\t", {"a\0b"s, "c"}},
        {"a\0b\0c"s, "\0"s, {"a", "b", "c"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split(c.line, c.delim), c.fields) << "line '" << c.line << "'";
}

// ---- readValues ----

struct ValuesRead {
    std::vector<float> values;
    std::size_t given;
    BadFieldTally tally;
};

ValuesRead valuesOf(const std::string& line, std::size_t limit, std::int64_t lineNumber = 7) {
    ValuesRead r;
    const auto fields = splitFields(line, "\t");
    r.given = readValues(fields, limit, r.values, r.tally, "t.txt", lineNumber);
    return r;
}

TEST(ReadValues, ConvertsValueFieldsInOrderUpToTheLimit) {
    struct Case {
        std::string line;
        std::size_t limit;
        std::vector<float> values;
        std::size_t given;
    };
    const Case cases[] = {
        {"id\t1\t2.5\t-3e-1", 3, {1.0f, 2.5f, -0.3f}, 3},
        {"id\t1\t2\t3\t4\t5", 3, {1.0f, 2.0f, 3.0f}, 5},
        {"id\t1", 3, {1.0f}, 1},
        {"id", 3, {}, 0},
        {"id\t1\t2\t3\t", 3, {1.0f, 2.0f, 3.0f}, 4},
        {"id\t\t2", 3, {0.0f, 2.0f}, 2},
        {"id\t 0.25 \t1,5", 3, {0.25f, 1.5f}, 2},
    };
    for (const Case& c : cases) {
        const ValuesRead r = valuesOf(c.line, c.limit);
        EXPECT_EQ(r.values, c.values) << c.line;
        EXPECT_EQ(r.given, c.given) << c.line;
        EXPECT_EQ(r.tally.count, 0) << c.line;
    }
}

TEST(ReadValues, FieldsThatAreNotNumbersGiveZeroAndAreTallied) {
    const ValuesRead r = valuesOf("id\t0.5\tNA\t\tabc\t1", 5, 12);
    EXPECT_EQ(r.values, (std::vector<float>{0.5f, 0.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(r.tally.count, 2);  // the empty field is not counted
    EXPECT_EQ(r.tally.firstFile, "t.txt");
    EXPECT_EQ(r.tally.firstLine, 12);
    EXPECT_EQ(r.tally.firstField, 2u);
}

TEST(ReadValues, TallyKeepsTheFirstPlaceAcrossLines) {
    BadFieldTally tally;
    std::vector<float> values;
    readValues(splitFields("a\t1\tx", "\t"), 2, values, tally, "one.txt", 3);
    readValues(splitFields("b\tNA\t2", "\t"), 2, values, tally, "two.txt", 9);
    EXPECT_EQ(tally.count, 2);
    EXPECT_EQ(tally.firstFile, "one.txt");
    EXPECT_EQ(tally.firstLine, 3);
    EXPECT_EQ(tally.firstField, 2u);
}

TEST(ReadValues, FieldsBeyondTheLimitAreNotConvertedOrTallied) {
    const ValuesRead r = valuesOf("id\t1\t2\tNA", 2);
    EXPECT_EQ(r.values, (std::vector<float>{1.0f, 2.0f}));
    EXPECT_EQ(r.given, 3u);
    EXPECT_EQ(r.tally.count, 0);
}

// ---- loadReference ----

struct Loaded {
    Reference table;
    InputLog log;
};

Loaded load(const std::string& bytes, int pops, bool header = false, std::string_view delim = "\t") {
    auto f = fileWith(bytes);
    LineReader reader(f.get(), "reference file 'ref.txt'");
    Loaded l;
    l.table = readReference(reader, "ref.txt", TableFormat{std::string(delim), header}, pops, pops, l.log);
    return l;
}

// The profile of population i.
std::vector<float> profile(const Reference& t, int i) {
    std::vector<float> p;
    for (int c = 0; c < t.cols; ++c) p.push_back(t.value(c, i));
    return p;
}

std::vector<std::vector<float>> profiles(const Reference& t) {
    std::vector<std::vector<float>> all;
    for (int i = 0; i < t.rows; ++i) all.push_back(profile(t, i));
    return all;
}

const std::string kThree = "A\t1\t2\t3\nB\t4\t5\t6\nC\t7\t8\t9\n";

TEST(LoadReference, FillsPopulationsInFileOrder) {
    const Loaded l = load(kThree, 3);
    EXPECT_EQ(l.table.rows, 3);
    EXPECT_EQ(l.table.cols, 3);
    EXPECT_EQ(l.table.ids, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(profiles(l.table), (std::vector<std::vector<float>>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
    EXPECT_TRUE(l.log.notes.empty());
    EXPECT_EQ(l.log.badFields.count, 0);
}

// Files that must give exactly the table of kThree.
TEST(LoadReference, SameTableFromEquivalentFiles) {
    struct Case {
        const char* name;
        std::string bytes;
        bool header;
    };
    const Case cases[] = {
        {"CR LF", "A\t1\t2\t3\r\nB\t4\t5\t6\r\nC\t7\t8\t9\r\n", false},
        {"no terminator on the last line", "A\t1\t2\t3\nB\t4\t5\t6\nC\t7\t8\t9", false},
        {"CR LF, no terminator on the last line", "A\t1\t2\t3\r\nB\t4\t5\t6\r\nC\t7\t8\t9", false},
        {"byte-order mark", "\xEF\xBB\xBF" + kThree, false},
        {"empty lines take no index", "\n\nA\t1\t2\t3\n\nB\t4\t5\t6\r\n\r\nC\t7\t8\t9\n\n\n", false},
        {"header", "id\tx\ty\tz\n" + kThree, true},
        {"header that looks like data", "Z\t9\t9\t9\n" + kThree, true},
        {"empty header", "\n" + kThree, true},
        {"empty CR LF header", "\r\n" + kThree, true},
        {"header after a byte-order mark", "\xEF\xBB\xBF" "id\tx\ty\tz\r\n" + kThree, true},
        {"empty header after a byte-order mark", "\xEF\xBB\xBF\n" + kThree, true},
    };
    const Loaded expected = load(kThree, 3);
    for (const Case& c : cases) {
        const Loaded l = load(c.bytes, 3, c.header);
        EXPECT_EQ(l.table.ids, expected.table.ids) << c.name;
        EXPECT_EQ(profiles(l.table), profiles(expected.table)) << c.name;
        EXPECT_TRUE(l.log.notes.empty()) << c.name;
    }
}

TEST(LoadReference, UnusualDataLines) {
    // A blank-only line is a data line with all-0 values; an identifier without values
    // too; duplicates are two populations; "NA" and empty fields give 0.
    const Loaded l = load("   \nonly\nD\t1\tNA\t3\nD\t\t2\t\n", 4);
    EXPECT_EQ(l.table.ids, (std::vector<std::string>{"   ", "only", "D", "D"}));
    EXPECT_EQ(profiles(l.table),
              (std::vector<std::vector<float>>{{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 3, 0}, {0, 2, 0, 0}}));
    EXPECT_EQ(l.log.badFields.count, 1);
    EXPECT_EQ(l.log.badFields.firstFile, "ref.txt");
    EXPECT_EQ(l.log.badFields.firstLine, 3);
    EXPECT_EQ(l.log.badFields.firstField, 2u);
}

TEST(LoadReference, IdentifierIsTakenUnchanged) {
    const Loaded l = load(" A \t1\t0\t0\nb\0c\t0\t1\t0\n\xC3\xA9t\xFF\t0\t0\t1\n"s, 3);
    EXPECT_EQ(l.table.ids, (std::vector<std::string>{" A ", "b\0c"s, "\xC3\xA9t\xFF"}));
    EXPECT_EQ(profile(l.table, 1), (std::vector<float>{0, 1, 0}));
}

TEST(LoadReference, BlankDelimiterAndMultiCharacterDelimiter) {
    const Loaded blank = load("A  1 2\nB 1 2 3\nC\n", 3, false, " ");
    EXPECT_EQ(profiles(blank.table), (std::vector<std::vector<float>>{{0, 1, 2}, {1, 2, 3}, {0, 0, 0}}));
    const Loaded multi = load("A<>1<><>3\n<>1<>2<>3\nC<>4<>5<>6<>\n", 3, false, "<>");
    EXPECT_EQ(multi.table.ids, (std::vector<std::string>{"A", "", "C"}));
    EXPECT_EQ(profiles(multi.table), (std::vector<std::vector<float>>{{1, 0, 3}, {1, 2, 3}, {4, 5, 6}}));
}

TEST(LoadReference, ShortLinesLeaveTheMissingComponentsAtZero) {
    const Loaded l = load("A\t1\nB\t1\t2\nC\t1\t2\t3\n", 3);
    EXPECT_EQ(profiles(l.table), (std::vector<std::vector<float>>{{1, 0, 0}, {1, 2, 0}, {1, 2, 3}}));
    EXPECT_EQ(l.log.notes, (std::vector<std::string>{"note: reference file 'ref.txt' has 2 line(s) with fewer than 3 "
                                                     "values (first: line 1); the missing values count as 0"}));
}

TEST(LoadReference, ExtraValueFieldsAreIgnoredAndNoted) {
    const Loaded l = load("A\t1\t2\t3\nB\t4\t5\t6\t7\t8\nC\t7\t8\t9\tNA\n", 3);
    EXPECT_EQ(profiles(l.table), (std::vector<std::vector<float>>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
    EXPECT_EQ(l.log.notes, (std::vector<std::string>{"note: reference file 'ref.txt' has 2 line(s) with more than 3 "
                                                     "values (first: line 2); the extra values are ignored"}));
    EXPECT_EQ(l.log.badFields.count, 0);  // the ignored "NA" is not read at all
}

TEST(LoadReference, ExtraDataLinesAreIgnoredAndNoted) {
    const Loaded l = load(kThree + "D\t0\t0\t0\n\nE\tNA\t0\t0\n", 3);
    EXPECT_EQ(l.table.ids, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(profiles(l.table), profiles(load(kThree, 3).table));
    EXPECT_EQ(l.log.notes,
              (std::vector<std::string>{"note: reference file 'ref.txt' has 5 data lines; only the first 3 are used"}));
    EXPECT_EQ(l.log.badFields.count, 0);
}

// The message of the error that loading `bytes` throws, or "" when none.
std::string loadError(const std::string& bytes, int pops, bool header = false) {
    try {
        load(bytes, pops, header);
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

TEST(LoadReference, FewerDataLinesThanPopulationsIsAnError) {
    struct Case {
        const char* name;
        std::string bytes;
        int pops;
        bool header;
        std::string message;
    };
    const Case cases[] = {
        {"one short", kThree, 4, false,
         "reference file 'ref.txt' has 3 data lines but -refpops asks for 4 populations"},
        {"empty lines do not count", "A\t1\n\n\nB\t2\n", 3, false,
         "reference file 'ref.txt' has 2 data lines but -refpops asks for 3 populations"},
        {"the header does not count", kThree, 3, true,
         "reference file 'ref.txt' has 2 data lines but -refpops asks for 3 populations"},
        {"empty file", "", 3, false,
         "reference file 'ref.txt' has 0 data lines but -refpops asks for 3 populations"},
        {"huge count", kThree, 2000000000, false,
         "reference file 'ref.txt' has 3 data lines but -refpops asks for 2000000000 populations"},
        {"largest count", kThree, 2147483647, false,
         "reference file 'ref.txt' has 3 data lines but -refpops asks for 2147483647 populations"},
    };
    for (const Case& c : cases) EXPECT_EQ(loadError(c.bytes, c.pops, c.header), c.message) << c.name;
}

// Enough data lines for a table that no machine here can hold: a clear error, not a
// crash or an attempt to allocate it.
TEST(LoadReference, TableTooLargeForMemoryIsAnError) {
    const int pops = 400000;  // 400000 x 400000 single-precision values: 640 GB
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(pops) * 4);
    for (int i = 0; i < pops; ++i) bytes += "p\t1\n";
    const std::string message = loadError(bytes, pops);
    EXPECT_NE(message.find("does not fit"), std::string::npos) << message;
    EXPECT_NE(message.find("400000 populations by 400000 components"), std::string::npos) << message;
}

}  // namespace
}  // namespace tesmar
