/*
 * Fits each sample as a mixture of three reference populations, in two stages. A sample is first
 * scored against every population alone, and that ranking supplies the best populations used to
 * build the family of triples. A coarse search then scores the triples, and the best-scoring ones
 * add up their shares per population to pick the single triple for the fine search. Coarse results
 * are tied to their triples by position alone, so the family's walk order and the result order
 * must agree. The batch entry point either fits samples independently or runs the coarse search
 * for groups of samples together.
 */
#include "driver.hpp"

#include <algorithm>
#include <array>
#include <numeric>

namespace tesmar {

namespace {
// Scores at or above this value, and scores that are not numbers, are never ranked.
constexpr float kUnranked = 9999.9f;
}  // namespace

// The size counts unordered triples with none, one, two or all three members held fixed. For R = 5
// that gives 10, 6, 3 and 1.
TripleFamily::TripleFamily(int choosebest, int R, const int best[3])
    : choosebest_(choosebest), R_(R), best_{best[0], best[1], best[2]} {
    // Widened before multiplying, because the product of three factors outgrows 32 bits early: R =
    // 2000 gives about 8e9. The division by 6 is exact, as three consecutive integers always
    // contain a multiple of 2 and one of 3.
    const std::int64_t r = R;
    switch (choosebest) {
        case 0: size_ = r * (r - 1) * (r - 2) / 6; break;
        case 1: size_ = (r - 1) * (r - 2) / 2; break;
        case 2: size_ = r - 2; break;
        default: size_ = 1; break;
    }
}

// The score is the sum of absolute differences over all columns, so lower means closer. The result
// is indexed by table row, and sample must hold at least table.cols values. A NaN in either input
// makes that row's total NaN, which the ranking later puts last.
std::vector<float> singleScores(const RefTable& table, const float* sample) {
    std::vector<float> popValues;
    popValues.reserve(static_cast<std::size_t>(table.rows));
    for (int i = 0; i < table.rows; ++i) {
        float total = 0.0f;
        for (int j = 0; j < table.cols; ++j) {
            float d = table.value(j, i) - sample[j];
            if (d < 0) d = -d;
            total = total + d;
        }
        popValues.push_back(total);
    }
    return popValues;
}

// Returns row indices, best first, without dropping any row. Scores {3, NaN, 1, 3} give 2, 0, 3,
// 1: the stable sort keeps equal scores in index order and the NaN goes to the end.
std::vector<int> rankPopulations(const std::vector<float>& popValues) {
    std::vector<int> order(popValues.size());
    std::iota(order.begin(), order.end(), 0);
    // A comparison with NaN is false, so this one test covers both NaN and scores that are too
    // large.
    auto ranked = [&](int i) { return popValues[static_cast<std::size_t>(i)] < kUnranked; };
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const bool ra = ranked(a), rb = ranked(b);
        // Deciding this before comparing values keeps NaN out of the final comparison, where it
        // would break the strict weak ordering that the sort requires.
        if (ra != rb) return ra;
        if (!ra) return false;  // unranked keep index order
        return popValues[static_cast<std::size_t>(a)] < popValues[static_cast<std::size_t>(b)];
    });
    return order;
}

// Fills out with one result per triple, where out[i] belongs to the i-th triple the family visits.
// Later steps look results up by the family's call index, so this order must not change.
void ReferenceEngine::coarseStage(const RefTable& table, const float* sample, const TripleFamily& family,
                                  float step, float a1, std::vector<CoarseFit>& out, int threads) const {
    out.resize(static_cast<std::size_t>(family.size()));
    std::vector<std::array<int, 3>> triples;
    triples.reserve(out.size());
    // The callback walk is flattened into a list first, because the parallel loop needs random
    // access by index.
    family.forEach([&](std::int64_t, int one, int two, int three) { triples.push_back({one, two, three}); });
#pragma omp parallel for schedule(dynamic, 16) num_threads(threads) if (threads > 1)
    for (std::size_t i = 0; i < triples.size(); ++i) {
        const auto [one, two, three] = triples[i];
        // Each iteration writes only its own element, so the threads need no lock and the result
        // order doesn't depend on scheduling.
        out[i] = combMatrix(table, sample, one, two, three, step, a1);
    }
}

Fit ReferenceEngine::fineSearch(const RefTable& table, const float* sample, int one, int two, int three,
                                float step, float a3) const {
    return combMatrix_finetuning(table, sample, one, two, three, step, a3);
}

DriverBand driverBand(const std::vector<float>& scores, float a2) {
    DriverBand band;
    const std::size_t n = scores.size();
    // Must come before the second score is read below. An empty list also ends here.
    if (n <= 1) {
        band.all = true;
        return band;
    }
    // One pass for the lowest, second lowest (counting equal scores) and highest.
    float lowest = scores[0], second = scores[1], highest = scores[0];
    if (second < lowest) std::swap(lowest, second);
    highest = std::max(scores[0], scores[1]);
    for (std::size_t i = 2; i < n; ++i) {
        const float s = scores[i];
        if (s < lowest) {
            second = lowest;
            lowest = s;
        } else if (s < second) {
            // A score equal to the lowest lands here too, so with duplicates second equals lowest,
            // just as in a sorted list.
            second = s;
        }
        if (s > highest) highest = s;
    }
    const float delta = highest - lowest;
    const float limit = delta * a2 + lowest;

    // Scores strictly below the limit, and the first score at or above it.
    std::size_t below = 0;
    bool haveAbove = false;
    float firstAbove = 0.0f;
    for (const float s : scores) {
        if (s < limit) {
            ++below;
        } else if (!haveAbove || s < firstAbove) {
            haveAbove = true;
            firstAbove = s;
        }
    }
    // At least one candidate counts; then the threshold is the next sorted score.
    const std::size_t k = below == 0 ? 1 : below;
    // Every score is in the band, so there is no next score to serve as threshold. Past this point
    // firstAbove is set whenever it is used, since below is then less than n.
    if (k == n) {
        band.all = true;
    } else {
        // Nothing is below the limit when a2 is 0 or all scores are equal; the second lowest score
        // then takes the place of the first one above.
        band.threshold = below == 0 ? second : firstAbove;
    }
    return band;
}

// Picks the three populations with the largest totals, largest first. The vector is taken by value
// because picked entries are overwritten. It needs at least three entries for the picks to be
// distinct.
void selectFineTriple(std::vector<float> Assignments, int pop[3]) {
    for (int pass = 0; pass < 3; ++pass) {
        float maxpopval = -1.0f;
        int maxpoploc = -1;
        for (std::size_t j = 0; j < Assignments.size(); ++j) {
            // The >= lets the later index win a tie: {0, 2, 2, 1} gives 2, 1, 3. All zeros, as
            // when no coarse score qualified, give the last three populations.
            if (Assignments[j] >= maxpopval) {
                maxpopval = Assignments[j];
                maxpoploc = static_cast<int>(j);
            }
        }
        // Totals of 0 or more always beat this mark, so a picked population isn't chosen again
        // while others remain.
        Assignments[static_cast<std::size_t>(maxpoploc)] = -1.0f;
        pop[pass] = maxpoploc;
    }
}

Ranking rankSample(const RefTable& table, const float* sample) {
    Ranking ranking;
    ranking.scores = singleScores(table, sample);
    ranking.bestList = rankPopulations(ranking.scores);
    return ranking;
}

namespace {

// The N best candidates of the coarse stage: ascending score, earlier call first.
std::vector<Mixture> bestMixtures(const TripleFamily& family, const std::vector<CoarseFit>& coarse, std::size_t N) {
    struct Entry {
        float score;
        std::int64_t index;
        // The index breaks ties, so the selection is fully determined even when many triples share
        // a score.
        bool operator<(const Entry& o) const { return score < o.score || (score == o.score && index < o.index); }
    };
    std::vector<Entry> heap;  // the N best so far, worst on top
    // Without this return, the heap would stay empty and its front would be read below.
    if (N == 0) return {};
    for (std::size_t i = 0; i < coarse.size(); ++i) {
        const float score = coarse[i].minP;
        // Written as a negation so that NaN is skipped along with negative scores.
        if (!(score >= 0)) continue;
        const Entry e{score, static_cast<std::int64_t>(i)};
        if (heap.size() < N) {
            heap.push_back(e);
            std::push_heap(heap.begin(), heap.end());
        } else if (e < heap.front()) {
            // Moves the worst kept entry to the back, where the new one overwrites it. The heap
            // thus never exceeds N entries, however many triples there are.
            std::pop_heap(heap.begin(), heap.end());
            heap.back() = e;
            std::push_heap(heap.begin(), heap.end());
        }
    }
    std::sort_heap(heap.begin(), heap.end());
    // The triples behind the chosen call indices, found in one walk over the family.
    std::vector<Mixture> mixtures(heap.size());
    // Pairs each call index with its place in the ranking, then sorts by call index so one forward
    // walk finds them all. Ranked indices 7, 2, 5 become (2,1), (5,2), (7,0). This relies on the
    // family visiting indices in ascending order.
    std::vector<std::pair<std::int64_t, std::size_t>> wanted(heap.size());
    for (std::size_t i = 0; i < heap.size(); ++i) wanted[i] = {heap[i].index, i};
    std::sort(wanted.begin(), wanted.end());
    std::size_t next = 0;
    family.forEach([&](std::int64_t index, int one, int two, int three) {
        if (next == wanted.size() || wanted[next].first != index) return;
        const CoarseFit& f = coarse[static_cast<std::size_t>(index)];
        mixtures[wanted[next].second] = Mixture{{one, two, three}, {f.P1, f.P2, f.P3}, f.minP};
        ++next;
    });
    return mixtures;
}

}  // namespace

// Turns one sample's coarse results into its final fit. coarse must hold one entry per triple of
// family, in call order. If fine is given it is used as is; otherwise the fine search runs here on
// the chosen triple.
SampleFit completeFit(const RefTable& table, const float* sample, const FitParams& params, const CoarseEngine& engine,
                      Ranking ranking, const TripleFamily& family, const std::vector<CoarseFit>& coarse,
                      const Fit* fine) {
    SampleFit result;
    // Only the list is moved out; ranking.scores is still read below.
    result.bestList = std::move(ranking.bestList);
    const int R = table.rows;
    // A negative count leaves the alternatives untouched, while 0 asks for empty lists.
    if (params.alternatives >= 0) {
        const std::size_t N = static_cast<std::size_t>(params.alternatives);
        Alternatives& alt = result.alternatives;
        for (std::size_t i = 0; i < N && i < result.bestList.size(); ++i) {
            alt.singles.push_back(result.bestList[i]);
            alt.singleScores.push_back(ranking.scores[static_cast<std::size_t>(result.bestList[i])]);
        }
        alt.mixtures = bestMixtures(family, coarse, N);
    }

    // Candidates: every coarse result with a score of 0 or more, in call order.
    std::vector<float> scores;
    for (const CoarseFit& f : coarse) {
        // Overwritten on each hit, so the last found result in call order supplies the
        // diagnostics.
        if (f.found) result.coarseDiagnostics = Diagnostics{f.fractP, f.fractPcount};
        if (f.minP >= 0) scores.push_back(f.minP);
    }

    if (params.choosebest == 3) {
        result.pop[0] = family.best(0);
        result.pop[1] = family.best(1);
        result.pop[2] = family.best(2);
    } else {
        std::vector<float> Assignments(static_cast<std::size_t>(R), 0.0f);
        if (!scores.empty()) {
            const DriverBand band = driverBand(scores, params.a2);
            family.forEach([&](std::int64_t index, int one, int two, int three) {
                const CoarseFit& f = coarse[static_cast<std::size_t>(index)];
                // Repeats the filter used to collect scores, so only triples that helped set the
                // band add their shares.
                if (!(f.minP >= 0) || !band.contains(f.minP)) return;
                Assignments[static_cast<std::size_t>(one)] += f.P1;
                Assignments[static_cast<std::size_t>(two)] += f.P2;
                Assignments[static_cast<std::size_t>(three)] += f.P3;
            });
        }
        selectFineTriple(std::move(Assignments), result.pop);
    }

    result.fine = fine ? *fine
                       : engine.fineSearch(table, sample, result.pop[0], result.pop[1], result.pop[2], params.step,
                                           params.a3);
    return result;
}

// Ranking has to come first, since its top three rows define the family. The table therefore needs
// at least three rows.
SampleFit fitSample(const RefTable& table, std::span<const float> sample, const FitParams& params,
                    const CoarseEngine& engine, int threads) {
    Ranking ranking = rankSample(table, sample.data());
    const int best[3] = {ranking.bestList[0], ranking.bestList[1], ranking.bestList[2]};
    const TripleFamily family(params.choosebest, table.rows, best);
    std::vector<CoarseFit> coarse;
    if (params.choosebest == 3) {
        // The one coarse triple is the fine triple: both searches in one go.
        coarse.resize(1);
        Fit fine;
        engine.searchBoth(table, sample.data(), best[0], best[1], best[2], params.step, params.a1, params.a3,
                          coarse[0], fine);
        return completeFit(table, sample.data(), params, engine, std::move(ranking), family, coarse, &fine);
    }
    engine.coarseStage(table, sample.data(), family, params.step, params.a1, coarse, threads);
    return completeFit(table, sample.data(), params, engine, std::move(ranking), family, coarse);
}

// Results keep the order of samples whichever strategy is used, as each fit is written to its
// sample's own slot.
std::vector<SampleFit> fitBatch(const RefTable& table, const std::vector<const float*>& samples,
                                const FitParams& params, const CoarseEngine& engine, int threads) {
    const std::size_t n = samples.size();
    std::vector<SampleFit> fits(n);
    const std::int64_t R = table.rows;
    const std::int64_t pairs = (R - 1) * (R - 2) / 2;
    // Sharing is used only for the full family and with at least four pairs per thread. With 8
    // threads the bar is 32 pairs: R = 10 has 36 and qualifies, R = 9 has 28 and doesn't.
    const bool shareTriples = params.choosebest == 0 && pairs >= 4 * static_cast<std::int64_t>(threads);
    if (!shareTriples) {
        if (n >= static_cast<std::size_t>(threads)) {
            // One thread per sample.
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) if (threads > 1)
            for (std::size_t i = 0; i < n; ++i) {
                // The inner thread count is 1 because the samples already occupy the threads.
                fits[i] = fitSample(table, std::span<const float>(samples[i], static_cast<std::size_t>(table.cols)),
                                    params, engine, 1);
            }
        } else {
            // Few samples: the threads share each sample's triples.
            for (std::size_t i = 0; i < n; ++i) {
                fits[i] = fitSample(table, std::span<const float>(samples[i], static_cast<std::size_t>(table.cols)),
                                    params, engine, threads);
            }
        }
        return fits;
    }

    // Every sample searches the same triples: the engine visits each triple once for a
    // group of samples, and the threads share the triples.
    std::vector<Ranking> ranks(n);
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1 && n > 1)
    for (std::size_t i = 0; i < n; ++i) ranks[i] = rankSample(table, samples[i]);
    // Placeholders for the constructor: the size of the full family ignores them, and completeFit
    // reads the best populations only when choosebest is 3.
    const int none[3] = {0, 1, 2};
    const TripleFamily family(0, table.rows, none);
    // Coarse results held at once: bounded, whatever the number of triples.
    constexpr std::int64_t kCoarseInFlight = std::int64_t{1} << 20;
    // Samples per group, from 1 to 32. R = 50 has 19600 triples and reaches the cap of 32, R = 100
    // has 161700 and gives 6, and R = 200 has 1313400, where the quotient 0 is raised to 1.
    const std::size_t group =
        static_cast<std::size_t>(std::clamp<std::int64_t>(kCoarseInFlight / std::max<std::int64_t>(family.size(), 1),
                                                          1, 32));
    // These buffers are reused by every group, so a group's fits must be completed before the next
    // coarse pass starts.
    std::vector<std::vector<CoarseFit>> coarse(std::min(group, n));
    for (std::size_t first = 0; first < n; first += group) {
        // The last group may be smaller; buffers beyond count are then left unread.
        const std::size_t count = std::min(group, n - first);
        engine.coarseStageBatch(table, samples.data() + first, count, family, params.step, params.a1, coarse.data(),
                                threads);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) if (threads > 1 && count > 1)
        for (std::size_t s = 0; s < count; ++s) {
            // Each ranking is moved from exactly once, as every sample belongs to one group.
            fits[first + s] = completeFit(table, samples[first + s], params, engine, std::move(ranks[first + s]),
                                          family, coarse[s]);
        }
    }
    return fits;
}

}  // namespace tesmar
