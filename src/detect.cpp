#include "tesmar/detect.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <vector>

namespace tesmar {
namespace {

struct Candidate {
    char delim;
    const char* name;
};
constexpr Candidate kCandidates[] = {{'\t', "tab"}, {',', "comma"}, {';', "semicolon"}, {' ', "space"}, {':', "colon"}};

// Lines examined for the delimiter and the header; the rest are only counted.
constexpr std::size_t kExamined = 2000;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A number as a user means it: optional blanks around it, an optional sign ('+', '-'
// or U+2212 MINUS SIGN), digits with at most one decimal point or comma, an optional
// exponent, and an optional percent sign right after it.
bool looksNumeric(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    if (!s.empty() && s.back() == '%') s.remove_suffix(1);
    std::size_t i = 0;
    const std::size_t n = s.size();
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        ++i;
    } else if (s.substr(0, 3) == "\xE2\x88\x92") {
        i = 3;
    }
    std::size_t digits = 0;
    while (i < n && isDigit(s[i])) {
        ++i;
        ++digits;
    }
    if (i < n && (s[i] == '.' || s[i] == ',')) {
        ++i;
        while (i < n && isDigit(s[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp = 0;
        while (i < n && isDigit(s[i])) {
            ++i;
            ++exp;
        }
        if (exp == 0) return false;
    }
    return i == n;
}

bool isBlankLine(std::string_view line) { return line.find_first_not_of(" \t,;:") == std::string_view::npos; }

// Cuts a line at `delim`; a field that starts with a double quote runs to its closing
// quote (a doubled quote stands for one) and on to the next delimiter. Empty fields at
// the end are dropped, but a line keeps at least one field.
std::vector<std::string_view> cut(std::string_view line, char delim) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    for (;;) {
        std::size_t scan = pos;
        if (scan < line.size() && line[scan] == '"') {
            ++scan;
            for (;;) {
                const std::size_t q = line.find('"', scan);
                if (q == std::string_view::npos) {
                    scan = line.size();
                    break;
                }
                if (q + 1 < line.size() && line[q + 1] == '"') {
                    scan = q + 2;
                    continue;
                }
                scan = q + 1;
                break;
            }
        }
        const std::size_t end = line.find(delim, scan);
        if (end == std::string_view::npos) {
            fields.push_back(line.substr(pos));
            break;
        }
        fields.push_back(line.substr(pos, end - pos));
        pos = end + 1;
    }
    while (fields.size() > 1 && fields.back().empty()) fields.pop_back();
    return fields;
}

struct Split {
    std::vector<std::size_t> counts;    // fields per examined line
    std::vector<std::size_t> numbers;   // value fields that read as numbers, per line
    std::vector<std::size_t> nonEmpty;  // value fields that are not empty, per line
};

Split splitAll(const std::vector<std::string_view>& lines, char delim) {
    Split s;
    for (std::string_view line : lines) {
        const auto fields = cut(line, delim);
        std::size_t numbers = 0, nonEmpty = 0;
        for (std::size_t f = 1; f < fields.size(); ++f) {
            if (looksNumeric(fields[f])) ++numbers;
            if (!fields[f].empty()) ++nonEmpty;
        }
        s.counts.push_back(fields.size());
        s.numbers.push_back(numbers);
        s.nonEmpty.push_back(nonEmpty);
    }
    return s;
}

// The commonest field count of lines [from, to); among equally common ones the larger.
std::size_t modeOf(const std::vector<std::size_t>& counts, std::size_t from, std::size_t to) {
    std::map<std::size_t, std::size_t> seen;
    for (std::size_t i = from; i < to; ++i) ++seen[counts[i]];
    std::size_t best = 0, bestSeen = 0;
    for (const auto& [count, times] : seen) {
        if (times >= bestSeen) {
            best = count;
            bestSeen = times;
        }
    }
    return best;
}

struct Quality {
    std::size_t fields = 0;  // the commonest field count
    double consistency = 0;  // share of the lines with that count
    double numeric = 0;      // share of the value fields that are numbers
};

Quality quality(const Split& s, std::size_t from) {
    Quality q;
    const std::size_t to = s.counts.size();
    if (from >= to) return q;
    q.fields = modeOf(s.counts, from, to);
    std::size_t same = 0, values = 0, numbers = 0;
    for (std::size_t i = from; i < to; ++i) {
        if (s.counts[i] == q.fields) ++same;
        values += s.counts[i] - 1;
        numbers += s.numbers[i];
    }
    q.consistency = static_cast<double>(same) / static_cast<double>(to - from);
    q.numeric = values > 0 ? static_cast<double>(numbers) / static_cast<double>(values) : 0.0;
    return q;
}

}  // namespace

TableGuess guessFormat(std::string_view text) {
    TableGuess guess;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    std::vector<std::string_view> examined;
    std::int64_t dataLines = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
            if (end < text.size()) ++guess.crlfLines;
        }
        pos = next;
        if (isBlankLine(line)) continue;
        ++dataLines;
        if (examined.size() < kExamined) examined.push_back(line);
    }
    guess.rows = dataLines;
    if (examined.empty()) return guess;

    // The first line may be a header: judge the delimiter by the lines after it when
    // there are any.
    const std::size_t bodyFrom = examined.size() > 1 ? 1 : 0;
    const Candidate* chosen = nullptr;
    Split chosenSplit;
    Quality best;
    for (const Candidate& c : kCandidates) {
        Split s = splitAll(examined, c.delim);
        const Quality q = quality(s, bodyFrom);
        if (q.fields < 2) continue;
        const double score = q.consistency * q.numeric, bestScore = best.consistency * best.numeric;
        const bool better = !chosen || score > bestScore ||
                            (score == bestScore && (q.consistency > best.consistency ||
                                                    (q.consistency == best.consistency && q.fields > best.fields)));
        if (better) {
            chosen = &c;
            best = q;
            chosenSplit = std::move(s);
        }
    }
    if (!chosen) return guess;
    guess.delim = std::string(1, chosen->delim);
    guess.delimName = chosen->name;

    if (bodyFrom == 1) {
        bool laterNumbers = false;
        for (std::size_t i = 1; i < examined.size() && !laterNumbers; ++i) laterNumbers = chosenSplit.numbers[i] > 0;
        guess.header = laterNumbers && chosenSplit.numbers[0] == 0 && chosenSplit.nonEmpty[0] > 0;
    }
    const std::size_t from = guess.header ? 1 : 0;
    if (guess.header) --guess.rows;
    const Quality q = quality(chosenSplit, from);
    if (q.fields == 0) return guess;  // a header line alone
    guess.cols = static_cast<int>(q.fields - 1);
    guess.consistent = q.consistency == 1.0;
    guess.numericShare = q.numeric;
    return guess;
}

}  // namespace tesmar
