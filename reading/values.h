#pragma once

#include <string>
#include <string_view>

namespace kolmir {

// The number at the front of a text: spaces, tabs and line feeds are skipped
// wherever they stand, then an optional sign, then digits with at most one
// "." (whatever the locale). Reading stops at the first character that cannot
// continue the number; no digit gives 0. There is no exponent part. The digit
// run may be of any length; beyond the largest double the result is held at
// that largest value, so it is always finite.
double leadingNumber(std::string_view text);

// The factor an axis reading is multiplied by, from the text of its box. With
// integerKind (the Z axis) it is rounded half to even and held in the 16-bit
// signed range, clamped to the nearer bound outside it. A factor of 0 becomes 1.
double resolutionFactor(std::string_view text, bool integerKind);

// The field's number times the factor, written with three decimals: at least
// one digit before the point, "-" only in front of a value that does not round
// to zero. Ties round half away from zero on the decimal value of the product
// of the field as written and the factor's shortest decimal form. A product
// beyond the largest double is written as that largest value.
std::string scaleReading(std::string_view field, double factor);

// The written value in an 11-character column: its sign in the first column,
// the magnitude right-aligned in the other ten. A value too long for the column
// keeps every digit and makes the text longer.
std::string signAlign(std::string_view written);

} // namespace kolmir
