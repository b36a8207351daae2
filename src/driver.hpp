// The per-sample driver: single-population ranking, the coarse stage over the triples
// that `choosebest` selects, the candidate band, the choice of the fine triple and
// the fine search.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "search.hpp"
#include "table.hpp"

namespace tesmar {

struct FitParams {
    int choosebest = 0;
    float step = 0.05f;
    float a1 = 0.1f;
    float a2 = 0.1f;
    float a3 = 0.1f;
    int alternatives = -1;  // N >= 0: keep the N best single populations and mixtures
};

// A candidate mixture of the coarse stage.
struct Mixture {
    int pops[3];
    float shares[3];
    float score;
};

// The close alternatives behind one sample's answer: the best single populations
// (in ranking order, with their single-population scores) and the best candidate
// mixtures of the coarse stage (ascending score, earlier call first among equals).
struct Alternatives {
    std::vector<int> singles;
    std::vector<float> singleScores;
    std::vector<Mixture> mixtures;
};

// The band statistics a search leaves behind; they carry over from sample to sample
// when a sample's coarse stage finds no local minimum.
struct Diagnostics {
    float fractP = -1.0f;
    int fractPcount = -1;
};

// What the coarse search returns for one triple (stored in call order).
using CoarseFit = Fit;

// The family of triples that `choosebest` selects, in call order.
class TripleFamily {
public:
    TripleFamily(int choosebest, int R, const int best[3]);
    std::int64_t size() const { return size_; }
    // Calls fn(index, one, two, three) for every triple in call order.
    template <class Fn>
    void forEach(Fn&& fn) const;
    int choosebest() const { return choosebest_; }
    int R() const { return R_; }
    int best(int i) const { return best_[i]; }

private:
    int choosebest_;
    int R_;
    int best_[3];
    std::int64_t size_;
};

// Single-population scores: for every population, sum over components ascending of
// |T[c][i] - t[c]|.
std::vector<float> singleScores(const RefTable& table, const float* sample);

// Population indices in ranking order: ascending score, lower index first among
// equals. Populations whose score is 9999.9 or more, or not a number, come after all
// others, lower index first, so that every population has a rank.
std::vector<int> rankPopulations(const std::vector<float>& popValues);

// Computes the coarse fits of every triple of a family, in call order, and the fine
// search of one triple.
class CoarseEngine {
public:
    virtual ~CoarseEngine() = default;
    // `threads`: how many threads the stage may use (1: the calling thread only).
    virtual void coarseStage(const RefTable& table, const float* sample, const TripleFamily& family, float step,
                             float a1, std::vector<CoarseFit>& out, int threads = 1) const = 0;
    virtual Fit fineSearch(const RefTable& table, const float* sample, int one, int two, int three, float step,
                           float a3) const = 0;
    // The coarse and the fine search of the same triple (the whole search of
    // `choosebest` 3, whose fine triple is its one coarse triple).
    virtual void searchBoth(const RefTable& table, const float* sample, int one, int two, int three, float step,
                            float a1, float a3, CoarseFit& coarse, Fit& fine) const {
        const int best[3] = {one, two, three};
        std::vector<CoarseFit> out;
        coarseStage(table, sample, TripleFamily(3, table.rows, best), step, a1, out);
        coarse = out[0];
        fine = fineSearch(table, sample, one, two, three, step, a3);
    }
    // The coarse stage of several samples that share one family of triples (the
    // family of `choosebest` 0 does not depend on the sample): out[s] for samples[s].
    virtual void coarseStageBatch(const RefTable& table, const float* const* samples, std::size_t count,
                                  const TripleFamily& family, float step, float a1, std::vector<CoarseFit>* out,
                                  int threads) const {
        for (std::size_t s = 0; s < count; ++s) coarseStage(table, samples[s], family, step, a1, out[s], threads);
    }
};

// The straightforward engine: one call of the scalar searches per triple.
class ReferenceEngine final : public CoarseEngine {
public:
    void coarseStage(const RefTable& table, const float* sample, const TripleFamily& family, float step, float a1,
                     std::vector<CoarseFit>& out, int threads = 1) const override;
    Fit fineSearch(const RefTable& table, const float* sample, int one, int two, int three, float step,
                   float a3) const override;
};

// The candidate band of the driver over the recorded coarse scores (all 0 or more):
// a candidate is in the band when its score is strictly below `threshold`, or always
// when `all` is set.
struct DriverBand {
    bool all = false;
    float threshold = 0.0f;
    bool contains(float score) const { return all || score < threshold; }
};
DriverBand driverBand(const std::vector<float>& scores, float a2);

// The fine triple from the candidates' totals: three passes, each taking the largest
// total with the higher index first among equals.
void selectFineTriple(std::vector<float> Assignments, int pop[3]);

// Everything one sample's fit yields.
struct SampleFit {
    std::vector<int> bestList;
    Alternatives alternatives;  // filled when FitParams::alternatives >= 0
    std::optional<Diagnostics> coarseDiagnostics;  // from the last coarse call with a result
    int pop[3] = {0, 0, 0};
    Fit fine;
};

// Fits one sample. `sample` holds at least `table.cols` values.
//
// The stages one after the other: rankSample, the coarse stage of the engine over
// the family of triples, then completeFit, which chooses the fine triple from the
// coarse results and runs the fine search.
struct Ranking {
    std::vector<float> scores;  // single-population scores by population
    std::vector<int> bestList;  // populations in ranking order
};
Ranking rankSample(const RefTable& table, const float* sample);
// `fine`: the fine search's result when it is already known (nullptr: run it).
SampleFit completeFit(const RefTable& table, const float* sample, const FitParams& params, const CoarseEngine& engine,
                      Ranking ranking, const TripleFamily& family, const std::vector<CoarseFit>& coarse,
                      const Fit* fine = nullptr);
SampleFit fitSample(const RefTable& table, std::span<const float> sample, const FitParams& params,
                    const CoarseEngine& engine, int threads = 1);

// Fits a window of samples with up to `threads` threads; the fits are the same as
// fitSample's, one by one, whatever the thread count.
std::vector<SampleFit> fitBatch(const RefTable& table, const std::vector<const float*>& samples,
                                const FitParams& params, const CoarseEngine& engine, int threads);

template <class Fn>
void TripleFamily::forEach(Fn&& fn) const {
    std::int64_t index = 0;
    const int R = R_;
    switch (choosebest_) {
        case 0:
            for (int p = 0; p < R; ++p)
                for (int q = p + 1; q < R; ++q)
                    for (int r = q + 1; r < R; ++r) fn(index++, p, q, r);
            break;
        case 1: {
            const int b0 = best_[0];
            for (int q = 0; q < R; ++q) {
                if (q == b0) continue;
                for (int r = q + 1; r < R; ++r) {
                    if (r == b0) continue;
                    fn(index++, b0, q, r);
                }
            }
            break;
        }
        case 2: {
            const int b0 = best_[0], b1 = best_[1];
            for (int r = 0; r < R; ++r) {
                if (r == b0 || r == b1) continue;
                fn(index++, b0, b1, r);
            }
            break;
        }
        default:
            fn(index++, best_[0], best_[1], best_[2]);
            break;
    }
}

}  // namespace tesmar
