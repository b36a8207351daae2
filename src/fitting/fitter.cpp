// The sample fitter: windows of samples fitted with the engine's threads, the band
// statistics carried from sample to sample.
#include "fitter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "driver.hpp"
#include "engine_core.hpp"
#include "mixture/solver.hpp"
#include "search.hpp"
#include "system.hpp"
#include "tesmar/error.hpp"
#include "grid.hpp"

namespace tesmar {

SampleFitter::SampleFitter(Engine engine) : engine_(std::move(engine)) {}

std::vector<SampleFit> SampleFitter::fit(std::span<const Sample> samples) {
    const detail::EngineCore& core = detail::EngineAccess::core(engine_);
    const FitSettings& s = core.settings;
    const std::size_t cols = static_cast<std::size_t>(core.table.cols);
    for (const Sample& sample : samples) {
        if (sample.values.size() < cols) {
            throw Error(ErrorKind::Input, "sample '" + sample.id + "' has " + std::to_string(sample.values.size()) +
                                              " values for " + std::to_string(cols) + " components");
        }
    }
    std::vector<SampleFit> fits;
    if (!s.combinatorics) {
        fits.reserve(samples.size());
        for (const Sample& sample : samples) fits.push_back(rankOnly(core.table, s, sample.values.data()));
    } else {
        std::vector<const float*> values(samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) values[i] = samples[i].values.data();
        try {
            fits = fitBatch(*core.search, s, values, core.threads);
        } catch (const std::bad_alloc&) {
            throw Error(ErrorKind::Memory, "out of memory: the searches of " + std::to_string(samples.size()) +
                                               " sample(s) over " + std::to_string(core.table.rows) +
                                               " populations do not fit in memory; use fewer threads");
        }
    }
    for (std::size_t i = 0; i < fits.size(); ++i) {
        SampleFit& f = fits[i];
        if (f.best && f.best->runnerUp) {
            RunnerUp& r = *f.best->runnerUp;
            r.gap = s.penalty > 0.0               ? runnerUpGap(f.best->objective, r.objective)
                    : s.metric == Metric::Euclidean ? runnerUpGap(f.best->distance, r.distance)
                                                    : runnerUpGap(f.best->score, r.score);
            r.closeCall = r.gap < static_cast<double>(s.closeCall);
        }
        f.sample = samples[i].id;
        f.line = samples[i].line;
        if (!s.combinatorics || !s.bandAnswer) continue;
        // A sample whose coarse searches found no local minimum shows the band
        // statistics of the search before it: the previous sample's fine search.
        if (!f.localMinimumFound) f.lineHead = carry_;
        carry_ = Diagnostics{f.band.bandPercent, f.band.bandCount};
    }
    return fits;
}

SampleFit SampleFitter::fit(const Sample& sample) { return std::move(fit(std::span<const Sample>(&sample, 1))[0]); }

namespace {

// What fitting a window of samples holds: the searches under way, whatever the window
// size, and for every sample in the window its values, its fit and its texts.
struct WindowMemory {
    double fixed = 0;
    double perSample = 0;
};

WindowMemory windowMemory(const detail::EngineCore& core) {
    const FitSettings& s = core.settings;
    const Reference& table = core.table;
    const double R = table.rows, C = table.cols, threads = core.threads;
    const double T = s.combinatorics ? static_cast<double>(tripleCount(s.choosebest, table.rows)) : 0.0;
    const double npad = static_cast<double>(Grid(std::max(gridStep(s.step), 1)).points) + 64;
    std::size_t longestId = 0;
    for (const std::string& id : table.ids) longestId = std::max(longestId, id.size());
    const double idBytes = static_cast<double>(longestId);
    const bool report = s.alternatives >= 0;
    const double N = report ? s.alternatives : 0;
    const double singles = std::min(N, R), mixtures = std::min(N, T);

    WindowMemory m;
    m.perSample = sizeof(Sample) + 64 + C * sizeof(float)                       // the sample read
                  + sizeof(SampleFit) + 3 * R * sizeof(float) + sizeof(float*)  // its ranking and fit
                  + 256 + 3 * idBytes;                                          // its result line
    if (report) {
        m.perSample +=
            singles * 2 * sizeof(float) + mixtures * sizeof(Mixture) + (singles + mixtures + 1) * (128 + 4 * idBytes);
    }
    if (T > 0) {
        // Per search under way: the candidates' scores and the best mixtures sorted,
        // and what the best mixture's solver holds (its search's candidates, its
        // linear programmes).
        const double completing = T * sizeof(float) + mixtures * 64 + mixtureSolverBytes(table, s, T);
        const double pairs = (R - 1) * (R - 2) / 2;
        const BatchPlan plan = planBatch(s.choosebest, table.rows, static_cast<std::size_t>(C),
                                         static_cast<std::size_t>(npad), s.kernel != "reference", core.threads);
        if (plan.shareTriples) {
            // Samples share the triples in groups; a group's coarse results are held at once.
            const double group = static_cast<double>(plan.group);
            // The fast kernel scores a group's samples together when a pair's terms
            // over the whole grid fit in cache (else each sample's triples are listed
            // for its search); the samples of a group complete their fits side by side.
            const bool together = plan.pairTerms;
            m.fixed =
                group * T * sizeof(CoarseFit) + std::min(group, threads) * completing +
                (together ? pairs * 2 * sizeof(int) + threads * group * npad * sizeof(float) : T * 3 * sizeof(int));
        } else {
            // Every thread searches a sample of its own: its coarse results and triples.
            m.fixed = threads * (T * (sizeof(CoarseFit) + 3 * sizeof(int)) + completing);
        }
    }
    return m;
}

}  // namespace

std::size_t SampleFitter::windowSize() const {
    const detail::EngineCore& core = detail::EngineAccess::core(engine_);
    const FitSettings& s = core.settings;
    const int threads = core.threads;
    const SearchSize search = searchSize(s, core.table.rows, core.table.cols);
    const double triples = search.triples;
    double work = search.work;  // element operations per sample
    if (needsLinearProgrammes(s.sources)) {
        // The linear programmes of a best mixture of more than three sources, roughly
        // (measured on sheets of 80 and 500 populations of 25 components): one
        // programme over every population for all of them, and many more as the limit
        // on sources leaves more subsets to rule out. Only the window's size follows
        // from it, so that progress comes as often as in other runs.
        const double programme = 400.0 * static_cast<double>(core.table.rows) * (core.table.cols + 1);
        work += s.sources == kAllSources ? programme : programme * 50.0 * (s.sources - 3);
    }
    const double perWindow = 2e9 * threads;
    const double samples = perWindow / work;
    std::size_t size = samples >= 256 ? 256 : static_cast<std::size_t>(std::max<double>(samples, threads));

    // As many as memory allows, and at least one.
    const WindowMemory need = windowMemory(core);
    const double headroom = memoryHeadroomBytes();
    if (need.fixed + need.perSample > headroom) {
        char count[64];
        std::snprintf(count, sizeof count, "%.3g", triples);
        std::string what = std::string(count) + " triples over " + std::to_string(core.table.rows) + " populations, " +
                           std::to_string(threads) + (threads == 1 ? " thread" : " threads");
        if (s.alternatives >= 0) what += ", " + std::to_string(s.alternatives) + " alternatives of each kind kept";
        if (needsLinearProgrammes(s.sources))
            what += ", linear programmes over " + std::to_string(core.table.cols) + " components";
        Message remedy;
        if (threads > 1) remedy += "fewer threads, ";
        if (s.alternatives > 0) remedy += compose("a smaller ", settingRef("top"), ", ");
        if (s.choosebest < 3) remedy += compose("a higher ", settingRef("choosebest"), ", ");
        if (needsLinearProgrammes(s.sources)) remedy += compose(settingRef("sources", "3"), ", ");
        remedy += remedy.empty() ? "fewer populations" : "or fewer populations";
        throw Error(ErrorKind::Memory, compose("out of memory: the search of a sample (", what, ") needs ",
                                               memoryText(need.fixed + need.perSample), " but only ",
                                               memoryText(headroom), " is available; use ", remedy));
    }
    const double fit = (headroom / 2 - need.fixed) / need.perSample;
    if (fit < static_cast<double>(size)) size = fit >= 1 ? static_cast<std::size_t>(fit) : 1;
    return size;
}

}  // namespace tesmar
