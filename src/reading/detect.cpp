#include "tesmar/detect.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "numbers.hpp"
#include "table_checks.hpp"
#include "text.hpp"
#include "readers.hpp"
#include "tesmar/error.hpp"

namespace tesmar {
namespace {

// Lines examined for the delimiter, the header and the commonest value count.
constexpr std::size_t kExamined = 2000;
// Value fields looked at on one line.
constexpr std::size_t kFieldsLooked = 64;

// Calls fn(line) for every line of `text` (a byte-order mark skipped, LF or CR LF
// ends a line, a last line without either counts); counts the lines ending in CR LF.
template <class Fn>
void forEachLine(std::string_view text, std::int64_t& crlf, Fn&& fn) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
            if (end < text.size()) ++crlf;
        }
        pos = next;
        fn(line);
    }
}

// A line of nothing but blanks and candidate delimiters holds no data whatever the
// delimiter.
bool blankForEveryDelimiter(std::string_view line) {
    for (const char c : line) {
        if (isBlankChar(c)) continue;
        bool delim = false;
        for (const DelimiterKeyword& k : kDelimiterKeywords) delim = delim || c == k.delim;
        if (!delim) return false;
    }
    return true;
}

// How one delimiter splits lines: per line, the fields up to the last one that is not
// blank, the value fields that read as numbers and those that are not empty.
struct Split {
    std::vector<bool> holds;  // the line holds the delimiter
    std::vector<std::size_t> counts;
    std::vector<std::size_t> numbers;
    std::vector<std::size_t> nonEmpty;
};

Split splitAll(const std::vector<std::string_view>& lines, std::string_view delim) {
    Split s;
    FieldSplitter splitter;
    for (std::string_view line : lines) {
        std::size_t count = 1, numbers = 0, nonEmpty = 0;
        bool holds = false;
        // A quote left open: the line is one field.
        if (splitter.split(line, delim, kFieldsLooked + 1)) {
            holds = splitter.count() > 1;
            count = splitter.filled() > 0 ? splitter.filled() : 1;
            const auto& fields = splitter.fields();
            for (std::size_t f = 1; f < fields.size() && f < count; ++f) {
                if (isNumberField(fields[f])) ++numbers;
                if (!fields[f].empty()) ++nonEmpty;
            }
        }
        s.holds.push_back(holds);
        s.counts.push_back(count);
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
    double held = 0;         // share of the lines the delimiter splits
    double numeric = 0;      // share of the value fields that are numbers
};

// The quality of lines [from, end); `held` counts every line.
Quality quality(const Split& s, std::size_t from) {
    Quality q;
    const std::size_t to = s.counts.size();
    if (from >= to) return q;
    q.fields = modeOf(s.counts, from, to);
    std::size_t same = 0, held = 0, values = 0, numbers = 0;
    for (std::size_t i = 0; i < to; ++i) held += s.holds[i] ? 1 : 0;
    for (std::size_t i = from; i < to; ++i) {
        if (s.counts[i] == q.fields) ++same;
        values += s.counts[i] - 1;
        numbers += s.numbers[i];
    }
    const double n = static_cast<double>(to - from);
    q.consistency = static_cast<double>(same) / n;
    q.held = static_cast<double>(held) / static_cast<double>(to);
    q.numeric = values > 0 ? static_cast<double>(numbers) / static_cast<double>(values) : 0.0;
    return q;
}

struct DelimiterGuess {
    const DelimiterKeyword* keyword = nullptr;
    Split split;
    // Another delimiter that splits the lines just as well into another number of
    // fields (the tie is broken by the larger number), or null.
    const DelimiterKeyword* tied = nullptr;
    std::size_t tiedFields = 0;
    Quality quality;
};

// The delimiter that splits nearly every line (nine in ten) into a name and values,
// the most consistently into numbers; the lines after the first decide when there are
// any, since the first may be a header.
DelimiterGuess guessDelimiter(const std::vector<std::string_view>& lines) {
    DelimiterGuess guess;
    if (lines.empty()) return guess;
    const std::size_t bodyFrom = lines.size() > 1 ? 1 : 0;
    Quality best;
    for (const DelimiterKeyword& k : kDelimiterKeywords) {
        Split s = splitAll(lines, std::string_view(&k.delim, 1));
        const Quality q = quality(s, bodyFrom);
        if (q.fields < 2 || q.held < 0.9) continue;
        const double score = q.consistency * q.numeric, bestScore = best.consistency * best.numeric;
        const bool better = !guess.keyword || score > bestScore ||
                            (score == bestScore && (q.consistency > best.consistency ||
                                                    (q.consistency == best.consistency && q.fields > best.fields)));
        const bool tie = guess.keyword && score == bestScore && q.consistency == best.consistency &&
                         q.fields != best.fields;
        if (better) {
            if (tie) {
                guess.tied = guess.keyword;
                guess.tiedFields = best.fields;
            } else {
                guess.tied = nullptr;
            }
            guess.keyword = &k;
            guess.split = std::move(s);
            best = q;
        } else if (tie && !guess.tied) {
            guess.tied = &k;
            guess.tiedFields = q.fields;
        }
    }
    guess.quality = best;
    return guess;
}

// The page's rule for a header line: none of the first line's value fields is a
// number, one at least is not empty, and some later line holds a number.
bool headerByRule(const Split& split) {
    if (split.counts.size() < 2) return false;
    bool laterNumbers = false;
    for (std::size_t i = 1; i < split.counts.size() && !laterNumbers; ++i) laterNumbers = split.numbers[i] > 0;
    return laterNumbers && split.numbers[0] == 0 && split.nonEmpty[0] > 0;
}

// The lines of `text` examined for its layout: those that hold more than blanks and
// candidate delimiters, at most kExamined.
std::vector<std::string_view> examinedLines(std::string_view text, std::int64_t& crlf, std::int64_t& candidates) {
    std::vector<std::string_view> examined;
    forEachLine(text, crlf, [&](std::string_view line) {
        if (blankForEveryDelimiter(line)) return;
        ++candidates;
        if (examined.size() < kExamined) examined.push_back(line);
    });
    return examined;
}

}  // namespace

std::string suggestDelimiter(const std::vector<std::string_view>& lines) {
    std::vector<std::string_view> examined;
    for (std::string_view line : lines) {
        if (examined.size() == kExamined) break;
        if (!blankForEveryDelimiter(line)) examined.push_back(line);
    }
    const DelimiterGuess guess = guessDelimiter(examined);
    return guess.keyword ? std::string(guess.keyword->keyword) : std::string();
}

double numberShare(const std::vector<std::string_view>& lines, std::string_view delim) {
    const Split s = splitAll(lines, delim);
    std::size_t values = 0, numbers = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        values += s.counts[i] - 1;
        numbers += s.numbers[i];
    }
    return values > 0 ? static_cast<double>(numbers) / static_cast<double>(values) : 1.0;
}

std::optional<Message> wrongDelimiter(const std::string& label, std::string_view delim,
                                      const std::vector<std::string_view>& lines, bool refdelim) {
    if (lines.empty() || numberShare(lines, delim) >= 0.5) return std::nullopt;
    const std::string keyword = suggestDelimiter(lines);
    if (keyword.empty()) return std::nullopt;
    const std::string other = delimiterFromKeyword(keyword);
    if (other == delim || numberShare(lines, other) < 0.9) return std::nullopt;
    Message m(label + ": most values are not numbers when the lines are cut at the " + delimiterName(delim) + " (" +
              quotedExcerpt(lines.front()) + "); they are " + keyword + "-separated: use ");
    m += settingRef(refdelim ? "refdelim" : "delim", keyword);
    return m;
}

bool looksSideways(const std::vector<std::string_view>& lines, std::string_view delim, int components) {
    if (components < 2 || lines.size() != static_cast<std::size_t>(components)) return false;
    const Split s = splitAll(lines, delim);
    for (const std::size_t count : s.counts) {
        if (count != 2) return false;
    }
    return true;
}

std::optional<GroupingGuess> guessGrouping(const std::vector<std::string>& names) {
    constexpr std::string_view kSeparator = ":";
    // Rows by the text before the separator (the whole name without one), and the
    // rows named "prefix:..." by their text after it less its digits ("ind12" and
    // "ind3" alike: one population's individuals are numbered).
    std::map<std::string_view, std::int64_t> groups, prefixes;
    std::map<std::pair<std::string_view, std::string>, std::int64_t> kinds;
    for (const std::string& name : names) {
        const std::string_view n(name);
        const std::size_t cut = n.find(kSeparator);
        const std::string_view group = cut == std::string_view::npos ? n : n.substr(0, cut);
        ++groups[group];
        if (cut != std::string_view::npos && !isBlankField(group)) {
            ++prefixes[group];
            std::string letters;
            for (const char c : n.substr(cut + kSeparator.size()))
                if (c < '0' || c > '9') letters += c;
            ++kinds[{group, std::move(letters)}];
        }
    }
    std::int64_t shared = 0, numbered = 0;
    for (const auto& [prefix, rows] : prefixes) shared += rows > 1 ? rows : 0;
    for (const auto& [kind, rows] : kinds)
        if (rows > 1 && prefixes[kind.first] > 1) numbered += rows;
    const auto populations = static_cast<std::int64_t>(groups.size());
    // Most rows share their prefix with others, and most of those are told apart by a
    // number (Population:ind1, :ind2): categories of populations (Modern:French,
    // Ancient:Yamnaya) are not individuals.
    if (2 * shared <= static_cast<std::int64_t>(names.size()) || 2 * numbered <= shared || populations < 3 ||
        populations >= static_cast<std::int64_t>(names.size())) {
        return std::nullopt;
    }
    GroupingGuess guess{std::string(kSeparator), std::string(keywordOf(kSeparator)), populations};
    guess.rows = static_cast<std::int64_t>(names.size());
    guess.smallest = guess.rows;
    for (const auto& [group, rows] : groups) {
        guess.smallest = std::min(guess.smallest, rows);
        guess.largest = std::max(guess.largest, rows);
    }
    return guess;
}

std::optional<std::string> sidewaysAsRow(std::string_view text, const TableFormat& format, int components,
                                         const std::string& name) {
    std::vector<std::string_view> lines;
    std::int64_t crlf = 0;
    bool header = format.header;
    FieldSplitter splitter;
    forEachLine(text, crlf, [&](std::string_view line) {
        if (header) {
            header = false;
            return;
        }
        if (!splitter.dataLine(line, format.delim)) return;
        lines.push_back(line);
    });
    if (!looksSideways(lines, format.delim, components)) return std::nullopt;
    std::string row = name;
    for (const std::string_view line : lines) {
        splitter.split(line, format.delim);
        row += format.delim;
        row += splitter.fields()[1];
    }
    return row + "\n";
}

std::vector<DelimiterChoice> delimiterChoices() {
    std::vector<DelimiterChoice> choices;
    for (const DelimiterKeyword& k : kDelimiterKeywords)
        choices.push_back({std::string(k.keyword), std::string(1, k.delim)});
    return choices;
}

namespace {

// The measure of the lines `next` gives one by one (false at the end).
template <class Next>
TableMeasure measure(Next&& next, const TableFormat& format) {
    TableMeasure m;
    FieldSplitter splitter;
    std::vector<std::size_t> counts;
    std::string_view line;
    if (format.header && !next(line)) return m;
    while (next(line)) {
        if (line.empty()) continue;
        // A line with a quote left open is data (the reader refuses it when it reads it).
        const bool split = splitter.split(line, format.delim, 1);
        if (split && splitter.blank()) continue;
        ++m.rows;
        if (counts.size() < kExamined) counts.push_back(split ? splitter.filled() : 1);
    }
    if (counts.empty()) return m;
    const std::size_t fields = modeOf(counts, 0, counts.size());
    m.cols = fields > 1 ? static_cast<int>(fields - 1) : 0;
    for (const std::size_t c : counts) m.consistent = m.consistent && c == fields;
    return m;
}

}  // namespace

TableMeasure measureText(std::string_view text, const TableFormat& format) {
    std::vector<std::string_view> lines;
    std::int64_t crlf = 0;
    forEachLine(text, crlf, [&](std::string_view line) { lines.push_back(line); });
    std::size_t i = 0;
    return measure(
        [&](std::string_view& line) {
            if (i == lines.size()) return false;
            line = lines[i++];
            return true;
        },
        format);
}

TableMeasure measureTable(LineReader& lines, const TableFormat& format) {
    std::string text;
    return measure(
        [&](std::string_view& line) {
            if (!lines.next(text)) return false;
            line = text;
            return true;
        },
        format);
}

TableGuess guessFormat(std::string_view text) {
    TableGuess guess;
    std::int64_t candidates = 0;
    const std::vector<std::string_view> examined = examinedLines(text, guess.crlfLines, candidates);
    guess.rows = candidates;
    const DelimiterGuess d = guessDelimiter(examined);
    if (!d.keyword) return guess;
    guess.delim = std::string(1, d.keyword->delim);
    guess.delimName = std::string(d.keyword->keyword);

    guess.header = headerByRule(d.split);
    guess.numericShare = quality(d.split, guess.header ? 1 : 0).numeric;
    const TableMeasure m = measureText(text, TableFormat{guess.delim, guess.header});
    guess.rows = m.rows;
    guess.cols = m.cols;
    guess.consistent = m.consistent;
    return guess;
}

LayoutDetection detectLayout(std::string_view head, const TableFormat& format, bool delimGiven, bool headerGiven,
                             const std::string& label, bool reference) {
    LayoutDetection result;
    result.format = format;
    if (delimGiven && headerGiven) return result;
    std::int64_t crlf = 0, candidates = 0;
    const std::vector<std::string_view> lines = examinedLines(head, crlf, candidates);
    if (lines.empty()) return result;
    const char* delimOption = reference ? "refdelim" : "delim";
    if (!delimGiven) {
        // The delimiter as given by default reads the table unless no line holds it or
        // most values are numbers only at another delimiter (the reader refuses both).
        bool holds = false;
        for (std::string_view line : lines) holds = holds || line.find(format.delim) != std::string_view::npos;
        if (!holds || wrongDelimiter(label, format.delim, lines, reference)) {
            const DelimiterGuess g = guessDelimiter(lines);
            // No delimiter splits the lines: the reader's refusal says so.
            if (g.keyword) {
                const std::string keyword(g.keyword->keyword);
                if (g.tied) {
                    const std::string other(g.tied->keyword);
                    throw Error(ErrorKind::Input,
                                compose(label, ": the delimiter is not clear: the lines split as well at the ",
                                        delimiterName(std::string(1, g.keyword->delim)), " (",
                                        std::to_string(g.quality.fields - 1), " values a line) as at the ",
                                        delimiterName(std::string(1, g.tied->delim)), " (",
                                        std::to_string(g.tiedFields - 1), "): give ", settingRef(delimOption, keyword),
                                        " or ", settingRef(delimOption, other)));
                }
                if (g.quality.numeric < 0.9) {
                    const int percent = static_cast<int>(g.quality.numeric * 100.0);
                    throw Error(ErrorKind::Input,
                                compose(label, ": the delimiter is not clear: the lines look ", keyword,
                                        "-separated, but then only ", std::to_string(percent),
                                        "% of the values are numbers: give ", settingRef(delimOption, keyword),
                                        " to read them so, or the table's own delimiter with ",
                                        settingRef(delimOption)));
                }
                result.format.delim = std::string(1, g.keyword->delim);
                result.delimDetected = true;
            }
        }
    }
    if (!headerGiven && lines.size() > 1) {
        // A header line by the page's rule; where the delimiter is not detected, only
        // when the reader would note the line as one (so that a table the defaults read
        // without a note is read as before).
        const Split split = splitAll(lines, result.format.delim);
        FieldSplitter splitter;
        const bool noted = splitter.split(lines.front(), result.format.delim) && looksLikeHeader(splitter.fields());
        if (headerByRule(split) && (result.delimDetected || noted)) {
            result.format.header = true;
            result.headerDetected = true;
        }
    }
    return result;
}

}  // namespace tesmar
