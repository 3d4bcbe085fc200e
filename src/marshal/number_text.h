// The number text of the parameter block: six significant digits as printf's %.6g writes them,
// with "." as the decimal point whatever the process locale, and the reverse conversion as
// strtod reads text in the "C" locale.
#ifndef TORVANEL_MARSHAL_NUMBER_TEXT_H
#define TORVANEL_MARSHAL_NUMBER_TEXT_H

#include <cstddef>

namespace torvanel {

// Room enough for any text formatNumberText writes (the longest is "-1.23457e+308").
constexpr size_t kNumberTextCapacity = 32;

// Writes the text of `value` into out[0, kNumberTextCapacity) and returns its length. The
// text is not NUL-terminated. "inf", "-inf", "nan" and "-nan" stand for the special values.
size_t formatNumberText(double value, char* out);

// Reads the longest leading part of text[0, length) that forms a number, as strtod does in
// the "C" locale (leading white space, sign, decimal or hexadecimal digits, exponent, inf,
// nan); 0 when the text does not begin with a number. Reads no byte outside the text, which
// needs no terminating NUL. Calls no Lua function and never throws.
double parseNumberText(const char* text, size_t length);

}  // namespace torvanel

#endif
