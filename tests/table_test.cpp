// Input tables: line reading, field splitting, value conversion and the reference table.
#include "tesmar/input.hpp"

#include <gtest/gtest.h>

#include "tesmar/error.hpp"
#include "notes.hpp"
#include "reference.hpp"
#include "text.hpp"
#include "tool_runner.hpp"
#include "values.hpp"
#include "readers.hpp"

#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tesmar {
namespace {

using namespace std::string_literals;

// unique_ptr calls its deleter just for a non-null pointer, so fclose never gets null, even when
// tmpfile failed and the pointer is empty.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// An anonymous temporary file holding `bytes`, positioned at its start.
std::unique_ptr<std::FILE, FileCloser> fileWith(const std::string& bytes) {
    // tmpfile opens its stream in binary update mode, so CR LF pairs and NUL bytes reach the
    // reader as the test wrote them. The file vanishes when it is closed.
    std::unique_ptr<std::FILE, FileCloser> f(std::tmpfile());
    // The exception is a std::runtime_error, not an Error, so the handlers for Error in the
    // helpers below do not mistake a broken test machine for a refused table.
    if (!f) throw std::runtime_error("no temporary file");
    std::fwrite(bytes.data(), 1, bytes.size(), f.get());
    // Going back to the start is needed twice over: the position stands after the bytes written,
    // and C requires a positioning call between writing to a stream and reading from it.
    std::rewind(f.get());
    return f;
}

// Reads the same bytes through both kinds of LineReader, from a file and from memory, and compares
// the two before returning the file's lines. Every case that goes through here therefore covers
// both sources.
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
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
    // cannot stand in a function that returns one.
    EXPECT_EQ(fromText, lines);
    // The count takes in what the lines leave out: line ends and the byte-order mark. For the mark
    // followed by "a\r\nb\r\n" it is 3 + 3 + 3 = 9 bytes, though the lines hold two characters.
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
    // Some literals are cut in two after a \x escape because such an escape takes in all hex
    // digits that follow: "\xBFa" would be one escape, not the byte BF and the letter a. Note the
    // difference between an empty file, which has no lines, and a byte-order mark alone, which
    // gives one empty line.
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
        {"byte-order mark skipped",
         "\xEF\xBB\xBF"
         "a\tb\n",
         {"a\tb"}},
        {"byte-order mark with CR LF",
         "\xEF\xBB\xBF"
         "a\r\nb\r\n",
         {"a", "b"}},
        {"byte-order mark before an empty line", "\xEF\xBB\xBF\nx\n", {"", "x"}},
        {"byte-order mark alone", "\xEF\xBB\xBF", {""}},
        {"byte-order mark only at the start of the file",
         "a\n\xEF\xBB\xBF"
         "b\n",
         {"a",
          "\xEF\xBB\xBF"
          "b"}},
        {"partial byte-order mark kept",
         "\xEF\xBB"
         "a\n",
         {"\xEF\xBB"
          "a"}},
        {"non-ASCII bytes kept", "caf\xC3\xA9\t\xFF\n", {"caf\xC3\xA9\t\xFF"}},
    };
    for (const Case& c : cases) EXPECT_EQ(linesOf(c.bytes), c.lines) << c.name;
}

// Beyond what the first bytes show, reading stops at the first line that holds a NUL
// byte, or that is longer than any line of a table.
TEST(LineReader, StopsAtBytesNoTextHolds) {
    // Reads until the end or the first Error and gives its message, or "" when all lines were
    // read. The declared return type matters: it copies the text of what() into a string before
    // the exception object, which owns that text, is destroyed.
    const auto firstError = [](const std::string& bytes) -> std::string {
        auto f = fileWith(bytes);
        LineReader reader(f.get(), "file 'f'");
        std::string line;
        try {
            while (reader.next(line)) {
            }
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Input);
            return e.what();
        }
        return "";
    };
    // The two lines of 1000 characters put the NUL at offset 2002, past the 512 bytes looked at on
    // opening, so it is found while reading and reported with its line, 3. The s suffix keeps the
    // NUL in the literal; without it the string would end there.
    EXPECT_EQ(firstError(std::string(1000, 'x') + "\n" + std::string(1000, 'y') + "\n\0\n"s),
              "file 'f' line 3 holds a NUL byte, so the file is not a text table (is it a binary file?)");
    // 256 << 20 is 268435456 bytes, so this line is one byte over the limit. The case needs that
    // much memory and temporary disk space, which makes it one of the heavier ones here.
    EXPECT_EQ(firstError(std::string((std::size_t{256} << 20) + 1, 'x')),
              "file 'f' line 1 is longer than 256 MB, the most a line of a table may hold: is it a table with its "
              "lines ended by line feeds?");
    // A null stream is refused by the constructor itself, before any call of next.
    EXPECT_THROW(LineReader(nullptr, "nothing"), Error);
}

TEST(LineReader, ReadsALineOfSeveralMegabytes) {
    // The length, 6291473, is odd, so the line cannot be a whole number of blocks of any even
    // size. The short lines around it show that nothing is lost or left over where the long line
    // begins and ends.
    const std::string big(6 * 1024 * 1024 + 17, 'x');
    const auto lines = linesOf("a\n" + big + "\r\nb");
    // ASSERT stops the test here when the count is wrong; the lines below would otherwise index
    // past the end of the vector.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "a");
    EXPECT_EQ(lines[1], big);
    EXPECT_EQ(lines[2], "b");
}

TEST(LineReader, CountsLinesAndBytes) {
    const std::string bytes =
        "\xEF\xBB\xBF"
        "h\r\n\nx\ty\nlast";
    auto f = fileWith(bytes);
    LineReader reader(f.get(), "file 'f'");
    std::string line;
    std::vector<long long> numbers;
    while (reader.next(line)) numbers.push_back(reader.lineNumber());
    // Line numbers start at 1 and count empty lines too, so they match what an editor shows. The
    // byte-order mark does not add a line.
    EXPECT_EQ(numbers, (std::vector<long long>{1, 2, 3, 4}));
    EXPECT_EQ(reader.bytesRead(), static_cast<std::int64_t>(bytes.size()));
    EXPECT_FALSE(reader.next(line));  // stays at the end
}

// What LineReader::open and fromText make of a file's first bytes: the message of the
// refusal, or "" when the file reads as lines.
std::string openError(const std::string& bytes) {
    testing::ScratchDir dir;
    dir.write("t.txt", bytes);
    std::string file, text;
    try {
        // The reader returned is dropped at once, since opening alone must refuse the file. No
        // line is read, so a NUL past the first bytes gives no error in this helper.
        LineReader::open((dir / "t.txt").string(), "sample file");
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Input);
        file = e.what();
    }
    try {
        LineReader::fromText(bytes, "sample file 't.txt'");
    } catch (const Error& e) {
        text = e.what();
    }
    // The same verdict, the label aside.
    EXPECT_EQ(file.empty(), text.empty()) << file << " / " << text;
    if (!file.empty()) {
        // The labels differ, one holding the scratch directory's file and the other the fixed
        // name, so the comparison begins after the first quote and blank. From "sample file
        // 't.txt' looks like a PDF document" it keeps "looks like a PDF document".
        EXPECT_EQ(file.substr(file.find("' ") + 2), text.substr(text.find("' ") + 2));
    }
    // The message for the text in memory is the one returned because its label is the same on
    // every run, which lets the callers compare whole messages.
    return text;
}

TEST(LineReader, RefusesWorkbooksDocumentsAndUtf16ByTheirFirstBytes) {
    // Two verdicts are checked for the same bytes: the message on opening and the answer of
    // utf16Text. They are independent, as a workbook is refused yet is not UTF-16.
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;  // after the label
        Utf16 utf16;          // what utf16Text says of the bytes, for clients that convert it
    };
    const std::string workbook = "looks like a spreadsheet workbook; export it as CSV";
    const std::string utf16 = "is UTF-16 text; save it as UTF-8 or plain text";
    // The s suffix keeps NUL bytes inside the literals, and on the last of several adjacent
    // literals it covers them all. The cut before a digit is needed as well: "\0" directly
    // followed by "1" would be read as the octal escape \01. In the case beyond the first bytes,
    // the mark and 510 letters fill exactly 512 bytes, so the first NUL comes just too late to
    // count.
    const Case cases[] = {
        {"xlsx", "PK\x03\x04\x14\0\x06\0"s, workbook, Utf16::No},
        {"empty zip", "PK\x05\x06"s + std::string(18, '\0'), workbook, Utf16::No},
        {"spanned zip", "PK\x07\x08"s, workbook, Utf16::No},
        {"pdf", "%PDF-1.7\n%\xE2\xE3\n", "looks like a PDF document; export the table as CSV", Utf16::No},
        {"UTF-16 LE",
         "\xFF\xFE"
         "A\0\t\0"
         "1\0\n\0"s,
         utf16, Utf16::LittleEndian},
        {"UTF-16 BE",
         "\xFE\xFF"
         "\0A\0\t\0"
         "1\0\n"s,
         utf16, Utf16::BigEndian},
        {"UTF-16 LE, non-Latin names",
         "\xFF\xFE"
         "\x16\x04\t\0"
         "1\0\n\0"s,
         utf16, Utf16::LittleEndian},
        // Only the first 512 bytes count: text after them does not make a file UTF-16.
        {"UTF-16 LE beyond the first bytes", "\xFF\xFE"s + std::string(510, 'x') + std::string(64, '\0'), "",
         Utf16::No},
        // Text that only starts like a mark: Latin-1 "ÿþ" before plain text.
        {"Latin-1 ÿþ",
         "\xFF\xFE"
         "name\t1\t2\n",
         "", Utf16::No},
        {"Latin-1 þÿ",
         "\xFE\xFF"
         "x\t1\n",
         "", Utf16::No},
        {"mark alone", "\xFF\xFE", "", Utf16::No},
        {"PK in text", "PK\t1\t2\n", "", Utf16::No},
        {"%PDF inside", "x\t%PDF-1\n", "", Utf16::No},
        {"plain", "a\t1\n", "", Utf16::No},
        // Bytes no text holds: a binary file, a device such as /dev/zero.
        {"NUL bytes", std::string(4096, '\0'), "holds NUL bytes, so it is not a text table (is it a binary file?)",
         Utf16::No},
        {"a NUL among text", "a\t1\nb\0\t2\n"s, "holds NUL bytes, so it is not a text table (is it a binary file?)",
         Utf16::No},
    };
    for (const Case& c : cases) {
        const std::string message = openError(c.bytes);
        if (c.message.empty()) {
            EXPECT_EQ(message, "") << c.what;
        } else {
            EXPECT_EQ(message, "sample file 't.txt' " + c.message) << c.what;
        }
        EXPECT_EQ(utf16Text(c.bytes), c.utf16) << c.what;
    }
}

// ---- splitFields ----

std::vector<std::string> split(std::string_view line, std::string_view delim) {
    // Copies the fields into strings of their own, so the result does not depend on the storage
    // behind the views and compares directly with the expected list.
    std::vector<std::string> out;
    for (std::string_view f : splitFields(line, delim)) out.emplace_back(f);
    return out;
}

// A line, its delimiter and the fields splitFields cuts it into.
struct SplitCase {
    // std::string rather than const char*, since some lines and one delimiter hold NUL bytes, at
    // which a C string would end.
    std::string line;
    std::string delim;
    std::vector<std::string> fields;
};

// An array of cases converts to the span by itself, so tables of different lengths share this
// loop. The line is the label of a failure, as these cases have no names.
void expectSplits(std::span<const SplitCase> cases) {
    for (const SplitCase& c : cases) EXPECT_EQ(split(c.line, c.delim), c.fields) << "line '" << c.line << "'";
}

TEST(SplitFields, KeepsEveryEmptyField) {
    // Without quotes, a line with n matches of the delimiter has n + 1 fields, so no line gives
    // zero fields and "\t\t\t" gives four. Matching from the left decides "a::b:::c": the first
    // two of the three colons are the delimiter and the third begins the field ":c".
    const SplitCase cases[] = {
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
        {"a\xC2\xA7"
         "b\xC2\xA7",
         "\xC2\xA7",
         {"a", "b", ""}},
        {"a\0b\tc"s, "\t", {"a\0b"s, "c"}},
        {"a\0b\0c"s, "\0"s, {"a", "b", "c"}},
    };
    expectSplits(cases);
}

TEST(SplitFields, QuotedFieldsInTheUsualCsvWay) {
    // Inside a quoted field, two quotes stand for one and a single quote closes the field. In
    // "\"a\"\"\"x,1" the first quote opens, the next two after the a give one quote, the fourth
    // closes, and the x is added, which makes a\"x. A blank before the quote is enough to make the
    // field an unquoted one, and its commas then split.
    const SplitCase cases[] = {
        {"\"Basque, French:HGDP01362\",0.1,0.2", ",", {"Basque, French:HGDP01362", "0.1", "0.2"}},
        {"\"a\"\"b\",1", ",", {"a\"b", "1"}},
        {"\"\",\"\"", ",", {"", ""}},
        {"\"\"\"\"", ",", {"\""}},
        {"\"0,5\";\"1\"", ";", {"0,5", "1"}},
        {"x,\"y,z\"", ",", {"x", "y,z"}},
        {"x,\"y,z\",", ",", {"x", "y,z", ""}},
        // Text after the closing quote belongs to the field.
        {"\"ab\"cd,1", ",", {"abcd", "1"}},
        {"\"a\"\"\"x,1", ",", {"a\"x", "1"}},
        // Only a field that starts with a quote is quoted.
        {"a\"b,c\"", ",", {"a\"b", "c\""}},
        {" \"a,b\"", ",", {" \"a", "b\""}},
        {"5\" tall\t1", "\t", {"5\" tall", "1"}},
        // Multi-character delimiters inside and after quotes.
        {"\"a<>b\"<>c", "<>", {"a<>b", "c"}},
        // A delimiter holding a quote turns quoting off.
        {"\"a\"b\"", "\"", {"", "a", "b", ""}},
    };
    expectSplits(cases);
}

TEST(SplitFields, QuoteLeftOpenAtTheEndOfTheLine) {
    // A doubled quote does not close a field, so a line can end in a quote and still be open: in
    // x,\"\"\" the first quote opens and the other two are one quote of text. In the last line the
    // comma and the 3 after the doubled quote are still inside the field.
    const char* const lines[] = {"\"a,b", "x,\"y", "\"", "\"a\"\"", "x,\"\"\"", "1,2,\"unterminated\"\",3"};
    for (const char* line : lines) {
        FieldSplitter splitter;
        // The two interfaces report the same condition differently: FieldSplitter returns false
        // and leaves the message to its caller, while splitFields throws.
        EXPECT_FALSE(splitter.split(line, ",")) << line;
        EXPECT_THROW(splitFields(line, ","), Error) << line;
    }
    FieldSplitter splitter;
    EXPECT_FALSE(splitter.split("a,b,\"c,d", ","));
    // Fields are counted from 1. The comma after the c is inside the open quote, so it starts no
    // fourth field.
    EXPECT_EQ(splitter.openQuoteField(), 3u);
    // Even beyond the fields kept.
    EXPECT_FALSE(splitter.split("a,b,\"c,d", ",", 1));
}

// The fields beyond `keep` are counted, not kept; whether fields hold anything is known
// for all of them.
TEST(FieldSplitter, KeepsTheFirstFieldsAndCountsTheRest) {
    struct Case {
        std::string line;
        std::size_t keep;
        std::vector<std::string> kept;
        // filled is the position, from 1, of the last field that holds more than blanks, not the
        // number of such fields. In ,,,\"\"\"\" just one field holds anything, yet filled is 4
        // because it is the fourth; a,1,2,3,, has 6 fields and is filled up to 4. It lets a caller
        // drop the empty fields that delimiters at the end of a line leave.
        std::size_t count, filled;
    };
    const Case cases[] = {
        {"a,1,2,3", 2, {"a", "1"}, 4, 4},      {"a,1,2,3,,", 10, {"a", "1", "2", "3", "", ""}, 6, 4},
        {"a,1,,  ,", 3, {"a", "1", ""}, 5, 2}, {"a,1,2,\"x,y\",\" \"", 2, {"a", "1"}, 5, 4},
        {",,,,", 2, {"", ""}, 5, 0},           {" \t ", 5, {" \t "}, 1, 0},
        {"\"\",\"  \",", 1, {""}, 3, 0},       {"", 1, {""}, 1, 0},
        {",,,\"\"\"\"", 1, {""}, 4, 4},  // a quoted quote is not blank
    };
    // One splitter serves all cases, so fields and counts left over from a longer line would show
    // up in the shorter one after it.
    FieldSplitter splitter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_TRUE(splitter.split(c.line, ",", c.keep));
        EXPECT_EQ(std::vector<std::string>(splitter.fields().begin(), splitter.fields().end()), c.kept);
        EXPECT_EQ(splitter.count(), c.count);
        EXPECT_EQ(splitter.filled(), c.filled);
        // A line is blank when no field holds anything, whatever the number of its delimiters:
        // \",,,,\" has five fields and is still blank.
        EXPECT_EQ(splitter.blank(), c.filled == 0);
    }
}

// ---- readValues ----

struct ValuesRead {
    std::vector<float> values;
    // Counts the fields after the identifier, including those beyond the limit, so callers can
    // tell short lines from long ones. An empty field at the end counts here:
    // \"id\\t1\\t2\\t3\\t\" gives 4.
    std::size_t given;
    BadFieldTally tally;
};

// The fields of a tab-separated line, as the readers cut it.
std::vector<std::string_view> tabFields(FieldSplitter& splitter, std::string_view line) {
    // The vector returned is a copy, but its views are not the text itself. Both the splitter and
    // the line belong to the caller and must stay alive and unchanged until the views have been
    // used.
    EXPECT_TRUE(splitter.split(line, "\t"));
    return splitter.fields();
}

// The first field is the identifier and is never converted. The default line number, 7, is
// arbitrary and matters just where a test checks the place in the tally.
ValuesRead valuesOf(const std::string& line, std::size_t limit, std::int64_t lineNumber = 7) {
    ValuesRead r;
    FieldSplitter splitter;
    r.given = readValues(tabFields(splitter, line), limit, r.values, r.tally, "t.txt", lineNumber);
    return r;
}

TEST(ReadValues, ConvertsValueFieldsInOrderUpToTheLimit) {
    struct Case {
        std::string line;
        std::size_t limit;
        std::vector<float> values;
        std::size_t given;
    };
    // The limit cuts the values but not the count: five values with limit 3 give three floats and
    // 5. A short line is not filled up here, so \"id\\t1\" gives one value. Blanks around a number
    // are ignored, and 1,5 is read with a decimal comma as 1.5.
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
        // The floats are compared exactly, so the conversion has to arrive at the same float as
        // the compiler does for the literal; for -3e-1 that is -0.3f.
        EXPECT_EQ(r.values, c.values) << c.line;
        EXPECT_EQ(r.given, c.given) << c.line;
        // An empty field does not count here even though it gives 0, as in \"id\\t\\t2\"; the
        // tally keeps empty fields in a count of their own.
        EXPECT_EQ(r.tally.count, 0) << c.line;
    }
}

TEST(ReadValues, FieldsThatAreNotNumbersGiveZeroAndAreTallied) {
    const ValuesRead r = valuesOf(
        "id\t0.5\tNA\t\tabc\t1\t \t20%\t\xE2\x88\x92"
        "2",
        8, 12);
    // A field that cannot be read still takes its place as 0; dropping it would shift the later
    // values into the wrong components. The percent sign is left off without dividing by 100, so
    // 20% is 20, and the Unicode minus sign counts as a minus.
    EXPECT_EQ(r.values, (std::vector<float>{0.5f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 20.0f, -2.0f}));
    EXPECT_EQ(r.tally.count, 2);
    EXPECT_EQ(r.tally.firstFile, "t.txt");
    EXPECT_EQ(r.tally.firstLine, 12);
    // Value fields are numbered from 1 without the identifier, so NA is field 2 here. The note for
    // users counts columns of the file and gives one more.
    EXPECT_EQ(r.tally.firstField, 2u);
    EXPECT_EQ(r.tally.firstText, "'NA'");
    // Empty and blank fields are counted apart.
    EXPECT_EQ(r.tally.emptyCount, 2);
    EXPECT_EQ(r.tally.firstEmptyFile, "t.txt");
    EXPECT_EQ(r.tally.firstEmptyLine, 12);
    EXPECT_EQ(r.tally.firstEmptyField, 3u);
}

TEST(ReadValues, TheNoteQuotesTheFirstFieldWithItsPlace) {
    struct Case {
        std::vector<std::string> lines;
        std::string note;
    };
    // In the case with two lines the empty fields add up: one from the first line and two from the
    // second, as a field of blanks counts as empty. \"20.80 %\" is not a number because of the
    // blank before the sign, whereas 20.80% is one. With both kinds of trouble the note joins two
    // parts, and each names its own first place.
    const Case cases[] = {
        {{"a\t1\t2"}, ""},
        {{"a\t1\t20.80 %"},
         "note: 1 value field(s) were not numbers (or were out of range) and were read as 0 (first: '20.80 %' at t.txt "
         "line 7, column 3)"},
        {{"a\t\t2", "b\t\t "}, "note: 3 value field(s) were empty and were read as 0 (first: t.txt line 7, column 2)"},
        {{"a\t\tx\ty"},
         "note: 2 value field(s) were not numbers (or were out of range) and were read as 0 (first: 'x' at t.txt line "
         "7, column 3); 1 value field(s) were empty and were read as 0 (first: t.txt line 7, column 2)"},
        // Control bytes written out, long text cut.
        {{"a\tx\x01y"},
         "note: 1 value field(s) were not numbers (or were out of range) and were read as 0 (first: 'x\\x01y' at t.txt "
         "line 7, column 2)"},
        {{"a\t" + std::string(50, 'z')},
         "note: 1 value field(s) were not numbers (or were out of range) and were read as 0 (first: '" +
             std::string(40, 'z') + "...' at t.txt line 7, column 2)"},
    };
    for (const Case& c : cases) {
        // A new log for each case, because its tally adds up over all calls that are given it.
        InputLog log;
        FieldSplitter splitter;
        std::vector<float> values;
        for (const std::string& line : c.lines)
            readValues(tabFields(splitter, line), 3, values, log.badFields(), "t.txt", 7);
        EXPECT_EQ(log.badFieldNote().text(), c.note) << c.lines[0];
    }
}

TEST(ReadValues, TallyKeepsTheFirstPlaceAcrossLines) {
    BadFieldTally tally;
    std::vector<float> values;
    FieldSplitter splitter;
    // The first call records its place and the second adds to the count alone: file, line and
    // field stay those of one.txt, though the bad field of two.txt stands earlier in its line.
    readValues(tabFields(splitter, "a\t1\tx"), 2, values, tally, "one.txt", 3);
    readValues(tabFields(splitter, "b\tNA\t2"), 2, values, tally, "two.txt", 9);
    EXPECT_EQ(tally.count, 2);
    EXPECT_EQ(tally.firstFile, "one.txt");
    EXPECT_EQ(tally.firstLine, 3);
    EXPECT_EQ(tally.firstField, 2u);
}

TEST(ReadValues, FieldsBeyondTheLimitAreNotConvertedOrTallied) {
    // The NA is the third value and the limit is 2, so it is counted as given but not looked at.
    // Text in columns that are not used therefore causes no note about bad fields.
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

// The one number serves as both the populations and the components, so all tables loaded through
// here are square. The long label goes into messages about lines, the short name into the tally of
// bad fields.
Loaded load(const std::string& bytes, int pops, bool header = false, std::string_view delim = "\t") {
    // The reader gets the bare stream pointer, so f is declared before it and closes the file
    // after the reader is gone.
    auto f = fileWith(bytes);
    LineReader reader(f.get(), "reference file 'ref.txt'");
    Loaded l;
    l.table = readReference(reader, "ref.txt", TableFormat{std::string(delim), header}, pops, pops, l.log);
    return l;
}

// The profile of population i.
std::vector<float> profile(const Reference& t, int i) {
    std::vector<float> p;
    // value takes the component first and the population second; swapping them in a square table
    // would give wrong numbers without an error.
    for (int c = 0; c < t.cols; ++c) p.push_back(t.value(c, i));
    return p;
}

// Gives one row for each population, in file order, so that tests can compare whole tables without
// relying on how the Reference stores its values.
std::vector<std::vector<float>> profiles(const Reference& t) {
    std::vector<std::vector<float>> all;
    for (int i = 0; i < t.rows; ++i) all.push_back(profile(t, i));
    return all;
}

// The nine values all differ, so a swapped row, a swapped column or a transposed table cannot pass
// unnoticed. It is a std::string so that cases can join literals to it with +.
const std::string kThree = "A\t1\t2\t3\nB\t4\t5\t6\nC\t7\t8\t9\n";

TEST(LoadReference, FillsPopulationsInFileOrder) {
    const Loaded l = load(kThree, 3);
    EXPECT_EQ(l.table.rows, 3);
    EXPECT_EQ(l.table.cols, 3);
    EXPECT_EQ(l.table.ids, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(profiles(l.table), (std::vector<std::vector<float>>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
    EXPECT_TRUE(l.log.notes.empty());
    EXPECT_EQ(l.log.badFields().count, 0);
}

// Files that must give exactly the table of kThree.
TEST(LoadReference, SameTableFromEquivalentFiles) {
    struct Case {
        const char* name;
        std::string bytes;
        bool header;
    };
    // With a declared header the first line of the file is taken as the header whatever it holds:
    // numbers, as in the Z line, or nothing at all. Without one, empty lines at the start are
    // skipped. Both rules have to hold after a byte-order mark too, so the mark must be gone
    // before the first line is judged.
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
        {"header after a byte-order mark",
         "\xEF\xBB\xBF"
         "id\tx\ty\tz\r\n" +
             kThree,
         true},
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
    // A line of blanks or of delimiters only is skipped and takes no index; an
    // identifier without values is an all-0 population; duplicates are two populations;
    // "NA" and empty fields give 0.
    const Loaded l = load("   \nonly\n\t\t\nD\t1\tNA\t3\nD\t\t2\t\n", 3);
    EXPECT_EQ(l.table.ids, (std::vector<std::string>{"only", "D", "D"}));
    EXPECT_EQ(profiles(l.table), (std::vector<std::vector<float>>{{0, 0, 0}, {1, 0, 3}, {0, 2, 0}}));
    EXPECT_EQ(l.log.badFields().count, 1);
    EXPECT_EQ(l.log.badFields().firstFile, "ref.txt");
    EXPECT_EQ(l.log.badFields().firstLine, 4);
    EXPECT_EQ(l.log.badFields().firstField, 2u);
    EXPECT_EQ(l.log.badFields().firstText, "'NA'");
    EXPECT_EQ(l.log.badFields().emptyCount, 2);  // the empty field at the end is not a value
    EXPECT_EQ(l.log.badFields().firstEmptyLine, 5);
    EXPECT_EQ(l.log.badFields().firstEmptyField, 1u);
    EXPECT_EQ(testing::noteTexts(l.log.notes),
              (std::vector<std::string>{"note: reference file 'ref.txt' has 1 line(s) with fewer than 3 values "
                                        "(first: line 2); the missing values count as 0",
                                        "note: reference file 'ref.txt' has 2 line(s) of only delimiters or blanks "
                                        "(first: line 1); they are skipped like empty lines"}));
}

TEST(LoadReference, IdentifierIsTakenUnchanged) {
    // Blanks around a name stay, although blanks around values are ignored. \"\\x01c\" is a single
    // escape for the control byte 1C, spelt the same way in the input and the expectation, and the
    // FF is not valid UTF-8: names are not checked or changed.
    const Loaded l = load(" A \t1\t0\t0\nb\x01c\t0\t1\t0\n\xC3\xA9t\xFF\t0\t0\t1\n"s, 3);
    EXPECT_EQ(l.table.ids, (std::vector<std::string>{" A ", "b\x01c"s, "\xC3\xA9t\xFF"}));
    EXPECT_EQ(profile(l.table, 1), (std::vector<float>{0, 1, 0}));
}

TEST(LoadReference, BlankDelimiterAndMultiCharacterDelimiter) {
    const Loaded blank = load("A  1 2\nB 1 2 3\nC\n", 3, false, " ");
    // The two blanks after the A enclose an empty field, so the values are 0, 1, 2 and not 1, 2,
    // 0. Runs of blanks are not joined into one delimiter.
    EXPECT_EQ(profiles(blank.table), (std::vector<std::vector<float>>{{0, 1, 2}, {1, 2, 3}, {0, 0, 0}}));
    const Loaded multi = load("A<>1<><>3\nB<>1<>2<>3\nC<>4<>5<>6<>\n", 3, false, "<>");
    EXPECT_EQ(multi.table.ids, (std::vector<std::string>{"A", "B", "C"}));
    // The empty field in the middle of the first line holds its place as 0, while the one after
    // the 6 lies past the third component and is dropped without a note.
    EXPECT_EQ(profiles(multi.table), (std::vector<std::vector<float>>{{1, 0, 3}, {1, 2, 3}, {4, 5, 6}}));
}

TEST(LoadReference, ShortLinesLeaveTheMissingComponentsAtZero) {
    const Loaded l = load("A\t1\nB\t1\t2\nC\t1\t2\t3\n", 3);
    EXPECT_EQ(profiles(l.table), (std::vector<std::vector<float>>{{1, 0, 0}, {1, 2, 0}, {1, 2, 3}}));
    EXPECT_EQ(testing::noteTexts(l.log.notes),
              (std::vector<std::string>{"note: reference file 'ref.txt' has 2 line(s) with fewer than 3 "
                                        "values (first: line 1); the missing values count as 0"}));
}

TEST(LoadReference, ExtraValueFieldsAreIgnoredAndNoted) {
    const Loaded l = load("A\t1\t2\t3\nB\t4\t5\t6\t7\t8\nC\t7\t8\t9\tNA\n", 3);
    EXPECT_EQ(profiles(l.table), (std::vector<std::vector<float>>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
    EXPECT_EQ(testing::noteTexts(l.log.notes),
              (std::vector<std::string>{"note: reference file 'ref.txt' has 2 line(s) with more than 3 "
                                        "values (first: line 2; up to 5 values); the extra values are "
                                        "ignored; -components 5 uses them all"}));
    EXPECT_EQ(l.log.badFields().count, 0);  // the ignored "NA" is not read at all
}

TEST(LoadReference, ExtraDataLinesAreIgnoredAndNoted) {
    // The lines past the third are still counted, for the note, but their values are not
    // converted: the NA of E leaves the tally at 0. The empty line between D and E is not a data
    // line.
    const Loaded l = load(kThree + "D\t0\t0\t0\n\nE\tNA\t0\t0\n", 3);
    EXPECT_EQ(l.table.ids, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(profiles(l.table), profiles(load(kThree, 3).table));
    EXPECT_EQ(testing::noteTexts(l.log.notes),
              (std::vector<std::string>{"note: reference file 'ref.txt' has 5 data lines; only the first 3 are used"}));
    EXPECT_EQ(l.log.badFields().count, 0);
}

// The message of the error that loading `bytes` throws, or "" when none.
std::string loadError(const std::string& bytes, int pops, bool header = false) {
    // Catches Error alone. Any other exception leaves the function and fails the test, so it
    // cannot pass for a message or for a table that loaded.
    try {
        load(bytes, pops, header);
    } catch (const Error& e) {
        return testing::messageText(e);
    }
    return "";
}

// A population without a name could not be told apart in the result line: refused,
// with the file and the line.
TEST(LoadReference, PopulationsWithoutANameAreRefused) {
    const std::string why =
        ": the population has no name (the line starts with the delimiter); give every population its name in the "
        "first field";
    EXPECT_EQ(loadError("A\t1\t0\t0\n\t0\t1\t0\nC\t0\t0\t1\n", 3), "reference file 'ref.txt' line 2" + why);
    // A name of blanks is refused like a missing one, but just because values follow it; a line
    // with nothing but blanks and delimiters would be skipped instead.
    EXPECT_EQ(loadError("A\t1\t0\t0\nB\t0\t1\t0\n  \t0\t0\t1\n", 3), "reference file 'ref.txt' line 3" + why);
}

TEST(LoadReference, FewerDataLinesThanPopulationsIsAnError) {
    struct Case {
        const char* name;
        std::string bytes;
        int pops;
        bool header;
        std::string message;
    };
    // Data lines are what is counted, so empty lines and the declared header do not help to reach
    // the number. The two huge counts must give the same message about lines, not one about
    // memory, and the largest is the top of a 32-bit int, where adding 1 or multiplying in that
    // type would overflow.
    const Case cases[] = {
        {"one short", kThree, 4, false,
         "reference file 'ref.txt' has 3 data lines but -refpops asks for 4 populations"},
        {"empty lines do not count", "A\t1\n\n\nB\t2\n", 3, false,
         "reference file 'ref.txt' has 2 data lines but -refpops asks for 3 populations"},
        {"the header does not count", kThree, 3, true,
         "reference file 'ref.txt' has 2 data lines but -refpops asks for 3 populations"},
        {"empty file", "", 3, false, "reference file 'ref.txt' has 0 data lines but -refpops asks for 3 populations"},
        {"huge count", kThree, 2000000000, false,
         "reference file 'ref.txt' has 3 data lines but -refpops asks for 2000000000 populations"},
        {"largest count", kThree, 2147483647, false,
         "reference file 'ref.txt' has 3 data lines but -refpops asks for 2147483647 populations"},
    };
    for (const Case& c : cases) EXPECT_EQ(loadError(c.bytes, c.pops, c.header), c.message) << c.name;
}

TEST(LoadReference, SpreadsheetExportsReadAsMeant) {
    // Quoted names with delimiters inside, percent signs, Unicode minus signs, rows of
    // delimiters only, and a header line whose names are kept.
    const Loaded l = load(
        "Population,\"c,1\",c2,c3\n"
        "\"Basque, French:HGDP01362\",20.80%,\xE2\x88\x92"
        "0.0067,1\n"
        ",,,\n"
        "\"Han \"\"North\"\"\",1,2,3\n"
        "Yoruba:Ibadan,4,5,6\n",
        3, true, ",");
    EXPECT_EQ(l.table.ids, (std::vector<std::string>{"Basque, French:HGDP01362", "Han \"North\"", "Yoruba:Ibadan"}));
    EXPECT_EQ(profiles(l.table), (std::vector<std::vector<float>>{{20.80f, -0.0067f, 1}, {1, 2, 3}, {4, 5, 6}}));
    // The names come from the header without its first field, which stands above the identifiers,
    // and with their quotes resolved: the comma in c,1 does not split it.
    EXPECT_EQ(l.table.components, (std::vector<std::string>{"c,1", "c2", "c3"}));
    EXPECT_EQ(l.log.badFields().count, 0);
    EXPECT_EQ(testing::noteTexts(l.log.notes),
              (std::vector<std::string>{"note: reference file 'ref.txt' has 1 line(s) of only delimiters "
                                        "or blanks (first: line 3); they are skipped like empty lines"}));
}

TEST(LoadReference, NotesOnHeaderLinesAndExtraValues) {
    struct Case {
        const char* what;
        std::string bytes;
        bool header;
        std::vector<std::string> notes;
    };
    // An undeclared header is noted but still read as a population, so it pushes C out of the
    // three used; hence the second note. Lines of NA or of empty values are taken as missing data,
    // not as names. Fields past the third component count as extra up to the last one that holds
    // something.
    const Case cases[] = {
        {"undeclared header",
         "Kit\tA\tB\tC\n" + kThree,
         false,
         {"note: reference file 'ref.txt' line 1 looks like a header line (none of its values is a number); if it is "
          "one, give -refheader yes",
          "note: reference file 'ref.txt' has 4 data lines; only the first 3 are used"}},
        {"declared header", "Kit\tA\tB\tC\n" + kThree, true, {}},
        {"a first line of NA is not a header", "A\tNA\t\t\nB\t1\t2\t3\nC\t1\t2\t3\n", false, {}},
        {"a first line of empty values is not a header", "A\t\t\t\nB\t1\t2\t3\nC\t1\t2\t3\n", false, {}},
        {"more values",
         "A\t1\t2\t3\t4\nB\t1\t2\t3\t4\t5.5\nC\t1\t2\t3\n",
         false,
         {"note: reference file 'ref.txt' has 2 line(s) with more than 3 values (first: line 1; up to 5 values); the "
          "extra values are ignored; -components 5 uses them all"}},
        {"a delimiter at the end is not a value", "A\t1\t2\t3\t\nB\t1\t2\t3\t\t\nC\t1\t2\t3\t \n", false, {}},
    };
    for (const Case& c : cases) {
        const Loaded l = load(c.bytes, 3, c.header);
        EXPECT_EQ(testing::noteTexts(l.log.notes), c.notes) << c.what;
    }
    // Decimal commas in a comma-separated table.
    auto f = fileWith("A,0,5,0,3,0,2\nB,1,0,0\nC,0,0,1\n");
    // With commas as the delimiter, 0,5,0,3,0,2 is six values where three were meant: twice the
    // number wanted, and whole numbers throughout. The other two lines have three values each, so
    // one line is counted.
    LineReader reader(f.get(), "reference file 'ref.csv'");
    InputLog log;
    readReference(reader, "ref.csv", TableFormat{",", false}, 3, 3, log);
    EXPECT_EQ(testing::noteTexts(log.notes),
              (std::vector<std::string>{
                  "note: reference file 'ref.csv' has 1 line(s) with more than 3 values (first: line 1; up "
                  "to 6 values); the extra values are ignored; they look like numbers cut in two at decimal "
                  "commas (0,5 read with -delim comma is 0 and 5): save the file with another delimiter or "
                  "with decimal points"}));
}

TEST(LoadReference, TablesThatCanOnlyGiveNonsenseAreRefused) {
    struct Case {
        const char* what;
        std::string bytes;
        bool header;
        std::string message;
    };
    // A missing delimiter is reported before a shortage of lines: \"A,1\" and \"B,2\" get the
    // advice on commas, not the count of 2. Lines made of tabs and blanks do hold the delimiter
    // but are no data lines, so there the count is what is reported.
    const Case cases[] = {
        {"comma-separated", "A,1,2,3\nB,4,5,6\nC,7,8,9\n", false,
         "reference file 'ref.txt': no line holds the delimiter (tab); the lines look comma-separated: use -delim "
         "comma (or -refdelim comma for the reference file alone)"},
        {"semicolons and decimal commas", "Kit;K1;K2;K3\nA;0,1;0,2;0,7\nB;1;0;0\nC;0;1;0\n", true,
         "reference file 'ref.txt': no line holds the delimiter (tab); the lines look semicolon-separated: use -delim "
         "semicolon (or -refdelim semicolon for the reference file alone)"},
        {"names with blanks, space-separated", "North Pop 1 2 3\nB 4 5 6\nC 7 8 9\n", false,
         "reference file 'ref.txt': no line holds the delimiter (tab); the lines look space-separated: use -delim "
         "space (or -refdelim space for the reference file alone)"},
        {"no delimiter at all", "A\nB\nC\n", false,
         "reference file 'ref.txt': no line holds the delimiter (tab), so no line has values; give the file's "
         "delimiter with -delim"},
        {"fewer lines than populations, no delimiter", "A,1\nB,2\n", false,
         "reference file 'ref.txt': no line holds the delimiter (tab); the lines look comma-separated: use -delim "
         "comma (or -refdelim comma for the reference file alone)"},
        {"quote left open", "A\t1\t2\t3\n\"B\t4\t5\t6\nC\t7\t8\t9\n", false,
         "reference file 'ref.txt' line 2: the double quote that opens field 1 is not closed by the end of the line"},
        {"only blank lines", "\t\t\n  \n", false,
         "reference file 'ref.txt' has 0 data lines but -refpops asks for 3 populations"},
    };
    for (const Case& c : cases) EXPECT_EQ(loadError(c.bytes, 3, c.header), c.message) << c.what;
    // A line with the delimiter among the lines not used is enough; and a quote left
    // open on a line not used does not matter.
    EXPECT_EQ(loadError("A\nB\nC\nD\t1\n", 3), "");
    EXPECT_EQ(loadError(kThree + "\"D\t1\n", 3), "");
}

// Enough data lines for a table that no machine here can hold: a clear error, not a
// crash or an attempt to allocate it.
TEST(LoadReference, TableTooLargeForMemoryIsAnError) {
    const int pops = 400000;  // 400000 x 400000 single-precision values: 640 GB
    std::string bytes;
    // Each line \"p\\t1\\n\" is four bytes, so the file itself is just 1.6 MB. It has as many data
    // lines as populations asked for, so the shortage of lines cannot be reported in place of the
    // size.
    bytes.reserve(static_cast<std::size_t>(pops) * 4);
    for (int i = 0; i < pops; ++i) bytes += "p\t1\n";
    const std::string message = loadError(bytes, pops);
    EXPECT_NE(message.find("does not fit"), std::string::npos) << message;
    EXPECT_NE(message.find("400000 populations by 400000 components"), std::string::npos) << message;
}

// ---- SampleReader ----

struct SamplesRead {
    // ids and values run in parallel, one entry for each sample. When reading ends in a refusal,
    // the samples handed on before it remain here beside the error.
    std::vector<std::string> ids;
    std::vector<std::vector<float>> values;
    std::vector<std::string> notes;
    std::string error;  // the message of a refusal, "" when none
};

// The default format suits the tab-separated cases without a header. An empty list of reference
// names means that there is no reference header to compare with.
SamplesRead readSamples(const std::string& bytes, int components, TableFormat format = {},
                        std::vector<std::string> referenceComponents = {}) {
    SamplesRead r;
    LineReader lines = LineReader::fromText(bytes, "sample file 's.txt'");
    InputLog log;
    SampleReader reader(lines, "s.txt", std::move(format), components, log);
    Reference reference;
    reference.components = std::move(referenceComponents);
    // Has to come before the first call of next, which reads the header line: the reader needs the
    // reference's names by then to compare them.
    reader.expectReference(reference);
    try {
        // The same Sample is filled again on every turn, so its name and values are copied out
        // before the next call overwrites them.
        for (Sample sample; reader.next(sample);) {
            r.ids.push_back(sample.id);
            r.values.push_back(sample.values);
        }
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Input);
        r.error = testing::messageText(e);
    }
    // Taken after the loop because notes that count lines, such as those on skipped lines, are
    // complete only once reading has ended. This also collects the notes after a refusal.
    r.notes = testing::noteTexts(log.take());
    return r;
}

TEST(SampleReader, SpreadsheetExportsReadAsMeant) {
    const SamplesRead r = readSamples(
        "\"Basque, French:HGDP01362\",20.80%,\xE2\x88\x92"
        "0.5,0.25\n,,,\n  \n\n\"x\",\"0,5\",1,2,\n",
        3, TableFormat{",", false});
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.ids, (std::vector<std::string>{"Basque, French:HGDP01362", "x"}));
    EXPECT_EQ(r.values, (std::vector<std::vector<float>>{{20.80f, -0.5f, 0.25f}, {0.5f, 1, 2}}));
    EXPECT_EQ(r.notes, (std::vector<std::string>{"note: sample file 's.txt' has 2 line(s) of only delimiters or "
                                                 "blanks (first: line 2); they are skipped like empty lines"}));
}

TEST(SampleReader, NotesOnHeadersAndExtraValues) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string delim;
        bool header;
        std::vector<std::string> reference;  // the reference header's names
        std::vector<std::string> notes;
    };
    const std::vector<std::string> k = {"k1", "k2", "k3"};
    // Columns in these notes count the identifier, so the second component is column 3. Names are
    // compared with the blanks around them removed, and just as many as there are components: k4
    // against other is not a difference with 3. Headers made of numbers are left out of the
    // comparison. In the last case s1 has six values for three components, the sign of numbers cut
    // at their commas.
    const Case cases[] = {
        {"undeclared header",
         "id\tk1\tk2\tk3\ns1\t1\t2\t3\n",
         "\t",
         false,
         {},
         {"note: sample file 's.txt' line 1 looks like a header line (none of its values is a number); if it is one, "
          "give -header yes"}},
        {"same names", "id\tk1\t k2\tk3\ns1\t1\t2\t3\n", "\t", true, k, {}},
        {"names in another order",
         "id\tk1\tk3\tk2\ns1\t1\t2\t3\n",
         "\t",
         true,
         k,
         {"note: the header lines name the components differently: column 3 is 'k2' in the reference file but 'k3' "
          "in sample file 's.txt'; check that both tables list the components in the same order"}},
        {"a name missing",
         "id\tk1\tk2\ns1\t1\t2\t3\n",
         "\t",
         true,
         k,
         {"note: the header lines name the components differently: column 4 is 'k3' in the reference file but no "
          "name in sample file 's.txt'; check that both tables list the components in the same order"}},
        {"names beyond the components used",
         "id\tk1\tk2\tk3\tk4\ns1\t1\t2\t3\n",
         "\t",
         true,
         {"k1", "k2", "k3", "other"},
         {}},
        {"headers that are numbers are not compared", "z\t0\t0\t1\ns1\t1\t2\t3\n", "\t", true, {"1", "0", "0"}, {}},
        {"no reference header", "id\tx\ty\tz\ns1\t1\t2\t3\n", "\t", true, {}, {}},
        {"more values",
         "s1\t1\t2\t3\t4\ns2\t1\t2\t3\ns3\t1\t2\t3\t4\t5\t6\n",
         "\t",
         false,
         {},
         {"note: sample file 's.txt' has 2 line(s) with more than 3 values (first: line 1; up to 6 values); the extra "
          "values are ignored"}},
        {"a delimiter at the end is not a value", "s1\t1\t2\t3\t\n", "\t", false, {}, {}},
        {"decimal commas with -delim comma, now and then",
         "s1,0,5,0,25,0,25\ns2,0.5,0.25,0.25\n",
         ",",
         false,
         {},
         {"note: sample file 's.txt' has 1 line(s) with more than 3 values (first: line 1; up to 6 values); the extra "
          "values are ignored; they look like numbers cut in two at decimal commas (0,5 read with -delim comma is 0 "
          "and 5): save the file with another delimiter or with decimal points"}},
    };
    for (const Case& c : cases) {
        const SamplesRead r = readSamples(c.bytes, 3, TableFormat{c.delim, c.header}, c.reference);
        EXPECT_EQ(r.error, "") << c.what;
        EXPECT_EQ(r.notes, c.notes) << c.what;
    }
}

// When the first data line holds no delimiter, the lines after it are read ahead; the
// samples then come in file order with their own line numbers.
TEST(SampleReader, FirstLinesWithoutTheDelimiterAreReadAgain) {
    const SamplesRead r = readSamples("\nonly-id\n\t\n\nalso\ns1\t1\t2\t3\ns2\t4\n", 3);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.ids, (std::vector<std::string>{"only-id", "also", "s1", "s2"}));
    EXPECT_EQ(r.values, (std::vector<std::vector<float>>{{0, 0, 0}, {0, 0, 0}, {1, 2, 3}, {4, 0, 0}}));
    EXPECT_EQ(r.notes,
              (std::vector<std::string>{
                  "note: sample file 's.txt' line 2 has 0 value(s) for 3 components; the missing ones count as 0",
                  "note: sample file 's.txt' line 5 has 0 value(s) for 3 components; the missing ones count as 0",
                  "note: sample file 's.txt' line 7 has 1 value(s) for 3 components; the missing ones count as 0",
                  "note: sample file 's.txt' has 1 line(s) of only delimiters or blanks (first: line 3); they are "
                  "skipped like empty lines"}));
}

// The bytes read count the lines handed on as samples, not the lines read ahead to
// check the table's shape: a progress line's share of the file follows the samples.
TEST(SampleReader, BytesReadFollowTheSamplesNotTheLinesReadAhead) {
    const std::string line = "s\t1\t2\t3\n";
    // Eight bytes, line feed included, so the 50 lines make 400. After the first sample the count
    // has to be 8, however many lines were already taken in.
    const auto size = static_cast<std::int64_t>(line.size());
    std::string bytes;
    for (int i = 0; i < 50; ++i) bytes += line;
    LineReader lines = LineReader::fromText(bytes, "sample file 's.txt'");
    InputLog log;
    SampleReader reader(lines, "s.txt", TableFormat{}, 3, log);
    reader.expectReference(Reference{});
    Sample sample;
    for (int i = 1; i <= 50; ++i) {
        ASSERT_TRUE(reader.next(sample));
        ASSERT_EQ(reader.bytesRead(), size * i) << "after sample " << i;
    }
    // The failing call at the end must leave the count at the full size, neither adding to it nor
    // resetting it.
    EXPECT_FALSE(reader.next(sample));
    EXPECT_EQ(reader.bytesRead(), size * 50);
}

TEST(SampleReader, TablesThatCanOnlyGiveNonsenseAreRefused) {
    std::string manyIds;
    // Exactly as many lines as are read ahead. The good line that the case adds is number 1001, so
    // it comes too late to save the table, and the message speaks of the first 1000 lines instead
    // of the whole file.
    for (int i = 0; i < 1000; ++i) manyIds += "id" + std::to_string(i) + "\n";
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;
    };
    const Case cases[] = {
        {"comma-separated", "s1,0.5,0.3,0.2\ns2,1,0,0\n",
         "sample file 's.txt': no line holds the delimiter (tab); the lines look comma-separated: use -delim comma"},
        {"identifiers only", "s1\ns2\n",
         "sample file 's.txt': no line holds the delimiter (tab), so no line has values; give the file's delimiter "
         "with -delim"},
        {"the first thousand lines", manyIds + "s\t1\t2\t3\n",
         "sample file 's.txt': none of the first 1000 data lines holds the delimiter (tab), so no line has values; "
         "give the file's delimiter with -delim"},
        {"quote left open", "s1\t1\t2\t3\n\"s2\t1\t2\t3\n",
         "sample file 's.txt' line 2: the double quote that opens field 1 is not closed by the end of the line"},
        {"quote left open while reading ahead", "s1\n\"s2\t1\t2\t3\n",
         "sample file 's.txt' line 2: the double quote that opens field 1 is not closed by the end of the line"},
    };
    for (const Case& c : cases) {
        const SamplesRead r = readSamples(c.bytes, 3);
        EXPECT_EQ(r.error, c.message) << c.what;
    }
    // Nothing to refuse in a table without data lines.
    for (const char* bytes : {"", "\n\n", "  \n\t\n"}) {
        // Unlike a reference table, which must have the populations asked for, a sample table may
        // be empty: the loop simply ends with no samples and no error.
        const SamplesRead r = readSamples(bytes, 3);
        EXPECT_EQ(r.error, "");
        EXPECT_TRUE(r.ids.empty());
    }
}

TEST(SampleReader, StartRefusesBeforeTheFirstSample) {
    // The header holds a tab but does not count as proof of the delimiter; the one data line has
    // none, so the table is refused.
    LineReader lines = LineReader::fromText("h\ts\ns1,1,2,3\n", "sample file 's.txt'");
    InputLog log;
    SampleReader reader(lines, "s.txt", TableFormat{"\t", true}, 3, log);
    EXPECT_THROW(reader.start(), Error);
    // A good table: start() reads the header and the lines up to the first sample, and
    // next() gives them all.
    LineReader good = LineReader::fromText("h\tx\n\ns1\t1\t2\t3\n", "sample file 's.txt'");
    // A second reader over its own lines, as the first has already used up part of its input.
    // Neither is given a reference, so that call is optional.
    SampleReader samples(good, "s.txt", TableFormat{"\t", true}, 3, log);
    samples.start();
    Sample sample;
    // start has already read past the header and the empty line to find s1, so this checks that
    // the sample found then is kept and handed on once, not lost or repeated.
    ASSERT_TRUE(samples.next(sample));
    EXPECT_EQ(sample.id, "s1");
    EXPECT_FALSE(samples.next(sample));
}

}  // namespace
}  // namespace tesmar
