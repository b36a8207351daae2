#include "numbers.hpp"

#include "tesmar/records.hpp"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "text.hpp"

namespace tesmar {

std::string percentText(float share) {
    char buf[48];
    const auto res =
        std::to_chars(buf, buf + sizeof buf, static_cast<double>(share) * 100.0, std::chars_format::fixed, 1);
    return std::string(buf, res.ptr) + "%";
}
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?  with `point` as separator.
bool isPlainDecimal(std::string_view s, char point) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t intDigits = 0, fracDigits = 0;
    while (i < n && isDigit(s[i])) {
        ++i;
        ++intDigits;
    }
    if (i < n && s[i] == point) {
        ++i;
        while (i < n && isDigit(s[i])) {
            ++i;
            ++fracDigits;
        }
    }
    if (intDigits + fracDigits == 0) return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < n && isDigit(s[i])) {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0) return false;
    }
    return i == n;
}

}  // namespace

float toFloat(std::string_view text, bool* ok) {
    if (ok) *ok = false;
    std::string_view s = trimBlanks(text);
    if (s.empty()) return 0.0f;

    std::string buf(s);
    const auto commas = buf.find(',');
    const bool decimalComma = commas != std::string::npos && buf.find(',', commas + 1) == std::string::npos &&
                              buf.find('.') == std::string::npos;
    if (decimalComma) buf[commas] = '.';
    if (!isPlainDecimal(buf, '.')) return 0.0f;

    // from_chars takes no leading '+'.
    const char* first = buf.data();
    const char* last = buf.data() + buf.size();
    if (*first == '+') ++first;
    double d = 0.0;
    const auto [ptr, ec] = std::from_chars(first, last, d, std::chars_format::general);
    if (ptr != last) return 0.0f;
    if (ec == std::errc::result_out_of_range) {
        // Either beyond double (so beyond float) or below the smallest double, which
        // narrows to a zero of the same sign.
        const bool tiny = [&] {
            // An exponent that is large and negative means an underflow.
            const auto e = buf.find_first_of("eE");
            return e != std::string::npos && buf[e + 1] == '-';
        }();
        if (!tiny) return 0.0f;
        d = (buf[0] == '-') ? -0.0 : 0.0;
    } else if (ec != std::errc()) {
        return 0.0f;
    }
    if (std::fabs(d) > static_cast<double>(FLT_MAX)) return 0.0f;
    if (ok) *ok = true;
    return static_cast<float>(d);
}

float toValue(std::string_view text, bool* ok) {
    std::string_view s = trimBlanks(text);
    // U+2212 MINUS SIGN, as UTF-8.
    static constexpr std::string_view kMinus = "\xE2\x88\x92";
    const bool minus = s.substr(0, kMinus.size()) == kMinus;
    const bool percent = !s.empty() && s.back() == '%';
    if (!minus && !percent) return toFloat(s, ok);
    if (minus) s.remove_prefix(kMinus.size());
    if (percent) {
        s.remove_suffix(1);
        // The sign sits right after the number: "20.80 %" is not read (the text was
        // trimmed, so a blank can stand only before the sign).
        if (trimBlanks(s).size() != s.size()) {
            if (ok) *ok = false;
            return 0.0f;
        }
    }
    if (!minus) return toFloat(s, ok);
    // The sign sits right before the number: no second sign, no blank between.
    if (s.empty() || s.front() == '+' || s.front() == '-' || trimBlanks(s).size() != s.size()) {
        if (ok) *ok = false;
        return 0.0f;
    }
    std::string negated = "-";
    negated += s;
    return toFloat(negated, ok);
}

bool isNumberField(std::string_view text) {
    bool ok = false;
    toValue(text, &ok);
    return ok;
}

int toInt(std::string_view text, bool* ok) {
    if (ok) *ok = false;
    std::string_view s = trimBlanks(text);
    if (s.empty()) return 0;
    bool negative = false;
    if (s.front() == '+' || s.front() == '-') {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.size() > 32) return 0;
    std::int64_t value = 0;
    for (char c : s) {
        if (!isDigit(c)) return 0;
        value = value * 10 + (c - '0');
        if (value > std::int64_t{INT32_MAX} + 1) return 0;
    }
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return 0;
    if (ok) *ok = true;
    return static_cast<int>(value);
}

std::string formatFloat(float value) {
    if (std::isnan(value)) return "nan";
    // to_chars with a precision writes what printf's %.6g writes, without its locale
    // and argument handling (a table of many rows spends much of its time here).
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value), std::chars_format::general, 6);
    return std::string(buf, res.ptr);
}

std::string numberText(float value) { return formatFloat(value); }

}  // namespace tesmar
