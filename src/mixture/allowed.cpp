#include "mixture/allowed.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

#include "mixture/subset_lp.hpp"
#include "tesmar/error.hpp"
#include "tesmar/message.hpp"

namespace tesmar {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The edits (insertions, deletions, substitutions, ignoring case) from a to b.
std::size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "; the closest are 'A', 'B'", for up to three population names closest to `name`
// (within half its length in edits, or differing in case only); "" when none is.
std::string closestNames(const std::vector<std::string>& ids, const std::string& name) {
    std::vector<std::pair<std::size_t, std::size_t>> near;  // distance, population
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::size_t d = editDistance(name, ids[i]);
        if (d <= std::max<std::size_t>(1, name.size() / 2)) near.emplace_back(d, i);
    }
    std::stable_sort(near.begin(), near.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    if (near.size() > 3) near.resize(3);
    std::string text;
    for (std::size_t k = 0; k < near.size(); ++k) {
        text += k == 0 ? (near.size() == 1 ? "; the closest is '" : "; the closest are '") : ", '";
        text += ids[near[k].second] + "'";
    }
    return text;
}

// The index of each name in the reference; refuses a name that is no population's.
std::vector<std::size_t> lookUp(const Reference& table, const std::vector<std::string>& names,
                                std::string_view setting) {
    std::vector<std::size_t> found;
    for (const std::string& name : names) {
        const auto at = std::find(table.ids.begin(), table.ids.end(), name);
        if (at == table.ids.end()) {
            throw Error(ErrorKind::Settings,
                        compose(settingRef(setting), " names '", name, "', which is no population of the reference",
                                closestNames(table.ids, name),
                                "; give the names as the reference has them (after grouping), separated by commas"));
        }
        found.push_back(static_cast<std::size_t>(at - table.ids.begin()));
    }
    return found;
}

}  // namespace

std::vector<char> allowedPopulations(const Reference& table, const FitSettings& settings) {
    if (settings.exclude.empty() && settings.only.empty()) return {};
    // Every population is in some triple of the lower levels, so every allowed one has
    // its point alone there and every sample a best mixture; the one triple of level 3
    // may hold none of them.
    if (settings.choosebest >= 3) {
        throw Error(ErrorKind::Settings,
                    compose(settingRef("choosebest", "3"), " searches one triple, which may hold no population that ",
                            settingRef(settings.only.empty() ? "exclude" : "only"), " allows; give ",
                            settingRef("choosebest", "2"), " or less"));
    }
    const std::size_t R = static_cast<std::size_t>(table.rows);
    std::vector<char> allowed(R, settings.only.empty() ? 1 : 0);
    for (std::size_t i : lookUp(table, settings.only, "only")) allowed[i] = 1;
    for (std::size_t i : lookUp(table, settings.exclude, "exclude")) allowed[i] = 0;
    const int left = static_cast<int>(std::count(allowed.begin(), allowed.end(), 1));
    if (left == 0) {
        throw Error(ErrorKind::Settings,
                    settings.only.empty()
                        ? compose(settingRef("exclude"), " leaves no population of the reference for the best mixture; "
                                                         "exclude fewer")
                        : compose(settingRef("exclude"), " removes every population that ", settingRef("only"),
                                  " allows, so the best mixture has none left; leave those out of one of them"));
    }
    // Up to three sources a mixture of fewer populations is one of at most that many;
    // more sources than populations to take them is asked for by mistake.
    if (settings.sources > 3 && settings.sources > left) {
        throw Error(ErrorKind::Settings,
                    compose(settingRef("sources"), " '", std::to_string(settings.sources), "' is more than the ",
                            std::to_string(left), " populations that ", settingRef(settings.only.empty() ? "exclude" : "only"),
                            " allows; give at most ", std::to_string(left), ", or all"));
    }
    return allowed;
}

namespace {

// A bound as the user wrote it: "A+B>=0.2".
std::string boundText(const ShareBound& bound, bool lower) {
    std::string text;
    for (std::size_t k = 0; k < bound.names.size(); ++k) text += (k ? "+" : "") + bound.names[k];
    std::string number = std::to_string(lower ? bound.lower : bound.upper);
    while (number.size() > 1 && number.back() == '0') number.pop_back();
    if (!number.empty() && number.back() == '.') number.pop_back();
    return text + (lower ? ">=" : "<=") + number;
}

// Whether some grid point of at most `sources` (1 to 3) of `pops` (distinct) meets
// every limit: each population alone, each pair along its edge, each triple's points.
bool someMixtureMeets(const std::vector<ShareLimit>& limits, const std::vector<int>& pops, int sources) {
    const std::size_t n = pops.size();
    for (std::size_t a = 0; a < n; ++a) {
        const int alone[3] = {pops[a], pops[a], pops[a]};
        if (withinLimits(limits, alone, 1000, 0)) return true;
    }
    if (sources < 2) return false;
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = a + 1; b < n; ++b) {
            const int pair[3] = {pops[a], pops[b], pops[b]};
            for (int j = 0; j <= 1000; ++j)
                if (withinLimits(limits, pair, j, 1000 - j)) return true;
        }
    if (sources < 3) return false;
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = a + 1; b < n; ++b)
            for (std::size_t c = b + 1; c < n; ++c) {
                const int triple[3] = {pops[a], pops[b], pops[c]};
                for (int j = 0; j <= 1000; ++j)
                    for (int nn = 0; j + nn <= 1000; ++nn)
                        if (withinLimits(limits, triple, j, nn)) return true;
            }
    return false;
}

}  // namespace

std::vector<ShareLimit> shareLimits(const Reference& table, const FitSettings& settings) {
    if (settings.require.empty()) return {};
    const std::size_t R = static_cast<std::size_t>(table.rows);
    const std::vector<char> allowed = allowedPopulations(table, settings);
    std::vector<ShareLimit> limits;
    bool lowered = false;
    for (const ShareBound& bound : settings.require) {
        ShareLimit limit;
        limit.member.assign(R, 0);
        bool any = false;
        for (std::size_t i : lookUp(table, bound.names, "require")) {
            if (!allowed.empty() && !allowed[i]) continue;  // takes no share anyway
            limit.member[i] = 1;
            any = true;
        }
        // Bounds are given to the grid's thousandths (a little more is rounding).
        limit.lower = static_cast<int>(std::ceil(bound.lower * 1000.0 - 1e-6));
        limit.upper = static_cast<int>(std::floor(bound.upper * 1000.0 + 1e-6));
        if (limit.lower > 0 && !any) {
            throw Error(ErrorKind::Settings,
                        compose(settingRef("require", boundText(bound, true)), " needs a share of populations that ",
                                settingRef(settings.only.empty() ? "exclude" : "only"),
                                " leaves out of the best mixture; leave them out of one of the two"));
        }
        lowered = lowered || limit.lower > 0;
        limits.push_back(std::move(limit));
    }
    if (lowered && settings.choosebest >= 1) {
        throw Error(ErrorKind::Settings,
                    compose(settingRef("require"), " with a lower bound needs every triple searched, but ",
                            settingRef("choosebest", std::to_string(std::min(settings.choosebest, 3))),
                            " searches only the triples of the best populations, which may not hold the group; give ",
                            settingRef("choosebest", "0")));
    }
    // Whether any mixture can meet them: populations with the same membership of every
    // group are alike for the bounds, so up to three of each kind are tried.
    std::vector<int> kinds;
    std::vector<std::pair<std::vector<char>, int>> seen;
    for (std::size_t i = 0; i < R; ++i) {
        if (!allowed.empty() && !allowed[i]) continue;
        std::vector<char> pattern;
        for (const ShareLimit& limit : limits) pattern.push_back(limit.member[i]);
        auto at = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == pattern; });
        if (at == seen.end()) {
            seen.emplace_back(pattern, 0);
            at = seen.end() - 1;
        }
        if (at->second < 3) {
            ++at->second;
            kinds.push_back(static_cast<int>(i));
        }
    }
    // Up to three sources every grid point is tried; with more, the best of three first
    // and then the linear programmes over one population of each kind (a mixture of
    // several of one kind meets the bounds as one of them with their summed share).
    const bool more = settings.sources == kAllSources || settings.sources > 3;
    const int sources = std::min(settings.sources == kAllSources ? 3 : settings.sources, 3);
    bool met = someMixtureMeets(limits, kinds, sources);
    if (!met && more) {
        std::vector<int> one;
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            bool seenKind = false;
            for (int o : one) {
                bool same = true;
                for (const ShareLimit& limit : limits)
                    same = same && limit.member[static_cast<std::size_t>(o)] ==
                                       limit.member[static_cast<std::size_t>(kinds[k])];
                seenKind = seenKind || same;
            }
            if (!seenKind) one.push_back(kinds[k]);
        }
        met = someSourcesMeet(limits, one, settings.sources);
    }
    if (!met) {
        std::string list;
        for (const ShareBound& bound : settings.require) {
            if (bound.lower > 0.0) list += (list.empty() ? "" : ", ") + boundText(bound, true);
            if (bound.upper < 1.0) list += (list.empty() ? "" : ", ") + boundText(bound, false);
        }
        throw Error(ErrorKind::Settings,
                    compose(settingRef("require"), ": no mixture of ",
                            settings.sources == kAllSources
                                ? std::string("any number of")
                                : "at most " + std::to_string(more ? settings.sources : std::min(sources, 3)),
                            " populations (", settingRef("sources"), ") meets every bound (", list,
                            "); loosen the bounds or allow more sources"));
    }
    return limits;
}

PopSet pointSet(const int pops[3], int j, int nn) {
    PopSet set;
    const bool on[3] = {j > 0, nn > 0, 1000 - j - nn > 0};
    for (int i = 0; i < 3; ++i) {
        if (!on[i]) continue;
        int k = set.count;
        while (k > 0 && set.pop[k - 1] > pops[i]) {
            set.pop[k] = set.pop[k - 1];
            --k;
        }
        if (k > 0 && set.pop[k - 1] == pops[i]) {  // a repeat: undo the shift
            for (int m = k; m < set.count; ++m) set.pop[m] = set.pop[m + 1];
            continue;
        }
        set.pop[k] = pops[i];
        ++set.count;
    }
    return set;
}

}  // namespace tesmar
