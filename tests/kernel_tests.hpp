// What the tests of the kernel units share, in the native build and in the WebAssembly
// one: random tables and samples, and a fixture with one instance per kernel unit.
// Needs GoogleTest and the engine layer only (not the whole library), so that the
// WebAssembly test can use it.
#pragma once

#include <gtest/gtest.h>

#include <cfloat>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "kernel.hpp"
#include "search.hpp"
#include "tesmar/input.hpp"

namespace tesmar::testing {

// What a Generator draws besides its common values.
enum class Draws {
    plain,  // values near the single-precision limit; band fractions in [0, 1]
    wide,   // also negative zeros and subnormals, band fractions outside [0, 1], and
            // samples mixed on the grid from three populations
};

// Values drawn so that ties, zeros and exact fits are common; some tables hold values
// near the single-precision limit, whose scores overflow to inf or turn into NaN.
struct Generator {
    std::mt19937 rng;
    Draws draws;
    explicit Generator(unsigned seed, Draws d = Draws::plain) : rng(seed), draws(d) {}
    bool wide() const { return draws == Draws::wide; }
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    float value(int flavour) {
        static const float ties[] = {0.0f, 0.0f, 0.5f, 1.0f, 2.25f, 10.0f, 33.3f, 50.0f};
        // The last two only in wide draws.
        static const float edges[] = {3.0e38f, -3.0e38f, FLT_MAX, 1.0f, 0.0f, -0.0f, 1.0e-40f};
        switch (flavour) {
            case 0: return ties[uniform(0, 7)];
            case 1: return std::uniform_real_distribution<float>(0.0f, 100.0f)(rng);
            case 2: return uniform(0, 3) == 0 ? 0.0f : std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
            case 3: return edges[uniform(0, wide() ? 6 : 4)];
            default: return std::uniform_real_distribution<float>(-5.0f, 5.0f)(rng);
        }
    }
    Reference table(int rows, int cols, int flavour) {
        Reference t;
        t.rows = rows;
        t.cols = cols;
        for (int i = 0; i < rows; ++i) t.ids.push_back("P" + std::to_string(i));
        t.values.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
        for (float& v : t.values) v = value(flavour);
        return t;
    }
    // An exact fit of one population, zeros, a mixture on the grid (wide draws only) or
    // values of the flavour. Plain draws fit the first population exactly.
    std::vector<float> sample(const Reference& t, int flavour) {
        std::vector<float> s(static_cast<std::size_t>(t.cols));
        const int kind = uniform(0, 5);
        int p = 0, q = 0, r = 0, j = 0, nn = 0;  // the populations and thousandths of a mixture
        if (wide()) {
            p = uniform(0, t.rows - 1);
            q = uniform(0, t.rows - 1);
            r = uniform(0, t.rows - 1);
            j = uniform(0, 20) * 50;
            nn = uniform(0, 20 - j / 50) * 50;
        }
        for (int c = 0; c < t.cols; ++c) {
            float& v = s[static_cast<std::size_t>(c)];
            if (kind == 0)
                v = t.value(c, p);  // an exact fit
            else if (kind == 1)
                v = 0.0f;
            else if (kind == 2 && wide())  // a mixture on the grid
                v = (t.value(c, q) * share(nn) + t.value(c, r) * share(1000 - j - nn)) + t.value(c, p) * share(j);
            else
                v = value(flavour);
        }
        return s;
    }
    // A band fraction: mostly an edge case, sometimes any in [0, 1].
    float fraction() {
        const float edges[] = {0.0f, 1.0f, 0.1f, 0.5f, 0.05f, -0.5f, 1.5f};  // the last two only in wide draws
        return uniform(0, 5) < 5 ? edges[uniform(0, wide() ? 6 : 4)]
                                 : std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
    }
};

// The names of the kernel units this build holds, best first (every one, whether or not
// this CPU runs it).
inline std::vector<std::string> builtUnitNames() {
    std::vector<std::string> names;
    for (const kernel::Ops* ops : kernel::all()) names.emplace_back(ops->name);
    return names;
}

// A fixture with one instance per kernel unit, its name the parameter; an instance whose
// unit this CPU (or engine) cannot run is skipped. Derive a suite from it and instantiate
// it with INSTANTIATE_TEST_SUITE_P(Built, Suite, ::testing::ValuesIn(builtUnitNames()),
// unitTestName).
class KernelUnitTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        ops_ = kernel::byName(GetParam().c_str());
        if (ops_ == nullptr) GTEST_SKIP() << "this machine cannot run " << GetParam();
    }
    const kernel::Ops& ops() const { return *ops_; }

private:
    const kernel::Ops* ops_ = nullptr;
};

// The unit's name as the instance's name: Built/Suite.Test/avx2.
inline std::string unitTestName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

}  // namespace tesmar::testing
