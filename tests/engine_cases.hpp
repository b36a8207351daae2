// The engine calls that the differential checks compare, shared by the fuzzer and the
// WebAssembly kernel test: every search of an engine over one case.
#pragma once

#include <optional>
#include <vector>

#include "driver.hpp"
#include "fast_engine.hpp"
#include "kernel.hpp"
#include "search.hpp"
#include "tesmar/fit.hpp"
#include "tesmar/input.hpp"

namespace tesmar::testing {

// One fuzz case.
struct Case {
    Reference table;
    std::vector<std::vector<float>> samples;  // 1 to 4, each table.cols values
    FitSettings params;                       // choosebest, step, a1, a2, a3, alternatives, sources
    int best[3] = {0, 1, 2};                  // the family's best populations
    int triple[3] = {0, 1, 2};                // the triple of the fine search (may repeat)
};

// Everything compared between two engines.
struct Outcome {
    std::vector<std::vector<CoarseFit>> coarse;  // coarse stage of each sample alone
    std::vector<std::vector<CoarseFit>> batch;   // coarse stage of all samples at once
    Fit fine;
    CoarseFit bothCoarse;
    Fit bothFine;
    std::vector<SampleFit> fits;  // whole sample fits (the driver with this engine), with
                                  // their best mixtures when alternatives are asked for
};

// The one place that calls the engines; `fast` is nullptr for the scalar reference.
inline Outcome searchAll(const Case& c, const kernel::Ops* fast) {
    std::optional<ReferenceEngine> reference;
    std::optional<FastEngine> fastEngine;
    const SearchEngine& engine = fast != nullptr
                                     ? static_cast<const SearchEngine&>(fastEngine.emplace(c.table, c.params, *fast))
                                     : reference.emplace(c.table, c.params);

    Outcome o;
    const TripleFamily family(c.params.choosebest, c.table.rows, c.best);
    std::vector<const float*> samples;
    for (const auto& s : c.samples) samples.push_back(s.data());
    o.coarse.resize(samples.size());
    for (std::size_t s = 0; s < samples.size(); ++s) engine.coarseStage(samples[s], family, o.coarse[s], 1);
    o.batch.resize(samples.size());
    engine.coarseStageBatch(samples.data(), samples.size(), family, o.batch.data(), 1);
    const auto [one, two, three] = c.triple;
    o.fine = engine.fineSearch(samples[0], one, two, three);
    engine.searchBoth(samples[0], one, two, three, o.bothCoarse, o.bothFine);
    for (const float* s : samples) o.fits.push_back(fitSample(engine, c.params, s, 1));
    return o;
}

}  // namespace tesmar::testing
