// Intervals of a best mixture's shares by resampling the reference's people, and the
// fit test against those people.
#include "resampling.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "driver.hpp"
#include "engine_core.hpp"
#include "parallel.hpp"
#include "tesmar/error.hpp"

namespace tesmar {

std::uint64_t replicateKey(std::uint64_t seed, std::uint64_t sample, std::uint64_t replicate) {
    const std::uint64_t perSample = SplitMix64(seed).next() ^ sample;
    return SplitMix64(perSample).next() ^ replicate;
}

double linearQuantile(std::vector<double>& values, double q) {
    if (values.empty()) return std::nan("");
    std::sort(values.begin(), values.end());
    const double h = static_cast<double>(values.size() - 1) * q;
    const double below = std::floor(h);
    const std::size_t lo = static_cast<std::size_t>(below);
    const std::size_t hi = std::min(lo + 1, values.size() - 1);
    const double t = h - below;
    const double a = values[lo], b = values[hi];
    const double d = b - a;
    return t >= 0.5 ? b - d * (1.0 - t) : a + d * t;
}

namespace {

// What a replicate's fit needs: its best mixture alone, on the calling thread.
FitSettings replicateSettings(FitSettings s) {
    s.bestMixture = true;
    s.alternatives = -1;
    s.bandAnswer = false;
    s.runnerUp = false;
    s.threads = 1;
    s.resampling.replicates = 0;
    // The best mixture is the lowest point of the grid of thousandths whatever the
    // coarse stage's step, which only bounds its search: a step of a tenth, whose 66
    // points a triple bound it well enough, costs about two thirds of the default's.
    s.step = 0.1f;
    return s;
}

// The best mixture of `sample` against `table` with `settings` (replicateSettings).
std::optional<BestMixture> bestOf(Reference table, const FitSettings& settings, const float* sample) {
    const Engine engine(std::move(table), settings);
    const detail::EngineCore& core = detail::EngineAccess::core(engine);
    return fitSample(*core.search, core.settings, sample, 1).best;
}

// The share of each population in a mixture (above 0 only), by population.
void addShares(const BestMixture& best, std::vector<std::pair<int, float>>& out) {
    for (const FitEntry& e : bestEntries(best)) out.emplace_back(e.pop, e.share);
}

}  // namespace

std::vector<int> fitTestQuotas(const std::vector<std::vector<int>>& members, int cap) {
    // The largest `level` that every population can give up to within the cap.
    std::int64_t level = 0, taken = 0;
    for (;;) {
        std::int64_t next = 0;
        bool more = false;
        for (const std::vector<int>& m : members) {
            const auto n = static_cast<std::int64_t>(m.size());
            next += std::min(n, level + 1);
            more = more || n > level;
        }
        if (!more || next > cap) break;
        ++level;
        taken = next;
    }
    std::int64_t left = cap - taken;
    std::vector<int> quota;
    for (const std::vector<int>& m : members) {
        const auto n = static_cast<std::int64_t>(m.size());
        std::int64_t q = std::min(n, level);
        if (n > level && left > 0) ++q, --left;
        quota.push_back(static_cast<int>(q));
    }
    return quota;
}

Resampler::Resampler(const Reference& table, const FitSettings& settings, int threads)
    : table_(table),
      settings_(replicateSettings(settings)),
      resampling_(settings.resampling),
      threads_(std::max(1, threads)),
      hasPeople_(table.memberRows != nullptr && table.members.size() == static_cast<std::size_t>(table.rows)) {
    if (!hasPeople_) return;
    const Reference& rows = *table.memberRows;
    // The fit test's people, spread evenly over the populations (fitTestQuotas), each
    // population's over its rows.
    const int R = table.rows;
    const std::vector<int> quota = fitTestQuotas(table.members, kFitTestPeople);
    std::vector<std::vector<int>> chosen(static_cast<std::size_t>(R));
    for (int g = 0; g < R; ++g) {
        const std::vector<int>& people = table.members[static_cast<std::size_t>(g)];
        const std::int64_t n = static_cast<std::int64_t>(people.size());
        const std::int64_t q = quota[static_cast<std::size_t>(g)];
        for (std::int64_t k = 0; k < q; ++k)
            chosen[static_cast<std::size_t>(g)].push_back(people[static_cast<std::size_t>(k * n / q)]);
    }
    // Each population's chosen people are fitted against the other populations, the
    // settings' names of it left out (a population restricted to it alone: not fitted).
    std::vector<std::vector<double>> found(static_cast<std::size_t>(R));
    ExceptionTrap trap;
    TESMAR_OMP(parallel for schedule(dynamic, 1) num_threads(threads_) if (threads_ > 1))
    for (int g = 0; g < R; ++g) {
        trap.run([&] {
            const std::vector<int>& people = chosen[static_cast<std::size_t>(g)];
            if (people.empty() || R - 1 < 3) return;
            const std::string& name = table.ids[static_cast<std::size_t>(g)];
            FitSettings s = settings_;
            const auto drop = [&name](std::vector<std::string>& names) {
                names.erase(std::remove(names.begin(), names.end(), name), names.end());
            };
            const bool restricted = !s.only.empty();
            drop(s.exclude);
            drop(s.only);
            if (restricted && s.only.empty()) return;
            Reference others;
            others.rows = R - 1;
            others.cols = table.cols;
            for (int i = 0; i < R; ++i)
                if (i != g) others.ids.push_back(table.ids[static_cast<std::size_t>(i)]);
            others.values.reserve(static_cast<std::size_t>(R - 1) * static_cast<std::size_t>(table.cols));
            for (int c = 0; c < table.cols; ++c)
                for (int i = 0; i < R; ++i)
                    if (i != g) others.values.push_back(table.value(c, i));
            std::optional<Engine> engine;
            try {
                engine.emplace(std::move(others), s);
            } catch (const Error& e) {
                // Settings the other populations cannot take (too few left for the
                // sources asked for): this population's people are not fitted.
                if (e.kind() == ErrorKind::Settings) return;
                throw;
            }
            const detail::EngineCore& core = detail::EngineAccess::core(*engine);
            std::vector<float> person(static_cast<std::size_t>(table.cols));
            for (int i : people) {
                for (int c = 0; c < table.cols; ++c) person[static_cast<std::size_t>(c)] = rows.value(c, i);
                const SampleFit fit = fitSample(*core.search, core.settings, person.data(), 1);
                if (fit.best) found[static_cast<std::size_t>(g)].push_back(distanceOf(*fit.best));
            }
        });
    }
    trap.rethrow();
    for (const std::vector<double>& d : found) people_.insert(people_.end(), d.begin(), d.end());
    std::sort(people_.begin(), people_.end());
}

double Resampler::distanceOf(const BestMixture& best) const {
    return settings_.metric == Metric::Euclidean ? best.distance : static_cast<double>(best.score);
}

std::optional<double> Resampler::percentile(double distance) const {
    if (people_.empty()) return std::nullopt;
    const auto atLeast = people_.end() - std::lower_bound(people_.begin(), people_.end(), distance);
    return 100.0 * static_cast<double>(atLeast) / static_cast<double>(people_.size());
}

Message Resampler::noPeopleNote() {
    return compose("note: ", settingRef("bootstrap"),
                   " gives no intervals and no fit test: the reference holds only population averages, no people; "
                   "a reference of one row per person named Population:Individual read with ",
                   settingRef("refgroup", "colon"), " makes them possible");
}

void Resampler::add(SampleFit& fit, const float* sample, std::int64_t index, const std::atomic<bool>* stop) const {
    if (!hasPeople_ || !fit.best) return;
    const BestMixture& best = *fit.best;
    fit.fitPercentile = percentile(distanceOf(best));
    const int N = resampling_.replicates;
    if (N <= 0) return;
    const Reference& rows = *table_.memberRows;
    const int R = table_.rows;
    const int C = table_.cols;
    // The sample's populations in ascending order, with their shares in thousandths.
    std::vector<FitEntry> entries = bestEntries(best);
    std::sort(entries.begin(), entries.end(), [](const FitEntry& a, const FitEntry& b) { return a.pop < b.pop; });
    std::vector<std::uint64_t> weights;
    std::uint64_t total = 0;
    for (const FitEntry& e : entries) {
        const auto w = static_cast<std::uint64_t>(std::max(0L, std::lround(static_cast<double>(e.share) * 1000.0)));
        weights.push_back(w);
        total += w;
    }
    std::vector<std::vector<std::pair<int, float>>> shares(static_cast<std::size_t>(N));
    ExceptionTrap trap;
    TESMAR_OMP(parallel for schedule(dynamic, 1) num_threads(threads_) if (threads_ > 1))
    for (int r = 0; r < N; ++r) {
        trap.run([&] {
            if (stop != nullptr && stop->load(std::memory_order_relaxed))
                throw Error(ErrorKind::Cancelled, "the run was cancelled");
            SplitMix64 rng(replicateKey(resampling_.seed, static_cast<std::uint64_t>(index),
                                        static_cast<std::uint64_t>(r)));
            Reference rep;
            rep.rows = R;
            rep.cols = C;
            rep.ids = table_.ids;
            rep.values.assign(table_.values.size(), 0.0f);
            std::vector<int> drawn;
            for (int g = 0; g < R; ++g) {
                const std::vector<int>& people = table_.members[static_cast<std::size_t>(g)];
                const std::uint64_t n = people.size();
                drawn.clear();
                for (std::uint64_t j = 0; j < n; ++j) drawn.push_back(people[static_cast<std::size_t>(rng.below(n))]);
                for (int c = 0; c < C; ++c) {
                    double sum = 0.0;
                    for (int i : drawn) sum += rows.value(c, i);
                    rep.values[static_cast<std::size_t>(c) * static_cast<std::size_t>(R) + static_cast<std::size_t>(g)] =
                        static_cast<float>(sum / static_cast<double>(n));
                }
            }
            // The sample as its best mixture would be, moved by one person's deviation:
            // the mixture's profile (its shares in thousandths times the populations'
            // means, summed in double in ascending population order, rounded once)
            // plus the drawn person's values minus their population's mean.
            std::vector<float> values(sample, sample + C);
            if (total > 0) {
                for (int c = 0; c < C; ++c) {
                    double sum = 0.0;
                    for (std::size_t k = 0; k < entries.size(); ++k)
                        sum += static_cast<double>(weights[k]) * static_cast<double>(table_.value(c, entries[k].pop));
                    values[static_cast<std::size_t>(c)] = static_cast<float>(sum / 1000.0);
                }
                std::uint64_t pick = rng.below(total);
                std::size_t k = 0;
                while (pick >= weights[k]) pick -= weights[k++];
                const int pop = entries[k].pop;
                const std::vector<int>& people = table_.members[static_cast<std::size_t>(pop)];
                const int person = people[static_cast<std::size_t>(rng.below(people.size()))];
                for (int c = 0; c < C; ++c)
                    values[static_cast<std::size_t>(c)] += rows.value(c, person) - table_.value(c, pop);
            }
            const std::optional<BestMixture> mix = bestOf(std::move(rep), settings_, values.data());
            if (mix) addShares(*mix, shares[static_cast<std::size_t>(r)]);
            replicatesDone_.fetch_add(1, std::memory_order_relaxed);
        });
    }
    trap.rethrow();
    // Every population the sample's or a replicate's best mixture takes.
    std::vector<char> seen(static_cast<std::size_t>(R), 0);
    std::vector<float> own(static_cast<std::size_t>(R), 0.0f);
    for (const FitEntry& e : entries) {
        seen[static_cast<std::size_t>(e.pop)] = 1;
        own[static_cast<std::size_t>(e.pop)] = e.share;
    }
    for (const auto& replicate : shares)
        for (const auto& [pop, share] : replicate) seen[static_cast<std::size_t>(pop)] = 1;
    const double level = resampling_.level;
    std::vector<double> values(static_cast<std::size_t>(N));
    fit.intervals.clear();
    for (int p = 0; p < R; ++p) {
        if (!seen[static_cast<std::size_t>(p)]) continue;
        std::int64_t appears = 0;
        for (int r = 0; r < N; ++r) {
            double v = 0.0;
            for (const auto& [pop, share] : shares[static_cast<std::size_t>(r)])
                if (pop == p) v = share;
            if (v > 0.0) ++appears;
            values[static_cast<std::size_t>(r)] = v;
        }
        ShareInterval in;
        in.pop = p;
        in.share = own[static_cast<std::size_t>(p)];
        // The replicates' shares scatter around what the search makes of the sample's
        // own mixture, which is biased (a person of one population comes out as a mix
        // of it and its neighbours, so its share comes out low). The interval spans
        // both the replicates' quantiles and the same moved by that bias (the sample's
        // share less their median), kept within 0..1: so it always holds the sample's
        // share, and 0 wherever the replicates' own interval does.
        const double low = linearQuantile(values, (1.0 - level) / 2.0);
        const double high = linearQuantile(values, (1.0 + level) / 2.0);
        const double shift = static_cast<double>(in.share) - linearQuantile(values, 0.5);
        in.low = std::clamp(std::min(low, low + shift), 0.0, 1.0);
        in.high = std::clamp(std::max(high, high + shift), 0.0, 1.0);
        in.appears = static_cast<double>(appears) / static_cast<double>(N);
        fit.intervals.push_back(in);
    }
    // The sample's own populations first, largest share first; then by how often the
    // replicates take them; then in the reference's order.
    std::stable_sort(fit.intervals.begin(), fit.intervals.end(), [](const ShareInterval& a, const ShareInterval& b) {
        if (a.share != b.share) return a.share > b.share;
        return a.appears > b.appears;
    });
}

}  // namespace tesmar
