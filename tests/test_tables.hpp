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
    fit.triple[0] = p0;
    fit.triple[1] = p1;
    fit.triple[2] = p2;
    fit.band.found = true;
    fit.band.shares[0] = P1;
    fit.band.shares[1] = P2;
    fit.band.shares[2] = P3;
    fit.band.score = minP;
    fit.band.bandPercent = 1.2987f;
    fit.band.bandCount = 6;
    return fit;
}

}  // namespace tesmar::testing
