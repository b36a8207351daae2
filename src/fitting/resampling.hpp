// How sure a best mixture is: intervals of its shares by resampling the reference's
// people, and a test of how well a sample fits against how well the reference's own
// people fit.
//
// The random numbers come from one simple generator, splitmix64, so that a script can
// draw the same ones: every replicate of every sample has its own stream, started
// from replicateKey(seed, sample, replicate), and a draw of a whole number below n is
// the stream's next value modulo n. The samples' order in the table (counted from 0
// over the whole table, whatever piece is fitted) and the replicate's number fix the
// stream, so threads, pieces and clients draw the same numbers.
//
// A replicate of a sample, in the order of its draws:
//  1. the reference again: for every population in order, as many of its people as it
//     has, each drawn with replacement (its k-th person by a draw below its count), and
//     averaged again as the grouping averages them (summed in double precision in the
//     order drawn, divided by the count, rounded once to single precision);
//  2. one person's deviation from their population's mean added to the best mixture's
//     profile: a population of the sample's best mixture drawn in proportion to its
//     share (its share in thousandths, rounded; a draw below their sum, the populations
//     taken in ascending index order), then one of its people by a draw below its
//     count; each value of the replicate's sample is profile + (person's value -
//     population's mean) in single precision, the profile the thousandths times the
//     means summed in double in ascending population order, divided by 1000 and
//     rounded once, the means those of the reference as read;
//  3. the replicate's sample fitted against the replicate's reference with the sample's
//     own settings; its best mixture's shares are the replicate's.
// An interval's ends are the quantiles of the replicates' shares of a population (0
// where a replicate leaves it out) by linear interpolation between the sorted values:
// at q, the value at position h = (n - 1) q, interpolated between positions floor(h)
// and floor(h) + 1 as a + (b - a) t for t = h - floor(h) below 0.5, b - (b - a)(1 - t)
// from 0.5 on; widened to take in the same quantiles moved by the sample's share minus
// the median (q = 0.5) of the same values, and kept within 0 to 1 (the bias of the
// search allowed for; see Resampler::add).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "tesmar/fit.hpp"
#include "tesmar/input.hpp"
#include "tesmar/message.hpp"

namespace tesmar {

class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t state) : state_(state) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A whole number below n (n above 0): the next value modulo n.
    std::uint64_t below(std::uint64_t n) { return next() % n; }

private:
    std::uint64_t state_;
};

// The start of the stream of one replicate: the first value of the stream started at
// `seed`, xor the sample, gives the start of a stream whose first value, xor the
// replicate, is the key.
std::uint64_t replicateKey(std::uint64_t seed, std::uint64_t sample, std::uint64_t replicate);

// The quantile q (0 to 1) of `values` by the rule above; sorts them. NaN for none.
double linearQuantile(std::vector<double>& values, double q);

// How many of each population's people the fit test fits, at most `cap` in all
// (`members`: each population's rows): all of them when they are no more than `cap`;
// else every population gives min(its people, L) for the largest L within the cap,
// and the people still missing to reach the cap come one each from the populations
// with more than L people, in the reference's order. The same as taking one person
// from each population that has any left, round after round in the reference's order,
// until `cap` are taken.
std::vector<int> fitTestQuotas(const std::vector<std::vector<int>>& members, int cap);

// The reference's people, the resampling of them and the fit test, for one reference
// and the settings of a run.
class Resampler {
public:
    // `table` as the engine holds it (grouped); `settings` the engine's. Fits the fit
    // test's people with up to `threads` threads.
    Resampler(const Reference& table, const FitSettings& settings, int threads);

    // Whether the reference holds people (rows grouped into populations): without
    // them, no interval and no fit test.
    bool hasPeople() const { return hasPeople_; }

    // Fills the fit's intervals and fit percentile (when it has a best mixture and the
    // reference people); `sample` its values, `index` its place in the sample table
    // counted from 0. Once `*stop` is set (when given), throws Error(Cancelled) before
    // the next replicate.
    void add(SampleFit& fit, const float* sample, std::int64_t index,
             const std::atomic<bool>* stop = nullptr) const;

    // The percentage of the fit test's people whose distance is at least `distance`
    // (no value when no person could be fitted).
    std::optional<double> percentile(double distance) const;
    // The distance the fit test compares: the score under the summed absolute
    // difference, the Euclidean distance under that metric.
    double distanceOf(const BestMixture& best) const;

    // The fit test's people fitted, and their distances, ascending.
    const std::vector<double>& peopleDistances() const { return people_; }

    // Replicates finished so far, over every call of add() (for progress: any thread
    // may read it while they run).
    std::int64_t replicatesDone() const { return replicatesDone_.load(std::memory_order_relaxed); }

    // The note of a run asked for intervals over a reference without people.
    static Message noPeopleNote();

    // The most people the fit test fits: all up to this many, else this many spread
    // evenly over the populations (fitTestQuotas), each population's over its rows
    // (of its n people and a quota q, its person floor(k n / q) for k = 0, 1, ...).
    static constexpr int kFitTestPeople = 200;

private:
    const Reference& table_;
    FitSettings settings_;   // the sample's settings, for a replicate: its best mixture alone
    FitSettings::Resampling resampling_;
    int threads_;
    bool hasPeople_;
    std::vector<double> people_;
    mutable std::atomic<std::int64_t> replicatesDone_{0};
};

}  // namespace tesmar
