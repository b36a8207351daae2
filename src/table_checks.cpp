/*
 * Judges the lines of an input table by their look and words what it finds: which delimiter would
 * split them, whether a line is a header, whether decimal commas were split apart, and where two
 * headers disagree. The checks work on text or on fields already split, and leave it to toValue to
 * say what counts as a number. In a field list the first field is taken as the identifier, so the
 * checks there start at field 1. noDelimiterMessage ties the pieces together: it names the
 * delimiter that failed, then asks suggestDelimiter for a better one. No state is kept between
 * calls.
 */
#include "table_checks.hpp"

#include <algorithm>

#include "tesmar/input.hpp"
#include "tesmar/numbers.hpp"

namespace tesmar {
namespace {

// A line feed is not in the set, so a field holding one is not blank.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The result points into the same storage as `s`, so it lives no longer than the text behind it. A
// text of spaces alone comes back empty.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// One leading minus is allowed and at least one digit must follow: "-12" passes, while "-", "+3",
// "1.5" and the empty text do not.
bool isWholeNumber(std::string_view s) {
    if (!s.empty() && s.front() == '-') s.remove_prefix(1);
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The usual marks of a missing value: NA, N/A, NaN, null, none, "-", "." and "?".
bool isMissingMarker(std::string_view field) {
    // Lowered by hand over A to Z, so the locale has no say and other bytes stay as they are. An
    // empty field matches no mark; isBlankField covers that case.
    std::string lower(trimmed(field));
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const char* mark : {"na", "n/a", "nan", "null", "none", "-", ".", "?"}) {
        if (lower == mark) return true;
    }
    return false;
}

// The length of the UTF-8 sequence that `lead` starts, 1 for any other byte.
std::size_t utf8Length(unsigned char lead) {
    // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 would pass U+10FFFF, so
    // they count as single bytes and quotedExcerpt writes them in hex.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

struct Candidate {
    const char* delim;
    const char* keyword;
};
// The order settles ties in suggestDelimiter, where a later candidate has to do strictly better to
// replace an earlier one.
constexpr Candidate kCandidates[] = {{"\t", "tab"}, {";", "semicolon"}, {",", "comma"}, {" ", "space"}};

// Lines and fields looked at when a delimiter is guessed.
constexpr std::size_t kGuessLines = 200;
constexpr std::size_t kGuessFields = 64;

}  // namespace

// An empty field is blank too, since all_of holds for an empty range.
bool isBlankField(std::string_view field) { return std::all_of(field.begin(), field.end(), isSpace); }

// Makes a text fit for a message: at most 40 bytes of it, in single quotes, with control and stray
// bytes spelled out. The dots that mark a cut stand inside the closing quote.
std::string quotedExcerpt(std::string_view text) {
    constexpr std::size_t kLimit = 40;
    std::size_t cut = text.size();
    if (cut > kLimit) {
        // text[cut] is the first byte left out. If it continues a sequence, the cut moves back to
        // that sequence's lead: a three-byte character at bytes 39 to 41 moves it from 40 to 39,
        // and the character is dropped whole.
        cut = kLimit;
        // Not inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    }
    std::string out = "'";
    for (std::size_t i = 0; i < cut; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A whole UTF-8 sequence is kept as it is.
        const std::size_t length = utf8Length(c);
        // The length test comes first because it keeps the range handed to all_of inside the text.
        // A lead byte without all its continuation bytes fails here and is written in hex below.
        if (length > 1 && i + length <= cut &&
            std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        text.begin() + static_cast<std::ptrdiff_t>(i + length),
                        [](char b) { return (static_cast<unsigned char>(b) & 0xC0) == 0x80; })) {
            out.append(text.substr(i, length));
            // The loop's own ++i steps over the last byte of the sequence.
            i += length - 1;
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c >= 0x7F) {
            static const char hex[] = "0123456789ABCDEF";
            out += "\\x";
            // High half first, so the byte 0x1B becomes \x1B.
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (cut < text.size()) out += "...";
    out += "'";
    return out;
}

// A colon has a name here but is no candidate, so suggestDelimiter never proposes it.
std::string delimiterName(std::string_view delim) {
    for (const Candidate& c : kCandidates) {
        if (delim == c.delim) return c.keyword;
    }
    if (delim == ":") return "colon";
    return quotedExcerpt(delim);
}

std::string suggestDelimiter(const std::vector<std::string_view>& lines) {
    const std::size_t n = std::min(lines.size(), kGuessLines);
    if (n == 0) return {};
    FieldSplitter splitter;
    std::string best;
    std::size_t bestNumbers = 0, bestHeld = 0;
    for (const Candidate& c : kCandidates) {
        std::size_t held = 0, numbers = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!splitter.split(lines[i], c.delim, kGuessFields) || splitter.count() < 2) continue;
            ++held;
            const auto& fields = splitter.fields();
            // Field 0 is the identifier, and a number there says nothing about the delimiter.
            for (std::size_t k = 1; k < fields.size(); ++k) {
                bool ok = false;
                toValue(fields[k], &ok);
                if (ok) ++numbers;
            }
        }
        // Nearly every line: all of them, or all but one in ten.
        if (held * 10 < n * 9) continue;
        // The empty test lets the first qualifying candidate in even when it yields no numbers at
        // all.
        if (best.empty() || numbers > bestNumbers || (numbers == bestNumbers && held > bestHeld)) {
            best = c.keyword;
            bestNumbers = numbers;
            bestHeld = held;
        }
    }
    return best;
}

// Relies on the caller having found that no line holds `delim`; nothing here checks it. `seen` is
// used only when `whole` is false, and `refdelim` adds the option for the reference file to the
// advice.
std::string noDelimiterMessage(const std::string& label, std::string_view delim,
                               const std::vector<std::string_view>& lines, std::int64_t seen, bool whole,
                               bool refdelim) {
    std::string message = label + ": ";
    message += whole ? std::string("no line holds the delimiter")
                     : "none of the first " + std::to_string(seen) + " data lines holds the delimiter";
    message += " (" + delimiterName(delim) + ")";
    const std::string keyword = suggestDelimiter(lines);
    if (keyword.empty()) {
        message += ", so no line has values; give the file's delimiter with -delim";
    } else {
        message += "; the lines look " + keyword + "-separated: use -delim " + keyword;
        if (refdelim) message += " (or -refdelim " + keyword + " for the reference file alone)";
    }
    return message;
}

// One numeric value field is enough to make the line data. Without any, at least one field has to
// be a real name: "id, PC1, PC2" is a header, while a sample whose values are all blank or NA is
// not, and neither is a line with an identifier alone.
bool looksLikeHeader(const std::vector<std::string_view>& fields) {
    bool named = false;
    for (std::size_t k = 1; k < fields.size(); ++k) {
        bool ok = false;
        toValue(fields[k], &ok);
        if (ok) return false;
        if (!isBlankField(fields[k]) && !isMissingMarker(fields[k])) named = true;
    }
    return named;
}

// Spots decimal commas cut by a comma delimiter: "s1,0,0123,-0,045" splits into the values 0,
// 0123, -0 and 045, all whole numbers. A single decimal already gives two parts, hence the minimum
// of three fields. One value with a point, as in "s1,0.5,2", is enough to answer no.
bool looksLikeSplitDecimals(const std::vector<std::string_view>& fields, std::string_view delim) {
    if (delim != "," || fields.size() < 3) return false;
    for (std::size_t k = 1; k < fields.size(); ++k) {
        if (!isWholeNumber(trimmed(fields[k]))) return false;
    }
    return true;
}

// Gives the 0-based component whose names differ first, or -1 when the names agree or either line
// does not pass as a header.
std::int64_t firstHeaderDifference(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                   std::size_t components) {
    // Runs to the end of the longer header but not past the components in use. With PC1, PC2, PC3
    // against PC1, PC2, the answer is 2 for three components and -1 for two.
    const std::size_t n = std::min(std::max(a.size(), b.size()), components);
    // Looser than looksLikeHeader: a mark of a missing value that toValue does not take as a
    // number counts as a name here.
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
        // A name the shorter header lacks compares as empty, so it equals a blank cell and differs
        // from any other. Spaces around a name are ignored, but case counts.
        const std::string_view x = k < a.size() ? trimmed(a[k]) : std::string_view();
        const std::string_view y = k < b.size() ? trimmed(b[k]) : std::string_view();
        if (x != y) return static_cast<std::int64_t>(k);
    }
    return -1;
}

}  // namespace tesmar
