// The sample fitter: fits samples in file order and carries the band statistics over
// from one sample to the next, as the head of each result line needs.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "engine.hpp"
#include "tesmar/fit.hpp"
#include "tesmar/input.hpp"

namespace tesmar {

class SampleFitter {
public:
    explicit SampleFitter(Engine engine);

    // Fits the samples, in order, as continuing the samples fitted so far; the fits
    // are the same whatever the thread count and however the samples are split into
    // calls. With combinatorics off a fit holds the ranking only (`fine` not found).
    std::vector<SampleFit> fit(std::span<const Sample> samples);
    SampleFit fit(const Sample& sample);

    // The band statistics that the next sample's head shows when none of its coarse
    // searches finds a local minimum: those of the last fine search (or the initial
    // -1, -1). Settable, to continue a run from the sample before a piece of it.
    Diagnostics carry() const { return carry_; }
    void setCarry(Diagnostics carry) { carry_ = carry; }

    // Samples per call that keep every thread busy for a fraction of a second.
    std::size_t windowSize() const;

    const Engine& engine() const { return engine_; }

private:
    Engine engine_;
    Diagnostics carry_;
};

}  // namespace tesmar
