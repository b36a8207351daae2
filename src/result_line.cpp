#include "result_line.hpp"

#include "numbers.hpp"

namespace tesmar {

void appendHead(std::string& line, const std::string& sampleId, const Diagnostics& coarse) {
    line += sampleId;
    line += "  fractP1: ";
    line += formatFloat(coarse.fractP);
    line += " fractPcount1: ";
    line += std::to_string(coarse.fractPcount);
    line += ' ';
}

void appendRest(std::string& line, const std::vector<std::string>& ids, const int pop[3], const Fit& fine) {
    const float shares[3] = {fine.P1, fine.P2, fine.P3};
    int popnumber = 0;
    for (int i = 0; i < 3; ++i) {
        if (shares[i] > 0) {
            line += ids[static_cast<std::size_t>(pop[i])];
            line += ' ';
            line += formatFloat(shares[i]);
            line += ' ';
            ++popnumber;
        }
    }
    if (popnumber == 2) line += "- - ";
    if (popnumber == 1) line += "- - - - ";
    line += "score: ";
    line += formatFloat(fine.minP);
    line += " fractP2: ";
    line += formatFloat(fine.fractP);
    line += " fractPcount2: ";
    line += std::to_string(fine.fractPcount);
    line += '\n';
}

}  // namespace tesmar
