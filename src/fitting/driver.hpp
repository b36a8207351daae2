// The per-sample driver: single-population ranking, the coarse stage over the triples
// that `choosebest` selects, the candidate band, the choice of the fine triple and
// the fine search.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "mixture/solver.hpp"
#include "search.hpp"
#include "tesmar/fit.hpp"
#include "tesmar/input.hpp"

namespace tesmar {

// What the coarse search returns for one triple (stored in call order), and, when the
// best mixture is wanted, the lowest point score of the triple's grid that is a number
// (NaN when none is, or when it is not wanted).
struct CoarseFit : Fit {
    float lowest = std::numeric_limits<float>::quiet_NaN();
    CoarseFit() = default;
    CoarseFit(const Fit& fit) : Fit(fit) {}  // a search's result as a coarse fit
};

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

// The call index of every triple (p, q, r), p < q < r, of the family of `choosebest`
// 0, for visiting those triples in another order than the calls'.
class AllTriplesIndex {
public:
    explicit AllTriplesIndex(int R);
    std::int64_t operator()(int p, int q, int r) const {
        return base_[static_cast<std::size_t>(p)] + G_[static_cast<std::size_t>(q)] -
               G_[static_cast<std::size_t>(p) + 1] + (r - q - 1);
    }

private:
    std::vector<std::int64_t> base_;  // index of the first triple with first population p
    std::vector<std::int64_t> G_;     // pairs (q', r') with q' below q, counted from 0
};

// How a window of samples is fitted (fitBatch), decided in one place for the fitter,
// the fast engine, the memory guard and the cost of a run.
struct BatchPlan {
    // The samples share the coarse stage's triples: under `choosebest` 0 every sample
    // searches every triple, and with enough pairs for the threads the engine visits
    // each triple once for a group of samples.
    bool shareTriples = false;
    // Samples of a group: their coarse results are held at once, about a million.
    std::size_t group = 1;
    // The fast engine keeps the terms of a pair of populations over the whole grid and
    // scores every first population and every sample of a group from them: when they
    // fit in cache.
    bool pairTerms = false;
};
// `points`: the grid's points (padded, for the fast engine's vectors); `fast`: the
// fast engine (not the scalar reference).
BatchPlan planBatch(int choosebest, std::int64_t populations, std::size_t components, std::size_t points, bool fast,
                    int threads);
// Whether the fast engine keeps a pair's terms over a grid of `points` (padded).
bool keepsPairTerms(std::size_t components, std::size_t points);

// Single-population scores: for every population, sum over components ascending of
// |T[c][i] - t[c]|.
std::vector<float> singleScores(const Reference& table, const float* sample);

// Population indices in ranking order: ascending score, lower index first among
// equals. Populations whose score is 9999.9 or more, or not a number, come after all
// others, lower index first, so that every population has a rank.
std::vector<int> rankPopulations(const std::vector<float>& popValues);

// The searches of one engine, bound to a reference table, a grid step and the band
// fractions of the coarse (a1) and the fine (a3) search: the coarse fits of every
// triple of a family, in call order, and the fine search of one triple.
class SearchEngine {
public:
    SearchEngine(const Reference& table, const FitSettings& settings);
    virtual ~SearchEngine();
    SearchEngine(const SearchEngine&) = delete;
    SearchEngine& operator=(const SearchEngine&) = delete;

    // `threads`: how many threads the stage may use (1: the calling thread only).
    virtual void coarseStage(const float* sample, const TripleFamily& family, std::vector<CoarseFit>& out,
                             int threads) const = 0;
    virtual Fit fineSearch(const float* sample, int one, int two, int three) const = 0;
    // The point scores of one triple at `n` share points (k, kk, kkk): S[p] as
    // pointScore gives it. `n` is a multiple of pointBlock(); the arrays hold n entries.
    virtual void scorePoints(const float* sample, int one, int two, int three, const float* k, const float* kk,
                             const float* kkk, std::size_t n, float* S) const = 0;
    // The number of points that scorePoints takes at a time.
    virtual std::size_t pointBlock() const { return 1; }
    // The sums of kernel::Ops::boxSums for one triple, for lower bounds of its scores
    // over boxes of shares (rounded in single precision, in any order).
    virtual void boxSums(const float* sample, int one, int two, int three, const float* geometry, std::size_t boxes,
                         float* out) const;
    // The coarse and the fine search of the same triple (the whole search of
    // `choosebest` 3, whose fine triple is its one coarse triple).
    virtual void searchBoth(const float* sample, int one, int two, int three, CoarseFit& coarse, Fit& fine) const;
    // The coarse stage of several samples that share one family of triples (the
    // family of `choosebest` 0 does not depend on the sample): out[s] for samples[s].
    virtual void coarseStageBatch(const float* const* samples, std::size_t count, const TripleFamily& family,
                                  std::vector<CoarseFit>* out, int threads) const;

    const Reference& table() const { return table_; }
    float step() const { return step_; }
    // Whether the coarse stage records each triple's lowest point score (for the best
    // mixture).
    bool tracksLowest() const { return trackLowest_; }
    // Whether the coarse stage records each triple's lowest point score alone: the
    // settings want neither the band answer nor the alternatives, so nothing reads
    // the coarse band statistics (each CoarseFit is then a default Fit).
    bool lowestOnly() const { return lowestOnly_; }
    // The solver of the settings' best mixture (nullptr when it is not wanted).
    const MixtureSolver* mixtureSolver() const { return mixture_.get(); }
    // A request to stop the searches under way (a run cancelled while it fits): long
    // searches (those over subsets of populations) look at it about every tenth of a
    // second and end with Error(Cancelled). Any thread may set it or read it.
    void requestStop(bool stop) const { stop_.store(stop, std::memory_order_relaxed); }
    const std::atomic<bool>& stopRequest() const { return stop_; }

protected:
    const Reference& table_;
    float step_;
    float a1_;
    float a3_;
    bool trackLowest_;
    bool lowestOnly_;
    std::unique_ptr<const MixtureSolver> mixture_;
    mutable std::atomic<bool> stop_{false};
};

// The straightforward engine: one call of the scalar searches per triple.
class ReferenceEngine final : public SearchEngine {
public:
    using SearchEngine::SearchEngine;
    void coarseStage(const float* sample, const TripleFamily& family, std::vector<CoarseFit>& out,
                     int threads) const override;
    Fit fineSearch(const float* sample, int one, int two, int three) const override;
    void scorePoints(const float* sample, int one, int two, int three, const float* k, const float* kk,
                     const float* kkk, std::size_t n, float* S) const override;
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

// One sample's ranking.
struct Ranking {
    std::vector<float> scores;  // single-population scores by population
    std::vector<int> bestList;  // populations in ranking order
};
Ranking rankSample(const Reference& table, const float* sample);

// The stages one after the other: rankSample, the coarse stage of the engine over
// the family of triples, then completeFit, which chooses the fine triple from the
// coarse results and runs the fine search (`fine`: its result when already known).
// The fit's head is the last coarse result's band statistics when some coarse search
// found a local minimum (localMinimumFound); the sample fitter fills it in otherwise.
SampleFit completeFit(const SearchEngine& engine, const FitSettings& params, const float* sample, Ranking ranking,
                      const TripleFamily& family, const std::vector<CoarseFit>& coarse, const Fit* fine = nullptr);
// Whether a fit finds the sample's best mixture.
inline bool wantsBestMixture(const FitSettings& s) { return s.bestMixture || s.alternatives >= 0; }
// Whether a fit runs the coarse stage: for the band answer, for the report's candidate
// mixtures, or for a best mixture of two or more sources by the summed absolute
// difference, whose search starts from each triple's lowest coarse point (one source
// needs only the family's populations alone; the Euclidean search bounds its own).
inline bool needsCoarseStage(const FitSettings& s) {
    return s.bandAnswer || s.alternatives >= 0 ||
           (wantsBestMixture(s) && s.sources != 1 && s.metric == Metric::L1);
}
// Fits one sample. `sample` holds at least `table.cols` values.
SampleFit fitSample(const SearchEngine& engine, const FitSettings& params, const float* sample, int threads = 1);
// A sample's ranking alone (combinatorics off).
SampleFit rankOnly(const Reference& table, const FitSettings& params, const float* sample);

// Fits a window of samples with up to `threads` threads; the fits are the same as
// fitSample's, one by one, whatever the thread count.
std::vector<SampleFit> fitBatch(const SearchEngine& engine, const FitSettings& params,
                                const std::vector<const float*>& samples, int threads);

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
        default: fn(index++, best_[0], best_[1], best_[2]); break;
    }
}

}  // namespace tesmar
