/*
 * Scores mixtures of three populations at every point of a share grid with vector kernels, then
 * reduces each array of scores to a coarse or a fine fit. The constructor lays out the table by
 * population and the grid as padded arrays, which all searches then only read. When pair terms fit
 * in cache and every triple is wanted, the coarse stage computes the terms of two populations once
 * and reuses them for each first population and sample; otherwise it scores triple by triple.
 * Scores and records go into scratch buffers owned by each thread, so a search overwrites what the
 * previous one on that thread left there.
 */
#include "fast_engine.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "parallel.hpp"
#include "search.hpp"
#include "grid.hpp"

namespace tesmar {

// Fills the share arrays in walk order, so that a point's number is its index in all three. The
// length is rounded up to a multiple of `width`: 10 points at width 8 take 16 entries. The extra
// entries keep shares of 0 and are no real mixtures, so scoring runs over `npad` but reductions
// read only the first `n`.
GridArrays::GridArrays(int intstep, std::size_t width) {
    if (intstep <= 0) return;  // no grid
    const Grid grid(intstep);
    n = grid.points;
    npad = (n + width - 1) / width * width;
    k.assign(npad, 0.0f);
    kk.assign(npad, 0.0f);
    kkk.assign(npad, 0.0f);
    std::size_t p = 0;
    walkGrid(intstep, [&](int j, int nn) {
        k[p] = share(j);
        kk[p] = share(nn);
        // The third share is what the other two leave of 1000 thousandths: 200 and 300 give 500.
        kkk[p] = share(1000 - j - nn);
        ++p;
    });
}

namespace {

// Per-thread scratch memory, kept from call to call so that large grids are not
// allocated (and their pages faulted in) anew for every search. Not initialised.
// Aligned to whole cache lines, so that vector stores and loads of the kernel match.
template <class T>
class Scratch {
public:
    // The buffer only grows, and growing replaces it without copying. A pointer from an earlier
    // call on the same thread is therefore dead after a larger request, and old contents must not
    // be relied on.
    T* get(std::size_t n) {
        if (n > size_) {
            // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 100
            // floats are 400 bytes and take 448.
            const std::size_t bytes = (n * sizeof(T) + 63) / 64 * 64;
            data_.reset(static_cast<T*>(std::aligned_alloc(64, bytes)));
            if (!data_) throw std::bad_alloc();
            size_ = n;
        }
        return data_.get();
    }

private:
    // Memory from aligned_alloc must go back through std::free, not delete.
    struct Free {
        void operator()(T* p) const { std::free(p); }
    };
    std::unique_ptr<T, Free> data_;
    std::size_t size_ = 0;
};
// One set per thread lets the const search methods run on several threads without locks.
thread_local Scratch<float> tPairTerms, tScores, tRecordScores;
thread_local Scratch<std::uint32_t> tRecordPoints;

// The band over `n` candidate scores, each counted `copies` times: the count within the
// band limit, its percentage, and the cut-off for averaging.
struct Band {
    int fractPcount;
    float fractP;
    bool all;         // no score lies beyond the band: every candidate is averaged
    float threshold;  // otherwise: candidates at or below this are averaged
};

// The limit lies the given fraction of the way from the lowest to the highest score: for 2 to 10
// and a fraction of 0.1 it is 2.8. With 3 of 50 scores within it and two copies, the count is 6
// and the percentage 6 of 100, so the copies change the count but not the percentage. `n` must be
// at least 1, since it divides.
Band band(const kernel::Ops& ops, const float* scores, std::size_t n, float consider_limit, int copies) {
    float lowest = 0.0f, highest = 0.0f;
    ops.lowHigh(scores, n, &lowest, &highest);
    const float delta = highest - lowest;
    const float limit = delta * consider_limit + lowest;
    std::size_t within = 0;
    float firstAbove = 0.0f;
    ops.countBand(scores, n, limit, &within, &firstAbove);
    Band b{};
    b.fractPcount = static_cast<int>(within) * copies;
    b.fractP = (static_cast<float>(b.fractPcount) / static_cast<float>(static_cast<int>(n) * copies)) * 100;
    // When every score is within the limit there is none above it to serve as cut-off, so this
    // flag decides and `threshold` has no meaning.
    b.all = within == n;
    b.threshold = firstAbove;
    return b;
}

}  // namespace

FastEngine::FastEngine(const Reference& table, const FitSettings& settings, const kernel::Ops& ops)
    : SearchEngine(table, settings),
      ops_(ops),
      rows_(table.rows),
      cols_(static_cast<std::size_t>(table.cols)),
      profiles_(static_cast<std::size_t>(table.rows) * static_cast<std::size_t>(table.cols)),
      grid_(gridStep(settings.step), ops.width) {
    // Stores each population's components side by side, as the kernels read them: with 5
    // components, component 3 of population 2 is at 2 * 5 + 3 = 13.
    for (int i = 0; i < rows_; ++i)
        for (std::size_t c = 0; c < cols_; ++c)
            profiles_[static_cast<std::size_t>(i) * cols_ + c] = table.value(static_cast<int>(c), i);
    reusePairs_ = keepsPairTerms(cols_, grid_.npad);
}

// Turns the recorded minima into one coarse fit. The returned fit's `lowest` is still NaN, so
// callers that track it must set it after this call.
CoarseFit FastEngine::averageCoarse(float* sc, const std::uint32_t* rec, std::size_t total, float lowest,
                                    float highest) const {
    // With no minimum recorded there is nothing to average; the values of -1 and the false flag
    // mark that.
    if (total == 0) return Fit{-1.0f, {-1.0f, -1.0f, -1.0f}, -1.0f, -1, false};
    kernel::BandFit fit{};
    ops_.averageRecords(sc, rec, total, lowest, highest, a1_, grid_.k.data(), grid_.kk.data(), grid_.kkk.data(), &fit);
    return Fit{fit.minP, {fit.P1, fit.P2, fit.P3}, fit.fractP, fit.fractPcount, true};
}

CoarseFit FastEngine::finishCoarse(const float* S, const Records& records) const {
    float lowest = 0.0f, highest = 0.0f;
    const std::size_t total = ops_.recordMinima(S, grid_.n, records.scores, records.points, &lowest, &highest);
    return averageCoarse(records.scores, records.points, total, lowest, highest);
}

// Works pair by pair instead of triple by triple. Every triple p < q < r belongs to exactly one
// pair (q, r), so each result is written by one thread and needs no lock.
void FastEngine::coarseStageBatch(const float* const* samples, std::size_t count, const TripleFamily& family,
                                  std::vector<CoarseFit>* out, int threads) const {
    // Pairs can be shared only when the family is all triples and their terms are kept; otherwise
    // the base class handles the samples.
    if (family.choosebest() != 0 || !reusePairs_) {
        SearchEngine::coarseStageBatch(samples, count, family, out, threads);
        return;
    }
    const std::size_t npad = grid_.npad;
    const int R = rows_;
    // The results get their full size before the threads start, since they write by index and a
    // vector must not move under them.
    for (std::size_t s = 0; s < count; ++s) out[s].resize(static_cast<std::size_t>(family.size()));

    // Pairs are visited out of call order, so each result's place is computed. For 5 populations,
    // (0, 2, 3) follows (0, 1, 2), (0, 1, 3) and (0, 1, 4) and gets index 3.
    const AllTriplesIndex callIndex(R);
    // Pairs (q, r) with work for q first populations, largest first. The terms of the
    // pair are computed once for every first population and every sample.
    std::vector<std::array<int, 2>> pairs;
    // With 5 populations the pairs start at (3, 4), which has 3 first populations, and end with
    // those of q = 1, which have one: 3 + 2 + 2 + 1 + 1 + 1 = 10 triples. Large pieces first keep
    // a thread from starting a long one at the very end.
    for (int q = R - 2; q >= 1; --q)
        for (int r = q + 1; r < R; ++r) pairs.push_back({q, r});
    // An exception must not leave an OpenMP region, so work runs inside the trap and the error is
    // thrown again after the region.
    ExceptionTrap trap;
    TESMAR_OMP(parallel num_threads(threads) if (threads > 1)) {
        // Records of a few samples at once: each sample's records are written while the
        // others' are, and read back once they have settled in memory.
        constexpr std::size_t kInterleave = 4;
        const std::size_t room = recordRoom();
        float* X = nullptr;
        float* recScores = nullptr;
        std::uint32_t* recPoints = nullptr;
        std::vector<float*> scores;
        // Buffers are fetched inside the region because each thread must get its own.
        trap.run([&] {
            X = tPairTerms.get(cols_ * npad);
            float* S = tScores.get(npad * count);
            scores.resize(count);
            for (std::size_t s = 0; s < count; ++s) scores[s] = S + s * npad;
            recScores = tRecordScores.get(room * kInterleave);
            recPoints = tRecordPoints.get(room * kInterleave);
        });
        float lowest[kInterleave], highest[kInterleave];
        std::size_t total[kInterleave];
        TESMAR_OMP(for schedule(dynamic, 1))
        for (std::size_t w = 0; w < pairs.size(); ++w) {
            trap.run([&] {
                const int q = pairs[w][0], r = pairs[w][1];
                ops_.pairTerms(profile(q), profile(r), cols_, grid_.kk.data(), grid_.kkk.data(), npad, X);
                for (int p = 0; p < q; ++p) {
                    ops_.scoresFromPair(X, profile(p), samples, count, cols_, grid_.k.data(), npad, scores.data());
                    const std::size_t index = static_cast<std::size_t>(callIndex(p, q, r));
                    // Nothing reads the band statistics in this mode, so recording and averaging
                    // minima are skipped.
                    if (lowestOnly_) {
                        for (std::size_t s = 0; s < count; ++s) {
                            CoarseFit& fit = out[s][index];
                            fit = CoarseFit{};
                            fit.lowest = lowestScore(scores[s]);
                        }
                        continue;
                    }
                    // Ten samples, for example, are handled as 4, 4 and 2, each with its own
                    // stretch of `room` records.
                    for (std::size_t first = 0; first < count; first += kInterleave) {
                        const std::size_t n = std::min(kInterleave, count - first);
                        for (std::size_t s = 0; s < n; ++s) {
                            total[s] = ops_.recordMinima(scores[first + s], grid_.n, recScores + s * room,
                                                         recPoints + s * room, &lowest[s], &highest[s]);
                        }
                        for (std::size_t s = 0; s < n; ++s) {
                            CoarseFit& fit = out[first + s][index];
                            fit = averageCoarse(recScores + s * room, recPoints + s * room, total[s], lowest[s],
                                                highest[s]);
                            // Set after the assignment above, which replaces the whole fit,
                            // `lowest` included.
                            if (trackLowest_) fit.lowest = lowestScore(scores[first + s]);
                        }
                    }
                }
            });
        }
    }
    trap.rethrow();
}

void FastEngine::coarseStage(const float* sample, const TripleFamily& family, std::vector<CoarseFit>& out,
                             int threads) const {
    // This condition is the exact opposite of the one that sends coarseStageBatch to the base
    // class, so the two methods cannot keep calling each other.
    if (family.choosebest() == 0 && reusePairs_) {
        coarseStageBatch(&sample, 1, family, &out, threads);
        return;
    }
    out.resize(static_cast<std::size_t>(family.size()));
    const std::size_t npad = grid_.npad;

    // A list lets the parallel loop reach any triple by number. It is filled in call order, so
    // position i is also the result's index.
    std::vector<std::array<int, 3>> triples;
    triples.reserve(out.size());
    family.forEach([&](std::int64_t, int one, int two, int three) { triples.push_back({one, two, three}); });
    ExceptionTrap trap;
    TESMAR_OMP(parallel num_threads(threads) if (threads > 1)) {
        float* S = nullptr;
        Records rec{nullptr, nullptr};
        trap.run([&] {
            S = tScores.get(npad);
            rec = Records{tRecordScores.get(recordRoom()), tRecordPoints.get(recordRoom())};
        });
        TESMAR_OMP(for schedule(dynamic, 8))
        for (std::size_t i = 0; i < triples.size(); ++i) {
            trap.run([&] {
                const auto [one, two, three] = triples[i];
                ops_.scoresTriple(profile(one), profile(two), profile(three), sample, cols_, grid_.k.data(),
                                  grid_.kk.data(), grid_.kkk.data(), npad, S);
                out[i] = lowestOnly_ ? CoarseFit{} : finishCoarse(S, rec);
                if (trackLowest_) out[i].lowest = lowestScore(S);
            });
        }
    }
    trap.rethrow();
}

// Averages score and shares over the points in the fine band; `sums` holds the score first, then
// the three shares in order.
Fit FastEngine::fineFromScores(const float* S) const {
    // Every score counts twice in the band count.
    const Band b = band(ops_, S, grid_.n, a3_, 2);
    float sums[4];
    const std::size_t count =
        ops_.sumQualifying(S, grid_.k.data(), grid_.kk.data(), grid_.kkk.data(), grid_.n, b.all, b.threshold, sums);
    const float cnt = static_cast<float>(count);
    Fit fit;
    fit.score = sums[0] / cnt;
    fit.shares[0] = sums[1] / cnt;
    fit.shares[1] = sums[2] / cnt;
    fit.shares[2] = sums[3] / cnt;
    fit.bandPercent = b.fractP;
    fit.bandCount = b.fractPcount;
    fit.found = true;
    return fit;
}

// Only real points are read: a padding entry, with all shares 0, could otherwise pass for the
// lowest score.
float FastEngine::lowestScore(const float* S) const { return ops_.lowest(S, grid_.n); }

// Scores the caller's own share points instead of the grid and writes to the caller's array, so it
// leaves this thread's scratch scores alone.
void FastEngine::scorePoints(const float* sample, int one, int two, int three, const float* k, const float* kk,
                             const float* kkk, std::size_t n, float* S) const {
    ops_.scoresTriple(profile(one), profile(two), profile(three), sample, cols_, k, kk, kkk, n, S);
}

void FastEngine::boxSums(const float* sample, int one, int two, int three, const float* geometry, std::size_t boxes,
                         float* out) const {
    ops_.boxSums(profile(one), profile(two), profile(three), sample, cols_, geometry, boxes, out);
}

Fit FastEngine::fineSearch(const float* sample, int one, int two, int three) const {
    float* S = tScores.get(grid_.npad);
    ops_.scoresTriple(profile(one), profile(two), profile(three), sample, cols_, grid_.k.data(), grid_.kk.data(),
                      grid_.kkk.data(), grid_.npad, S);
    return fineFromScores(S);
}

void FastEngine::searchBoth(const float* sample, int one, int two, int three, CoarseFit& coarse, Fit& fine) const {
    // One walk over the grid serves both searches.
    float* S = tScores.get(grid_.npad);
    ops_.scoresTriple(profile(one), profile(two), profile(three), sample, cols_, grid_.k.data(), grid_.kk.data(),
                      grid_.kkk.data(), grid_.npad, S);
    // finishCoarse only reads `S` and writes its records elsewhere, so the fine search below still
    // sees the same scores.
    coarse = finishCoarse(S, Records{tRecordScores.get(recordRoom()), tRecordPoints.get(recordRoom())});
    if (trackLowest_) coarse.lowest = lowestScore(S);
    fine = fineFromScores(S);
}

}  // namespace tesmar
