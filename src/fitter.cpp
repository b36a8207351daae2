// The sample fitter: windows of samples fitted with the engine's threads, the band
// statistics carried from sample to sample.
#include "tesmar/fitter.hpp"

#include <algorithm>

#include "driver.hpp"
#include "engine_core.hpp"
#include "search.hpp"
#include "tesmar/error.hpp"

namespace tesmar {

SampleFitter::SampleFitter(Engine engine) : engine_(std::move(engine)) {}

std::vector<SampleFit> SampleFitter::fit(std::span<const Sample> samples) {
    const detail::EngineCore& core = engine_.core();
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
        fits = fitBatch(*core.search, s, values, core.threads);
    }
    for (std::size_t i = 0; i < fits.size(); ++i) {
        SampleFit& f = fits[i];
        f.sample = samples[i].id;
        if (!s.combinatorics) continue;
        // A sample whose coarse searches found no local minimum shows the band
        // statistics of the search before it: the previous sample's fine search.
        if (!f.coarseFound) f.head = carry_;
        carry_ = Diagnostics{f.fine.fractP, f.fine.fractPcount};
    }
    return fits;
}

SampleFit SampleFitter::fit(const Sample& sample) { return std::move(fit(std::span<const Sample>(&sample, 1))[0]); }

std::size_t SampleFitter::windowSize() const {
    const detail::EngineCore& core = engine_.core();
    const FitSettings& s = core.settings;
    const int threads = core.threads;
    const double triples = static_cast<double>(tripleCount(s.choosebest, core.table.rows));
    const int intstep = gridStep(s.step);
    const double m = intstep > 0 ? 1000 / intstep : 0;
    const double points = (m + 1) * (m + 2) / 2;
    const double work = (triples + 1) * points * (core.table.cols + 1);  // element operations per sample
    const double perWindow = 2e9 * threads;
    const double samples = perWindow / work;
    if (samples >= 256) return 256;
    return static_cast<std::size_t>(std::max<double>(samples, threads));
}

}  // namespace tesmar
