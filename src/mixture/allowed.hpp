// The populations a best mixture may take: FitSettings::exclude and ::only resolved
// against the reference's population names.
#pragma once

#include <vector>

#include "tesmar/fit.hpp"
#include "tesmar/input.hpp"

namespace tesmar {

// One flag per population of `table` (1: the best mixture may give it a share), or
// empty when the settings restrict nothing. A name in `exclude` or `only` must be a
// population's name exactly, as the reference names it after grouping; an unknown one
// is refused with the closest names offered. Refuses (Error(Settings)) settings that
// leave no population, fewer than a number of sources above 3 asked for, or that come
// with choosebest 3 (whose one triple may hold no allowed population). With choosebest
// 0 to 2 every population is in some triple searched, so every sample whose scores are
// numbers has a best mixture.
std::vector<char> allowedPopulations(const Reference& table, const FitSettings& settings);

// A bound of FitSettings::require resolved against the reference: a flag per
// population in the group, and the bounds in thousandths of the grid (a grid point's
// summed share of the group must lie within [lower, upper]).
struct ShareLimit {
    std::vector<char> member;
    int lower = 0;
    int upper = 1000;
};

// The settings' bounds, or empty when they bound nothing. Refuses (Error(Settings)),
// naming the fix: a name that is no population's (the closest names offered), a group
// that -exclude or -only leaves without a population while it must hold a share,
// bounds with a lower bound above 0 with choosebest 1 or more (whose triples may not
// hold the group), and bounds no mixture of at most `sources` (at most 3) populations
// on the grid of thousandths can meet.
std::vector<ShareLimit> shareLimits(const Reference& table, const FitSettings& settings);

// Whether the grid point (j, nn) of the triple `pops` (shares j, nn and 1000 - j - nn
// thousandths) meets every limit.
inline bool withinLimits(const std::vector<ShareLimit>& limits, const int pops[3], int j, int nn) {
    const int shares[3] = {j, nn, 1000 - j - nn};
    for (const ShareLimit& limit : limits) {
        int sum = 0;
        for (int i = 0; i < 3; ++i)
            if (limit.member[static_cast<std::size_t>(pops[i])]) sum += shares[i];
        if (sum < limit.lower || sum > limit.upper) return false;
    }
    return true;
}

// Whether some limit needs a share that no population of the triple `pops` is in.
inline bool missesLimits(const std::vector<ShareLimit>& limits, const int pops[3]) {
    for (const ShareLimit& limit : limits) {
        if (limit.lower > 0 && !limit.member[static_cast<std::size_t>(pops[0])] &&
            !limit.member[static_cast<std::size_t>(pops[1])] && !limit.member[static_cast<std::size_t>(pops[2])])
            return true;
    }
    return false;
}

// A set of at most three populations, ascending without repeats.
struct PopSet {
    int pop[3] = {0, 0, 0};
    int count = 0;
    bool operator==(const PopSet& o) const {
        if (count != o.count) return false;
        for (int i = 0; i < count; ++i)
            if (pop[i] != o.pop[i]) return false;
        return true;
    }
    // Whether every population of this set is one of `pops`.
    bool within(const int pops[3]) const {
        for (int i = 0; i < count; ++i)
            if (pop[i] != pops[0] && pop[i] != pops[1] && pop[i] != pops[2]) return false;
        return true;
    }
};

// The populations of a triple's grid point (j, nn) with a share above 0.
PopSet pointSet(const int pops[3], int j, int nn);

}  // namespace tesmar
