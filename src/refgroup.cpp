// Reference rows of one population's individuals averaged into the population.
#include <unordered_map>

#include "tesmar/error.hpp"
#include "tesmar/input.hpp"
#include "reference.hpp"

namespace tesmar {

Reference groupReference(const Reference& rows, std::string_view separator, const std::string& label, InputLog& log) {
    // The group of every row, in the order of first appearance.
    std::vector<std::string> names;
    std::vector<int> groupOf(static_cast<std::size_t>(rows.rows));
    std::vector<int> members;
    std::unordered_map<std::string, int> index;
    for (int i = 0; i < rows.rows; ++i) {
        const std::string& id = rows.ids[static_cast<std::size_t>(i)];
        const std::size_t cut = separator.empty() ? std::string::npos : id.find(separator);
        std::string name = cut == std::string::npos ? id : id.substr(0, cut);
        auto [it, added] = index.emplace(name, static_cast<int>(names.size()));
        if (added) {
            names.push_back(std::move(name));
            members.push_back(0);
        }
        groupOf[static_cast<std::size_t>(i)] = it->second;
        ++members[static_cast<std::size_t>(it->second)];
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
    const std::size_t G = static_cast<std::size_t>(groups);
    for (int c = 0; c < rows.cols; ++c) {
        float* sums = table.values.data() + static_cast<std::size_t>(c) * G;
        for (int i = 0; i < rows.rows; ++i) {
            float& sum = sums[groupOf[static_cast<std::size_t>(i)]];
            sum = sum + rows.value(c, i);
        }
        for (std::size_t g = 0; g < G; ++g) sums[g] = sums[g] / static_cast<float>(members[g]);
    }
    log.notes.push_back("note: " + label + ": " + std::to_string(rows.rows) + " rows became " + std::to_string(groups) +
                        " populations (grouped by the text before '" + std::string(separator) + "')");
    return table;
}

}  // namespace tesmar
