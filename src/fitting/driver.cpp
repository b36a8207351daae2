/*
 * Fits samples as mixtures of three reference populations. A sample's populations are first ranked
 * by their distance to it; the ranking and choosebest fix a family of triples, the search engine
 * gives each triple a coarse result, and completeFit turns those results into the best mixture,
 * the band answer or both. Coarse results are tied to their triples only by position, so whatever
 * fills or reads them must follow the call order of TripleFamily::forEach. fitBatch runs the same
 * steps over many samples and decides whether threads divide the samples or the triples.
 */
#include "driver.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "parallel.hpp"
#include "grid.hpp"

namespace tesmar {

namespace {
// Scores at or above this value, and scores that are not numbers, are never ranked.
constexpr float kUnranked = 9999.9f;
}  // namespace

// The size is fixed here and must equal the number of calls forEach makes, because the coarse
// stage sizes its output by it and then fills one slot per call.
TripleFamily::TripleFamily(int choosebest, int R, const int best[3])
    : choosebest_(choosebest), R_(R), best_{best[0], best[1], best[2]}, size_(tripleCount(choosebest, R)) {}

// Builds running totals for triples p < q < r in call order: base_[i] counts the triples whose
// first member is below i, and G_[i] the pairs whose first member is below i. For R = 5, base_ is
// 0, 6, 9, 10, 10, 10 and G_ is 0, 4, 7, 9, 10, 10, so the last entries are the full counts.
AllTriplesIndex::AllTriplesIndex(int R)
    : base_(static_cast<std::size_t>(R) + 1, 0), G_(static_cast<std::size_t>(R) + 1, 0) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(R); ++i) {
        // m is how many populations come after i; it is 64 bits wide because m * (m - 1) passes
        // the 32-bit range at about 46,000 populations.
        const std::int64_t m = R - 1 - static_cast<std::int64_t>(i);
        base_[i + 1] = base_[i] + m * (m - 1) / 2;
        G_[i + 1] = G_[i] + m;
    }
}

// Adds in single precision and in component order; another order could round differently and
// change a close ranking. A value that is not a number makes the whole total not a number, which
// rankPopulations then puts last.
std::vector<float> singleScores(const Reference& table, const float* sample) {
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

std::vector<int> rankPopulations(const std::vector<float>& popValues) {
    std::vector<int> order(popValues.size());
    std::iota(order.begin(), order.end(), 0);
    auto ranked = [&](int i) { return popValues[static_cast<std::size_t>(i)] < kUnranked; };
    // Ranked and unranked entries are separated before any scores are compared, so a NaN never
    // reaches the last comparison, where it would break the ordering that the sort needs.
    // Stability settles ties by index: scores 2, NaN, 1, 2 give the order 2, 0, 3, 1.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const bool ra = ranked(a), rb = ranked(b);
        if (ra != rb) return ra;
        if (!ra) return false;  // unranked keep index order
        return popValues[static_cast<std::size_t>(a)] < popValues[static_cast<std::size_t>(b)];
    });
    return order;
}

// lowestOnly_ lets the coarse stage skip the full coarse fit when neither the band answer nor the
// alternatives will read it. Its initialiser reads trackLowest_, so trackLowest_ must stay
// declared before it in the class.
SearchEngine::SearchEngine(const Reference& table, const FitSettings& settings)
    : table_(table),
      step_(settings.step),
      a1_(clampFraction(settings.a1)),
      a3_(clampFraction(settings.a3)),
      trackLowest_(wantsBestMixture(settings)),
      lowestOnly_(trackLowest_ && !settings.bandAnswer && settings.alternatives < 0) {
    if (settings.combinatorics) mixture_ = makeMixtureSolver(table, settings);
}

SearchEngine::~SearchEngine() = default;

// For each box of weights, computes the three coefficients of a linear function sa * k + sb * kk +
// se, where k and kk are the weights of `one` and `two` and `three` takes the rest. Each u lies
// between -1 and 1, so apart from rounding this function never exceeds the sum of absolute
// differences at the same weights. `geometry` holds four floats per box and `out` receives three.
void SearchEngine::boxSums(const float* sample, int one, int two, int three, const float* geometry, std::size_t boxes,
                           float* out) const {
    for (std::size_t i = 0; i < boxes; ++i) {
        const float* g = geometry + 4 * i;
        float sa = 0.0f, sb = 0.0f, se = 0.0f;
        for (int c = 0; c < table_.cols; ++c) {
            const float A = table_.value(c, one), B = table_.value(c, two), C = table_.value(c, three);
            const float a = A - C, b = B - C, e = C - sample[c];
            // The difference at the box's centre, with g[0] and g[1] as the centre weights.
            const float r = (a * g[0] + b * g[1]) + e;
            // The furthest the difference can move from its centre value within half-widths g[2]
            // and g[3].
            const float rad = std::fabs(a) * g[2] + std::fabs(b) * g[3];
            // If the difference keeps its sign over the whole box, u is that sign; otherwise it is
            // a slope in between, such as 0.5 for r = 1 and rad = 2. With rad 0 and a numeric r,
            // one of the first two tests holds, so nothing is divided by zero.
            const float u = r >= rad ? 1.0f : r <= -rad ? -1.0f : r / rad;
            sa = sa + u * a;
            sb = sb + u * b;
            se = se + u * e;
        }
        out[3 * i] = sa;
        out[3 * i + 1] = sb;
        out[3 * i + 2] = se;
    }
}

// Choosebest 3 makes a family of exactly one triple, so out[0] exists once the coarse stage
// returns.
void SearchEngine::searchBoth(const float* sample, int one, int two, int three, CoarseFit& coarse, Fit& fine) const {
    const int best[3] = {one, two, three};
    std::vector<CoarseFit> out;
    coarseStage(sample, TripleFamily(3, table_.rows, best), out, 1);
    coarse = out[0];
    fine = fineSearch(sample, one, two, three);
}

// Handles the samples one after another and spends the threads inside each; `out` must point to at
// least `count` vectors.
void SearchEngine::coarseStageBatch(const float* const* samples, std::size_t count, const TripleFamily& family,
                                    std::vector<CoarseFit>* out, int threads) const {
    for (std::size_t s = 0; s < count; ++s) coarseStage(samples[s], family, out[s], threads);
}

void ReferenceEngine::coarseStage(const float* sample, const TripleFamily& family, std::vector<CoarseFit>& out,
                                  [[maybe_unused]] int threads) const {
    out.resize(static_cast<std::size_t>(family.size()));
    // forEach can only be walked in sequence, so the triples are copied out first to let the
    // parallel loop reach them by index.
    std::vector<std::array<int, 3>> triples;
    triples.reserve(out.size());
    family.forEach([&](std::int64_t, int one, int two, int three) { triples.push_back({one, two, three}); });
    ExceptionTrap trap;
    TESMAR_OMP(parallel for schedule(dynamic, 16) num_threads(threads) if (threads > 1))
    for (std::size_t i = 0; i < triples.size(); ++i) {
        // An exception may not leave an OpenMP region, so the trap holds it until rethrow after
        // the loop. Each pass writes only out[i], which is why no lock is needed.
        trap.run([&] {
            const auto [one, two, three] = triples[i];
            out[i] = lowestOnly_ ? CoarseFit{} : CoarseFit(combMatrix(table_, sample, one, two, three, step_, a1_));
            if (trackLowest_) {
                const LowestPoint low = lowestPoint(table_, sample, one, two, three, gridStep(step_));
                // When no point was found, `lowest` keeps the value CoarseFit gave it.
                if (low.found) out[i].lowest = low.score;
            }
        });
    }
    trap.rethrow();
}

Fit ReferenceEngine::fineSearch(const float* sample, int one, int two, int three) const {
    return combMatrix_finetuning(table_, sample, one, two, three, step_, a3_);
}

void ReferenceEngine::scorePoints(const float* sample, int one, int two, int three, const float* k, const float* kk,
                                  const float* kkk, std::size_t n, float* S) const {
    for (std::size_t p = 0; p < n; ++p) S[p] = pointScore(table_, sample, one, two, three, k[p], kk[p], kkk[p]);
}

DriverBand driverBand(const std::vector<float>& scores, float a2) {
    DriverBand band;
    const std::size_t n = scores.size();
    if (n <= 1) {
        band.all = true;
        return band;
    }
    // One pass for the lowest, second lowest (counting equal scores) and highest.
    float lowest = scores[0], second = scores[1], highest = scores[0];
    // Puts the first two scores in order, since the loop relies on lowest <= second from its first
    // pass.
    if (second < lowest) std::swap(lowest, second);
    highest = std::max(scores[0], scores[1]);
    for (std::size_t i = 2; i < n; ++i) {
        const float s = scores[i];
        if (s < lowest) {
            second = lowest;
            lowest = s;
        } else if (s < second) {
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
    // Even the highest score is below the limit, so there is no next score to serve as the
    // threshold.
    if (k == n) {
        band.all = true;
    } else {
        band.threshold = below == 0 ? second : firstAbove;
    }
    return band;
}

// Works on its own copy, since each winner is overwritten with -1 to keep it out of later passes.
// Needs at least three entries of 0 or more. Totals 0.5, 0.9, 0.5, 0 give 1, 2, 0: the >= lets the
// later of two equal entries win.
void selectFineTriple(std::vector<float> Assignments, int pop[3]) {
    for (int pass = 0; pass < 3; ++pass) {
        float maxpopval = -1.0f;
        int maxpoploc = -1;
        for (std::size_t j = 0; j < Assignments.size(); ++j) {
            if (Assignments[j] >= maxpopval) {
                maxpopval = Assignments[j];
                maxpoploc = static_cast<int>(j);
            }
        }
        Assignments[static_cast<std::size_t>(maxpoploc)] = -1.0f;
        pop[pass] = maxpoploc;
    }
}

// The report's closest populations: the first `count` by the metric, each with its
// score and its Euclidean distance to the sample (see Alternatives).
void closestSingles(Alternatives& alt, const Reference& table, const float* sample, const Ranking& ranking,
                    const std::vector<int>& bestList, std::size_t count, Metric metric) {
    // Distances are worked out for every population whatever the metric, because they are reported
    // beside the scores even when they do not decide the order.
    std::vector<double> distance(static_cast<std::size_t>(table.rows));
    for (int i = 0; i < table.rows; ++i) {
        double sum = 0.0;
        for (int c = 0; c < table.cols; ++c) {
            const double d = table.value(c, i) - sample[c];
            sum += d * d;
        }
        distance[static_cast<std::size_t>(i)] = std::sqrt(sum);
    }
    std::vector<int> order = bestList;
    if (metric == Metric::Euclidean) {
        // Starting from the ranking and sorting stably leaves populations at equal distance in
        // ranking order.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return distance[static_cast<std::size_t>(a)] < distance[static_cast<std::size_t>(b)];
        });
    }
    // A count above the number of populations simply yields them all.
    for (std::size_t i = 0; i < count && i < order.size(); ++i) {
        const auto pop = static_cast<std::size_t>(order[i]);
        alt.singles.push_back(order[i]);
        alt.singleScores.push_back(ranking.scores[pop]);
        alt.singleDistances.push_back(distance[pop]);
    }
}

Ranking rankSample(const Reference& table, const float* sample) {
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
        // Breaking ties by call index leaves no two entries equal, so the chosen set and its order
        // are fully determined.
        bool operator<(const Entry& o) const { return score < o.score || (score == o.score && index < o.index); }
    };
    std::vector<Entry> heap;  // the N best so far, worst on top
    if (N == 0) return {};
    for (std::size_t i = 0; i < coarse.size(); ++i) {
        const float score = coarse[i].score;
        // Written as a negation so that NaN is dropped along with negative scores; a NaN would
        // upset the heap's ordering.
        if (!(score >= 0)) continue;
        const Entry e{score, static_cast<std::int64_t>(i)};
        if (heap.size() < N) {
            heap.push_back(e);
            std::push_heap(heap.begin(), heap.end());
        } else if (e < heap.front()) {
            // pop_heap moves the worst entry to the back, where the new one replaces it. With N =
            // 2 and scores 5, 3, 4, 3, the 4 pushes out the 5 and the last 3 pushes out the 4,
            // leaving calls 1 and 3.
            std::pop_heap(heap.begin(), heap.end());
            heap.back() = e;
            std::push_heap(heap.begin(), heap.end());
        }
    }
    std::sort_heap(heap.begin(), heap.end());
    // The triples behind the chosen call indices, found in one walk over the family.
    std::vector<Mixture> mixtures(heap.size());
    std::vector<std::pair<std::int64_t, std::size_t>> wanted(heap.size());
    // Pairs each call index with its place in the result, then sorts by call index, so one cursor
    // can follow the ascending walk while the mixtures still land in score order.
    for (std::size_t i = 0; i < heap.size(); ++i) wanted[i] = {heap[i].index, i};
    std::sort(wanted.begin(), wanted.end());
    std::size_t next = 0;
    family.forEach([&](std::int64_t index, int one, int two, int three) {
        // forEach cannot be stopped early, so once all are found the remaining calls fall through
        // here.
        if (next == wanted.size() || wanted[next].first != index) return;
        const CoarseFit& f = coarse[static_cast<std::size_t>(index)];
        mixtures[wanted[next].second] = Mixture{{one, two, three}, {f.shares[0], f.shares[1], f.shares[2]}, f.score};
        ++next;
    });
    return mixtures;
}

}  // namespace

// Turns the ranking and the coarse results into the final fit. `coarse` must be in the call order
// of `family`, or be empty if no coarse stage was needed. A non-null `fine` is copied instead of
// running the fine search again.
SampleFit completeFit(const SearchEngine& engine, const FitSettings& params, const float* sample, Ranking ranking,
                      const TripleFamily& family, const std::vector<CoarseFit>& coarse, const Fit* fine) {
    SampleFit result;
    // From here on ranking.bestList is moved from, which is why closestSingles gets the list
    // separately; ranking.scores is still intact.
    result.bestList = std::move(ranking.bestList);
    result.bestSingle = ranking.scores[static_cast<std::size_t>(result.bestList[0])];
    const int R = engine.table().rows;
    if (params.alternatives >= 0) {
        const std::size_t N = static_cast<std::size_t>(params.alternatives);
        Alternatives& alt = result.alternatives;
        closestSingles(alt, engine.table(), sample, ranking, result.bestList, N, params.metric);
        alt.mixtures = bestMixtures(family, coarse, N);
    }
    if (wantsBestMixture(params)) {
        // The engine's solver, or one made here for an engine set up without it.
        std::unique_ptr<MixtureSolver> own;
        const MixtureSolver* solver = engine.mixtureSolver();
        // `own` keeps a solver made here alive until solve has returned.
        if (solver == nullptr) solver = (own = makeMixtureSolver(engine.table(), params)).get();
        result.best = solver->solve(SampleView{sample, engine.table().cols}, SolveContext{engine, family, coarse});
    }

    if (!params.bandAnswer) {
        // The best mixture alone: no candidate band, no fine search.
        result.bestOnly = true;
        return result;
    }

    // Candidates: every coarse result with a score of 0 or more, in call order.
    std::vector<float> scores;
    scores.reserve(coarse.size());
    for (const CoarseFit& f : coarse) {
        if (f.found) {
            // Overwritten at each hit, so the last triple in call order with a result decides.
            result.lineHead = Diagnostics{f.bandPercent, f.bandCount};
            result.localMinimumFound = true;
        }
        if (f.score >= 0) scores.push_back(f.score);
    }

    if (params.choosebest == 3) {
        result.triple[0] = family.best(0);
        result.triple[1] = family.best(1);
        result.triple[2] = family.best(2);
    } else {
        // Each triple in the band adds its shares to its three populations. Shares 0.5, 0.3, 0.2
        // for (0, 2, 4) and 0.6, 0.1, 0.3 for (0, 1, 2) give 1.1, 0.1, 0.6, 0, 0.2, so the fine
        // triple is 0, 2, 4. If there are no scores, all totals stay 0 and the three highest
        // indices are taken.
        std::vector<float> Assignments(static_cast<std::size_t>(R), 0.0f);
        if (!scores.empty()) {
            const DriverBand band = driverBand(scores, params.a2);
            family.forEach([&](std::int64_t index, int one, int two, int three) {
                const CoarseFit& f = coarse[static_cast<std::size_t>(index)];
                // The first test must match the filter that built `scores`, since the band was
                // worked out from those values alone.
                if (!(f.score >= 0) || !band.contains(f.score)) return;
                Assignments[static_cast<std::size_t>(one)] += f.shares[0];
                Assignments[static_cast<std::size_t>(two)] += f.shares[1];
                Assignments[static_cast<std::size_t>(three)] += f.shares[2];
            });
        }
        selectFineTriple(std::move(Assignments), result.triple);
    }

    result.band = fine ? *fine : engine.fineSearch(sample, result.triple[0], result.triple[1], result.triple[2]);
    return result;
}

// Ranks the sample, runs only the coarse work that the settings call for, and hands everything to
// completeFit. The reference must have at least three populations.
SampleFit fitSample(const SearchEngine& engine, const FitSettings& params, const float* sample, int threads) {
    Ranking ranking = rankSample(engine.table(), sample);
    const int best[3] = {ranking.bestList[0], ranking.bestList[1], ranking.bestList[2]};
    const TripleFamily family(params.choosebest, engine.table().rows, best);
    std::vector<CoarseFit> coarse;
    // `coarse` is still empty here, and completeFit accepts that.
    if (!needsCoarseStage(params)) return completeFit(engine, params, sample, std::move(ranking), family, coarse);
    if (params.choosebest == 3 && params.bandAnswer) {
        // The one coarse triple is the fine triple: both searches in one go.
        coarse.resize(1);
        Fit fine;
        engine.searchBoth(sample, best[0], best[1], best[2], coarse[0], fine);
        return completeFit(engine, params, sample, std::move(ranking), family, coarse, &fine);
    }
    engine.coarseStage(sample, family, coarse, threads);
    return completeFit(engine, params, sample, std::move(ranking), family, coarse);
}

// Gives the ranking and the closest populations without any search engine, for runs with
// combinatorics switched off.
SampleFit rankOnly(const Reference& table, const FitSettings& params, const float* sample) {
    Ranking ranking = rankSample(table, sample);
    SampleFit result;
    result.bestList = std::move(ranking.bestList);
    result.bestSingle = ranking.scores[static_cast<std::size_t>(result.bestList[0])];
    if (params.alternatives >= 0) {
        const std::size_t N = static_cast<std::size_t>(params.alternatives);
        closestSingles(result.alternatives, table, sample, ranking, result.bestList, N, params.metric);
    }
    return result;
}

// Allows up to 1 MiB of floats: 100 components by 2000 points take 800,000 bytes and fit, while
// 3000 points take 1,200,000 and do not.
bool keepsPairTerms(std::size_t components, std::size_t points) {
    constexpr std::size_t kPairTermBytes = std::size_t{1} << 20;
    return components * points * sizeof(float) <= kPairTermBytes;
}

BatchPlan planBatch(int choosebest, std::int64_t populations, std::size_t components, std::size_t points, bool fast,
                    int threads) {
    BatchPlan plan;
    // The number of triples that contain one given population. Sharing needs at least four of them
    // per thread: 10 populations give 36, enough for up to 9 threads.
    const std::int64_t pairs = (populations - 1) * (populations - 2) / 2;
    plan.shareTriples = choosebest == 0 && pairs >= 4 * static_cast<std::int64_t>(threads);
    if (!plan.shareTriples) return plan;
    constexpr std::int64_t kCoarseInFlight = std::int64_t{1} << 20;
    // Holds about a million coarse results at once, within 1 to 32 samples: 100 populations have
    // 161,700 triples and give a group of 6, while 200 have 1,313,400 and give 1. The inner
    // maximum avoids a division by zero when there are no triples.
    plan.group = static_cast<std::size_t>(
        std::clamp<std::int64_t>(kCoarseInFlight / std::max<std::int64_t>(tripleCount(0, populations), 1), 1, 32));
    plan.pairTerms = fast && keepsPairTerms(components, points);
    return plan;
}

std::vector<SampleFit> fitBatch(const SearchEngine& engine, const FitSettings& params,
                                const std::vector<const float*>& samples, int threads) {
    const std::size_t n = samples.size();
    std::vector<SampleFit> fits(n);
    // Only shareTriples and group are used below, so points and fast are passed as 0 and false.
    BatchPlan plan = planBatch(params.choosebest, engine.table().rows,
                               static_cast<std::size_t>(engine.table().cols), 0, false, threads);
    // Without a coarse stage there are no triples to share.
    if (!needsCoarseStage(params)) plan.shareTriples = false;
    ExceptionTrap trap;
    if (!plan.shareTriples) {
        // With at least one sample per thread, each fit runs on a single thread, so parallel
        // regions are not nested.
        if (n >= static_cast<std::size_t>(threads)) {
            // One thread per sample.
            TESMAR_OMP(parallel for schedule(dynamic, 1) num_threads(threads) if (threads > 1))
            for (std::size_t i = 0; i < n; ++i) {
                trap.run([&] { fits[i] = fitSample(engine, params, samples[i], 1); });
            }
            trap.rethrow();
        } else {
            // Few samples: the threads share each sample's triples.
            for (std::size_t i = 0; i < n; ++i) fits[i] = fitSample(engine, params, samples[i], threads);
        }
        return fits;
    }

    // Every sample searches the same triples: the engine visits each triple once for a
    // group of samples, and the threads share the triples.
    std::vector<Ranking> ranks(n);
    TESMAR_OMP(parallel for schedule(static) num_threads(threads) if (threads > 1 && n > 1))
    for (std::size_t i = 0; i < n; ++i) {
        trap.run([&] { ranks[i] = rankSample(engine.table(), samples[i]); });
    }
    // Must come before the rankings are read, as a failed one would be left empty.
    trap.rethrow();
    // The constructor needs three indices, but the family of choosebest 0 never reads them.
    const int none[3] = {0, 1, 2};
    const TripleFamily family(0, engine.table().rows, none);
    // Coarse results held at once: bounded, whatever the number of triples.
    const std::size_t group = plan.group;
    // The same buffers serve group after group; 20 samples in groups of 6 run as 6, 6, 6 and 2.
    std::vector<std::vector<CoarseFit>> coarse(std::min(group, n));
    for (std::size_t first = 0; first < n; first += group) {
        const std::size_t count = std::min(group, n - first);
        engine.coarseStageBatch(samples.data() + first, count, family, coarse.data(), threads);
        TESMAR_OMP(parallel for schedule(dynamic, 1) num_threads(threads) if (threads > 1 && count > 1))
        for (std::size_t s = 0; s < count; ++s) {
            trap.run([&] {
                // Each ranking is used exactly once, so it can be moved out.
                fits[first + s] =
                    completeFit(engine, params, samples[first + s], std::move(ranks[first + s]), family, coarse[s]);
            });
        }
        // Rethrowing inside the loop stops a failed batch before the next group starts.
        trap.rethrow();
    }
    return fits;
}

}  // namespace tesmar
