// The search engine, bound once to a reference and fit settings.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tesmar/fit.hpp"
#include "tesmar/input.hpp"

namespace tesmar {

namespace detail {
struct EngineCore;
struct EngineAccess;
}  // namespace detail

// The number of threads that `threads` in FitSettings stands for (0: every core).
int effectiveThreads(int threads);

// Holds a copy of the reference and the settings, and the kernel chosen for them.
// Copies share the same engine; it is safe to use from several threads at once.
class Engine {
public:
    // Throws Error(Settings) for a step below one thousandth, Error(Unsupported) for an
    // instruction set this CPU or build lacks (or an unknown kernel name), and
    // Error(Memory) when one sample's triple search cannot be held.
    Engine(Reference reference, FitSettings settings);

    const Reference& reference() const;
    const FitSettings& settings() const;  // as given, with the band fractions and choosebest clamped
    // "reference" for the scalar searches, else the instruction set's name.
    std::string kernelName() const;
    int threads() const;  // effective thread count

private:
    friend struct detail::EngineAccess;
    std::shared_ptr<const detail::EngineCore> core_;
};

}  // namespace tesmar
