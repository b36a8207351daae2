/*
 * Writes a sample's result line in two steps: appendHead starts it with the identifier and the
 * coarse band figures, and appendRest adds populations, shares and fine figures and ends it. Both
 * append to the same string, so they must run in that order.
 */
#include "result_line.hpp"

#include "numbers.hpp"
#include "text.hpp"

namespace tesmar {

void appendHead(std::string& line, const std::string& sampleId, const Diagnostics& coarse) {
    appendOneLine(line, sampleId);
    line += "  fractP1: ";
    line += formatFloat(coarse.bandPercent);
    line += " fractPcount1: ";
    line += std::to_string(coarse.bandCount);
    line += ' ';
}

void appendRest(std::string& line, const std::vector<std::string>& ids, const SampleFit& fit) {
    const FitEntries entries = fitEntries(fit);
    for (const FitEntry& e : entries) {
        appendOneLine(line, ids[static_cast<std::size_t>(e.pop)]);
        line += ' ';
        line += formatFloat(e.share);
        line += ' ';
    }
    // Dashes stand in for the missing name and share pairs, so the line keeps three pairs: two
    // entries need one more.
    if (entries.count == 2) line += "- - ";
    if (entries.count == 1) line += "- - - - ";
    line += "score: ";
    line += formatFloat(fit.fine.score);
    line += " fractP2: ";
    line += formatFloat(fit.fine.bandPercent);
    line += " fractPcount2: ";
    line += std::to_string(fit.fine.bandCount);
    line += '\n';
}

}  // namespace tesmar
