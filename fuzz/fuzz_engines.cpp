// Differential fuzzing of the fast engine: the input becomes a small reference table,
// a few samples, a grid step, the band fractions and `choosebest`; every instruction
// set this build has and this CPU runs (kernel::available()) must give, bit for bit,
// what the scalar reference searches give: the coarse stage over the family of
// triples (one sample, and several samples at once, with each triple's lowest score),
// the fine search, both searches of one triple together, and whole sample fits with
// their alternatives and best mixtures (of 1 to 3 sources). A difference is printed
// and aborts.
//
// Values are finite, as the parser yields them: ties, zeros, exact fits, negative
// zeros, subnormals and values near the single-precision limit, whose scores overflow
// to inf or turn into NaN. Grids stay small (a step of 0.02 or more) except on a tiny
// table, where a step of 0.001 is sometimes taken.
#include <fuzzer/FuzzedDataProvider.h>

#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "driver.hpp"
#include "fast_engine.hpp"
#include "kernel.hpp"
#include "search.hpp"
#include "tesmar/fit.hpp"
#include "tesmar/input.hpp"
#include "engine_cases.hpp"

namespace {

using namespace tesmar;

using tesmar::testing::Case;
using tesmar::testing::Outcome;
using tesmar::testing::searchAll;

// ---- Reading a case from the fuzz input -----------------------------------------

float finite(float v) { return v == v && v - v == 0.0f ? v : 0.0f; }

float value(FuzzedDataProvider& in, int flavour) {
    static const float ties[] = {0.0f, 0.0f, 0.5f, 1.0f, 2.25f, 10.0f, 33.3f, 50.0f, 100.0f, 0.1f};
    static const float edges[] = {3.0e38f, -3.0e38f, FLT_MAX, -FLT_MAX, 1.0e-40f, -0.0f, 1.0f, 0.0f};
    if (flavour < 0) flavour = in.ConsumeIntegralInRange(0, 5);
    switch (flavour) {
        case 0: return ties[in.ConsumeIntegralInRange<std::size_t>(0, std::size(ties) - 1)];
        case 1: return static_cast<float>(in.ConsumeIntegralInRange(0, 10000)) / 100.0f;  // percentages
        case 2: return static_cast<float>(in.ConsumeIntegral<std::uint16_t>()) / 65535.0f;
        case 3: {
            const std::uint32_t bits = in.ConsumeIntegral<std::uint32_t>();
            float v;
            std::memcpy(&v, &bits, sizeof v);
            return finite(v);
        }
        case 4: return edges[in.ConsumeIntegralInRange<std::size_t>(0, std::size(edges) - 1)];
        default: return static_cast<float>(in.ConsumeIntegralInRange(-500, 500)) / 100.0f;
    }
}

float fraction(FuzzedDataProvider& in) {
    static const float edges[] = {0.1f, 0.0f, 1.0f, 0.5f, 0.05f, 0.3f, -0.5f, 1.5f};
    if (in.ConsumeBool()) return edges[in.ConsumeIntegralInRange<std::size_t>(0, std::size(edges) - 1)];
    return static_cast<float>(in.ConsumeIntegral<std::uint16_t>()) / 65535.0f;
}

Case readCase(FuzzedDataProvider& in) {
    Case c;
    const int rows = in.ConsumeIntegralInRange(3, 8);
    const int cols = in.ConsumeIntegralInRange(1, 12);
    c.table.rows = rows;
    c.table.cols = cols;
    for (int i = 0; i < rows; ++i) c.table.ids.push_back("P" + std::to_string(i));
    // One flavour for the whole table, or a flavour per value (-1).
    const int flavour = in.ConsumeIntegralInRange(-1, 5);
    c.table.values.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    for (float& v : c.table.values) v = value(in, flavour);

    // Steps of 0.02 or more (at most 1326 grid points), a step of 0.001 (501501 points)
    // only for one triple of a table of at most 4 components.
    static const float steps[] = {0.05f, 0.1f, 0.02f, 0.25f, 0.5f, 0.03f, 0.7f, 1.0f, 1.5f, 0.333f, 0.0999f};
    const int choosebest = in.ConsumeIntegralInRange(0, 3);
    const int stepKind = in.ConsumeIntegralInRange(0, 15);
    if (stepKind == 15 && choosebest == 3 && cols <= 4) {
        c.params.step = 0.001f;
    } else if (stepKind >= 12) {
        c.params.step = 0.02f + static_cast<float>(in.ConsumeIntegral<std::uint16_t>()) / 65535.0f * 1.2f;
    } else {
        c.params.step = steps[static_cast<std::size_t>(stepKind) % std::size(steps)];
    }
    c.params.choosebest = choosebest;
    c.params.a1 = fraction(in);
    c.params.a2 = fraction(in);
    c.params.a3 = fraction(in);
    // Three different populations, as a ranking gives them.
    c.best[0] = in.ConsumeIntegralInRange(0, rows - 1);
    c.best[1] = (c.best[0] + 1 + in.ConsumeIntegralInRange(0, rows - 2)) % rows;
    for (int skip = in.ConsumeIntegralInRange(0, rows - 3), i = 0;; ++i) {
        if (i == c.best[0] || i == c.best[1]) continue;
        if (skip-- == 0) {
            c.best[2] = i;
            break;
        }
    }
    for (int& t : c.triple) t = in.ConsumeIntegralInRange(0, rows - 1);

    // Samples: an exact population, a mixture on the grid, zeros or drawn values.
    // The alternatives now and then, on one sample of a narrow table: they add the
    // search of the best mixture on the grid of thousandths (501501 points a triple).
    const bool alternatives = in.ConsumeIntegralInRange(0, 7) == 0 && cols <= 4;
    c.params.alternatives = alternatives ? in.ConsumeIntegralInRange(0, 5) : -1;
    c.params.sources = alternatives ? in.ConsumeIntegralInRange(1, 3) : 3;
    const int nsamples = c.params.step < 0.01f || alternatives ? 1 : in.ConsumeIntegralInRange(1, 4);
    for (int s = 0; s < nsamples; ++s) {
        std::vector<float> sample(static_cast<std::size_t>(cols));
        const int kind = in.ConsumeIntegralInRange(0, 4);
        const int p = in.ConsumeIntegralInRange(0, rows - 1), q = in.ConsumeIntegralInRange(0, rows - 1),
                  r = in.ConsumeIntegralInRange(0, rows - 1);
        const int j = in.ConsumeIntegralInRange(0, 20) * 50, nn = in.ConsumeIntegralInRange(0, 20) * 50;
        for (int col = 0; col < cols; ++col) {
            float& v = sample[static_cast<std::size_t>(col)];
            switch (kind) {
                case 0: v = c.table.value(col, p); break;
                case 1:
                    v = (c.table.value(col, q) * share(nn) + c.table.value(col, r) * share(1000 - j - nn)) +
                        c.table.value(col, p) * share(j);
                    break;
                case 2: v = 0.0f; break;
                default: v = value(in, flavour); break;
            }
            v = finite(v);
        }
        c.samples.push_back(std::move(sample));
    }
    return c;
}

// ---- Comparing ---------------------------------------------------------------------

[[noreturn]] void mismatch(const Case& c, const char* kernelName, const std::string& what) {
    std::fprintf(stderr, "MISMATCH: kernel %s against the reference: %s\n", kernelName, what.c_str());
    std::fprintf(stderr, "  %d populations x %d components, step %.9g, choosebest %d, a1 %.9g a2 %.9g a3 %.9g\n",
                 c.table.rows, c.table.cols, static_cast<double>(c.params.step), c.params.choosebest,
                 static_cast<double>(c.params.a1), static_cast<double>(c.params.a2), static_cast<double>(c.params.a3));
    std::abort();
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string describe(const Fit& f) {
    char text[200];
    std::snprintf(text, sizeof text, "{%a %a %a %a | %a %d | %s}", static_cast<double>(f.score),
                  static_cast<double>(f.shares[0]), static_cast<double>(f.shares[1]), static_cast<double>(f.shares[2]),
                  static_cast<double>(f.bandPercent), f.bandCount, f.found ? "found" : "none");
    return text;
}

void compareFit(const Case& c, const char* k, const std::string& where, const Fit& want, const Fit& got) {
    if (sameBits(want.score, got.score) && sameBits(want.shares[0], got.shares[0]) &&
        sameBits(want.shares[1], got.shares[1]) && sameBits(want.shares[2], got.shares[2]) &&
        sameBits(want.bandPercent, got.bandPercent) && want.bandCount == got.bandCount && want.found == got.found)
        return;
    mismatch(c, k, where + ": reference " + describe(want) + ", kernel " + describe(got));
}

void compareFits(const Case& c, const char* k, const std::string& where, const std::vector<CoarseFit>& want,
                 const std::vector<CoarseFit>& got) {
    if (want.size() != got.size()) mismatch(c, k, where + ": different numbers of triples");
    for (std::size_t i = 0; i < want.size(); ++i) {
        compareFit(c, k, where + " triple " + std::to_string(i), want[i], got[i]);
        if (!sameBits(want[i].lowest, got[i].lowest))
            mismatch(c, k, where + " triple " + std::to_string(i) + ": lowest score");
    }
}

bool sameMixture(const Mixture& a, const Mixture& b) {
    for (int i = 0; i < 3; ++i)
        if (a.pops[i] != b.pops[i] || !sameBits(a.shares[i], b.shares[i])) return false;
    return sameBits(a.score, b.score);
}

bool sameBest(const std::optional<BestMixture>& a, const std::optional<BestMixture>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    if (a->pops != b->pops || a->shares.size() != b->shares.size() || !sameBits(a->score, b->score)) return false;
    for (std::size_t i = 0; i < a->shares.size(); ++i)
        if (!sameBits(a->shares[i], b->shares[i])) return false;
    return true;
}

void compareAlternatives(const Case& c, const char* k, const std::string& where, const Alternatives& a,
                         const Alternatives& b) {
    bool same = a.singles == b.singles && a.singleScores.size() == b.singleScores.size() &&
                a.mixtures.size() == b.mixtures.size();
    for (std::size_t i = 0; same && i < a.singleScores.size(); ++i)
        same = sameBits(a.singleScores[i], b.singleScores[i]);
    for (std::size_t i = 0; same && i < a.mixtures.size(); ++i) same = sameMixture(a.mixtures[i], b.mixtures[i]);
    if (!same) mismatch(c, k, where + ": alternatives");
}

void compare(const Case& c, const char* k, const Outcome& want, const Outcome& got) {
    for (std::size_t s = 0; s < want.coarse.size(); ++s) {
        compareFits(c, k, "coarse stage, sample " + std::to_string(s), want.coarse[s], got.coarse[s]);
        compareFits(c, k, "coarse stage of the batch, sample " + std::to_string(s), want.batch[s], got.batch[s]);
    }
    compareFit(c, k, "fine search", want.fine, got.fine);
    compareFit(c, k, "both searches: coarse", want.bothCoarse, got.bothCoarse);
    compareFit(c, k, "both searches: fine", want.bothFine, got.bothFine);
    for (std::size_t s = 0; s < want.fits.size(); ++s) {
        const SampleFit& a = want.fits[s];
        const SampleFit& b = got.fits[s];
        const std::string where = "sample fit " + std::to_string(s);
        if (a.bestList != b.bestList || a.triple[0] != b.triple[0] || a.triple[1] != b.triple[1] || a.triple[2] != b.triple[2])
            mismatch(c, k, where + ": different populations");
        compareFit(c, k, where + ": fine", a.band, b.band);
        if (a.localMinimumFound != b.localMinimumFound || !sameBits(a.lineHead.bandPercent, b.lineHead.bandPercent) ||
            a.lineHead.bandCount != b.lineHead.bandCount)
            mismatch(c, k, where + ": band statistics of the coarse stage");
        compareAlternatives(c, k, where, a.alternatives, b.alternatives);
        if (!sameBest(a.best, b.best)) mismatch(c, k, where + ": best mixture");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const Case c = readCase(in);
    const Outcome want = searchAll(c, nullptr);
    for (const kernel::Ops* ops : kernel::available()) compare(c, ops->name, want, searchAll(c, ops));
    return 0;
}
