// Reference rows of one population's individuals averaged into the population.
#include <algorithm>
#include <unordered_map>

#include "tesmar/error.hpp"
#include "tesmar/input.hpp"
#include "reference.hpp"
#include "text.hpp"

namespace tesmar {

Reference groupReference(const Reference& rows, std::string_view separator, const std::string& label, InputLog& log) {
    // The group of every row, in the order of first appearance.
    std::vector<std::string> names;
    std::vector<int> groupOf(static_cast<std::size_t>(rows.rows));
    std::vector<int> members;
    std::unordered_map<std::string, int> index;
    std::vector<bool> split;         // some row of the group holds the separator
    std::vector<std::string> whole;  // the first row of each group without it
    for (int i = 0; i < rows.rows; ++i) {
        const std::string& id = rows.ids[static_cast<std::size_t>(i)];
        const std::size_t cut = separator.empty() ? std::string::npos : id.find(separator);
        std::string name = cut == std::string::npos ? id : id.substr(0, cut);
        if (isBlankField(name)) {
            throw Error(ErrorKind::Input, "the row '" + id + "' of " + label + " has no population name before '" +
                                              std::string(separator) +
                                              "'; give every row its population's name, as in Population" +
                                              std::string(separator) + "individual");
        }
        auto [it, added] = index.emplace(name, static_cast<int>(names.size()));
        if (added) {
            names.push_back(std::move(name));
            members.push_back(0);
            split.push_back(false);
            whole.emplace_back();
        }
        const std::size_t g = static_cast<std::size_t>(it->second);
        groupOf[static_cast<std::size_t>(i)] = it->second;
        ++members[g];
        if (cut != std::string::npos) {
            split[g] = true;
        } else if (whole[g].empty()) {
            whole[g] = id;
        }
    }
    const int groups = static_cast<int>(names.size());
    if (groups < 3) {
        throw Error(ErrorKind::Input, compose("grouping the ", std::to_string(rows.rows), " rows of ", label,
                                              " by the text before '", separator, "' leaves ", std::to_string(groups),
                                              " population(s); at least 3 are needed: check ", settingRef("refgroup")));
    }

    Reference table;
    table.rows = groups;
    table.cols = rows.cols;
    table.ids = std::move(names);
    table.components = rows.components;
    table.values.assign(static_cast<std::size_t>(groups) * static_cast<std::size_t>(rows.cols), 0.0f);
    // Each mean summed in double precision in row order and rounded once: the rows of a
    // group of identical rows give exactly their value.
    const std::size_t G = static_cast<std::size_t>(groups);
    std::vector<double> sums(G);
    for (int c = 0; c < rows.cols; ++c) {
        std::fill(sums.begin(), sums.end(), 0.0);
        for (int i = 0; i < rows.rows; ++i)
            sums[static_cast<std::size_t>(groupOf[static_cast<std::size_t>(i)])] += rows.value(c, i);
        float* means = table.values.data() + static_cast<std::size_t>(c) * G;
        for (std::size_t g = 0; g < G; ++g) means[g] = static_cast<float>(sums[g] / static_cast<double>(members[g]));
    }
    log.notes.push_back("note: " + label + ": " + std::to_string(rows.rows) + " rows became " + std::to_string(groups) +
                        " populations (grouped by the text before '" + std::string(separator) + "')");
    // A row named by the population alone joins that population's rows.
    std::int64_t joined = 0;
    std::string first;
    for (std::size_t g = 0; g < G; ++g) {
        if (!split[g] || whole[g].empty()) continue;
        if (joined++ == 0) first = whole[g];
    }
    if (joined > 0) {
        log.notes.push_back("note: " + label + ": " + std::to_string(joined) +
                            " row(s) named by a population alone, without '" + std::string(separator) + "' (first: '" +
                            first + "'), are averaged with the rows of that population");
    }
    return table;
}

}  // namespace tesmar
