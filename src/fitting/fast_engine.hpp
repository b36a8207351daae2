// The fast search engine: the vectorised kernel over grid points, the terms of the
// second and third populations computed once per pair and reused for every first
// population, and the band statistics found in single passes without sorting.
// Every result is bit-identical to the reference engine's.
#pragma once

#include <cstddef>
#include <vector>

#include "driver.hpp"
#include "kernel.hpp"

namespace tesmar {

// The grid in walk order: the shares of every point, zero-padded to a whole number
// of vectors.
struct GridArrays {
    std::size_t n = 0;     // grid points
    std::size_t npad = 0;  // n rounded up to a multiple of the vector width
    std::vector<float> k, kk, kkk;
    GridArrays(int intstep, std::size_t width);
};

class FastEngine final : public SearchEngine {
public:
    FastEngine(const Reference& table, const FitSettings& settings, const kernel::Ops& ops);

    void coarseStage(const float* sample, const TripleFamily& family, std::vector<CoarseFit>& out,
                     int threads) const override;
    Fit fineSearch(const float* sample, int one, int two, int three) const override;
    void scorePoints(const float* sample, int one, int two, int three, const float* k, const float* kk,
                     const float* kkk, std::size_t n, float* S) const override;
    std::size_t pointBlock() const override { return ops_.width; }
    void boxSums(const float* sample, int one, int two, int three, const float* geometry, std::size_t boxes,
                 float* out) const override;
    void coarseStageBatch(const float* const* samples, std::size_t count, const TripleFamily& family,
                          std::vector<CoarseFit>* out, int threads) const override;
    void searchBoth(const float* sample, int one, int two, int three, CoarseFit& coarse, Fit& fine) const override;

    const kernel::Ops& ops() const { return ops_; }

private:
    const float* profile(int population) const {
        return profiles_.data() + static_cast<std::size_t>(population) * cols_;
    }
    // The records of one coarse walk: scores and share points, with room to spare for
    // whole-vector stores.
    struct Records {
        float* scores;
        std::uint32_t* points;
    };
    std::size_t recordRoom() const { return grid_.n + 2 * ops_.width; }
    CoarseFit finishCoarse(const float* S, const Records& records) const;
    CoarseFit averageCoarse(float* sc, const std::uint32_t* rec, std::size_t total, float lowest, float highest) const;
    Fit fineFromScores(const float* S) const;
    // The lowest score that is a number among the `n` scores (NaN when none is).
    float lowestScore(const float* S) const;

    const kernel::Ops& ops_;
    int rows_;
    std::size_t cols_;
    std::vector<float> profiles_;  // population-major: profile(i)[c]
    GridArrays grid_;
    bool reusePairs_;  // the pair terms of a whole grid fit in cache
};

}  // namespace tesmar
