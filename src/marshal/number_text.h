// The number text of the parameter block: the shortest of printf's %.6g to %.17g texts that
// reads back as the same double, with "." as the decimal point whatever the process locale,
// and the reverse conversion as strtod reads text in the "C" locale.
#ifndef TORVANEL_MARSHAL_NUMBER_TEXT_H
#define TORVANEL_MARSHAL_NUMBER_TEXT_H

#include <cstddef>

#include "base/scratch_string.h"

namespace torvanel {

// Room enough for any text formatNumberText writes (the longest, 24 bytes, look like
// "-2.2250738585072014e-308" and "-0.00012345678901234567").
constexpr size_t kNumberTextCapacity = 32;

// Writes the text of `value` into out[0, kNumberTextCapacity) and returns its length. The text
// is what printf's %.*g writes with the smallest precision from 6 to 17 whose text strtod reads
// back as `value` itself, so every finite value crosses exactly and values that six digits carry
// keep their six-digit text ("1e+06", "0.333333" for 0.333333, "1234567" for 1234567). NaN and
// the infinities are written as glibc's %g writes them: "nan", "-nan" (sign bit set), "inf",
// "-inf". The text is not NUL-terminated. Never throws.
size_t formatNumberText(double value, char* out);

// The general reader copies a text shorter than this onto its stack; a longer one into memory
// of its own, which it frees before it returns.
constexpr size_t kNumberTextStackCopy = kStackPieceSize;

// Reads the longest leading part of text[0, length) that forms a number, as strtod does in
// the "C" locale (leading white space, sign, decimal or hexadecimal digits, exponent, inf,
// nan); 0 when the text does not begin with a number. Reads no byte outside the text, which
// needs no terminating NUL. Calls no Lua function and never throws.
double parseNumberText(const char* text, size_t length);

}  // namespace torvanel

#endif
