// Small reference tables for the tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "table.hpp"

namespace tesmar::testing {

// Populations P0, P1, ...; values are component-major: value(c, i) = values[c * rows + i].
inline RefTable makeTable(int rows, int cols, std::vector<float> values) {
    RefTable t;
    t.rows = rows;
    t.cols = cols;
    for (int i = 0; i < rows; ++i) t.ids.push_back("P" + std::to_string(i));
    t.values = std::move(values);
    return t;
}

}  // namespace tesmar::testing
