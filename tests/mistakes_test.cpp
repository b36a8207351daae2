// End-to-end: the common mistakes of real-world inputs, one small file per mistake.
// Each either reads as the user obviously meant (the same result file as the clean
// input), or is refused before any output is touched, or goes on with a note; the
// words a user needs are on standard error, standard output keeps its fixed texts.
#include <gtest/gtest.h>
#include <pty.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tesmar/input.hpp"
#include "text.hpp"
#include "report_texts.hpp"
#include "tool_runner.hpp"

namespace tesmar::testing {
namespace {

// Three populations by three components, each row dominated by a different one and summing to 1.
// The expected texts count on this shape ("has 3 data lines", "more than the 3 populations"), so
// another row or column means changing kR3 and those texts too.
const std::string kRef = "A\t0.9\t0.05\t0.05\nB\t0.05\t0.9\t0.05\nC\t0.05\t0.05\t0.9\n";
// Two samples, each summing to 1. The terminal test counts them in its expected texts ("2 result
// lines", "2 of 2 samples"), and several cases repeat these numbers with one field spoiled.
const std::string kSamples = "s1\t0.5\t0.3\t0.2\ns2\t0.1\t0.2\t0.7\n";
// The numbers of kRef with commas for tabs. Result::Clean compares a run on this table with a run
// on kRef, so the two must change together. The newline at the end lets a case append further
// rows.
const std::string kRefCsv = "A,0.9,0.05,0.05\nB,0.05,0.9,0.05\nC,0.05,0.05,0.9\n";
// The numbers of kSamples with commas for tabs, for the same comparison. Its final newline lets a
// case add a row of delimiters after it.
const std::string kSamplesCsv = "s1,0.5,0.3,0.2\ns2,0.1,0.2,0.7\n";
// Coordinates with negative values, like principal components.
const std::string kRefPca = "A\t-0.5\t0.2\t0.1\nB\t0.3\t-0.4\t0.2\nC\t0.1\t0.1\t-0.6\n";
// The clean input of the Unicode minus case, which spells the same numbers with kMinus in place of
// the hyphen. A number changed here or in kRefPca must be changed in that case as well.
const std::string kSamplesPca = "s1\t-0.1\t0\t-0.2\ns2\t0.2\t-0.1\t-0.3\n";
// Kept as a string of its own and joined with +, because a hex escape takes in every hex digit
// that follows: written in one literal, "\x92" before "0.5" would swallow the 0.
const std::string kMinus = "\xE2\x88\x92";  // U+2212 MINUS SIGN
// A text that no run writes as its result, so that comparing s.txt.out with it tells whether the
// run wrote the file at all.
const std::string kEarlier = "an earlier result\n";
// Standard output of a run stopped at its arguments: it ends with the start report.
const std::string kStoppedAtArguments = "\nSTART TIME: <time>, <date>\n\n";

// What becomes of the result file s.txt.out, which holds kEarlier before the run.
enum class Result {
    // Compared with the whole of kEarlier, so a run that emptied the file before refusing its
    // input fails too. The cases that expect this also expect status 1.
    Untouched,  // left as it was
    // Checked by a second run, on cleanRef and cleanSamples with cleanArgs; the two result files
    // must be equal byte for byte.
    Clean,      // the same as the clean input's result
    // For runs that go through but have no clean input to be compared with. With "-refpops 4
    // -refheader no", for example, the header line is itself read as a population, so the result
    // need not be that of kRef alone.
    Written,    // written; its lines are not compared
};

// One row of the table in the test below. The rows are filled by position, so the order of the
// members is part of every row: a new member belongs at the end, with a default value. To give
// cleanRef or cleanSamples a row must first give stdoutEnd, which is why some rows hold a bare ""
// there.
struct Mistake {
    const char* what;
    std::string ref, samples;
    // The rows give no -out, because runIn looks for the result in s.txt.out, the name the tool
    // uses without that option.
    std::vector<std::string> args;  // after -file s.txt -ref ref.txt
    // Also chooses the expected end of standard output when stdoutEnd is empty: 0 asks for the END
    // TIME and DONE lines, anything else for an output that stops at kRunning.
    int status;
    Result result;
    // Looked for as substrings, each by itself: their order does not matter, and other text around
    // them does not fail the case. A string that ends in "\n" also pins where the message ends.
    std::vector<std::string> words;  // each must stand on standard error ({} : nothing there)
    // Needed where a run stops before it prints kRunning, as for a bad option value: there the
    // start report is the last thing on standard output. It is compared after the clock has been
    // masked, so it holds <time> and <date> instead of digits.
    std::string stdoutEnd = "";      // how standard output ends, when not the usual run report
    // For Result::Clean: the clean input, when not the tab-separated kRef and kSamples.
    std::string cleanRef = kRef, cleanSamples = kSamples;
    // The clean run takes these and not the options of the case. A comma-separated input with
    // "-delim comma" is thus compared with the tab-separated twin read without a -delim.
    std::vector<std::string> cleanArgs = {"-refpops", "3"};
};

// What a run leaves behind: its status and both streams in run, and the content of s.txt.out as it
// stands afterwards. The content is held as a string, so it can be compared after runIn and its
// directory are done.
struct Outcome {
    ToolRun run;
    std::string result;
};

// Runs the tool once in a directory of its own, so neither the cases nor the two runs of a
// Result::Clean case can see each other's files. The file names are the same in each call; the
// expected messages quote them, and the messages of two calls can be compared as they are.
Outcome runIn(const std::string& ref, const std::string& samples, const std::vector<std::string>& more) {
    ScratchDir dir;
    dir.write("ref.txt", ref);
    dir.write("s.txt", samples);
    // Has to be there before the run: without an earlier result a refused run would leave nothing
    // that shows whether it touched the file.
    dir.write("s.txt.out", kEarlier);
    // Relative names, so that messages quote 's.txt' and 'ref.txt' and not the path of a scratch
    // directory, which the expected texts could not know.
    std::vector<std::string> args = {"-file", "s.txt", "-ref", "ref.txt"};
    args.insert(args.end(), more.begin(), more.end());
    // The result starts empty and is read on the next line, after the tool has ended; read any
    // earlier, it would still be kEarlier.
    Outcome o{runTool(args, dir.path()), ""};
    o.result = dir.read("s.txt.out");
    return o;
}

// True for an empty end, whatever the text, which is why the test below handles an empty stdoutEnd
// separately and does not pass it here.
bool endsWith(const std::string& text, const std::string& end) {
    // The sizes are compared first because they are unsigned: with a text of 2 characters and an
    // end of 3, the difference would wrap to a huge position and compare would throw. With
    // "DONE\n" and "E\n" the comparison starts at 5 - 2 = 3.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The options of a run that uses all three rows of kRef.
const std::vector<std::string> kR3 = {"-refpops", "3"};

// The options of kR3 followed by those of the case. A case that needs another -refpops, or none,
// writes its whole list itself, as this would put "-refpops 3" in front.
std::vector<std::string> with(std::vector<std::string> more) {
    // A copy, as kR3 is shared by the cases and must keep its two words.
    std::vector<std::string> args = kR3;
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Takes the cases one by one: runs the tool on the mistaken input, then checks the status, the end
// of standard output, the words on standard error and last the result file. A failed EXPECT lets
// the remaining checks and cases go on; the ASSERT in the Clean branch ends the whole test.
TEST(Mistakes, EachIsReadAsMeantRefusedOrNoted) {
    // The length of 10 is given because the literal holds NUL bytes: without it the string would
    // end after its first five bytes. The UTF-16 case below gives its length for the same reason.
    // After a change to either literal its length must be counted again.
    const std::string xlsx = std::string("PK\x03\x04\x14\0\x06\0\x08\0", 10) + "[Content_Types].xml";
    // Three kinds of name: a comma inside quotes, which must not end the field; doubled quotes
    // inside quotes, which stand for one; and a name without quotes that holds a colon and a
    // space.
    const std::string quotedRef =
        "\"Basque, French:HGDP01362\",0.9,0.05,0.05\n\"Han \"\"North\"\"\",0.05,0.9,0.05\nC:x y,0.05,0.05,0.9\n";
    // The names of quotedRef as they are meant to be read, with "Han ""North""" as Han "North". No
    // name holds a tab, so none needs quotes around it here; the quotes inside the second name are
    // part of it.
    const std::string quotedRefTab =
        "Basque, French:HGDP01362\t0.9\t0.05\t0.05\nHan \"North\"\t0.05\t0.9\t0.05\nC:x y\t0.05\t0.05\t0.9\n";
    // Each row runs in its own directory, so rows can be added, moved or removed without affecting
    // others. What a row expects is told by its status and Result; the headings group the rows by
    // theme. Where a message has a line or column number, it counts from 1 and the sample's name
    // is column 1: in "s1, 0.5, empty, 0.2" the empty value is column 3.
    const Mistake cases[] = {
        // ---- refused: only garbage could come out ----
        {"the default tab on a comma-separated reference: detected",
         kRefCsv,
         kSamples,
         kR3,
         0,
         Result::Clean,
         {"tesmar: note: reference file 'ref.txt': comma-separated, without a header line (detected; give -refdelim "
          "and -refheader to set them)\n"}},
        {"the default tab on a comma-separated sample file: detected",
         kRef,
         kSamplesCsv,
         kR3,
         0,
         Result::Clean,
         {"tesmar: note: sample file 's.txt': comma-separated, without a header line (detected; give -delim and "
          "-header to set them)\n"}},
        {"-delim comma on tab-separated files",
         kRef,
         kSamples,
         with({"-delim", "comma"}),
         1,
         Result::Untouched,
         {"reference file 'ref.txt': no line holds the delimiter (comma); the lines look tab-separated: use -delim "
          "tab"}},
        {"semicolons and decimal commas: detected",
         "A;0,9;0,05;0,05\nB;0,05;0,9;0,05\nC;0,05;0,05;0,9\n",
         kSamples,
         kR3,
         0,
         Result::Clean,
         {"reference file 'ref.txt': semicolon-separated, without a header line (detected"}},
        {"semicolons and decimal commas under the -delim given",
         "A;0,9;0,05;0,05\nB;0,05;0,9;0,05\nC;0,05;0,05;0,9\n",
         kSamples,
         with({"-delim", "tab"}),
         1,
         Result::Untouched,
         {"the lines look semicolon-separated: use -delim semicolon"}},
        {"a workbook as reference",
         xlsx,
         kSamples,
         kR3,
         1,
         Result::Untouched,
         {"tesmar: reference file 'ref.txt' looks like a spreadsheet workbook; export it as CSV"}},
        {"a workbook as sample file",
         kRef,
         xlsx,
         kR3,
         1,
         Result::Untouched,
         {"tesmar: sample file 's.txt' looks like a spreadsheet workbook; export it as CSV"}},
        {"a PDF as sample file",
         kRef,
         "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n",
         kR3,
         1,
         Result::Untouched,
         {"tesmar: sample file 's.txt' looks like a PDF document; export the table as CSV"}},
        {"UTF-16 text",
         kRef,
         std::string("\xFF\xFE"
                     "s\0\t\0"
                     "1\0\n\0",
                     10),
         kR3,
         1,
         Result::Untouched,
         {"tesmar: sample file 's.txt' is UTF-16 text"}},
        {"a quote left open in the reference",
         "A\t0.9\t0.05\t0.05\n\"B\t0.05\t0.9\t0.05\nC\t0.05\t0.05\t0.9\n",
         kSamples,
         kR3,
         1,
         Result::Untouched,
         {"tesmar: reference file 'ref.txt' line 2: the double quote that opens field 1 is not closed by the end of "
          "the line"}},
        {"a quote left open in the sample file",
         kRef,
         "s1\t0.5\t0.3\t0.2\ns2\t\"0.1\t0.2\t0.7\n",
         kR3,
         1,
         Result::Untouched,
         {"tesmar: sample file 's.txt' line 2: the double quote that opens field 2 is not closed"}},
        {"-step inf",
         kRef,
         kSamples,
         with({"-step", "inf"}),
         1,
         Result::Untouched,
         {"tesmar: -step 'inf' is not a number; use a step of 0.001 or more"},
         "START TIME: <time>, <date>\n\n"},

        // ---- read as the user obviously meant ----
        {"percent signs",
         kRef,
         "s1\t0.5%\t0.3%\t0.2%\ns2\t0.1%\t0.2%\t0.7%\n",
         kR3,
         0,
         Result::Clean,
         {},
         "",
         kRef,
         "s1\t0.5\t0.3\t0.2\ns2\t0.1\t0.2\t0.7\n"},
        {"no-break spaces after the numbers (copied from a web page)",
         "A\t0.9\xC2\xA0\t0.05\t0.05\nB\t0.05\t0.9\xC2\xA0\t0.05\nC\t0.05\t0.05\t0.9\xC2\xA0\n",
         "s1\t0.5\xC2\xA0\t0.3\xC2\xA0\t0.2\xC2\xA0\ns2\t\xC2\xA0""0.1\t0.2 \xC2\xA0\t0.7\xC2\xA0\xC2\xA0\n",
         kR3,
         0,
         Result::Clean,
         {}},
        {"a field of a no-break space alone is empty",
         kRef,
         "s1\t0.5\t\xC2\xA0\t0.2\ns2\t0.1\t0.2\t0.7\n",
         kR3,
         0,
         Result::Written,
         {"1 value field(s) were empty and were read as 0 (first: s.txt line 1, column 3)"}},
        {"Unicode minus signs",
         "A\t" + kMinus + "0.5\t0.2\t0.1\nB\t0.3\t" + kMinus + "0.4\t0.2\nC\t0.1\t0.1\t" + kMinus + "0.6\n",
         "s1\t" + kMinus + "0.1\t0\t" + kMinus + "0.2\ns2\t0.2\t" + kMinus + "0.1\t" + kMinus + "0.3\n",
         kR3,
         0,
         Result::Clean,
         {},
         "",
         kRefPca,
         kSamplesPca},
        {"spreadsheet quoting",
         quotedRef,
         "\"s1\",0.5,0.3,0.2\n\"s2, second\",\"0.1\",0.2,0.7\n",
         with({"-delim", "comma"}),
         0,
         Result::Clean,
         {},
         "",
         quotedRefTab,
         "s1\t0.5\t0.3\t0.2\ns2, second\t0.1\t0.2\t0.7\n"},
        {"rows of delimiters and blank lines",
         ",,,\n" + kRefCsv + "  \n,,,\n",
         ",,,,\n\t\n" + kSamplesCsv + " , , \n",
         with({"-delim", "comma"}),
         0,
         Result::Clean,
         {"tesmar: note: reference file 'ref.txt' has 3 line(s) of only delimiters or blanks (first: line 1); they "
          "are skipped like empty lines",
          "tesmar: note: sample file 's.txt' has 3 line(s) of only delimiters or blanks (first: line 1)"}},
        {"a reference with its own delimiter",
         kRef,
         kSamplesCsv,
         with({"-delim", "comma", "-refdelim", "tab"}),
         0,
         Result::Clean,
         {}},

        // ---- noted ----
        {"an undeclared reference header: detected",
         "Kit\tK1\tK2\tK3\n" + kRef,
         kSamples,
         kR3,
         0,
         Result::Clean,
         {"tesmar: note: reference file 'ref.txt': a header line (detected; give -refheader to set it)\n"}},
        {"an undeclared sample header: detected",
         kRef,
         "ID\tK1\tK2\tK3\n" + kSamples,
         kR3,
         0,
         Result::Clean,
         {"tesmar: note: sample file 's.txt': a header line (detected; give -header to set it)\n"}},
        {"a reference header declared absent",
         "Kit\tK1\tK2\tK3\n" + kRef,
         kSamples,
         {"-refpops", "4", "-refheader", "no"},
         0,
         Result::Written,
         {"tesmar: note: reference file 'ref.txt' line 1 looks like a header line (none of its values is a number); "
          "if it is one, give -refheader yes"}},
        {"a sample header declared absent",
         kRef,
         "ID\tK1\tK2\tK3\n" + kSamples,
         with({"-header", "no"}),
         0,
         Result::Written,
         {"tesmar: note: sample file 's.txt' line 1 looks like a header line (none of its values is a number); if "
          "it is one, give -header yes"}},
        {"header lines in different orders",
         "Pop\tK1\tK2\tK3\n" + kRef,
         "ID\tK1\tK3\tK2\n" + kSamples,
         with({"-header", "yes", "-refheader", "yes"}),
         0,
         Result::Clean,
         {"tesmar: note: the header lines name the components differently: column 3 is 'K2' in the reference file "
          "but 'K3' in sample file 's.txt'"}},
        {"empty cells",
         kRef,
         "s1\t0.5\t\t0.2\ns2\t0.1\t0.2\t0.7\n",
         kR3,
         0,
         Result::Clean,
         {"tesmar: note: 1 value field(s) were empty and were read as 0 (first: s.txt line 1, column 3)"},
         "",
         kRef,
         "s1\t0.5\t0\t0.2\ns2\t0.1\t0.2\t0.7\n"},
        {"a value that is not a number",
         kRef,
         "s1\t0.5\t0.3\t0.2\ns2\t0.1\t20.80 %\t0.7\n",
         kR3,
         0,
         Result::Clean,
         {"tesmar: note: 1 value field(s) were not numbers (or were out of range) and were read as 0 (first: '20.80 "
          "%' at s.txt line 2, column 3)"},
         "",
         kRef,
         "s1\t0.5\t0.3\t0.2\ns2\t0.1\t0\t0.7\n"},
        {"more reference values than components",
         "A\t0.9\t0.05\t0.05\t1\nB\t0.05\t0.9\t0.05\t1\nC\t0.05\t0.05\t0.9\t1\n",
         kSamples,
         kR3,
         0,
         Result::Clean,
         {"tesmar: note: reference file 'ref.txt' has 3 line(s) with more than 3 values (first: line 1; up to 4 "
          "values); the extra values are ignored; -components 4 uses them all"}},
        {"more sample values than components",
         kRef,
         "s1\t0.5\t0.3\t0.2\t9\ns2\t0.1\t0.2\t0.7\n",
         kR3,
         0,
         Result::Clean,
         {"tesmar: note: sample file 's.txt' has 1 line(s) with more than 3 values (first: line 1; up to 4 values); "
          "the extra values are ignored"}},
        {"decimal commas with -delim comma",
         kRefCsv,
         "s1,0,5,0,3,0,2\n",
         with({"-delim", "comma"}),
         1,
         Result::Untouched,
         {"look like numbers cut in two at decimal commas"}},
        {"a Latin-1 file that starts with \xFF\xFE", kRef, "\xFF\xFEs1\t0.5\t0.3\t0.2\n", kR3, 0, Result::Written, {}},

        // ---- typos on the command line ----
        {"-refpop for -refpops",
         kRef,
         kSamples,
         {"-refpop", "3"},
         1,
         Result::Untouched,
         {"tesmar: '-refpop' is not an option; did you mean -refpops?"},
         kStoppedAtArguments},
        {"-delimiter for -delim",
         kRefCsv,
         kSamplesCsv,
         with({"-delimiter", "comma"}),
         1,
         Result::Untouched,
         {"tesmar: '-delimiter' is not an option; did you mean -delim?"},
         kStoppedAtArguments},
        {"-exclude Papuan, a population the reference does not have",
         kRef,
         kSamples,
         with({"-exclude", "Papuan"}),
         1,
         Result::Untouched,
         {"tesmar: -exclude names 'Papuan', which is no population of the reference; give the names as the "
          "reference has them (after grouping), separated by commas"}},
        {"-header Yes",
         kRef,
         "id\tk1\tk2\tk3\n" + kSamples,
         with({"-header", "Yes"}),
         0,
         Result::Written,
         {"tesmar: note: -header 'Yes' is read as no: it takes yes or YES (anything else means no)"}},
        {"-refheader true",
         "pop\tk1\tk2\tk3\n" + kRef,
         kSamples,
         with({"-refheader", "true"}),
         0,
         Result::Written,
         {"tesmar: note: -refheader 'true' is read as no: it takes yes or YES (anything else means no)",
          "has 4 data lines; only the first 3 are used"}},
        {"-delim Comma",
         kRefCsv,
         kSamplesCsv,
         with({"-delim", "Comma"}),
         1,
         Result::Untouched,
         {"tesmar: note: -delim 'Comma' is not a keyword", "no line holds the delimiter ('Comma')"}},

        // ---- forum sheets and spreadsheet habits ----
        {"a semicolon export with decimal commas read with -delim comma",
         kRefCsv,
         "s1;0,5;0,3;0,2\ns2;0,1;0,2;0,7\n",
         with({"-delim", "comma", "-refdelim", "comma"}),
         1,
         Result::Untouched,
         {"tesmar: sample file 's.txt': most values are not numbers when the lines are cut at the comma",
          "they are semicolon-separated: use -delim semicolon"}},
        {"a result pasted one component a line",
         kRef,
         "K1\t0.5\nK2\t0.3\nK3\t0.2\n",
         kR3,
         1,
         Result::Untouched,
         {"holds one value on each of its 3 lines, as many as the reference has components",
          "Put the sample on one line"}},
        {"samples of another calculator",
         kRef,
         "s1\t0.1\t0.2\t0.3\t0.1\t0.3\ns2\t0.2\t0.2\t0.2\t0.2\t0.2\n",
         kR3,
         1,
         Result::Untouched,
         {"every line holds 5 values where the reference has 3 components",
          "if the reference's lines hold 5 values too, give -components 5"}},
        {"samples aligned with repeated spaces read with -delim space",
         kRef,
         "s1  0.5  0.3  0.2\ns2  0.1  0.2  0.7\n",
         with({"-delim", "space", "-refdelim", "tab"}),
         1,
         Result::Untouched,
         {"tesmar: sample file 's.txt': its lines hold repeated spaces (or start with a space), and with -delim space "
          "every space ends a field, so each extra space makes an empty field and moves the values after it",
          "tr -s ' ' < file | sed 's/^ //' > fixed.txt", "give -delim tab"}},
        {"samples with a space before each name read with -delim space",
         kRef,
         " s1 0.5 0.3 0.2\n s2 0.1 0.2 0.7\n",
         with({"-delim", "space", "-refdelim", "tab"}),
         1,
         Result::Untouched,
         {"its lines hold repeated spaces (or start with a space)"}},
        {"samples of another calculator aligned with repeated spaces",
         kRef,
         "s1  0.1  0.2  0.3  0.1  0.3\ns2  0.2  0.2  0.2  0.2  0.2\n",
         with({"-delim", "space", "-refdelim", "tab"}),
         1,
         Result::Untouched,
         {"every line holds 10 values where the reference has 3 components"}},
        {"no -refpops",
         kRef,
         kSamples,
         {},
         1,
         Result::Untouched,
         {"tesmar: You have less than 3 ref populations",
          "tesmar: note: reference file 'ref.txt' has 3 data lines: give -refpops all to use every one (or -refpops "
          "3)"},
         "You have less than 3 ref populations\n"},
        {"-refpops all and -components all",
         kRef,
         kSamples,
         {"-refpops", "all", "-components", "all"},
         0,
         Result::Clean,
         {}},
        {"a Pop:ID sheet without -refgroup: detected",
         "A:1\t0.9\t0.05\t0.05\nA:2\t0.9\t0.06\t0.04\nB:1\t0.05\t0.9\t0.05\nB:2\t0.06\t0.9\t0.04\n"
         "C:1\t0.05\t0.05\t0.9\nC:2\t0.04\t0.06\t0.9\n",
         kSamples,
         {"-refpops", "all", "-components", "3"},
         0,
         Result::Written,
         {"tesmar: note: reference file 'ref.txt': 6 rows became 3 populations of 2 rows each (grouped by the text "
          "before ':'); "
          "detected from the rows' names: give -refgroup none for a population a row\n"}},
        {"a Pop:ID sheet with -refgroup none",
         "A:1\t0.9\t0.05\t0.05\nA:2\t0.9\t0.06\t0.04\nB:1\t0.05\t0.9\t0.05\nB:2\t0.06\t0.9\t0.04\n"
         "C:1\t0.05\t0.05\t0.9\nC:2\t0.04\t0.06\t0.9\n",
         kSamples,
         {"-refpops", "all", "-components", "3", "-refgroup", "none"},
         0,
         Result::Written,
         {"most rows are named Population:individual (6 rows of 3 populations before ':')", "give -refgroup colon"}},
        {"-refpops counting rows of a grouped sheet",
         "A:1\t0.9\t0.05\t0.05\nA:2\t0.9\t0.06\t0.04\nB:1\t0.05\t0.9\t0.05\nB:2\t0.06\t0.9\t0.04\n"
         "C:1\t0.05\t0.05\t0.9\nC:2\t0.04\t0.06\t0.9\nD:1\t0.3\t0.3\t0.4\n",
         kSamples,
         {"-refpops", "6", "-components", "3", "-refgroup", "colon"},
         0,
         Result::Written,
         {"-refpops counts the rows read before they are grouped, so 1 rows were left out; to group every row, give "
          "-refpops all",
          "6 rows became 3 populations"}},
        {"-refgrup, a typo of -refgroup",
         kRef,
         kSamples,
         with({"-refgrup", "colon"}),
         1,
         Result::Untouched,
         {"tesmar: '-refgrup' is not an option; did you mean -refgroup?"},
         kStoppedAtArguments},
        {"-report standing last",
         kRef,
         kSamples,
         with({"-report"}),
         0,
         Result::Written,
         {"tesmar: note: -report stands last, with no file name after it, so it asks for nothing"}},
        {"-svg followed by another option",
         kRef,
         kSamples,
         with({"-svg", "-report", "r.tsv"}),
         1,
         Result::Untouched,
         {"-svg is followed by -report, an option, where its file name should stand"},
         kStoppedAtArguments},

        // ---- any number of sources ----
        {"-sources 0",
         kRef,
         kSamples,
         with({"-sources", "0", "-best", "b.tsv"}),
         1,
         Result::Untouched,
         {"-sources '0' is not a number of sources; give 1 or more (at most the populations), or all"},
         "START TIME: <time>, <date>\n\n"},
        {"-sources beyond the populations",
         kRef,
         kSamples,
         with({"-sources", "4", "-best", "b.tsv"}),
         1,
         Result::Untouched,
         {"-sources '4' is more than the 3 populations of the reference; give at most 3, or all"}},
        {"-sources that is not a number",
         kRef,
         kSamples,
         with({"-sources", "many", "-best", "b.tsv"}),
         1,
         Result::Untouched,
         {"-sources 'many' is not a number of sources"},
         "START TIME: <time>, <date>\n\n"},
        {"-closecall below 0",
         kRef,
         kSamples,
         with({"-closecall", "-1", "-best", "b.tsv"}),
         1,
         Result::Untouched,
         {"-closecall '-1' is not a percentage; give a number of 0 or more, e.g. 5"},
         "START TIME: <time>, <date>\n\n"},
        {"-closecall that is not a number",
         kRef,
         kSamples,
         with({"-closecall", "close", "-best", "b.tsv"}),
         1,
         Result::Untouched,
         {"-closecall 'close' is not a percentage"},
         "START TIME: <time>, <date>\n\n"},
        {"-closecall nan",
         kRef,
         kSamples,
         with({"-closecall", "nan", "-best", "b.tsv"}),
         1,
         Result::Untouched,
         {"-closecall 'nan' is not a percentage"},
         "START TIME: <time>, <date>\n\n"},
        // A time limit must be a number of seconds above 0; each refusal names the fix.
        {"-timelimit 0",
         kRef,
         kSamples,
         with({"-timelimit", "0", "-best", "b.tsv"}),
         1,
         Result::Untouched,
         {"-timelimit '0' is not a time limit; give the seconds each sample's search may take, a number above 0 "
          "(for example 10), or leave the option out for no limit"},
         "START TIME: <time>, <date>\n\n"},
        {"-timelimit negative",
         kRef,
         kSamples,
         with({"-timelimit", "-2", "-best", "b.tsv"}),
         1,
         Result::Untouched,
         {"-timelimit '-2' is not a time limit; give the seconds each sample's search may take"},
         "START TIME: <time>, <date>\n\n"},
        {"-timelimit that is not a number",
         kRef,
         kSamples,
         with({"-timelimit", "soon", "-best", "b.tsv"}),
         1,
         Result::Untouched,
         {"-timelimit 'soon' is not a time limit"},
         "START TIME: <time>, <date>\n\n"},
        {"-timelimit not a finite number",
         kRef,
         kSamples,
         with({"-timelimit", "inf", "-best", "b.tsv"}),
         1,
         Result::Untouched,
         {"-timelimit 'inf' is not a time limit"},
         "START TIME: <time>, <date>\n\n"},
        {"-timelimit with three sources",
         kRef,
         kSamples,
         with({"-timelimit", "5", "-best", "b.tsv"}),
         0,
         Result::Clean,
         {"tesmar: note: -timelimit 5 is not used: up to -sources 3 the best mixture comes from the grid, whose "
          "search always ends; it limits the search for more sources"}},
        // A limit on linear programmes must be a whole number of 1 or more.
        {"-lplimit 0",
         kRef,
         kSamples,
         with({"-lplimit", "0", "-best", "b.tsv"}),
         1,
         Result::Untouched,
         {"-lplimit '0' is not a number of linear programmes; give a whole number of 1 or more, e.g. -lplimit "
          "10000000 (the default is 1000000)"},
         "START TIME: <time>, <date>\n\n"},
        {"-lplimit with a fraction",
         kRef,
         kSamples,
         with({"-lplimit", "2.5", "-best", "b.tsv"}),
         1,
         Result::Untouched,
         {"-lplimit '2.5' is not a number of linear programmes"},
         "START TIME: <time>, <date>\n\n"},
        {"-lplimit beyond any count",
         kRef,
         kSamples,
         with({"-lplimit", "99999999999999999999", "-best", "b.tsv"}),
         1,
         Result::Untouched,
         {"-lplimit '99999999999999999999' is not a number of linear programmes"},
         "START TIME: <time>, <date>\n\n"},
        {"-lplimit with three sources",
         kRef,
         kSamples,
         with({"-lplimit", "5", "-best", "b.tsv"}),
         0,
         Result::Clean,
         {"tesmar: note: -lplimit 5 is not used: up to -sources 3 the best mixture comes from the grid, whose "
          "search always ends; it limits the search for more sources"}},
        {"-best with -combinatorics no",
         kRef,
         kSamples,
         with({"-best", "b.tsv", "-combinatorics", "no"}),
         1,
         Result::Untouched,
         {"-best asks for the best mixtures, but -combinatorics no ranks the populations only"},
         "START TIME: <time>, <date>\n\n"},

        // ---- reliability ----
        {"-step above 1",
         kRef,
         kSamples,
         with({"-step", "1.5"}),
         1,
         Result::Untouched,
         {"-step '1.5' is more than the whole mixture"},
         "START TIME: <time>, <date>\n\n"},
        {"-a2 nan",
         kRef,
         kSamples,
         with({"-a2", "nan"}),
         1,
         Result::Untouched,
         {"-a2 'nan' is not a number"},
         "START TIME: <time>, <date>\n\n"},
        {"a binary reference",
         std::string(600, '\0'),
         kSamples,
         kR3,
         1,
         Result::Untouched,
         {"tesmar: reference file 'ref.txt' holds NUL bytes, so it is not a text table"}},
        {"a population without a name",
         "A\t0.9\t0.05\t0.05\n\t0.05\t0.9\t0.05\nC\t0.05\t0.05\t0.9\n",
         kSamples,
         kR3,
         1,
         Result::Untouched,
         {"reference file 'ref.txt' line 2: the population has no name"}},
        {"a sample without a name",
         kRef,
         "\t0.5\t0.3\t0.2\ns2\t0.1\t0.2\t0.7\n",
         with({"-report", "r.tsv"}),
         0,
         Result::Written,
         {"sample file 's.txt' line 1 gives its sample no name", "(no name, line 1)"}},
    };
    // Each row starts the tool once, and a second time for Result::Clean.
    for (const Mistake& c : cases) {
        // Adds the name of the case to each failure message from this pass of the loop; without
        // it, a failure would show the line of the check but not which row was running.
        SCOPED_TRACE(c.what);
        const Outcome o = runIn(c.ref, c.samples, c.args);
        EXPECT_EQ(o.run.status, c.status) << o.run.err;
        // The output holds the clock and the time the run took, which differ from run to run; the
        // expected texts have <time>, <date> and <elapsed> in those places.
        const std::string out = maskClock(o.run.out);
        // One of three endings is expected. An ending given by the case comes first, whatever the
        // status; otherwise the status decides between a finished run and one that was refused
        // after it had announced its start.
        if (!c.stdoutEnd.empty()) {
            EXPECT_TRUE(endsWith(out, c.stdoutEnd)) << out;
        } else if (c.status == 0) {
            // Compares the tail alone, so the start report before kRunning may hold whatever the
            // options of the case put there.
            EXPECT_TRUE(endsWith(out, kRunning + "END TIME: <time>, <date>\n\nDONE in <elapsed>\n\n")) << out;
        } else {
            // As this must be the very end of the output, a refused run that still printed END
            // TIME or DONE fails here.
            EXPECT_TRUE(endsWith(out, kRunning)) << out;
        }
        // An empty list would pass the loop below without a single check, so silence on standard
        // error is asked for here.
        if (c.words.empty()) {
            EXPECT_EQ(o.run.err, "");
        }
        // On a failure prints the missing words and the whole of standard error, to show at once
        // whether the text changed or the message did not come.
        for (const std::string& w : c.words) EXPECT_NE(o.run.err.find(w), std::string::npos) << w << "\n" << o.run.err;
        // Names each value of Result and has no default, so that a compiler with switch warnings
        // on points here when a value is added.
        switch (c.result) {
            case Result::Untouched: EXPECT_EQ(o.result, kEarlier); break;
            // The braces are required: without them the jump to the next case would pass over the
            // initialisation of clean, which C++ does not allow.
            case Result::Clean: {
                // Done in a new directory that holds kEarlier as well, so the first run cannot
                // have left anything for this one to find.
                const Outcome clean = runIn(c.cleanRef, c.cleanSamples, c.cleanArgs);
                // If the clean input itself is refused there is nothing to compare with. Being an
                // ASSERT, it leaves the test function, and the cases after this one are not run.
                ASSERT_EQ(clean.run.status, 0) << clean.run.err;
                // Without this, two runs that both left the earlier result in place would count as
                // equal in the next check.
                EXPECT_NE(clean.result, kEarlier);
                EXPECT_EQ(o.result, clean.result);
                break;
            }
            // Shows that the file was replaced, and says nothing about what is in it; the words on
            // standard error carry the rest of such a case.
            case Result::Written: EXPECT_NE(o.result, kEarlier); break;
        }
    }
}

// The second shipped example (comma-separated sheets with header lines, names with
// colons, spaces and a quoted comma, negative coordinates) gives the result file of the
// same tables written tab-separated without quotes.
TEST(Mistakes, TheCommaSeparatedExampleReadsAsItsTabSeparatedTwin) {
    const std::string examples = std::string(TESMAR_SOURCE_DIR) + "/examples/";
    // Rewrites a comma-separated text line by line with tabs. It goes through splitFields and does
    // not simply replace commas, because a comma inside quotes belongs to the name: "x, y",1 has
    // to become the two fields x, y and 1.
    const auto tabSeparated = [](const std::string& csv) {
        std::string out;
        std::size_t start = 0;
        while (start < csv.size()) {
            const std::size_t end = csv.find('\n', start);
            const std::vector<std::string> fields = splitFields(csv.substr(start, end - start), ",");
            // Puts the tab before each field but the first, so a line does not end in a tab, which
            // would read as one more, empty field.
            for (std::size_t k = 0; k < fields.size(); ++k) out += (k > 0 ? "\t" : "") + fields[k];
            out += "\n";
            start = end + 1;
        }
        return out;
    };
    const std::string ref = readFile(examples + "pca_reference.csv");
    const std::string samples = readFile(examples + "pca_samples.csv");
    // Makes sure the example still has a quoted name with a comma in it. Without such a name the
    // comparison below could pass while quoting went untested.
    ASSERT_NE(ref.find("\"High Plateau, North:"), std::string::npos);
    // Shared by both runs, so that the delimiter is the one difference between them. The headers
    // are declared and not left to be detected, since a detected header adds a note that names the
    // file, and the check for "file" below would fail.
    const std::vector<std::string> common = {"-refpops",   "60",  "-header",     "yes",
                                             "-refheader", "yes", "-components", "25"};
    std::vector<std::string> csvArgs = common;
    // Given without -refdelim, -delim holds for the reference as well; the case with "-delim
    // comma" on tab-separated files is refused for its reference file for that reason.
    csvArgs.insert(csvArgs.end(), {"-delim", "comma"});
    const Outcome csv = runIn(ref, samples, csvArgs);
    const Outcome tsv = runIn(tabSeparated(ref), tabSeparated(samples), common);
    EXPECT_EQ(csv.run.status, 0);
    // No note about the tables (a note about the fits is the same for both).
    EXPECT_EQ(csv.run.err.find("file"), std::string::npos) << csv.run.err;
    // Can be compared word for word because runIn gives the files of both runs the same names.
    EXPECT_EQ(csv.run.err, tsv.run.err);
    // One line for each result. The earlier text has a single newline, so the count also shows
    // that the file was written, and the next check then says the same of the tab-separated run.
    EXPECT_EQ(std::count(csv.result.begin(), csv.result.end(), '\n'), 20);
    EXPECT_EQ(csv.result, tsv.result);
}

// Standard error on a terminal: a run ends with one line saying how many result lines
// went to which file. (Standard error that is not a terminal gets nothing after a
// clean run: every clean case above checks that.)
TEST(Mistakes, OnATerminalTheRunSaysWhereTheResultsWent) {
    // Both runs below share this directory and write r.out there; the second replaces the result
    // of the first, and neither result is compared here.
    ScratchDir dir;
    dir.write("ref.txt", kRef);
    dir.write("s.txt", kSamples);
    // Standard error on a terminal, what the run says there.
    const auto onTerminal = [&](std::vector<std::string> more) {
        int master = -1, slave = -1;
        // Makes a pseudo-terminal: the tool writes to the slave end, which counts as a terminal,
        // and the test reads what arrived from the master end. With its default settings the
        // terminal turns "\n" into "\r\n", hence the line ends in the expected texts.
        EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        std::vector<std::string> args = {"-file", "s.txt", "-ref", "ref.txt", "-refpops", "3", "-out", "r.out"};
        args.insert(args.end(), more.begin(), more.end());
        ChildStreams streams;  // standard error on the terminal
        streams.err = descriptor(slave);
        streams.closed = {master};
        // The tool is running when this returns. The test closes its own copy of the slave end
        // straight after, not before, since the tool needs it at the start; left open, that copy
        // would keep the read loop below waiting after the tool had ended.
        const pid_t pid = spawnTool(args, dir.path(), streams);
        ::close(slave);
        EXPECT_GT(pid, 0);
        std::string err;
        char buf[4096];
        // Ends on any result of 0 or less: on Linux, reading the master end fails with an error,
        // rather than giving 0, once the last slave end is closed. The bytes are added by count,
        // as read puts no NUL after them.
        for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) err.append(buf, static_cast<std::size_t>(n));
        ::close(master);
        // Waits after the reading is done. The other way round, a tool that filled the terminal's
        // buffer would stand still, waiting for a reader, while the test waited for the tool.
        EXPECT_EQ(waitTool(pid), 0);
        return err;
    };
    // The whole of standard error is compared, so one more note of any kind fails the test. The
    // count of 2 is that of the samples in kSamples.
    EXPECT_EQ(onTerminal({}),
              "tesmar: 2 result lines went to r.out; -best FILE also writes each sample's best mixture, the "
              "lowest-scoring one\r\n");
    // With the best mixtures asked for, they come first; here the band answers score
    // well above them, and a note says so.
    EXPECT_EQ(onTerminal({"-best", "b.tsv"}),
              "tesmar: note: for 2 of 2 samples the band answer of the result line scores more than 1.5 times the best "
              "mixture (-best): read the best mixture first\r\n"
              "tesmar: 2 best mixtures went to b.tsv (read it first), and 2 band answers (result lines) to r.out\r\n");
}

}  // namespace
}  // namespace tesmar::testing
