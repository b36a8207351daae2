// Fit settings and what a fit yields: the values every client reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tesmar {

// What the best mixture minimises: the summed absolute difference between the mixed
// profile and the sample (the score), or their Euclidean distance.
enum class Metric { L1, Euclidean };

// A bound on the best mixture's shares: the summed share of the populations `names`
// (one, or a group), by their names in the reference after grouping, at least `lower`
// and at most `upper` (both 0 to 1).
struct ShareBound {
    std::vector<std::string> names;
    double lower = 0.0;
    double upper = 1.0;
};

// The default of FitSettings::lpLimit: the linear programmes one sample's search for
// a best mixture of more than three sources may solve, a few seconds to a minute of
// one core.
inline constexpr std::int64_t kDefaultLpLimit = 1000000;

// How samples are fitted. The defaults are the command line's.
struct FitSettings {
    int choosebest = 0;           // 0: every triple; 1: triples with the best single population;
                                  // 2: with the two best; 3: only the three best (clamped to 0..3)
    float step = 0.05f;           // grid step of both searches, at least 0.001
    float a1 = 0.1f;              // band fraction of the coarse search, 0..1
    float a2 = 0.1f;              // band fraction of the candidate triples, 0..1
    float a3 = 0.1f;              // band fraction of the fine search, 0..1
    int threads = 0;              // 0: every core
    std::string kernel = "fast";  // "fast", "reference", or one instruction set of kernelNames()
    int alternatives = -1;        // N >= 0: keep the N best single populations and mixtures
    bool combinatorics = true;    // false: rank the populations only, search no mixture
    bool bestMixture = false;     // find every fitted sample's best mixture (SampleFit::best);
                                  // alternatives >= 0 finds it too
    int sources = 3;              // the best mixture holds at most this many populations
                                  // (1 or more), or every population with kAllSources
    float closeCall = 5.0f;       // a runner-up less than this many percent worse than the best
                                  // mixture makes a close call (RunnerUp::closeCall)
    bool runnerUp = true;         // find the best mixture's runner-up with it (BestMixture::runnerUp);
                                  // false where nothing shows it (a chart of best mixtures alone)
    bool bandAnswer = true;       // find the band answer (the candidate band and the fine search);
                                  // false: the ranking and the best mixture only, with the coarse
                                  // stage only when the best mixture's search starts from it
                                  // (2 or more sources) or alternatives >= 0 asks for it
    // The populations the best mixture may take (by their names in the reference,
    // after grouping): none of `exclude`, and when `only` is not empty, only those.
    // A name that is no population's is refused when the reference is known.
    std::vector<std::string> exclude;
    std::vector<std::string> only;
    Metric metric = Metric::L1;   // what the best mixture minimises
    // Seconds one sample's search for a best mixture of more than three sources may
    // take (0: no limit). When its proof is not complete by then, the best mixture
    // found so far stands, marked as not proven (BestMixture::proven).
    double timeLimit = 0.0;
    // The most linear programmes one sample's search for a best mixture of more than
    // three sources may solve (0: no limit). When its proof is not complete by then,
    // the best mixture found so far stands, marked as not proven (BestMixture::proven,
    // BestMixture::outOfProgrammes). A count, not a clock: it ends the search at the
    // same point on every machine, thread count and client, so the answer is the same.
    std::int64_t lpLimit = kDefaultLpLimit;
    // A penalty on distant sources, 0 or more: the best mixture minimises its score
    // (or squared Euclidean distance) plus penalty times the sum over its populations
    // of share times that population's own score (or squared distance) alone against
    // the sample (BestMixture::objective). 0: the plain score or distance.
    double penalty = 0.0;
    // Bounds every best mixture (and its runner-up) must meet; up to three sources.
    std::vector<ShareBound> require;
    // Intervals by resampling (off while `replicates` is 0): see Resampling.
    struct Resampling {
        int replicates = 0;       // replicates per sample
        std::uint64_t seed = 1;   // the random generator's seed
        double level = 0.95;      // the intervals' level, between 0 and 1
    } resampling;
};

// The instruction sets of the fast kernel (FitSettings::kernel) that this build holds
// and this CPU runs, best first ("avx512", "avx2", "baseline", "wasm128", ...); with
// `runnableOnly` false, every one this build holds.
std::vector<std::string> kernelNames(bool runnableOnly = true);

// FitSettings::sources for a best mixture of any number of populations.
inline constexpr int kAllSources = -1;

// The result of one search call: the averaged score and shares of the candidates in
// the search's band, and the band's size as a percentage of the candidates and as a
// count. A coarse search that finds no local minimum has `found` false, and then only
// the score and the shares (all -1) carry a meaning.
struct Fit {
    float score = 9999.0f;
    float shares[3] = {-9.0f, -9.0f, -9.0f};  // of the searched triple's populations, in call order
    float bandPercent = -1.0f;
    int bandCount = -1;
    bool found = false;
};

// The band statistics a search leaves behind.
struct Diagnostics {
    float bandPercent = -1.0f;
    int bandCount = -1;
};

// A candidate mixture of the coarse stage.
struct Mixture {
    int pops[3];
    float shares[3];
    float score;
};

// The close alternatives behind one sample's answer: the closest single populations,
// each with its single-population score and the Euclidean distance of its profile to
// the sample (the square root of the sum of the squared single-precision differences,
// in double precision), in ranking order by the score (FitSettings::metric L1) or by
// the distance (Euclidean; equal distances in ranking order by the score); and the
// best candidate mixtures of the coarse stage (ascending score, earlier call first
// among equals).
struct Alternatives {
    std::vector<int> singles;
    std::vector<float> singleScores;
    std::vector<double> singleDistances{};
    std::vector<Mixture> mixtures;
};

// A sample's best mixture: the mixture of at most FitSettings::sources populations
// with the lowest score (of the populations FitSettings::exclude and ::only allow:
// every population with a share above 0 is one of them; a triple may hold another at
// a share of 0). Up to three sources it is the lowest point of the grid of
// thousandths over the triples the coarse stage visits (the earlier triple in call
// order first among equal scores, then the earlier point in walk order): `pops` is
// that triple in call order, `shares` that point's own shares (a share may be 0).
// With more sources, `pops` are the populations with a share above 0 in ascending
// index order and `shares` their shares in thousandths.
//
// Its runner-up: the best mixture that names another set of populations (the
// populations with a share above 0), by the same order and of the same allowed
// populations (exclude and only bind it as they bind the best mixture). Up to three
// sources it is the first allowed grid point, over the same triples and in the same
// order, whose set differs from the best mixture's: for a best mixture of one
// population, the next closest single population or whatever mixture of another set
// scores lower; `pops` and `shares` as the best mixture's (a triple in call order
// with its point's shares). With more sources it is a mixture of at most three populations on that grid: when
// the linear programmes' answer stands, the grid's best when it names another set than
// that answer, else the grid's runner-up; when the grid's best stands, the grid's
// runner-up. Mixtures of four or more populations are not looked at for it, so a
// runner-up of four or more that scores lower is missed and the gap may be overstated.
struct RunnerUp {
    std::vector<int> pops;
    std::vector<float> shares;
    float score = 0.0f;      // the single-precision score of these shares
    double distance = 0.0;   // the Euclidean distance of the mixed profile to the sample, as the
                             // best mixture's
    double objective = 0.0;  // what the best mixture minimises, as BestMixture::objective
    double gap = 0.0;        // (score - best score) / best score * 100; +inf when the best scores 0
                             // and the runner-up does not, 0 when both score 0 (with a penalty:
                             // of the objectives)
    bool closeCall = false;  // gap below FitSettings::closeCall
    // When summed by population (Reference::aggregation): for each of `pops`, the rows
    // of that population with a share above 0 in the individuals' mixture. Empty else.
    std::vector<int> people{};
};

struct BestMixture {
    std::vector<int> pops;
    std::vector<float> shares;
    float score = 0.0f;     // the single-precision score of these shares
    double distance = 0.0;  // the Euclidean distance of the mixed profile to the sample: of the
                            // differences the score adds up, so never above the score
    // What the search minimised for it: with FitSettings::penalty 0, the score (L1) or the
    // squared distance (Euclidean); with a penalty, that plus the penalty term
    // (penalisedObjective).
    double objective = 0.0;
    bool penalised = false;  // found with FitSettings::penalty above 0 (objective is then shown)
    // No value when no mixture of another allowed set scores as a number (every other
    // score NaN, or no other set allowed), or when FitSettings::runnerUp is off.
    std::optional<RunnerUp> runnerUp = std::nullopt;
    // false when FitSettings::timeLimit ended the search before its proof: the mixture
    // is the best found, and no mixture of at most `sources` populations (continuous
    // shares) scores below `bound` (with Metric::Euclidean: lies nearer than `bound`).
    bool proven = true;
    double bound = 0.0;
    // When summed by population (Reference::aggregation): `pops` are populations
    // (answerNames: the reference's rows + the population's index), `shares` the sums in
    // thousandths of their rows' shares, and for each, the rows with a share above 0.
    // The scores, distance and objective are the individuals' mixture's. Empty else.
    std::vector<int> people{};
    // Not proven because FitSettings::lpLimit (not the time limit) ended the search.
    bool outOfProgrammes = false;
};

// How much worse in percent a score is than the best's, as RunnerUp::gap.
double runnerUpGap(float best, float runner);
double runnerUpGap(double best, double runner);

// The number of population/share pairs the best mixtures of these settings may need:
// 3 up to three sources; with more, the sources asked for, at most the populations;
// with every population, at most the components plus one (an optimal mixture at a
// vertex of the simplex problem has no more).
int bestPairs(const FitSettings& settings, int populations, int components);

// How sure a sample's best mixture is, for one population: the sample's own share
// (0 when its best mixture leaves the population out), the interval of the replicates'
// shares at the settings' level (their (1 - level) / 2 and (1 + level) / 2 quantiles),
// and the fraction of replicates whose best mixture gives it a share above 0.
struct ShareInterval {
    int pop = 0;
    float share = 0.0f;
    double low = 0.0;
    double high = 0.0;
    double appears = 0.0;
};

// Everything one sample's fit yields.
struct SampleFit {
    std::string sample;               // the sample's identifier
    std::int64_t line = 0;            // its line in the sample table (0: not read from a table)
    Diagnostics lineHead;             // the band statistics at the head of its result line
    int triple[3] = {0, 0, 0};        // the band answer's populations (the fine search's triple), in search order
    Fit band;                         // the band answer (the fine search): score, proportions of triple[0..2],
                                      // band statistics
    std::vector<int> bestList;        // populations in ranking order
    float bestSingle = 0.0f;          // the score of the best-ranked population alone
    Alternatives alternatives;        // filled when FitSettings::alternatives >= 0
    std::optional<BestMixture> best;  // when FitSettings::bestMixture or alternatives >= 0 asks for it
    bool localMinimumFound = false;   // some coarse search of this sample found a local minimum
    bool bestOnly = false;            // the best mixture was searched without the band answer
                                      // (FitSettings::bandAnswer off): lineHead, triple and band are unset
    // With FitSettings::resampling and a reference of individuals: one interval per
    // population that the sample's best mixture or any replicate's takes (in the order
    // the table of intervals lists them), and the percentage of the reference's people
    // that fit their other populations no better than the sample fits its best mixture.
    std::vector<ShareInterval> intervals;
    std::optional<double> fitPercentile;
};

// Whether mixtures were searched for the sample (it was not ranked only): its band
// answer was found, or its best mixture was searched without it.
inline bool mixturesSearched(const SampleFit& fit) { return fit.band.found || fit.bestOnly; }

// Whether the answer scores worse than the sample's best single population (the
// answer follows the band of good mixtures, not the lowest score).
inline bool worseThanBestSingle(const SampleFit& fit) { return fit.band.found && fit.band.score > fit.bestSingle; }

// Whether the band answer scores more than 1.5 times the sample's best mixture (when
// it was found): the best mixture is then the one to read.
inline bool farAboveBest(const SampleFit& fit) {
    return fit.band.found && fit.best && fit.band.score > 1.5f * fit.best->score;
}

// Whether the sample fits its best mixture worse than 99 % of the reference's people fit
// the other populations (fit percentile below 1): its sources are missing something.
inline bool fitsPoorly(const SampleFit& fit) { return fit.fitPercentile && *fit.fitPercentile < 1.0; }

// A population of the answer with its proportion.
struct FitEntry {
    int pop;
    float share;
};

// The answer's entries: triple[i] with its proportion when that proportion is above 0
// (not for 0, a negative value or nan), in pop order without gaps; at most three.
struct FitEntries {
    FitEntry entry[3];
    int count = 0;
    const FitEntry* begin() const { return entry; }
    const FitEntry* end() const { return entry + count; }
};
FitEntries fitEntries(const SampleFit& fit);

// The best mixture's entries by the same rule: its populations whose share is above 0,
// in its order, with their shares.
std::vector<FitEntry> bestEntries(const BestMixture& best);
std::vector<FitEntry> bestEntries(const RunnerUp& runnerUp);

// Entries in the order a person reads them: largest share first, equal shares in the
// order given (the order of the table of best mixtures, the chart, the page and the
// Python module's frames).
std::vector<FitEntry> largestFirst(std::vector<FitEntry> entries);

// The size of one sample's search: the triples of its coarse stage, the points of the
// grid at the settings' step, and the work of scoring them all (the coarse triples and
// the fine one, every point, every component and the sample's own value).
//
// `cost` is the time the fast engine takes for all that one sample's fit does, in units
// of the time it takes to score one component of one grid point in a walk over a
// triple: the walks of the coarse stage (cheaper per point where a window's samples
// share each pair's terms), the fine search, the search for the best mixture when the
// settings ask for one (alternatives >= 0 or bestMixture; up to three sources: the
// linear programmes of more sources are not counted), each replicate of the intervals
// (FitSettings::resampling: the sample fitted again alone for its best mixture: the
// ranking, the coarse walks the best mixture needs and its search),
// the ranking of the populations, and what each walk and each point cost besides their
// components (their minima, bands and averages). Its weights were measured with the
// WebAssembly kernel on one thread, where a unit took 0.2 ns on a 2.6 GHz Xeon; a
// client turns it into seconds with a rate it measures. (The scalar reference kernel
// is many times slower per unit.)
//
// `subsetSearch` says that the best mixture is searched over subsets of more than three
// sources (fewer than every population): that search is not in `cost`, and its time
// cannot be told before it runs (it grows steeply with the populations). `mayBeLong`:
// over this many populations it may take minutes for one sample.
struct SearchSize {
    double triples = 0;
    double points = 0;
    double work = 0;
    double cost = 0;
    bool subsetSearch = false;
    bool mayBeLong = false;
};
SearchSize searchSize(const FitSettings& settings, std::int64_t populations, int components);

}  // namespace tesmar
