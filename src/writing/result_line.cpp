#include "result_line.hpp"

#include "tesmar/error.hpp"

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

void appendRest(std::string& line, const std::vector<std::string>& ids, const SampleFit& fit) {
    const FitEntries entries = fitEntries(fit);
    for (const FitEntry& e : entries) {
        appendOneLine(line, ids[static_cast<std::size_t>(e.pop)]);
        line += ' ';
        line += formatFloat(e.share);
        line += ' ';
    }
    if (entries.count == 2) line += "- - ";
    if (entries.count == 1) line += "- - - - ";
    line += "score: ";
    line += formatFloat(fit.band.score);
    line += " fractP2: ";
    line += formatFloat(fit.band.bandPercent);
    line += " fractPcount2: ";
    line += std::to_string(fit.band.bandCount);
    line += '\n';
}

}  // namespace tesmar
