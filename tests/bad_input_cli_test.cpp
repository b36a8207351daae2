// End-to-end: inputs that are almost right get a note or a clear refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_runner.hpp"

namespace tesmar::testing {
namespace {

// Three populations, matching the "-refpops 3" that runOn() passes, with three values each, as in
// kSamples.
const std::string kRef = "A\t0.9\t0.05\t0.05\nB\t0.05\t0.9\t0.05\nC\t0.05\t0.05\t0.9\n";
const std::string kSamples = "s1\t0.5\t0.3\t0.2\ns2\t0.1\t0.2\t0.7\n";

struct Outcome {
    ToolRun run;
    std::string result;
};

// No output name is passed, so the result is read from the sample file's name with ".out" added.
// The text is copied into the Outcome before the scratch directory goes out of scope.
Outcome runOn(const std::string& ref, const std::string& samples, std::vector<std::string> more = {}) {
    ScratchDir dir;
    dir.write("ref.txt", ref);
    dir.write("s.txt", samples);
    // Planted before the run, this text shows whether a refused run touched the result: if it
    // still reads "earlier", nothing was overwritten.
    dir.write("s.txt.out", "earlier\n");
    std::vector<std::string> args = {"-file", "s.txt", "-ref", "ref.txt", "-refpops", "3"};
    args.insert(args.end(), more.begin(), more.end());
    Outcome r{runTool(args, dir.path()), ""};
    r.result = dir.read("s.txt.out");
    return r;
}

TEST(BadInput, NotesAndRefusals) {
    struct Case {
        const char* what;
        std::string ref, samples;
        int status;
        std::string errContains;  // empty: nothing on standard error
        bool resultKept;          // the earlier result file is left as it was
    };
    // The length 6 is given because the text holds zero bytes, at which a plain C string would
    // end. The first literal is split after \xFE because A is a hex digit and would otherwise join
    // that escape.
    const std::string utf16le = std::string(
                          "\xFF\xFE"
                          "A\0\t\0",
                          6),
                      utf16be = std::string("\xFE\xFF\0A\0\t", 6);
    const Case cases[] = {
        {"plain", kRef, kSamples, 0, "", false},
        {"comma-separated reference, detected", "A,0.9,0.05,0.05\nB,0.05,0.9,0.05\nC,0.05,0.05,0.9\n", kSamples,
         0, "reference file 'ref.txt': comma-separated, without a header line (detected", false},
        {"short reference line", "A\t0.9\t0.05\nB\t0.05\t0.9\t0.05\nC\t0.05\t0.05\t0.9\n", kSamples, 0,
         "1 line(s) with fewer than 3 values (first: line 1)", false},
        {"carriage returns alone end the lines", kRef, "s1\t0.5\t0.3\t0.2\rs2\t0.1\t0.2\t0.7\r", 1,
         "ends its lines with a carriage return alone", true},
        {"a cut-off CR LF at the end", kRef, "s1\t0.5\t0.3\t0.2\r\ns2\t0.1\t0.2\t0.7\r", 0, "", false},
        {"UTF-16 sample file", kRef, utf16le, 1, "'s.txt' is UTF-16 text", true},
        {"UTF-16 reference file", utf16be, kSamples, 1, "'ref.txt' is UTF-16 text", true},
    };
    // The result of clean input, kept as the baseline for the comparison after the loop.
    const Outcome plain = runOn(kRef, kSamples);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r = runOn(c.ref, c.samples);
        EXPECT_EQ(r.run.status, c.status);
        if (c.errContains.empty()) {
            // Emptiness needs its own exact check, since searching for an empty string succeeds in
            // any text and would let stray notes pass.
            EXPECT_EQ(r.run.err, "");
        } else {
            EXPECT_NE(r.run.err.find(c.errContains), std::string::npos) << r.run.err;
        }
        if (c.resultKept) {
            EXPECT_EQ(r.result, "earlier\n");
        }
    }
    // A CR LF cut off at the end of the file reads like the whole terminator.
    EXPECT_EQ(runOn(kRef, "s1\t0.5\t0.3\t0.2\r\ns2\t0.1\t0.2\t0.7\r").result, plain.result);
}

}  // namespace
}  // namespace tesmar::testing
