/*
 * Writes a fit as one line of the result file, in two parts that have to follow each other: the
 * head from the coarse diagnostics, then the entries and closing figures of the band answer.
 * restCells formats the second part as separate cells and appendRest joins them. Names are looked
 * up by index unchecked, so checkNames comes first.
 */
#include "result_line.hpp"

#include "tesmar/error.hpp"

#include "numbers.hpp"
#include "text.hpp"

namespace tesmar {

// Ends in a space and without a line feed, ready for appendRest to go on.
void appendHead(std::string& line, const std::string& sampleId, const Diagnostics& coarse) {
    appendOneLine(line, sampleId);
    line += "  fractP1: ";
    line += formatFloat(coarse.bandPercent);
    line += " fractPcount1: ";
    line += std::to_string(coarse.bandCount);
    line += ' ';
}

// Throws an input error at the first index outside 0 to names - 1; with no names given, any
// population at all is refused.
void checkNames(const SampleFit& fit, std::size_t names) {
    const auto check = [&](int pop) {
        if (pop < 0 || static_cast<std::size_t>(pop) >= names) {
            throw Error(ErrorKind::Input, "the fit of sample '" + fit.sample + "' names population " +
                                              std::to_string(pop) + ", but " + std::to_string(names) +
                                              " population names were given");
        }
    };
    for (const FitEntry& e : fitEntries(fit)) check(e.pop);
    for (const int pop : fit.alternatives.singles) check(pop);
    for (const Mixture& m : fit.alternatives.mixtures)
        for (const int pop : m.pops) check(pop);
    if (fit.best)
        for (const int pop : fit.best->pops) check(pop);
}

// Each entry takes two cells, so three entries fill six. A single one gives its name and share and
// then four dashes.
ResultRest restCells(const std::vector<std::string>& ids, const SampleFit& fit) {
    ResultRest rest;
    const FitEntries entries = fitEntries(fit);
    for (const FitEntry& e : entries) {
        std::string name;
        appendOneLine(name, ids[static_cast<std::size_t>(e.pop)]);
        rest.entries.push_back(std::move(name));
        rest.entries.push_back(formatFloat(e.share));
    }
    // One or two entries are padded to three; none is not.
    if (entries.count == 1 || entries.count == 2)
        while (rest.entries.size() < 6) rest.entries.emplace_back("-");
    // Score, percentage, count: appendRest picks them by position, so the order must stay.
    rest.tail = {formatFloat(fit.band.score), formatFloat(fit.band.bandPercent), std::to_string(fit.band.bandCount)};
    return rest;
}

// A fit without entries goes straight from the head to "score:", with no dashes.
void appendRest(std::string& line, const std::vector<std::string>& ids, const SampleFit& fit) {
    const ResultRest rest = restCells(ids, fit);
    for (const std::string& cell : rest.entries) {
        line += cell;
        line += ' ';
    }
    line += "score: ";
    line += rest.tail[0];
    line += " fractP2: ";
    line += rest.tail[1];
    line += " fractPcount2: ";
    line += rest.tail[2];
    line += '\n';
}

}  // namespace tesmar
