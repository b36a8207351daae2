// The report of alternatives: header, single/mix/fit rows, empty cells, cell safety
// and the fit rows against the result line of the same fit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "windows.hpp"
#include "driver.hpp"
#include "numbers.hpp"
#include "report_file.hpp"
#include "tesmar/writers.hpp"
#include "result_line.hpp"
#include "search.hpp"
#include "test_tables.hpp"

namespace tesmar {
namespace {

// Feeds the cases where a share or score is not a number. A comparison of NaN with 0 is false, so
// such a share counts as no entry, while a NaN score still prints as nan.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The position in this list is the population number that the fits below use: 0 is PopA and 4 is
// PopE. The fits name population 4, so the list can't get shorter without changing them.
const std::vector<std::string> kIds = {"PopA", "PopB", "PopC", "PopD", "PopE"};

// Unlike a plain getline loop, this keeps an empty last piece, which the cell counts below rely
// on. Empty text gives no pieces at all, not one empty piece.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep)) parts.push_back(part);
    // getline reports no piece after a final separator. For "a\tb\t" the loop finds "a" and "b",
    // and this line adds the third, empty cell. Rows with an empty distance end in a tab, so
    // without it they would count 10 cells instead of 11.
    if (!text.empty() && text.back() == sep) parts.push_back("");
    return parts;
}

// The lines of `text` (which must end in a line feed), each split into cells.
std::vector<std::vector<std::string>> table(const std::string& text) {
    // An EXPECT rather than an ASSERT, because the ASSERT macros return without a value and so
    // only compile in functions that return void.
    EXPECT_TRUE(text.empty() || text.back() == '\n');
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) rows.push_back(split(line, '\t'));
    return rows;
}

using testing::fitOf;

// The fit is taken by value so that the sample name can be set here without touching the caller's
// fit, which may be const. Only appendRows is called, so the text holds no header line.
std::string rows(const std::vector<std::string>& ids, const std::string& sample, SampleFit fit) {
    ReportWriter writer(ids);
    std::string text;
    fit.sample = sample;
    writer.appendRows(text, fit);
    return text;
}

TEST(ReportFile, HeaderComesFirst) {
    ReportSink sink(kIds);
    std::string text;
    sink.begin(text);
    EXPECT_EQ(text, "sample\tkind\trank\tpop1\tp1\tpop2\tp2\tpop3\tp3\tscore\tdistance\n");
    // Three leading cells, two for each source and two trailing ones: 3 + 2*3 + 2 = 11, and for
    // five sources 3 + 2*5 + 2 = 15.
    EXPECT_EQ(table(ReportWriter::header(3))[0].size(), 11u);
    EXPECT_EQ(table(ReportWriter::header(5))[0].size(), 15u);  // best mixtures of up to five sources
}

TEST(ReportFile, SinglesThenMixturesThenTheFit) {
    SampleFit fit = fitOf(1, 0, 3, 0.62f, 0.38f, 0.0f, 0.0412f);
    // Ranks are positions in these lists, which the writer leaves in the order given. The two
    // equal scores of 12.5 still get ranks 1 and 2, even though the second has the smaller
    // distance.
    fit.alternatives.singles = {1, 0, 4};
    fit.alternatives.singleScores = {12.5f, 12.5f, 99.72f};
    fit.alternatives.singleDistances = {0.5, 0.25, 7.0};
    fit.alternatives.mixtures = {Mixture{{0, 1, 3}, {0.25f, 0.7f, 0.05f}, 0.04f},
                                 Mixture{{1, 2, 4}, {0.5f, 0.5f, 0.0f}, 0.04f},
                                 Mixture{{0, 2, 3}, {0.1f, 0.123456789f, 0.776543211f}, 1234567.0f}};
    // A mixture row keeps a population whose share is 0, as PopE in the second one, whereas the
    // fit row leaves out PopD. Numbers carry six significant digits, so 0.123456789 becomes
    // 0.123457 and 1234567 becomes 1.23457e+06. Only the singles fill the distance cell here.
    EXPECT_EQ(rows(kIds, "S7", fit),
              "S7\tsingle\t1\tPopB\t1\t\t\t\t\t12.5\t0.5\n"
              "S7\tsingle\t2\tPopA\t1\t\t\t\t\t12.5\t0.25\n"
              "S7\tsingle\t3\tPopE\t1\t\t\t\t\t99.72\t7\n"
              "S7\tmix\t1\tPopA\t0.25\tPopB\t0.7\tPopD\t0.05\t0.04\t\n"
              "S7\tmix\t2\tPopB\t0.5\tPopC\t0.5\tPopE\t0\t0.04\t\n"
              "S7\tmix\t3\tPopA\t0.1\tPopC\t0.123457\tPopD\t0.776543\t1.23457e+06\t\n"
              "S7\tfit\t1\tPopB\t0.62\tPopA\t0.38\t\t\t0.0412\t\n");
}

// The best row after the fit row: the best mixture's populations with a share above 0,
// largest share first (among equal shares in the mixture's order), moved left, then its
// score. The fit row keeps the result line's order.
TEST(ReportFile, TheBestRowMovesItsPopulationsLeft) {
    // In the tied case the mixture lists populations 4, 1, 0 with shares 0.25, 0.5, 0.25. PopB
    // moves to the front, and PopE stays before PopA because it comes first in the mixture,
    // although its number is higher. No case sets a distance, and the best row then prints 0 where
    // the fit row has an empty cell.
    const struct {
        std::vector<int> pops;
        std::vector<float> shares;
        float score;
        const char* row;
    } cases[] = {
        {{0, 1, 2}, {0.25f, 0.35f, 0.4f}, 1.5f, "S\tbest\t1\tPopC\t0.4\tPopB\t0.35\tPopA\t0.25\t1.5\t0\n"},
        {{3, 1, 4}, {0.0f, 0.6f, 0.4f}, 0.125f, "S\tbest\t1\tPopB\t0.6\tPopE\t0.4\t\t\t0.125\t0\n"},
        {{3, 1, 4}, {0.0f, 0.4f, 0.6f}, 0.125f, "S\tbest\t1\tPopE\t0.6\tPopB\t0.4\t\t\t0.125\t0\n"},
        {{3, 1, 4}, {0.7f, 0.3f, 0.0f}, 2.0f, "S\tbest\t1\tPopD\t0.7\tPopB\t0.3\t\t\t2\t0\n"},
        {{4, 1, 0}, {0.25f, 0.5f, 0.25f}, 1.0f, "S\tbest\t1\tPopB\t0.5\tPopE\t0.25\tPopA\t0.25\t1\t0\n"},  // a tie
        {{2, 0, 4}, {0.0f, 0.0f, 1.0f}, 0.0f, "S\tbest\t1\tPopE\t1\t\t\t\t\t0\t0\n"},
        {{2, 0, 4}, {0.0f, 1.0f, 0.0f}, kInf, "S\tbest\t1\tPopA\t1\t\t\t\t\tinf\t0\n"},
    };
    for (const auto& c : cases) {
        SampleFit fit = fitOf(1, 0, 3, 0.62f, 0.38f, 0.0f, 0.0412f);
        fit.best = BestMixture{c.pops, c.shares, c.score};
        EXPECT_EQ(rows(kIds, "S", fit), std::string("S\tfit\t1\tPopB\t0.62\tPopA\t0.38\t\t\t0.0412\t\n") + c.row);
    }
}

// With replicates, the fit test follows the best mixture's rows: a row fit_test of no
// populations whose score cell is the sample's fit percentile; none without one.
TEST(ReportFile, TheFitTestEndsTheBestMixturesRows) {
    // The shared beginning of the expected texts. The best row lists two populations although the
    // mixture below has three, since PopD has a share of 0.
    const std::string fitRow = "S\tfit\t1\tPopB\t0.62\tPopA\t0.38\t\t\t0.0412\t\n";
    const std::string bestRow = "S\tbest\t1\tPopB\t0.6\tPopE\t0.4\t\t\t0.125\t0\n";
    const std::string runnerRow = "S\trunner_up\t1\tPopC\t1\t\t\t\t\t0.25\t0\n";
    const struct {
        const char* what;
        // Whether a value is present decides if the row is written, not what it is: 0.0 still
        // gives a row with 0 in it, and only nullopt gives none.
        std::optional<double> percentile;
        bool runner;
        std::string tail;
    } cases[] = {
        {"no fit test", std::nullopt, true, runnerRow},
        {"after the runner-up", 63.5, true, runnerRow + "S\tfit_test\t1\t\t\t\t\t\t\t63.5\t\n"},
        {"without a runner-up", 0.5, false, "S\tfit_test\t1\t\t\t\t\t\t\t0.5\t\n"},
        {"every person fits worse", 100.0, false, "S\tfit_test\t1\t\t\t\t\t\t\t100\t\n"},
        {"a fit percentile of 0", 0.0, false, "S\tfit_test\t1\t\t\t\t\t\t\t0\t\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SampleFit fit = fitOf(1, 0, 3, 0.62f, 0.38f, 0.0f, 0.0412f);
        fit.best = BestMixture{{3, 1, 4}, {0.0f, 0.6f, 0.4f}, 0.125f};
        // A runner-up may have fewer than three populations. This one has a single source, so the
        // other four name and share cells stay empty.
        if (c.runner) fit.best->runnerUp = RunnerUp{{2}, {1.0f}, 0.25f};
        fit.fitPercentile = c.percentile;
        EXPECT_EQ(rows(kIds, "S", fit), fitRow + bestRow + c.tail);
        const std::vector<ReportRow> records = reportRows(fit);
        // The records behind the text must end in the same kind as the text. Two answers are
        // enough because the one case without a percentile has a runner-up; a case with neither
        // would end in the best row and need a third answer.
        EXPECT_EQ(std::string(reportKindName(records.back().kind)), c.percentile ? "fit_test" : "runner_up");
    }
}

TEST(ReportFile, WithoutAlternativesOnlyTheFitRow) {
    // -top 0, or a fit without alternatives: one row per sample.
    const SampleFit fit = fitOf(2, 3, 4, 0.5f, 0.25f, 0.25f, 1e-05f);
    EXPECT_EQ(rows(kIds, "S1", fit), "S1\tfit\t1\tPopC\t0.5\tPopD\t0.25\tPopE\t0.25\t1e-05\t\n");
}

// The fit row against the result line of the same fit: the entries in the same order,
// empty cells where the line has "- -", the same score.
TEST(ReportFile, FitRowAgreesWithTheResultLine) {
    struct Case {
        // Three shares and the score, in the order in which fitOf takes them after the
        // populations. The count below them is the number of shares above 0.
        float P1, P2, P3, minP;
        int entries;
    };
    const Case cases[] = {
        {0.62f, 0.38f, 0.0f, 0.0412f, 2},  // two entries
        {0.5f, 0.3f, 0.2f, 3.5f, 3},       // three
        {1.0f, 0.0f, 0.0f, 0.0f, 1},       // one, written 1
        {0.0f, 0.7f, 0.3f, 2.0f, 2},       // pop1 left out, the others move left
        {0.0f, 0.0f, 0.0f, 9999.0f, 0},    // none
        {-1.0f, -1.0f, -1.0f, -1.0f, 0},   // negative: none
        {kNaN, 0.4f, kNaN, kNaN, 1},       // nan is not above 0
        {0.25f, kInf, 0.5f, kInf, 3},      // inf is
        {0.123456789f, 0.000012f, 0.876531211f, 1234567.0f, 3},
    };
    // Three different orders of populations, so that a writer sorting entries by population number
    // instead of keeping the fit's order would not pass.
    const int pops[][3] = {{1, 0, 3}, {4, 2, 0}, {3, 1, 2}};
    for (const Case& c : cases) {
        for (const auto& p : pops) {
            const SampleFit fit = fitOf(p[0], p[1], p[2], c.P1, c.P2, c.P3, c.minP);
            std::string line;
            appendRest(line, kIds, fit);
            // The last character is cut off before splitting so that it can't stick to the last
            // token.
            const auto tokens = split(line.substr(0, line.size() - 1), ' ');
            const auto report = table(rows(kIds, "S", fit));
            ASSERT_EQ(report.size(), 1u);
            const auto& row = report[0];
            SCOPED_TRACE(line);
            ASSERT_EQ(row.size(), 11u);
            EXPECT_EQ(row[1], "fit");
            EXPECT_EQ(row[2], "1");
            // The line's entry slots (tokens before "score:") against cells 3..8.
            std::size_t t = 0;
            // For a fit of two entries the tokens are name, share, name, share, "-", "-",
            // "score:", so t goes 0, 2, 4, 6 and ends on "score:". The padding takes two tokens
            // just as an entry does, so one step of 2 suits both.
            int written = 0;
            for (int slot = 0; slot < 3; ++slot) {
                const std::string& name = row[3 + 2 * slot];
                const std::string& share = row[4 + 2 * slot];
                // A line without entries starts with "score:" at once. Going on without moving t
                // leaves it at 0, where the check after the loop expects to find "score:".
                if (tokens[t] == "score:") {  // no entries and no padding
                    EXPECT_EQ(name, "");
                    EXPECT_EQ(share, "");
                    continue;
                }
                // A lone "-" can only mean padding here because no name in kIds is "-".
                if (tokens[t] == "-") {
                    EXPECT_EQ(name, "");
                    EXPECT_EQ(share, "");
                } else {
                    EXPECT_EQ(name, tokens[t]);
                    EXPECT_EQ(share, tokens[t + 1]);
                    ++written;
                }
                t += 2;
            }
            // The slot checks only show that line and row agree. This count also catches both of
            // them dropping the same entry.
            EXPECT_EQ(written, c.entries);
            ASSERT_EQ(tokens[t], "score:");
            EXPECT_EQ(row[9], tokens[t + 1]);
        }
    }
}

// Texts as cells: the sample identifier and the population names.
TEST(ReportFile, CellsStayOneCellOnOneLine) {
    struct Case {
        const char* raw;
        const char* cell;
    };
    // Each tab, carriage return and line feed becomes one space, so "\r\n" gives two. A leading =,
    // +, - or @ gets an apostrophe unless the text is a number. A text with a quote is wrapped in
    // quotes and its own quotes are doubled. The last case needs all three: the apostrophe ends up
    // inside the outer quotes, so it has to be added before the wrapping.
    const Case cases[] = {
        {"Plain_Name", "Plain_Name"},
        {"with space", "with space"},
        {"tab\there", "tab here"},
        {"crlf\r\nend", "crlf  end"},
        {"\n", " "},
        {"", ""},
        {"\"quoted\"", "\"\"\"quoted\"\"\""},
        {"mid\"quote", "\"mid\"\"quote\""},
        {"=SUM(A1:A3)", "'=SUM(A1:A3)"},
        {"+Yoruba", "'+Yoruba"},
        {"-", "'-"},
        {"@x", "'@x"},
        {"-5", "-5"},  // a number stays as it is
        {"+1.5e3", "+1.5e3"},
        {"a=b", "a=b"},
        {"Ελληνικά", "Ελληνικά"},
        {"=\"x\"\ty", "\"'=\"\"x\"\" y\""},
    };
    for (const Case& c : cases) EXPECT_EQ(reportCell(c.raw), c.cell) << c.raw;

    // In a row: the sample identifier and every population name.
    std::vector<std::string> ids;
    for (const Case& c : cases) ids.push_back(c.raw);
    const int n = static_cast<int>(ids.size());
    SampleFit fit = fitOf(0, 1, 2, 0.5f, 0.25f, 0.25f, 1.0f);
    // Puts each text once in a single row and once in each of the three places of a mixture. The
    // remainder wraps the last mixtures round to the first texts.
    for (int i = 0; i < n; ++i) {
        fit.alternatives.singles.push_back(i);
        fit.alternatives.singleScores.push_back(static_cast<float>(i));
        fit.alternatives.mixtures.push_back(Mixture{{i, (i + 1) % n, (i + 2) % n}, {0.2f, 0.3f, 0.5f}, 2.0f});
    }
    for (const Case& sample : cases) {
        const std::string text = rows(ids, sample.raw, fit);
        const auto report = table(text);
        // One single and one mixture for each text, plus the fit row. A line feed that got through
        // from a name would raise this count.
        ASSERT_EQ(report.size(), 2u * static_cast<std::size_t>(n) + 1u);
        for (std::size_t r = 0; r < report.size(); ++r) {
            // The split takes no notice of quotes, so a tab left inside a quoted cell would show
            // up here as an extra cell.
            ASSERT_EQ(report[r].size(), 11u) << text;
            // A sample without a name is named by a placeholder.
            EXPECT_EQ(report[r][0], *sample.raw ? std::string(sample.cell) : std::string("(no name)"));
        }
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(report[static_cast<std::size_t>(i)][3], cases[i].cell);
            const auto& mix = report[static_cast<std::size_t>(n + i)];
            EXPECT_EQ(mix[3], cases[i].cell);
            EXPECT_EQ(mix[5], cases[(i + 1) % n].cell);
            EXPECT_EQ(mix[7], cases[(i + 2) % n].cell);
        }
    }
}

TEST(ReportFile, NumbersAsInTheResultFile) {
    SampleFit fit = fitOf(0, 1, 2, 0.5f, 0.5f, 0.0f, kNaN);
    fit.alternatives.singles = {0, 1};
    // The sign of a NaN must not show: the negated one prints as nan too. No distances are given
    // for these singles, so their last cell is empty.
    fit.alternatives.singleScores = {-kNaN, kInf};
    fit.alternatives.mixtures = {Mixture{{0, 1, 2}, {0.1f, 0.0f, 0.9f}, 9999.9f}};
    EXPECT_EQ(rows(kIds, "S", fit),
              "S\tsingle\t1\tPopA\t1\t\t\t\t\tnan\t\n"
              "S\tsingle\t2\tPopB\t1\t\t\t\t\tinf\t\n"
              "S\tmix\t1\tPopA\t0.1\tPopB\t0\tPopC\t0.9\t9999.9\t\n"
              "S\tfit\t1\tPopA\t0.5\tPopB\t0.5\t\t\tnan\t\n");
}

// The rows of real fits: ranks count up, the singles follow the driver's ranking and
// the fit row matches the result line.
TEST(ReportFile, RowsOfDriverFits) {
    // Five populations with four components each. Every column of the values below is one
    // population and adds up to 100, as do the samples.
    Reference t;
    t.rows = 5;
    t.cols = 4;
    t.ids = {"North", "South", "East", "West", "Centre"};
    // Component-major: value(c, i).
    t.values = {70, 5,  10, 5,  25,  //
                10, 60, 5,  10, 25,  //
                10, 5,  80, 5,  25,  //
                10, 30, 5,  80, 25};
    const std::vector<std::vector<float>> samples = {{40, 30, 20, 10}, {70, 5, 10, 15}, {25, 25, 25, 25}};
    // 0 must give no alternatives at all, and 10 is more than the five populations, which is why
    // the counts below are checked as upper limits.
    for (const int top : {0, 1, 3, 10}) {
        FitSettings params;
        params.alternatives = top;
        const ReferenceEngine engine(t, params);
        ReportWriter writer(t.ids);
        for (std::size_t s = 0; s < samples.size(); ++s) {
            SampleFit fit = fitSample(engine, params, samples[s].data());
            fit.sample = "S" + std::to_string(s);
            std::string text;
            writer.appendRows(text, fit);
            const auto report = table(text);
            const std::size_t singles = fit.alternatives.singles.size();
            const std::size_t mixes = fit.alternatives.mixtures.size();
            EXPECT_LE(singles, static_cast<std::size_t>(top));
            EXPECT_LE(mixes, static_cast<std::size_t>(top));
            EXPECT_EQ(singles > 0, top > 0);
            EXPECT_EQ(mixes > 0, top > 0);
            ASSERT_TRUE(fit.best.has_value());
            ASSERT_TRUE(fit.best->runnerUp.has_value());
            // The three rows besides the alternatives are the fit, the best mixture and the
            // runner-up. No fit_test row is expected in these fits.
            ASSERT_EQ(report.size(), singles + mixes + 3);
            for (std::size_t r = 0; r < report.size(); ++r) {
                ASSERT_EQ(report[r].size(), 11u);
                EXPECT_EQ(report[r][0], fit.sample);
                const bool single = r < singles, mix = !single && r < singles + mixes;
                // Rows are told apart by position alone. With top 1 there are five: single, mix,
                // fit, best, runner_up. Adding to r instead of subtracting from the unsigned size
                // avoids wrapping below zero.
                const bool best = r + 2 == report.size(), runner = r + 1 == report.size();
                EXPECT_EQ(report[r][1], single ? "single"
                                        : mix  ? "mix"
                                        : best ? "best"
                                        : runner ? "runner_up"
                                                 : "fit");
                EXPECT_EQ(report[r][2], std::to_string(single ? r + 1 : mix ? r - singles + 1 : 1));
                if (single) {
                    // The Euclidean distance of the population alone, summed here.
                    const int pop = fit.alternatives.singles[r];
                    // For the first sample and North the differences are 30, -20, -10 and 0, the
                    // squares add up to 1400 and the root is about 37.4166. The sum runs in double
                    // and is narrowed to float only for printing.
                    double sum = 0.0;
                    for (int c = 0; c < t.cols; ++c) {
                        const double d = t.value(c, pop) - samples[s][static_cast<std::size_t>(c)];
                        sum += d * d;
                    }
                    EXPECT_EQ(report[r][10], formatFloat(static_cast<float>(std::sqrt(sum))));
                } else {
                    // Mixture and fit rows leave the distance empty, while the best and runner-up
                    // rows must fill it.
                    EXPECT_EQ(report[r][10] == "", mix || !(best || runner)) << report[r][10];
                }
                if (single) {
                    EXPECT_EQ(report[r][3], t.ids[static_cast<std::size_t>(fit.alternatives.singles[r])]);
                    EXPECT_EQ(report[r][4], "1");
                    for (int k = 5; k < 9; ++k) EXPECT_EQ(report[r][static_cast<std::size_t>(k)], "");
                }
                if (mix) {
                    // All three populations of a mixture are written, even one with a share of 0,
                    // so none of these six cells may be empty.
                    for (int k = 3; k < 9; ++k) EXPECT_NE(report[r][static_cast<std::size_t>(k)], "");
                }
            }
            // The fit row as the result line's entries, padding and score.
            std::string line;
            appendRest(line, t.ids, fit);
            const auto& fitRow = report[report.size() - 3];
            std::string fromRow;
            // Rebuilds the start of the result line from the cells, with "-" for each empty one,
            // so a fit of two entries ends in "- - " before "score:".
            if (!fitRow[3].empty()) {  // no entry: no padding either
                for (std::size_t k = 3; k < 9; ++k) fromRow += (fitRow[k].empty() ? "-" : fitRow[k]) + " ";
            }
            EXPECT_EQ(line.substr(0, line.find(" fractP2:")), fromRow + "score: " + fitRow[9]);
            // The runner-up row: its populations with a share above 0 and its score.
            const auto& runnerRow = report.back();
            // Places past the end of the entries must be empty in both the name and the share
            // cell.
            const std::vector<FitEntry> entries = bestEntries(*fit.best->runnerUp);
            for (std::size_t k = 0; k < 3; ++k) {
                EXPECT_EQ(runnerRow[3 + 2 * k], k < entries.size() ? t.ids[static_cast<std::size_t>(entries[k].pop)] : "");
                EXPECT_EQ(runnerRow[4 + 2 * k], k < entries.size() ? numberText(entries[k].share) : "");
            }
            EXPECT_EQ(runnerRow[9], numberText(fit.best->runnerUp->score));
        }
    }
}

}  // namespace
}  // namespace tesmar
