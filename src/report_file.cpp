#include "report_file.hpp"

#include <algorithm>

#include "tesmar/numbers.hpp"

namespace tesmar {

std::string reportCell(std::string_view text) {
    std::string cell;
    cell.reserve(text.size() + 1);
    bool number = false;
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@')) {
        toFloat(text, &number);
        if (!number) cell += '\'';
    }
    bool quoted = false;
    for (const char c : text) {
        if (c == '\t' || c == '\r' || c == '\n') {
            cell += ' ';
        } else if (c == '"') {
            cell += "\"\"";
            quoted = true;
        } else {
            cell += c;
        }
    }
    if (quoted) cell = '"' + cell + '"';
    return cell;
}

ReportWriter::ReportWriter(const std::vector<std::string>& ids) {
    ids_.reserve(ids.size());
    for (const std::string& id : ids) ids_.push_back(reportCell(id));
}

namespace {

// One row: the sample cell (already safe), kind, rank, three population/proportion
// pairs (an empty name leaves both cells of its pair empty) and the score.
struct Row {
    std::string& text;
    const std::string& sample;

    void add(const char* kind, std::size_t rank, const std::string* names[3], const float shares[3],
             float score) const {
        text += sample;
        text += '\t';
        text += kind;
        text += '\t';
        text += std::to_string(rank);
        for (int i = 0; i < 3; ++i) {
            text += '\t';
            if (names[i] != nullptr) text += *names[i];
            text += '\t';
            if (names[i] != nullptr) text += formatFloat(shares[i]);
        }
        text += '\t';
        text += formatFloat(score);
        text += '\n';
    }
};

}  // namespace

void ReportWriter::appendRows(std::string& text, const std::string& sampleId, const SampleFit& fit) const {
    const std::string sample = reportCell(sampleId);
    const Row row{text, sample};
    const Alternatives& alt = fit.alternatives;

    const std::size_t singles = std::min(alt.singles.size(), alt.singleScores.size());
    for (std::size_t k = 0; k < singles; ++k) {
        const std::string* names[3] = {&ids_[static_cast<std::size_t>(alt.singles[k])], nullptr, nullptr};
        const float shares[3] = {1.0f, 0.0f, 0.0f};
        row.add("single", k + 1, names, shares, alt.singleScores[k]);
    }
    if (!fit.fine.found) return;  // ranked only: the closest populations alone

    for (std::size_t k = 0; k < alt.mixtures.size(); ++k) {
        const Mixture& m = alt.mixtures[k];
        const std::string* names[3];
        for (int i = 0; i < 3; ++i) names[i] = &ids_[static_cast<std::size_t>(m.pops[i])];
        row.add("mix", k + 1, names, m.shares, m.score);
    }

    // The result line's entries, moved left; empty cells for its padding.
    const std::string* names[3] = {nullptr, nullptr, nullptr};
    float shares[3] = {0.0f, 0.0f, 0.0f};
    int entries = 0;
    for (const FitEntry& e : fitEntries(fit)) {
        names[entries] = &ids_[static_cast<std::size_t>(e.pop)];
        shares[entries] = e.share;
        ++entries;
    }
    row.add("fit", 1, names, shares, fit.fine.score);

    // The best mixture, with the shares of its own point: populations with a share of
    // 0 leave their cells empty, as in the fit row.
    if (fit.best) {
        const BestMixture& b = *fit.best;
        const std::string* bestNames[3] = {nullptr, nullptr, nullptr};
        float bestShares[3] = {0.0f, 0.0f, 0.0f};
        int n = 0;
        for (std::size_t i = 0; i < b.pops.size() && i < b.shares.size() && n < 3; ++i) {
            if (b.shares[i] > 0) {
                bestNames[n] = &ids_[static_cast<std::size_t>(b.pops[i])];
                bestShares[n] = b.shares[i];
                ++n;
            }
        }
        row.add("best", 1, bestNames, bestShares, b.score);
    }
}

}  // namespace tesmar
