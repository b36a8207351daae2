// Reference rows of one population's individuals averaged into the population.
#include <algorithm>
#include <memory>
#include <unordered_map>

#include "reference.hpp"
#include "tesmar/error.hpp"
#include "tesmar/input.hpp"
#include "text.hpp"

namespace tesmar {
namespace {

// The rows grouped by the group of each row; `how` says in the note and the error how
// the groups were told apart ("the text before ':'"), `fix` what to check when fewer
// than 3 populations remain.
Reference groupRows(const Reference& rows, const std::vector<std::string>& groupOfRow, const std::string& label,
                    const std::string& how, const Message& fix, InputLog& log) {
    if (groupOfRow.size() != static_cast<std::size_t>(rows.rows)) {
        throw Error(ErrorKind::Input, "grouping the " + std::to_string(rows.rows) + " rows of " + label + " needs " +
                                          std::to_string(rows.rows) + " group names, not " +
                                          std::to_string(groupOfRow.size()));
    }
    // The group of every row, in the order of first appearance.
    std::vector<std::string> names;
    std::vector<int> groupOf(static_cast<std::size_t>(rows.rows));
    std::vector<int> members;
    std::unordered_map<std::string, int> index;
    for (int i = 0; i < rows.rows; ++i) {
        const std::string& name = groupOfRow[static_cast<std::size_t>(i)];
        auto [it, added] = index.emplace(name, static_cast<int>(names.size()));
        if (added) {
            names.push_back(name);
            members.push_back(0);
        }
        groupOf[static_cast<std::size_t>(i)] = it->second;
        ++members[static_cast<std::size_t>(it->second)];
    }
    const int groups = static_cast<int>(names.size());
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
    table.lineValues = rows.lineValues;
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
    // The rows themselves stay with the grouped table.
    table.members.resize(G);
    for (std::size_t g = 0; g < G; ++g) table.members[g].reserve(static_cast<std::size_t>(members[g]));
    for (int i = 0; i < rows.rows; ++i) table.members[static_cast<std::size_t>(groupOf[static_cast<std::size_t>(i)])].push_back(i);
    table.memberRows = std::make_shared<const Reference>(rows);
    // How many rows each population averages: "of 2 rows each", or "of 4 to 28 rows".
    const auto [fewest, most] = std::minmax_element(members.begin(), members.end());
    const std::string sizes = *fewest == *most
                                  ? " of " + std::to_string(*most) + (*most == 1 ? " row each" : " rows each")
                                  : " of " + std::to_string(*fewest) + " to " + std::to_string(*most) + " rows";
    log.notes.push_back("note: " + label + ": " + std::to_string(rows.rows) + " rows became " + std::to_string(groups) +
                        " populations" + sizes + " (grouped by " + how + ")");
    return table;
}

}  // namespace

namespace {

// Each row's group by the text of its name before `separator` (a row without it by its
// whole name), and the note on rows named by a population alone that join its rows
// (`joins`: what becomes of them, "are averaged with the rows of that population").
std::vector<std::string> groupNames(const Reference& rows, std::string_view separator, const std::string& label,
                                    const std::string& joins, InputLog& log) {
    const std::string sep(separator);
    std::vector<std::string> groupOfRow;
    groupOfRow.reserve(rows.ids.size());
    // Groups named by a row that holds the separator, and the first row of each that
    // does not (it joins them, by its whole name).
    std::unordered_map<std::string, std::string> alone;
    std::vector<std::string> splitNames;
    for (const std::string& id : rows.ids) {
        const std::size_t cut = separator.empty() ? std::string::npos : id.find(separator);
        std::string name = cut == std::string::npos ? id : id.substr(0, cut);
        if (isBlankField(name)) {
            throw Error(ErrorKind::Input, "the row '" + id + "' of " + label + " has no population name before '" +
                                              sep + "'; give every row its population's name, as in Population" + sep +
                                              "individual");
        }
        if (cut == std::string::npos) {
            alone.emplace(name, id);
        } else {
            splitNames.push_back(name);
        }
        groupOfRow.push_back(std::move(name));
    }
    // A row named by the population alone joins that population's rows.
    std::int64_t joined = 0;
    std::string first;
    std::unordered_map<std::string, bool> counted;
    for (const std::string& name : splitNames) {
        const auto it = alone.find(name);
        if (it == alone.end() || !counted.emplace(name, true).second) continue;
        if (joined++ == 0) first = it->second;
    }
    if (joined > 0) {
        log.notes.push_back("note: " + label + ": " + std::to_string(joined) +
                            " row(s) named by a population alone, without '" + sep + "' (first: '" + first + "'), " +
                            joins);
    }
    return groupOfRow;
}

}  // namespace

Reference groupReference(const Reference& rows, std::string_view separator, const std::string& label, InputLog& log) {
    const std::string sep(separator);
    InputLog joins;
    std::vector<std::string> groupOfRow =
        groupNames(rows, separator, label, "are averaged with the rows of that population", joins);
    Reference table =
        groupRows(rows, groupOfRow, label, "the text before '" + sep + "'", compose(settingRef("refgroup")), log);
    for (Message& note : joins.notes) log.notes.push_back(std::move(note));
    return table;
}

void aggregateReference(Reference& table, std::string_view separator, const std::string& label, InputLog& log) {
    if (table.memberRows) {
        throw Error(ErrorKind::Settings,
                    compose(settingRef("aggregate"), " sums the best mixtures of individual rows, but ", label,
                            " was grouped into populations already; give its rows one by one (",
                            settingRef("refgroup", "none"), ")"));
    }
    const std::string sep(separator);
    InputLog joins;
    const std::vector<std::string> groupOfRow =
        groupNames(table, separator, label, "are summed with the rows of that population", joins);
    auto aggregation = std::make_shared<Aggregation>();
    aggregation->of.reserve(groupOfRow.size());
    std::unordered_map<std::string, int> index;
    for (const std::string& name : groupOfRow) {
        auto [it, added] = index.emplace(name, static_cast<int>(aggregation->names.size()));
        if (added) {
            aggregation->names.push_back(name);
            aggregation->people.push_back(0);
        }
        aggregation->of.push_back(it->second);
        ++aggregation->people[static_cast<std::size_t>(it->second)];
    }
    const auto [fewest, most] = std::minmax_element(aggregation->people.begin(), aggregation->people.end());
    const std::string sizes = *fewest == *most ? std::to_string(*most) + (*most == 1 ? " row each" : " rows each")
                                               : std::to_string(*fewest) + " to " + std::to_string(*most) + " rows";
    log.notes.push_back(compose("note: ", label, ": ", std::to_string(table.rows), " rows fitted one by one as people of ",
                                std::to_string(aggregation->names.size()), " populations (", sizes,
                                ", by the text before '", sep, "'); each best mixture's shares are summed by population (",
                                settingRef("aggregate"), ")"));
    for (Message& note : joins.notes) log.notes.push_back(std::move(note));
    table.aggregation = std::move(aggregation);
}

std::vector<std::string> answerNames(const Reference& table) {
    std::vector<std::string> names = table.ids;
    if (table.aggregation) names.insert(names.end(), table.aggregation->names.begin(), table.aggregation->names.end());
    return names;
}

Reference groupReference(const Reference& rows, const std::vector<std::string>& groups, const std::string& label,
                         InputLog& log) {
    return groupRows(rows, groups, label, "the groups given", Message("the groups given"), log);
}

}  // namespace tesmar
