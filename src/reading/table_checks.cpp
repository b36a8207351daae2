/*
 * Judges from a table's lines and cut fields whether its layout was misread, and words the refusal
 * when no line holds the delimiter. The checks that take cut fields start at field 1, since field
 * 0 holds a row's name and not a value. They keep no state between calls, so their order does not
 * matter. The decimal-comma check accepts plain whole numbers alone; elsewhere toValue decides
 * what is a number.
 */
#include "table_checks.hpp"

#include <algorithm>

#include "tesmar/input.hpp"
#include "numbers.hpp"

namespace tesmar {
namespace {

bool isWholeNumber(std::string_view s) {
    if (!s.empty() && s.front() == '-') s.remove_prefix(1);
    // The emptiness test is needed because all_of is true on an empty range: a lone "-" would
    // otherwise count as a number.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The usual marks of a missing value: NA, N/A, NaN, null, none, "-", "." and "?".
bool isMissingMarker(std::string_view field) {
    std::string lower(trimBlanks(field));
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const char* mark : {"na", "n/a", "nan", "null", "none", "-", ".", "?"}) {
        if (lower == mark) return true;
    }
    return false;
}

}  // namespace

Message noDelimiterMessage(const std::string& label, std::string_view delim, const std::vector<std::string_view>& lines,
                           std::int64_t seen, bool whole, bool refdelim) {
    Message message(label + ": ");
    message += whole ? std::string("no line holds the delimiter")
                     : "none of the first " + std::to_string(seen) + " data lines holds the delimiter";
    message += " (" + delimiterName(delim) + ")";
    const std::string keyword = suggestDelimiter(lines);
    if (keyword.empty()) {
        message += compose(", so no line has values; give the file's delimiter with ", settingRef("delim"));
    } else {
        message += compose("; the lines look ", keyword, "-separated: use ", settingRef("delim", keyword));
        if (refdelim) message += compose(" (or ", settingRef("refdelim", keyword), " for the reference file alone)");
    }
    return message;
}

bool looksLikeHeader(const std::vector<std::string_view>& fields) {
    bool named = false;
    for (std::size_t k = 1; k < fields.size(); ++k) {
        bool ok = false;
        toValue(fields[k], &ok);
        if (ok) return false;
        // A row of blanks and marks such as "NA" leaves named false, so a data row with every
        // value missing is not taken for a header.
        if (!isBlankField(fields[k]) && !isMissingMarker(fields[k])) named = true;
    }
    return named;
}

bool looksLikeSplitDecimals(const std::vector<std::string_view>& fields, std::string_view delim) {
    // A cut decimal needs two value fields: "x,0,5" gives three fields in all, while "x,5" is an
    // ordinary row with one value.
    if (delim != "," || fields.size() < 3) return false;
    for (std::size_t k = 1; k < fields.size(); ++k) {
        if (!isWholeNumber(trimBlanks(fields[k]))) return false;
    }
    return true;
}

bool repeatedSpacesShift(const std::vector<std::string_view>& lines, std::string_view delim, std::size_t values) {
    if (delim != " ") return false;
    bool repeated = false, fits = false;
    for (const std::string_view line : lines) {
        if (line.starts_with(' ') || line.find("  ") != std::string_view::npos) repeated = true;
        std::size_t words = 0;
        for (std::size_t i = 0; i < line.size();) {
            if (line[i] == ' ') {
                ++i;
                continue;
            }
            ++words;
            while (i < line.size() && line[i] != ' ') ++i;
        }
        // The extra word is the name: with values 2, "g  1 2" has three words and fits. The
        // fitting line need not be the one with the repeated space.
        if (words == values + 1) fits = true;
    }
    return repeated && fits;
}

std::int64_t firstHeaderDifference(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                   std::size_t components) {
    // The longer header sets the range, so a name the shorter one lacks compares as empty:
    // {"a","b"} against {"a"} with 5 components gives n = 2 and returns 1.
    const std::size_t n = std::min(std::max(a.size(), b.size()), components);
    const auto names = [&](const std::vector<std::string>& h) {
        bool any = false;
        for (std::size_t k = 0; k < n && k < h.size(); ++k) {
            bool number = false;
            toValue(h[k], &number);
            if (number) return false;
            if (!isBlankField(h[k])) any = true;
        }
        return any;
    };
    if (!names(a) || !names(b)) return -1;
    for (std::size_t k = 0; k < n; ++k) {
        const std::string_view x = k < a.size() ? trimBlanks(a[k]) : std::string_view();
        const std::string_view y = k < b.size() ? trimBlanks(b[k]) : std::string_view();
        if (x != y) return static_cast<std::int64_t>(k);
    }
    return -1;
}

}  // namespace tesmar
