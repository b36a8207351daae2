/*
 * Checks the conversions between text and numbers: toFloat, toValue and toInt read text,
 * formatFloat writes it. Tables of cases drive the tests, and a failing read names its text. A
 * refused text reads as 0; toFloat and toValue also report through a bool pointer, which is what
 * tells a refusal from a real 0. The formatter is held to fixed texts first, then to the C
 * library's %g over a wide sweep of bit patterns.
 */
#include "numbers.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace tesmar {
namespace {

// A single comma may stand for the decimal point, so 1,5 reads as 1.5, while 1,5,0 and 1.5,0 are
// refused. Blanks around the number are dropped, blanks inside it are not accepted. A value beyond
// the float range, such as 1e39, is refused instead of becoming infinity.
TEST(ToFloat, ConvertsPlainDecimalsAndRejectsEverythingElse) {
    struct Case {
        const char* text;
        float value;
        bool ok;
    };
    const Case cases[] = {
        {"0.5", 0.5f, true},
        {" 0.25\t", 0.25f, true},
        {"-3", -3.0f, true},
        {"+2.5e1", 25.0f, true},
        {".5", 0.5f, true},
        {"5.", 5.0f, true},
        {"1E-3", 0.001f, true},
        {"1,5", 1.5f, true},
        {"-0,25", -0.25f, true},
        {"0.1", 0.1f, true},
        {"3.4028234e38", 3.4028234e38f, true},
        {"", 0.0f, false},
        {"   ", 0.0f, false},
        {"NA", 0.0f, false},
        {"inf", 0.0f, false},
        {"nan", 0.0f, false},
        {"0x10", 0.0f, false},
        {"1.5abc", 0.0f, false},
        {"1e39", 0.0f, false},
        {"-1e39", 0.0f, false},
        {"1,5,0", 0.0f, false},
        {"1.5,0", 0.0f, false},
        {"1e", 0.0f, false},
        {".", 0.0f, false},
        {"- 1", 0.0f, false},
        {"1 2", 0.0f, false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected flag, so the check below also fails when toFloat
        // leaves ok untouched.
        bool ok = !c.ok;
        const float v = toFloat(c.text, &ok);
        EXPECT_EQ(v, c.value) << "text '" << c.text << "'";
        EXPECT_EQ(ok, c.ok) << "text '" << c.text << "'";
    }
}

// Table values also take a percent sign right after the number and a Unicode minus
// sign right before it; anything else reads as toFloat reads it.
TEST(ToValue, ReadsPercentSignsAndTheUnicodeMinus) {
    // Kept as a string of its own and joined with +: a hex escape swallows every hex digit after
    // it, so a 2 written straight after \x92 in one literal would become part of the escape.
    const std::string minus = "\xE2\x88\x92";
    const std::string nbsp = "\xC2\xA0";
    struct Case {
        std::string text;
        float value;
        bool ok;
    };
    const Case cases[] = {
        {"20.80%", 20.80f, true},
        {" 20.80% ", 20.80f, true},
        {"20,80%", 20.80f, true},
        {"-1.5%", -1.5f, true},
        {"1e2%", 100.0f, true},
        {minus + "0.0067", -0.0067f, true},
        {" " + minus + "2", -2.0f, true},
        {minus + "5%", -5.0f, true},
        {minus + "1,5", -1.5f, true},
        {"0.5", 0.5f, true},
        {"1,5", 1.5f, true},
        {"20.80 %", 0.0f, false},
        {"%", 0.0f, false},
        {"20%%", 0.0f, false},
        {"%20", 0.0f, false},
        {minus, 0.0f, false},
        {minus + " 2", 0.0f, false},
        {minus + "-2", 0.0f, false},
        {minus + "+2", 0.0f, false},
        {"2" + minus, 0.0f, false},
        {"1e" + minus + "5", 0.0f, false},
        {"NA%", 0.0f, false},
        {"inf%", 0.0f, false},
        {"", 0.0f, false},
        // A no-break space (spreadsheets, web pages) is blank.
        {"0.25" + nbsp, 0.25f, true},
        {nbsp + nbsp + "0.25 " + nbsp, 0.25f, true},
        {"1,5" + nbsp, 1.5f, true},
        {"20.80%" + nbsp, 20.80f, true},
        {nbsp + minus + "2", -2.0f, true},
        {"20.80" + nbsp + "%", 0.0f, false},
        {minus + nbsp + "2", 0.0f, false},
        {"0" + nbsp + "25", 0.0f, false},
        {nbsp, 0.0f, false},
        {"0.25\xC2", 0.0f, false},  // a cut sequence is no blank
        {"0.25\xA0", 0.0f, false},
    };
    for (const Case& c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(toValue(c.text, &ok), c.value) << "text '" << c.text << "'";
        EXPECT_EQ(ok, c.ok) << "text '" << c.text << "'";
    }
    // Option values keep the plain reading.
    EXPECT_EQ(toFloat("20%"), 0.0f);
    EXPECT_EQ(toFloat(minus + "1"), 0.0f);
}

TEST(ToFloat, NarrowsTheDoubleValue) {
    // 0.05 read as a double and narrowed is the float nearest 0.05.
    EXPECT_EQ(toFloat("0.05"), 0.05f);
    // 1e-50 is an ordinary double but lies below the smallest float, about 1.4e-45, so narrowing
    // gives 0. Too small is therefore rounded, while too large is refused.
    EXPECT_EQ(toFloat("1e-50"), 0.0f);
    // -0 and 0 compare equal, so the sign has to be asked for separately.
    EXPECT_TRUE(std::signbit(toFloat("-0")));
}

// There is no flag here: a text that is no int32 gives 0, the same result as a real 0. One past
// the largest value, 2147483648, gives 0 and does not wrap round.
TEST(ToInt, ConvertsBase10Int32Only) {
    struct Case {
        const char* text;
        int value;
    };
    const Case cases[] = {{"3", 3},          {" 12 ", 12},
                          {"-2", -2},        {"+7", 7},
                          {"3.5", 0},        {"x", 0},
                          {"", 0},           {"2147483647", 2147483647},
                          {"2147483648", 0}, {"-2147483648", -2147483647 - 1},
                          {"0x10", 0},       {"1e3", 0}};
    for (const Case& c : cases) EXPECT_EQ(toInt(c.text), c.value) << "text '" << c.text << "'";
}

TEST(FormatFloat, WritesSixSignificantDigits) {
    struct Case {
        float value;
        const char* text;
    };
    // Either sign of NaN is written as nan. The comparison with printf below leaves NaN out, since
    // C libraries differ in whether they write -nan.
    const Case cases[] = {{0.5f, "0.5"},
                          {1.0f, "1"},
                          {0.123456789f, "0.123457"},
                          {1234567.0f, "1.23457e+06"},
                          {0.00001f, "1e-05"},
                          {0.1f, "0.1"},
                          {-1.0f, "-1"},
                          {33.333336f, "33.3333"},
                          {std::numeric_limits<float>::infinity(), "inf"},
                          {-std::numeric_limits<float>::infinity(), "-inf"},
                          {std::numeric_limits<float>::quiet_NaN(), "nan"},
                          {-std::numeric_limits<float>::quiet_NaN(), "nan"}};
    for (const Case& c : cases) EXPECT_EQ(formatFloat(c.value), c.text);
}

// The C library's %g over floats of every magnitude: round numbers, halfway cases of
// the sixth digit, subnormals, the largest and bit patterns spread over the whole range.
TEST(FormatFloat, WritesWhatPrintfWrites) {
    std::vector<float> values = {0.0f,         -0.0f,       1e-5f,      1e-4f,       0.0001f,      999999.5f,
                                 9999995.0f,   1e6f,        999999.0f,  0.000099999f, 123456.5f,   1.234565f,
                                 2.5e-7f,      0.3f,        100.0f,     FLT_MIN,      FLT_TRUE_MIN, FLT_MAX,
                                 -FLT_MAX,     1.0f / 3.0f, 12.345650f, 0.050000001f};
    // Walks about 28,700 positive patterns, from the smallest subnormal up to just below
    // 0x7f800000, the pattern of infinity. The step is odd, so the low bits of the mantissa vary
    // too, and the last addition stays far below the 32-bit limit, so the loop ends.
    for (std::uint32_t bits = 1; bits < 0x7f800000u; bits += 0x12345u) {
        float v;
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
        values.push_back(-v);
    }
    for (int j = 0; j <= 1000; ++j) values.push_back(static_cast<float>(j / 1000.0));
    for (const float v : values) {
        char text[64];
        std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
        // The bits are printed because neighbouring floats often share the same six digits, and
        // the text alone would not show which one failed.
        EXPECT_EQ(formatFloat(v), text) << "bits of the value: " << std::hex << std::bit_cast<std::uint32_t>(v);
    }
}

}  // namespace
}  // namespace tesmar
