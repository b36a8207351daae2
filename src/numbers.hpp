// Text <-> number conversions used for option values, table fields and the result line.
#pragma once

#include <string>
#include <string_view>

namespace tesmar {

// A decimal number with optional sign, point and exponent, surrounded by optional
// white space, read as a double and narrowed to single precision. One comma and no
// point is read as a decimal comma. Anything else ("NA", "inf", "nan", hex, "1.5abc",
// an empty field) and any value whose magnitude is beyond single precision gives 0
// and clears `ok`.
float toFloat(std::string_view text, bool* ok = nullptr);

// A value field of a table: what toFloat reads, and also the forms that values copied
// from spreadsheets and web pages take: a number directly followed by a percent sign
// reads as the number ("20.80%" is 20.80; values are not rescaled), and U+2212 MINUS
// SIGN in front of a number reads as '-'.
float toValue(std::string_view text, bool* ok = nullptr);

// Whether a value field reads as a number (toValue's `ok`).
bool isNumberField(std::string_view text);

// A base-10 32-bit integer with optional sign and surrounding white space; anything
// else, and any value out of the 32-bit range, gives 0 and clears `ok`.
int toInt(std::string_view text, bool* ok = nullptr);

// A single-precision value as the result file writes it: widened to double and
// written with 6 significant digits as %g does; "nan" carries no sign.
std::string formatFloat(float value);

}  // namespace tesmar
