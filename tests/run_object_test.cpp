// The run object as every client uses it: the same files from files, text and values
// as the command line writes; notes that say which input they are about; the value
// rule for numbers given as arrays; the piece of a chunked run as a record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <string>
#include <vector>

#include "tesmar/tesmar.hpp"
#include "tool_runner.hpp"

namespace tesmar {
namespace {

using testing::examplePath;
using testing::readFile;
using testing::runTool;
using testing::ScratchDir;
using testing::ToolRun;

struct Collected final : RunOutput {
    std::string resultText, reportText, bestText;
    std::vector<Message> notes;
    std::vector<PieceInfo> pieces;
    void results(std::string_view t) override { resultText.append(t); }
    void report(std::string_view t) override { reportText.append(t); }
    void best(std::string_view t) override { bestText.append(t); }
    void note(const Message& t) override { notes.push_back(t); }
    void piece(const PieceInfo& p) override { pieces.push_back(p); }
};

RunSettings settingsOf(std::vector<Option> options) { return resolveOptions(options, Required{}); }

// The example's options, as the command line takes them.
const std::vector<std::string> kExampleSwitches = {"-refpops", "all", "-header", "yes", "-refheader", "yes",
                                                   "-choosebest", "1", "-top", "3"};

std::vector<Option> exampleOptions() {
    std::vector<Option> options;
    for (std::size_t i = 0; i + 1 < kExampleSwitches.size(); i += 2) {
        options.push_back(Option{kExampleSwitches[i].substr(1), kExampleSwitches[i + 1], std::nullopt});
    }
    options.push_back(Option{"best", "b.tsv", std::nullopt});
    options.push_back(Option{"report", "r.tsv", std::nullopt});
    return options;
}

// Names and values of a tab-separated table with a header line, row by row.
void tableValues(const std::string& text, std::vector<std::string>& names, std::vector<double>& values,
                 std::size_t& columns) {
    std::size_t start = text.find('\n') + 1;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        std::size_t tab = line.find('\t');
        names.push_back(line.substr(0, tab));
        columns = 0;
        while (tab != std::string::npos) {
            const std::size_t next = line.find('\t', tab + 1);
            values.push_back(std::stod(line.substr(tab + 1, next - tab - 1)));
            ++columns;
            tab = next;
        }
    }
}

// The run from files, from text in memory, and from values gives the command line's
// result file, report and table of best mixtures, byte for byte.
TEST(RunObject, EveryKindOfInputGivesTheCommandLinesFiles) {
    ScratchDir dir;
    std::vector<std::string> args = {"-file", examplePath("samples.txt"), "-ref", examplePath("reference.txt"),
                                     "-out",  "o.out",                    "-best", "b.tsv",
                                     "-report", "r.tsv"};
    args.insert(args.end(), kExampleSwitches.begin(), kExampleSwitches.end());
    const ToolRun cli = runTool(args, dir.path());
    ASSERT_EQ(cli.status, 0) << cli.err;

    RunOptions options;
    options.report = options.best = true;
    const std::string refText = readFile(examplePath("reference.txt"));
    const std::string sampleText = readFile(examplePath("samples.txt"));

    struct Case {
        const char* name;
        std::function<tesmar::Run()> make;
    };
    const Case cases[] = {
        {"files",
         [] {
             return tesmar::Run(settingsOf(exampleOptions()), TableInput::file(examplePath("reference.txt")),
                        TableInput::file(examplePath("samples.txt")));
         }},
        {"text",
         [&] {
             return tesmar::Run(settingsOf(exampleOptions()), TableInput::text(refText, "reference.txt", "the reference"),
                        TableInput::text(sampleText, "samples.txt", "the samples"));
         }},
        {"values",
         [&] {
             std::vector<std::string> refNames, sampleNames;
             std::vector<double> refValues, sampleValues;
             std::size_t refColumns = 0, sampleColumns = 0;
             tableValues(refText, refNames, refValues, refColumns);
             tableValues(sampleText, sampleNames, sampleValues, sampleColumns);
             return tesmar::Run(settingsOf(exampleOptions()),
                        TableInput::values(refNames, refValues, refColumns, "the reference given"),
                        TableInput::values(sampleNames, sampleValues, sampleColumns, "the samples given"));
         }},
    };
    for (const Case& c : cases) {
        tesmar::Run run = c.make();
        Collected out;
        run.prepare(out);
        EXPECT_EQ(run.reference().rows, 12) << c.name;
        EXPECT_EQ(run.fit(out, options).samples, 30) << c.name;
        EXPECT_EQ(out.resultText, dir.read("o.out")) << c.name;
        EXPECT_EQ(out.reportText, dir.read("r.tsv")) << c.name;
        EXPECT_EQ(out.bestText, dir.read("b.tsv")) << c.name;
        // A run fits once.
        EXPECT_THROW(run.fit(out, options), Error) << c.name;
    }
}

// Notes carry the input they are about, so that no client sorts them by their text.
TEST(RunObject, NotesSayWhichInputTheyAreAbout) {
    // Header 'Yes' (a setting note), a reference line with a value too many, a sample
    // line with a value too few and a field that is not a number.
    const RunSettings s = settingsOf({{"refpops", "all", std::nullopt},
                                      {"components", "2", std::nullopt},
                                      {"header", "Yes", std::nullopt}});
    ASSERT_FALSE(s.notes.empty());
    for (const Message& note : s.notes) EXPECT_EQ(note.topic(), Topic::Settings) << note.text();

    tesmar::Run run(s, TableInput::text("A\t1\t0\nB\t0\t1\t5\nC\t1\t1\n", "r.txt", "reference file 'r.txt'"),
            TableInput::text("x\t1\nS1\t0.5\ty\nS2\t1\n", "s.txt", "sample file 's.txt'"));
    Collected out;
    run.fit(out, RunOptions{});
    bool sawReference = false, sawSamples = false;
    for (const Message& note : out.notes) {
        const std::string text = note.text();
        if (text.find("r.txt") != std::string::npos) {
            EXPECT_EQ(note.topic(), Topic::Reference) << text;
            sawReference = true;
        } else {
            EXPECT_EQ(note.topic(), Topic::Samples) << text;
            sawSamples = true;
        }
    }
    EXPECT_TRUE(sawReference);
    EXPECT_TRUE(sawSamples);
    const std::vector<Message> closing = run.closingNotes();
    ASSERT_FALSE(closing.empty());
    EXPECT_NE(closing[0].text().find("'y' at s.txt line 2, column 3"), std::string::npos) << closing[0].text();
    EXPECT_EQ(closing[0].topic(), Topic::Samples);
    for (std::size_t i = 1; i < closing.size(); ++i) EXPECT_EQ(closing[i].topic(), Topic::Run);
}

// Values given as numbers follow the rule of a table's fields: what single precision
// cannot hold reads as 0, once noted with the first place; the fits are those of zeros.
// (A missing value, NaN, is not such a value: see the test below.)
TEST(RunObject, ValuesThatAreNotNumbersReadAsZeroWithOneNote) {
    const std::vector<std::string> refNames = {"A", "B", "C", "D"};
    const std::vector<double> refValues = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.3, 0.3, 0.4};
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::string> names = {"s1", "s2", "s3"};
    const std::vector<double> holes = {0.2, -1e300, 0.8, inf, 0.5, 0.5, 0.1, 0.1, 1e39};
    const std::vector<double> zeros = {0.2, 0, 0.8, 0, 0.5, 0.5, 0.1, 0.1, 0};
    const RunSettings s = settingsOf({{"refpops", "all", std::nullopt}});
    std::string texts[2];
    for (int k = 0; k < 2; ++k) {
        tesmar::Run run(s, TableInput::values(refNames, refValues, 3, "the reference given"),
                TableInput::values(names, k == 0 ? holes : zeros, 3, "the samples given"));
        Collected out;
        run.fit(out, RunOptions{});
        texts[k] = out.resultText;
        const std::vector<Message> closing = run.closingNotes();
        if (k == 0) {
            ASSERT_FALSE(closing.empty());
            EXPECT_EQ(closing[0].text(),
                      "note: 3 value field(s) were not numbers (or were out of range) and were read as 0 (first: "
                      "'-1e+300' at sample 's1' column 2)");
        } else {
            for (const Message& note : closing) EXPECT_EQ(note.text().find("were not numbers"), std::string::npos);
        }
    }
    EXPECT_EQ(texts[0], texts[1]);

    // The same rule for the reference's values; its shape is checked.
    InputLog log;
    std::vector<double> badRef = refValues;
    badRef[4] = -inf;
    const Reference r = readReference(TableInput::values(refNames, badRef, 3, "the reference given"), ReferenceOptions{}, log);
    EXPECT_EQ(r.value(1, 1), 0.0f);
    EXPECT_NE(log.badFieldNote().text().find("'-inf' at population 'B' column 2"), std::string::npos);
    EXPECT_THROW(TableInput::values(refNames, {1, 2, 3}, 3, "x"), Error);

    // Samples of another width than the reference's components are refused by name.
    tesmar::Run wide(s, TableInput::values(refNames, refValues, 3, "r"), TableInput::values({"s"}, {1, 2}, 2, "s"));
    Collected out;
    try {
        wide.prepare(out);
        FAIL() << "samples of 2 values against 3 components must be refused";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Input);
        EXPECT_STREQ(e.what(), "the samples have 2 values each; the reference has 3 components");
    }
}

// A missing value (NaN) given as a number is never read as 0: its row is refused by
// name and column (with the number of such rows), or every such row is left out with
// a note, and the run is that of the table without them.
TEST(RunObject, MissingValuesAreRefusedByNameOrTheirRowsLeftOut) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::string> refNames = {"A", "B", "C", "D", "E"};
    const std::vector<double> refValues = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.3, 0.3, 0.4, 0.5, 0.5, 0};
    const std::vector<std::string> names = {"s1", "s2", "s3", "s4"};
    const std::vector<double> values = {0.2, 0.1, 0.7, 0.5, 0.5, 0, 0.1, 0.1, 0.8, 0.3, 0.3, 0.4};
    const RunSettings s = settingsOf({{"refpops", "all", std::nullopt}});
    const std::vector<std::string> labels = {"K1", "K2", "K3"};

    // The run a dropped row must give: the tables without those rows.
    const auto without = [](std::vector<std::string> n, std::vector<double> v, std::vector<std::size_t> rows) {
        for (auto r = rows.rbegin(); r != rows.rend(); ++r) {
            n.erase(n.begin() + static_cast<std::ptrdiff_t>(*r));
            v.erase(v.begin() + static_cast<std::ptrdiff_t>(*r * 3), v.begin() + static_cast<std::ptrdiff_t>(*r * 3 + 3));
        }
        return std::make_pair(n, v);
    };
    struct Case {
        bool reference;                    // the hole is in the reference (else the samples)
        std::vector<std::size_t> holes;    // rows with a NaN (in column 2, and column 3 of the first)
        bool named;                        // the columns carry names
        std::string refused;               // the refusal (missing values refused)
        std::string note;                  // the note (missing values dropped)
    };
    const std::vector<Case> cases = {
        {false, {1}, false,
         "the samples given: sample 's2' has no value in column 2; a missing value is not read as 0: fill it in, or "
         "give missing drop to leave out the samples with missing values",
         "note: the samples given: 1 sample with missing values left out (missing drop; first: sample 's2' has no "
         "value in column 2)"},
        {false, {0, 3}, true,
         "the samples given: sample 's1' has no value in column 2 ('K2') (2 samples have missing values); a missing "
         "value is not read as 0: fill it in, or give missing drop to leave out the samples with missing values",
         "note: the samples given: 2 samples with missing values left out (missing drop; first: sample 's1' has no "
         "value in column 2 ('K2'))"},
        {true, {2, 4}, true,
         "the reference given: population 'C' has no value in column 2 ('K2') (2 populations have missing values); a "
         "missing value is not read as 0: fill it in, or give missing drop to leave out the populations with missing "
         "values",
         "note: the reference given: 2 populations with missing values left out (missing drop; first: population 'C' "
         "has no value in column 2 ('K2'))"},
    };
    for (const Case& c : cases) {
        std::vector<double> refHoled = refValues, holed = values;
        std::vector<double>& target = c.reference ? refHoled : holed;
        for (std::size_t r : c.holes) target[r * 3 + 1] = nan;
        target[c.holes[0] * 3 + 2] = nan;  // one row with two holes is one row
        const std::vector<std::string> columnNames = c.named ? labels : std::vector<std::string>{};
        const auto inputs = [&](MissingValues missing) {
            return std::make_pair(
                TableInput::values(refNames, refHoled, 3, "the reference given", columnNames, missing),
                TableInput::values(names, holed, 3, "the samples given", columnNames, missing));
        };
        {
            auto [ref, samples] = inputs(MissingValues::Refuse);
            tesmar::Run run(s, std::move(ref), std::move(samples));
            Collected out;
            try {
                run.fit(out, RunOptions{});
                FAIL() << "a missing value must be refused: " << c.refused;
            } catch (const Error& e) {
                EXPECT_EQ(e.kind(), ErrorKind::Input);
                EXPECT_EQ(e.message().text(), c.refused);
            }
            EXPECT_EQ(out.resultText, "");
        }
        auto [ref, samples] = inputs(MissingValues::Drop);
        tesmar::Run run(s, std::move(ref), std::move(samples));
        Collected out;
        run.fit(out, RunOptions{});
        std::vector<std::string> texts;
        for (const Message& note : out.notes) texts.push_back(note.text());
        EXPECT_NE(std::find(texts.begin(), texts.end(), c.note), texts.end()) << c.note;
        for (const Message& note : run.closingNotes()) EXPECT_EQ(note.text().find("read as 0"), std::string::npos);

        const auto [keptRefNames, keptRef] = c.reference ? without(refNames, refValues, c.holes)
                                                         : std::make_pair(refNames, refValues);
        const auto [keptNames, kept] = c.reference ? std::make_pair(names, values) : without(names, values, c.holes);
        tesmar::Run plain(s, TableInput::values(keptRefNames, keptRef, 3, "r"), TableInput::values(keptNames, kept, 3, "s"));
        Collected expected;
        plain.fit(expected, RunOptions{});
        EXPECT_EQ(out.resultText, expected.resultText);
        EXPECT_NE(expected.resultText, "");
    }
}

// A chunked run hands its piece over as a record: which samples, and the table's
// fingerprint, the same for every piece of one table.
TEST(RunObject, APieceIsARecordWithTheTablesFingerprint) {
    ScratchDir dir;
    std::string samples;
    for (int i = 0; i < 10; ++i) samples += "S" + std::to_string(i) + "\t" + std::to_string(i) + "\t1\t2\n";
    dir.write("s.txt", samples);
    dir.write("r.txt", "A\t1\t0\t0\nB\t0\t1\t0\nC\t0\t0\t1\n");
    std::string fingerprint;
    std::int64_t next = 0;
    for (int piece = 1; piece <= 3; ++piece) {
        const RunSettings s = settingsOf({{"refpops", "all", std::nullopt},
                                          {"file", dir.path().string() + "/s.txt", std::nullopt},
                                          {"chunk", std::to_string(piece) + "/3", std::nullopt}});
        tesmar::Run run(s, TableInput::file(dir.path().string() + "/r.txt"), TableInput::file(s.samplesPath));
        Collected out;
        run.fit(out, RunOptions{});
        ASSERT_EQ(out.pieces.size(), 1u);
        const PieceInfo& p = out.pieces[0];
        EXPECT_EQ(p.index, piece);
        EXPECT_EQ(p.pieces, 3);
        EXPECT_EQ(p.first, next);
        next += p.count;
        if (piece == 1) fingerprint = p.fingerprint;
        EXPECT_EQ(p.fingerprint, fingerprint);
        EXPECT_FALSE(p.fingerprint.empty());
        ASSERT_TRUE(run.piece().has_value());
        EXPECT_EQ(run.piece()->count, p.count);
    }
    EXPECT_EQ(next, 10);

    // Samples given as values cannot be cut into pieces of a file.
    const RunSettings s = settingsOf({{"refpops", "all", std::nullopt}, {"chunk", "1/2", std::nullopt}});
    tesmar::Run run(s, TableInput::file(dir.path().string() + "/r.txt"), TableInput::values({"s"}, {1, 2, 3}, 3, "s"));
    Collected out;
    EXPECT_THROW(run.prepare(out), Error);
}

}  // namespace
}  // namespace tesmar
