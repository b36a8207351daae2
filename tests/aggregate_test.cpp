// Best mixtures of individual rows summed by population (-aggregate).
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "notes.hpp"
#include "mixture/subset_lp.hpp"
#include "tesmar/tesmar.hpp"

namespace tesmar::testing {
namespace {

// Eight people of three populations, nine components: no row is a mixture of others,
// so a sample made as a mixture of rows has that mixture as its only exact answer.
const std::vector<std::string> kPeople = {"A:1", "A:2", "A:3", "B:1", "B:2", "C:1", "C:2", "C:3"};
// One row per person, in the order of kPeople, each summing to 1. The first component is large in
// the rows of A, the second in those of B and the third in those of C. Made::parts refers to these
// rows by index from 0, so moving a row changes what the samples are made of.
const std::vector<std::vector<double>> kProfiles = {
    {0.61, 0.05, 0.10, 0.02, 0.07, 0.03, 0.04, 0.05, 0.03}, {0.48, 0.12, 0.04, 0.09, 0.03, 0.11, 0.02, 0.06, 0.05},
    {0.55, 0.02, 0.15, 0.05, 0.01, 0.04, 0.08, 0.03, 0.07}, {0.04, 0.66, 0.06, 0.03, 0.09, 0.02, 0.05, 0.01, 0.04},
    {0.09, 0.51, 0.02, 0.12, 0.04, 0.08, 0.03, 0.07, 0.04}, {0.03, 0.06, 0.58, 0.04, 0.11, 0.05, 0.02, 0.09, 0.02},
    {0.07, 0.02, 0.49, 0.10, 0.03, 0.12, 0.06, 0.04, 0.07}, {0.02, 0.09, 0.62, 0.01, 0.05, 0.03, 0.11, 0.02, 0.05},
};

// A sample made of rows: (row, thousandths) pairs.
struct Made {
    // Also the key by which expectSummed finds the sample's rows in both tables, so it must differ
    // between the samples of one run.
    std::string name;
    // The thousandths of a sample add up to 1000, which keeps its components summing to 1 like the
    // rows it is made of.
    std::vector<std::pair<int, int>> parts;
    // What the best mixture is, summed: population, thousandths, people taken, largest first.
    std::vector<std::tuple<std::string, int, int>> summed;
    std::string people;  // the table's people cell
};

// Keeps what a run hands out so that it can be compared afterwards. The fits are copied out of the
// span, and text is appended, so it does not matter in how many pieces it comes.
struct Collected final : RunOutput {
    std::vector<SampleFit> fitted;
    std::string bestText, reportText;
    std::vector<std::string> notes;
    void fits(std::span<const SampleFit> fits) override { fitted.insert(fitted.end(), fits.begin(), fits.end()); }
    void best(std::string_view t) override { bestText.append(t); }
    void report(std::string_view t) override { reportText.append(t); }
    void note(const Message& t) override { notes.push_back(t.text(commandLineWords())); }
};

std::vector<Option> options(std::vector<std::pair<std::string, std::string>> given) {
    std::vector<Option> out;
    for (auto& [name, value] : given) out.push_back(Option{name, value, std::nullopt});
    return out;
}

// Builds the samples from their parts, fits them against the eight single rows with -aggregate
// colon, and returns the collected output. `sources` is the option's value, the one setting in
// which the tests differ.
Collected runMade(const std::vector<Made>& made, const std::string& sources) {
    // Both tables are handed over as one flat list, row after row, with the number of components
    // given beside it.
    std::vector<double> refValues;
    for (const auto& p : kProfiles) refValues.insert(refValues.end(), p.begin(), p.end());
    std::vector<std::string> names;
    std::vector<double> sampleValues;
    for (const Made& m : made) {
        names.push_back(m.name);
        std::vector<double> v(kProfiles[0].size(), 0.0);
        // Each part adds its weighted row. For s1 the first component is 0.1 * 0.61 + 0.2 * 0.55 +
        // 0.7 * 0.09 = 0.234.
        for (const auto& [row, t] : m.parts)
            for (std::size_t c = 0; c < v.size(); ++c) v[c] += t / 1000.0 * kProfiles[static_cast<std::size_t>(row)][c];
        sampleValues.insert(sampleValues.end(), v.begin(), v.end());
    }
    const RunSettings s = resolveOptions(
        options({{"aggregate", "colon"}, {"sources", sources}, {"best", "b.tsv"}, {"report", "r.tsv"}, {"top", "2"}}),
        Required{});
    tesmar::Run run(s, TableInput::values(kPeople, refValues, kProfiles[0].size(), "the reference given"),
                    TableInput::values(names, sampleValues, kProfiles[0].size(), "the samples given"));
    Collected out;
    RunOptions ro;
    // The two tables are named in the options above and also asked for here; expectSummed reads
    // the text of both.
    ro.best = true;
    ro.report = true;
    run.fit(out, ro);
    return out;
}

// Compares each fit, and its rows in both tables, with what the sample was made of. A failed
// ASSERT leaves only this function, so the calling test goes on after it.
void expectSummed(const Collected& out, const std::vector<Made>& made) {
    // An ASSERT, because the loop below indexes the fits by the samples' positions.
    ASSERT_EQ(out.fitted.size(), made.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
        const SampleFit& fit = out.fitted[i];
        ASSERT_TRUE(fit.best) << made[i].name;
        const BestMixture& b = *fit.best;
        // Largest first, as every output lists them.
        std::vector<FitEntry> entries = largestFirst(bestEntries(b));
        ASSERT_EQ(entries.size(), made[i].summed.size()) << made[i].name;
        for (std::size_t k = 0; k < entries.size(); ++k) {
            const auto& [pop, thousandths, people] = made[i].summed[k];
            // Summed populations are numbered after the individual rows: with eight people, 8 is
            // A, 9 is B and 10 is C, so g is 0, 1 or 2. A negative g means that a single person
            // was left in the answer.
            const int g = entries[k].pop - static_cast<int>(kPeople.size());
            ASSERT_GE(g, 0) << made[i].name;
            EXPECT_EQ(std::string(1, "ABC"[g]), pop) << made[i].name;
            // The sum of thousandths, exactly as the grid writes that many thousandths.
            EXPECT_EQ(entries[k].share, static_cast<float>(thousandths / 1000.0)) << made[i].name << " " << pop;
            // The people counts run parallel to b.pops, while `entries` has been sorted by share.
            // The position in b.pops has to be looked up again before the count is read.
            const std::size_t at = static_cast<std::size_t>(
                std::find(b.pops.begin(), b.pops.end(), entries[k].pop) - b.pops.begin());
            ASSERT_LT(at, b.people.size());
            EXPECT_EQ(b.people[at], people) << made[i].name << " " << pop;
        }
        // The sample is an exact mixture of the rows, so its distance is zero but for rounding.
        EXPECT_LT(b.score, 1e-5f) << made[i].name;
        // The table of best mixtures names the populations, and ends with the people.
        const std::size_t line = out.bestText.find("\n" + made[i].name + "\t");
        ASSERT_NE(line, std::string::npos) << out.bestText;
        const std::string row = out.bestText.substr(line + 1, out.bestText.find('\n', line + 1) - line - 1);
        // The text after the last tab is the people cell, so this also checks that no column
        // follows it.
        EXPECT_EQ(row.substr(row.rfind('\t') + 1), made[i].people) << row;
        // Cuts the row at its second tab, leaving the sample and its largest population: "s1" and
        // "B" for the first sample.
        EXPECT_EQ(row.substr(0, row.find('\t', row.find('\t') + 1)), made[i].name + "\t" + std::get<0>(made[i].summed[0]));
        // The report's best row too; its single rows stay the people themselves.
        EXPECT_NE(out.reportText.find(made[i].name + "\tbest\t1\t" + std::get<0>(made[i].summed[0]) + "\t"),
                  std::string::npos)
            << out.reportText;
        EXPECT_NE(out.reportText.find(made[i].name + "\tsingle\t1\t"), std::string::npos);
    }
    // Takes the header line from close_call to its end. The exact match shows that people follows
    // directly, with no objective or fit_percentile column between them.
    EXPECT_EQ(out.bestText.substr(0, out.bestText.find('\n')).substr(out.bestText.find("\tclose_call")),
              "\tclose_call\tpeople");
}

// The cases cover two rows of one population summed beside another (s1), three populations with
// one row each (s2), all rows of one population (s3) and a single row (s4). In s1 the order
// changes as well: B comes first with 700, though the parts list A's rows first.
TEST(Aggregate, BestOfThreeRowsSummedByPopulationInThousandths) {
    const std::vector<Made> made = {
        // Two people of A: 0.1 + 0.2, summed as 300 thousandths.
        {"s1", {{0, 100}, {2, 200}, {4, 700}}, {{"B", 700, 1}, {"A", 300, 2}}, "B: 1 of 2, A: 2 of 3"},
        {"s2", {{1, 500}, {3, 250}, {6, 250}}, {{"A", 500, 1}, {"B", 250, 1}, {"C", 250, 1}},
         "A: 1 of 3, B: 1 of 2, C: 1 of 3"},
        // Three people of C: one population alone.
        {"s3", {{5, 300}, {6, 300}, {7, 400}}, {{"C", 1000, 3}}, "C: 3 of 3"},
        {"s4", {{3, 1000}}, {{"B", 1000, 1}}, "B: 1 of 2"},
    };
    const Collected out = runMade(made, "3");
    expectSummed(out, made);
    // The note says what the rows became.
    bool said = false;
    // Only a piece of the note is looked for, in any of the notes, so the rest of its wording and
    // its place among them may change.
    for (const std::string& n : out.notes)
        said = said || n.find("8 rows fitted one by one as people of 3 populations (2 to 3 rows") != std::string::npos;
    EXPECT_TRUE(said);
}

TEST(Aggregate, AnyNumberOfRowsSummedByPopulation) {
    // Skipped rather than failed, since a build may lack the solver this test depends on.
    if (!haveSourcesSolver()) GTEST_SKIP() << "this build has no solver for more than three sources";
    // s5 mixes five rows, more than the three of the test above, and takes every person of A: 150
    // + 150 + 100 = 400. In s6 two equal parts of B give 333 + 333 = 666, a sum that is not a
    // round share.
    const std::vector<Made> made = {
        {"s5", {{0, 150}, {1, 150}, {2, 100}, {3, 350}, {7, 250}}, {{"A", 400, 3}, {"B", 350, 1}, {"C", 250, 1}},
         "A: 3 of 3, B: 1 of 2, C: 1 of 3"},
        {"s6", {{3, 333}, {4, 333}, {6, 334}}, {{"B", 666, 2}, {"C", 334, 1}}, "B: 2 of 2, C: 1 of 3"},
    };
    expectSummed(runMade(made, "all"), made);
}

// Options that cannot go together are refused while they are resolved, before any table is read or
// fitted, so these cases need no data.
TEST(Aggregate, RefusedWithGroupingAndResampling) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> given;
        std::string says;
    };
    // The separator is given once as a word and once as a character. The first message repeats the
    // option's value as it was typed.
    const std::vector<Case> cases = {
        {{{"aggregate", "colon"}, {"refgroup", "colon"}},
         "-aggregate colon fits the reference's individual rows and sums their shares, but -refgroup colon averages "
         "them into populations first; leave -refgroup out (or give -refgroup none)"},
        {{{"aggregate", ":"}, {"bootstrap", "20"}, {"best", "b.tsv"}},
         "-bootstrap resamples the people of populations averaged from their rows, but -aggregate fits the rows "
         "one by one; leave one of them out (for intervals, give -refgroup in place of -aggregate)"},
    };
    for (const Case& c : cases) {
        try {
            resolveOptions(options(c.given), Required{});
            // Reached only when nothing was thrown; the expected message then tells which case it
            // was.
            ADD_FAILURE() << c.says;
        } catch (const OptionError& e) {
            EXPECT_EQ(messageText(e), c.says);
        }
    }
    // none keeps the rows as they are, and is no grouping.
    EXPECT_NO_THROW(resolveOptions(options({{"aggregate", "colon"}, {"refgroup", "none"}}), Required{}));
    // The word is turned into the separator itself, so the code after the options deals with the
    // character alone.
    EXPECT_EQ(resolveOptions(options({{"aggregate", "colon"}}), Required{}).reference.aggregate, ":");
    EXPECT_EQ(resolveOptions(options({{"aggregate", "none"}}), Required{}).reference.aggregate, "");

    // A row without a population's name before the separator is refused by name.
    Reference rows = makeReference({"A:1", ":2", "B:1"}, {1, 0, 0, 1, 0.5f, 0.5f}, 2);
    InputLog log;
    try {
        // In ":2" the separator is the first character, which leaves nothing before it to serve as
        // a population. The message has to quote the row and the source's description exactly as
        // passed in here.
        aggregateReference(rows, ":", "reference file 'r.txt'", log);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(messageText(e),
                  "the row ':2' of reference file 'r.txt' has no population name before ':'; give every row its "
                  "population's name, as in Population:individual");
    }
}

}  // namespace
}  // namespace tesmar::testing
