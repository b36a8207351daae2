/*
 * Lays a fit out as report rows and writes them as tab-separated text. reportRows decides which
 * rows a fit has and in what order, and appendRows turns them into cells of a fixed layout.
 * Reference names are made safe for a cell once, in the constructor, while the sample's label is
 * done per fit. Population indices are used unchecked, so checkNames has to run before a fit gets
 * here. The remaining functions word a mixture or a sample's label as plain text.
 */
#include "report_file.hpp"

#include <algorithm>

#include "numbers.hpp"
#include "tesmar/input.hpp"
#include "text.hpp"

namespace tesmar {

std::string reportCell(std::string_view text) {
    std::string cell;
    cell.reserve(text.size() + 1);
    bool number = false;
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@')) {
        // Negative and signed numbers have to stay numbers: "-1.5" is kept, while "=A1" gets the
        // apostrophe.
        toFloat(text, &number);
        if (!number) cell += '\'';
    }
    // The enclosing quotes are added last and so go around the apostrophe too: ="x" becomes
    // "'=""x""".
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') {
            cell += "\"\"";
            quoted = true;
        } else {
            cell += oneLineChar(c);
        }
    }
    if (quoted) cell = '"' + cell + '"';
    return cell;
}

// Gives 3 + 2 * pairs + 2 columns, 11 for three pairs. `pairs` is taken as it is, while the
// constructor raises a smaller count to three, so a header for fewer than three would not match
// the rows.
std::string ReportWriter::header(int pairs) {
    std::string text = "sample\tkind\trank";
    for (int k = 1; k <= pairs; ++k) text += "\tpop" + std::to_string(k) + "\tp" + std::to_string(k);
    return text + "\tscore\tdistance\n";
}

// At least three pairs, because a mix row always has three populations.
ReportWriter::ReportWriter(const std::vector<std::string>& ids, int pairs) : pairs_(pairs < 3 ? 3 : pairs) {
    ids_.reserve(ids.size());
    for (const std::string& id : ids) ids_.push_back(reportCell(id));
}

const char* reportKindName(ReportRow::Kind kind) {
    switch (kind) {
        case ReportRow::Kind::Single: return "single";
        case ReportRow::Kind::Mix: return "mix";
        case ReportRow::Kind::Fit: return "fit";
        case ReportRow::Kind::Best: return "best";
        case ReportRow::Kind::RunnerUp: return "runner_up";
        case ReportRow::Kind::Objective: return "objective";
        case ReportRow::Kind::FitTest: return "fit_test";
    }
    // Reached only by a value that is none of the enumerators.
    return "single";
}

// The order of the rows is single, mix, fit, best, objective, runner_up, fit_test. Singles and
// mixes are ranked from 1, the others always have rank 1, and everything from best on needs
// fit.best.
std::vector<ReportRow> reportRows(const SampleFit& fit) {
    std::vector<ReportRow> rows;
    const Alternatives& alt = fit.alternatives;
    // Both lists are indexed below, so the shorter one sets the number of rows.
    const std::size_t singles = std::min(alt.singles.size(), alt.singleScores.size());
    for (std::size_t k = 0; k < singles; ++k) {
        rows.push_back(ReportRow{ReportRow::Kind::Single, k + 1, {alt.singles[k]}, {1.0f}, alt.singleScores[k]});
        // A single without a known distance keeps its row and leaves that cell empty.
        if (k < alt.singleDistances.size()) rows.back().distance = alt.singleDistances[k];
    }
    if (!fit.band.found) return rows;  // ranked only: the closest populations alone

    // All three populations are kept here, even with a share of 0, unlike in the rows further
    // down.
    for (std::size_t k = 0; k < alt.mixtures.size(); ++k) {
        const Mixture& m = alt.mixtures[k];
        rows.push_back(ReportRow{ReportRow::Kind::Mix,
                                 k + 1,
                                 {m.pops[0], m.pops[1], m.pops[2]},
                                 {m.shares[0], m.shares[1], m.shares[2]},
                                 m.score});
    }
    // The result line's entries, moved left.
    ReportRow answer{ReportRow::Kind::Fit, 1, {}, {}, fit.band.score};
    for (const FitEntry& e : fitEntries(fit)) {
        answer.pops.push_back(e.pop);
        answer.shares.push_back(e.share);
    }
    rows.push_back(std::move(answer));
    // The best mixture, with the shares of its own point: populations with a share of
    // 0 are left out, as in the answer.
    if (fit.best) {
        ReportRow best{ReportRow::Kind::Best, 1, {}, {}, fit.best->score};
        best.distance = fit.best->distance;
        for (const FitEntry& e : largestFirst(bestEntries(*fit.best))) {
            best.pops.push_back(e.pop);
            best.shares.push_back(e.share);
        }
        // The objective row repeats the best mixture's populations, shares and distance, with the
        // penalised objective as its score. It has to be copied before `best` is moved into the
        // rows.
        if (fit.best->penalised) {
            ReportRow objective = best;
            objective.kind = ReportRow::Kind::Objective;
            objective.score = static_cast<float>(fit.best->objective);
            rows.push_back(std::move(best));
            rows.push_back(std::move(objective));
        } else {
            rows.push_back(std::move(best));
        }
        if (const std::optional<RunnerUp>& r = fit.best->runnerUp) {
            ReportRow runner{ReportRow::Kind::RunnerUp, 1, {}, {}, r->score};
            runner.distance = r->distance;
            // The runner-up's entries stay in the order bestEntries gives; only the best mixture
            // is sorted by share.
            for (const FitEntry& e : bestEntries(*r)) {
                runner.pops.push_back(e.pop);
                runner.shares.push_back(e.share);
            }
            rows.push_back(std::move(runner));
        }
        // The percentile travels in the score column, on a row without populations.
        if (fit.fitPercentile)
            rows.push_back(ReportRow{ReportRow::Kind::FitTest, 1, {}, {}, static_cast<float>(*fit.fitPercentile)});
    }
    return rows;
}

// Names and shares alternate, separated by single spaces, with the largest share first. No entries
// give an empty text.
std::string mixtureText(const std::vector<std::string>& ids, const std::vector<FitEntry>& entries) {
    std::string text;
    for (const FitEntry& e : largestFirst(entries)) {
        if (!text.empty()) text += ' ';
        text += ids[static_cast<std::size_t>(e.pop)];
        text += ' ';
        text += numberText(e.share);
    }
    return text;
}

// Words how many people of each group the best mixture uses, as in "G: 3 of 12, H: 1 of 5". The
// groups are numbered after the reference rows: with 100 rows, population 102 is group 2.
std::string peopleText(const Aggregation& aggregation, const BestMixture& best) {
    std::string text;
    // Without one count for each population there is nothing to tell, and the text stays empty.
    if (best.people.size() != best.pops.size()) return text;
    const int rows = static_cast<int>(aggregation.of.size());
    std::vector<FitEntry> entries;
    // `pop` holds the position in best.pops here, not a population, so that after sorting each
    // entry still leads to its own population and count.
    for (std::size_t k = 0; k < best.pops.size(); ++k) entries.push_back(FitEntry{static_cast<int>(k), best.shares[k]});
    for (const FitEntry& e : largestFirst(entries)) {
        const std::size_t k = static_cast<std::size_t>(e.pop);
        const std::size_t g = static_cast<std::size_t>(best.pops[k] - rows);
        // A population that is a plain row gives a negative difference, which wraps to a huge
        // index and is skipped here as well.
        if (g >= aggregation.names.size()) continue;
        if (!text.empty()) text += ", ";
        text += aggregation.names[g] + ": " + std::to_string(best.people[k]) + " of " +
                std::to_string(aggregation.people[g]);
    }
    return text;
}

// A blank name is replaced by the line number when one is known, which is what a line above 0
// means.
std::string sampleLabel(const SampleFit& fit) {
    if (!isBlankField(fit.sample)) return fit.sample;
    return fit.line > 0 ? "(no name, line " + std::to_string(fit.line) + ")" : std::string("(no name)");
}

void ReportWriter::appendRows(std::string& text, const SampleFit& fit) const {
    const std::string sample = reportCell(sampleLabel(fit));
    for (const ReportRow& r : reportRows(fit)) {
        // The population/share pairs; cells beyond the row's populations stay empty.
        text += sample;
        text += '\t';
        text += reportKindName(r.kind);
        text += '\t';
        text += std::to_string(r.rank);
        // A row with more populations than the writer's pairs is written in full and so is wider
        // than the others.
        const std::size_t pairs = std::max(static_cast<std::size_t>(pairs_), r.pops.size());
        for (std::size_t i = 0; i < pairs; ++i) {
            text += '\t';
            if (i < r.pops.size()) text += ids_[static_cast<std::size_t>(r.pops[i])];
            text += '\t';
            if (i < r.pops.size()) text += formatFloat(r.shares[i]);
        }
        text += '\t';
        text += formatFloat(r.score);
        text += '\t';
        // The tab before it is written in any case, so a row without a distance still has the
        // column.
        if (r.distance) text += formatFloat(static_cast<float>(*r.distance));
        text += '\n';
    }
}

}  // namespace tesmar
