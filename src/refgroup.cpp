// Reference rows of one population's individuals averaged into the population.
#include <unordered_map>

#include "tesmar/error.hpp"
#include "tesmar/input.hpp"

namespace tesmar {
namespace {

// The rows grouped by the group of each row; `how` says in the note and the error how
// the groups were told apart ("the text before ':'"), `fix` what to check when fewer
// than 3 populations remain.
Reference groupRows(const Reference& rows, const std::vector<std::string>& groupOfRow, const std::string& label,
                    const std::string& how, const Message& fix, InputLog& log) {
    // The loops below read one group name for each row, so a shorter list would be read past its
    // end.
    if (groupOfRow.size() != static_cast<std::size_t>(rows.rows)) {
        throw Error(ErrorKind::Input, "grouping the " + std::to_string(rows.rows) + " rows of " + label + " needs " +
                                          std::to_string(rows.rows) + " group names, not " +
                                          std::to_string(groupOfRow.size()));
    }
    // The group of every row, in the order of first appearance.
    std::vector<std::string> names;
    // groupOf gives each row's group number and `members` the number of rows in each group. Rows
    // named B, A, B, C give groupOf 0, 1, 0, 2 and members 2, 1, 1.
    std::vector<int> groupOf(static_cast<std::size_t>(rows.rows));
    std::vector<int> members;
    std::unordered_map<std::string, int> index;
    for (int i = 0; i < rows.rows; ++i) {
        const std::string& name = groupOfRow[static_cast<std::size_t>(i)];
        // The number offered is the next free one. When the name is known, emplace changes nothing
        // and returns the existing entry, so the row joins that group. The order of the groups
        // comes from `names`, not from the unordered map.
        auto [it, added] = index.emplace(name, static_cast<int>(names.size()));
        if (added) {
            names.push_back(name);
            members.push_back(0);
        }
        groupOf[static_cast<std::size_t>(i)] = it->second;
        ++members[static_cast<std::size_t>(it->second)];
    }
    const int groups = static_cast<int>(names.size());
    // Tested before the new table is allocated, and the same minimum that makeReference sets.
    if (groups < 3) {
        throw Error(ErrorKind::Input,
                    compose("grouping the ", std::to_string(rows.rows), " rows of ", label, " by ", how, " leaves ",
                            std::to_string(groups), " population(s); at least 3 are needed: check ", fix));
    }

    Reference table;
    table.rows = groups;
    table.cols = rows.cols;
    table.ids = std::move(names);
    table.components = rows.components;
    table.values.assign(static_cast<std::size_t>(groups) * static_cast<std::size_t>(rows.cols), 0.0f);
    const std::size_t G = static_cast<std::size_t>(groups);
    for (int c = 0; c < rows.cols; ++c) {
        // Each component is a run of G neighbouring values, one per group, used first for the sums
        // and then for the means. For groups 0, 1, 0, 2, the row values 1, 3, 5, 7 sum to 6, 3, 7
        // and end as 3, 3, 7.
        float* sums = table.values.data() + static_cast<std::size_t>(c) * G;
        for (int i = 0; i < rows.rows; ++i) {
            float& sum = sums[groupOf[static_cast<std::size_t>(i)]];
            sum = sum + rows.value(c, i);
        }
        // A group exists only because a row named it, so members[g] is at least 1 and the division
        // is defined.
        for (std::size_t g = 0; g < G; ++g) sums[g] = sums[g] / static_cast<float>(members[g]);
    }
    log.notes.push_back("note: " + label + ": " + std::to_string(rows.rows) + " rows became " + std::to_string(groups) +
                        " populations (grouped by " + how + ")");
    return table;
}

}  // namespace

// Only the first separator counts: with ":", both "A:x:1" and "A:y" go to group A, and a plain "A"
// joins them.
Reference groupReference(const Reference& rows, std::string_view separator, const std::string& label, InputLog& log) {
    std::vector<std::string> groupOfRow;
    groupOfRow.reserve(rows.ids.size());
    for (const std::string& id : rows.ids) {
        // An empty separator is handled apart because find would match it at position 0, giving
        // every row an empty name and so a single group.
        const std::size_t cut = separator.empty() ? std::string::npos : id.find(separator);
        groupOfRow.push_back(cut == std::string::npos ? id : id.substr(0, cut));
    }
    return groupRows(rows, groupOfRow, label, "the text before '" + std::string(separator) + "'",
                     compose(settingRef("refgroup")), log);
}

// The names are matched to rows by position, so they must be in row order; groupRows refuses a
// list of another length.
Reference groupReference(const Reference& rows, const std::vector<std::string>& groups, const std::string& label,
                         InputLog& log) {
    return groupRows(rows, groups, label, "the groups given", Message("the groups given"), log);
}

}  // namespace tesmar
