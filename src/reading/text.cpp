/*
 * Cuts table lines into fields and puts delimiters and raw text into a form fit for messages.
 * FieldSplitter::split returns views, either into the caller's line or into its own buffer of
 * unquoted text, so its fields last only until the next split or the end of the line's storage;
 * splitFields copies them into strings instead. For messages, delimiterName prefers a keyword and
 * falls back to quotedExcerpt, which relies on decodeUtf8 to tell whole characters from stray
 * bytes.
 */
#include "text.hpp"

#include <algorithm>

#include "tesmar/error.hpp"

namespace tesmar {

std::string_view trimBlanks(std::string_view text) {
    // Both kinds of blank are tried again after each removal, so a run that mixes them goes
    // completely. The result is still a view into the caller's text.
    for (;;) {
        if (!text.empty() && isBlankChar(text.front())) {
            text.remove_prefix(1);
        } else if (text.starts_with(kNoBreakSpace)) {
            text.remove_prefix(kNoBreakSpace.size());
        } else {
            break;
        }
    }
    for (;;) {
        if (!text.empty() && isBlankChar(text.back())) {
            text.remove_suffix(1);
        } else if (text.ends_with(kNoBreakSpace)) {
            text.remove_suffix(kNoBreakSpace.size());
        } else {
            break;
        }
    }
    return text;
}

bool isBlankField(std::string_view field) { return trimBlanks(field).empty(); }

void appendOneLine(std::string& out, std::string_view text) {
    // Only the part from this offset on is rewritten; what out already held stays. An offset is
    // kept, not an iterator, because append may move the buffer.
    const std::size_t at = out.size();
    out.append(text);
    std::transform(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(),
                   out.begin() + static_cast<std::ptrdiff_t>(at), oneLineChar);
}

std::string delimiterFromKeyword(std::string_view value) {
    for (const DelimiterKeyword& k : kDelimiterKeywords) {
        if (value == k.keyword || value == k.upper) return std::string(1, k.delim);
    }
    // Anything but the two exact spellings is taken as the delimiter itself, even when it has
    // several characters.
    return std::string(value);
}

std::string_view keywordOf(std::string_view delim) {
    for (const DelimiterKeyword& k : kDelimiterKeywords) {
        if (delim.size() == 1 && delim[0] == k.delim) return k.keyword;
    }
    return {};
}

std::string delimiterName(std::string_view delim) {
    const std::string_view keyword = keywordOf(delim);
    return keyword.empty() ? quotedExcerpt(delim) : std::string(keyword);
}

// Needs i < text.size(). Lead bytes 80 to C1 and F5 to FF leave len at 0 and so are invalid;
// shutting out C0 and C1 also covers overlong two-byte forms. Each further byte adds six bits: E2
// 82 AC goes from 0x2 to 0x82 to 0x20AC. On failure only code is set, to the raw byte.
Utf8Char decodeUtf8(std::string_view text, std::size_t i) {
    Utf8Char c;
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
        cp = b0;
        len = 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        cp = b0 & 0x1F;
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        cp = b0 & 0x0F;
        len = 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        cp = b0 & 0x07;
        len = 4;
    }
    // Checked before the loop so that a sequence cut off by the end of the text is invalid and
    // never read past.
    bool valid = len > 0 && i + len <= text.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) valid = false;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not valid UTF-8.
    if (valid &&
        ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))) {
        valid = false;
    }
    if (valid) {
        c.code = cp;
        c.length = len;
        c.valid = true;
    } else {
        c.code = b0;
    }
    return c;
}

std::string quotedExcerpt(std::string_view text) {
    constexpr std::size_t kLimit = 40;
    std::size_t cut = text.size();
    // The limit counts bytes. With a three-byte character at bytes 39 to 41, byte 40 is a
    // continuation byte, so cut steps back to 39 and the whole character is dropped.
    if (cut > kLimit) {
        cut = kLimit;
        // Not inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    }
    const std::string_view shown = text.substr(0, cut);
    std::string out = "'";
    for (std::size_t i = 0; i < shown.size();) {
        const Utf8Char u = decodeUtf8(shown, i);
        const unsigned char c = static_cast<unsigned char>(shown[i]);
        if (u.valid && u.length > 1) {
            out.append(shown.substr(i, u.length));  // a whole UTF-8 sequence as it is
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c >= 0x7F) {
            static const char hex[] = "0123456789ABCDEF";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
        // An invalid byte advances by one, so decoding resumes at the very next byte.
        i += u.valid ? u.length : 1;
    }
    if (cut < text.size()) out += "...";
    out += "'";
    return out;
}

// Fields past keep are still counted in count_ and filled_ but not stored. On an unclosed quote it
// returns false with no fields, and openField_ holds that field's 1-based number.
bool FieldSplitter::split(std::string_view line, std::string_view delim, std::size_t keep) {
    if (delim.empty()) throw Error(ErrorKind::Settings, "a delimiter must hold at least one character");
    fields_.clear();
    unquoted_.clear();
    count_ = 0;
    filled_ = 0;
    openField_ = 0;
    const bool quoting = delim.find('"') == std::string_view::npos && line.find('"') != std::string_view::npos;
    // Rewritten text is never longer than the line, so views into it stay valid.
    if (quoting && unquoted_.capacity() < line.size()) unquoted_.reserve(line.size());

    std::size_t pos = 0;
    while (true) {
        ++count_;
        const bool kept = count_ <= keep;
        std::string_view field;
        std::size_t end = 0;  // where the field's text ends in the line
        // A quote opens a field only as its first byte; in x"y it is plain text.
        if (quoting && pos < line.size() && line[pos] == '"') {
            // The closing quote: the first lone double quote after the opening one.
            std::size_t close = pos + 1;
            bool doubled = false;
            while (true) {
                close = line.find('"', close);
                if (close == std::string_view::npos) {
                    openField_ = count_;
                    fields_.clear();
                    return false;
                }
                if (close + 1 < line.size() && line[close + 1] == '"') {
                    doubled = true;
                    close += 2;
                    continue;
                }
                break;
            }
            // The search starts after the closing quote, so a delimiter inside the quotes does not
            // cut: "a,b",c gives a,b and c.
            end = line.find(delim, close + 1);
            if (end == std::string_view::npos) end = line.size();
            const std::string_view inner = line.substr(pos + 1, close - pos - 1);
            const std::string_view after = line.substr(close + 1, end - close - 1);
            if (!doubled && after.empty()) {
                field = inner;
            } else if (kept) {
                // Rewritten fields share one buffer, each starting where the last ended: "a""b"c
                // is stored as a"bc.
                const std::size_t start = unquoted_.size();
                for (std::size_t k = 0; k < inner.size(); ++k) {
                    unquoted_.push_back(inner[k]);
                    if (inner[k] == '"') ++k;  // a doubled quote stands for one
                }
                unquoted_.append(after);
                field = std::string_view(unquoted_).substr(start);
            } else {
                // Not kept: only whether it is blank matters (a doubled quote is not).
                field = !doubled && isBlankField(inner) && isBlankField(after) ? std::string_view()
                                                                               : std::string_view("\"");
            }
        } else {
            end = line.find(delim, pos);
            if (end == std::string_view::npos) end = line.size();
            field = line.substr(pos, end - pos);
        }
        if (kept) fields_.push_back(field);
        // Ends up as the number of the last field that is not blank: "a,,b,," gives count_ 5 and
        // filled_ 3.
        if (!isBlankField(field)) filled_ = count_;
        // A delimiter at the very end leaves end below the size, so one more round adds the empty
        // last field: "a," has two fields, and an empty line has one.
        if (end >= line.size()) break;
        pos = end + delim.size();
    }
    return true;
}

std::vector<std::string> splitFields(std::string_view line, std::string_view delim) {
    FieldSplitter splitter;
    if (!splitter.split(line, delim)) {
        throw Error(ErrorKind::Input, "field " + std::to_string(splitter.openQuoteField()) +
                                          " opens a double quote that the line does not close");
    }
    // The copies are needed because the splitter, whose buffer some views may point into, ends
    // with this call.
    return std::vector<std::string>(splitter.fields().begin(), splitter.fields().end());
}

}  // namespace tesmar
