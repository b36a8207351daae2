// Small reference tables and fits for the tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "driver.hpp"
#include "tesmar/input.hpp"

namespace tesmar::testing {

// Populations P0, P1, ...; values are component-major: value(c, i) = values[c * rows + i].
inline Reference makeTable(int rows, int cols, std::vector<float> values) {
    Reference t;
    t.rows = rows;
    t.cols = cols;
    for (int i = 0; i < rows; ++i) t.ids.push_back("P" + std::to_string(i));
    t.values = std::move(values);
    return t;
}

// A fitted sample whose fine triple is (p0, p1, p2) with proportions P1, P2, P3 and
// score minP (band statistics 1.2987 and 6).
inline SampleFit fitOf(int p0, int p1, int p2, float P1, float P2, float P3, float minP) {
    SampleFit fit;
    fit.pop[0] = p0;
    fit.pop[1] = p1;
    fit.pop[2] = p2;
    fit.fine.found = true;
    fit.fine.shares[0] = P1;
    fit.fine.shares[1] = P2;
    fit.fine.shares[2] = P3;
    fit.fine.score = minP;
    fit.fine.bandPercent = 1.2987f;
    fit.fine.bandCount = 6;
    return fit;
}

}  // namespace tesmar::testing
