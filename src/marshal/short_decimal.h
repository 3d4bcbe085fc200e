// The exact fast path of the number text reader for the texts the writer makes of everyday
// values ("0", "42", "-7", "1.5", "0.333333"), converted without strtod.
//
// A "short plain decimal", here and in the reader, is exactly this text: an optional "-", then
// decimal digits with at most one "." among them and at least one digit (".5", "5." and "007"
// are ones; "+5", " 5", "5e3", "0x5", "inf" are not), whose digits, the point left out, read
// as an integer M of at most 2^53, with k digits after the point: k at most 22, and k = 0
// where TORVANEL_EXACT_DOUBLE_ARITHMETIC is 0. Its value is M / 10^k, negated after a "-".
// Every other text is the general reader's (parseNumberText), which reads these too, to the
// same double.
#ifndef TORVANEL_MARSHAL_SHORT_DECIMAL_H
#define TORVANEL_MARSHAL_SHORT_DECIMAL_H

#include <cstddef>
#include <cstdint>

#include "marshal/exact_double.h"

namespace torvanel {

// Reads the decimal at the start of [text, end): an optional "-", then every digit and the
// first "." among them. When it is a short plain decimal, returns the position of the first
// byte after it (end, or a byte that is neither a digit nor the first "."), with its value in
// `value`; otherwise (no digit, M above 2^53, more digits after the point than the rule
// allows) returns null, leaving `value` alone. The caller decides whether the byte it stopped
// at ends the number text; text that goes on (an exponent, a second point, anything else) is
// for the general reader.
//
// M and 10^k are both exact doubles, so M / 10^k is the correctly rounded value of the text,
// which is what strtod gives; the sign is applied after, exactly ("-0" is negative zero). The
// division is exact only in double arithmetic without excess precision: where
// TORVANEL_EXACT_DOUBLE_ARITHMETIC is 0, only decimals without fraction digits (an exact
// conversion) are read.
inline const char* scanShortDecimal(const char* text, const char* end, double& value) {
  constexpr uint64_t kExactLimit = uint64_t{1} << 53;

  const char* p = text;
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  const char* const whole = p;
  uint64_t mantissa = 0;
  unsigned digit = 0;
  // A mantissa of at most 2^53 times 10 plus 9 stays far inside 64 bits.
  while (p != end && (digit = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9) {
    mantissa = mantissa * 10 + digit;
    if (mantissa > kExactLimit) return nullptr;
    ++p;
  }
  std::ptrdiff_t digits = p - whole;
  std::ptrdiff_t fraction = 0;
  if (p != end && *p == '.') {
    const char* const point = ++p;
    while (p != end && (digit = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9) {
      mantissa = mantissa * 10 + digit;
      if (mantissa > kExactLimit) return nullptr;
      ++p;
    }
    fraction = p - point;
    digits += fraction;
  }
  if (digits == 0) return nullptr;
  double magnitude = static_cast<double>(mantissa);
  if (fraction != 0) {
#if TORVANEL_EXACT_DOUBLE_ARITHMETIC
    static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (fraction >= static_cast<std::ptrdiff_t>(sizeof kPowersOfTen / sizeof kPowersOfTen[0])) {
      return nullptr;
    }
    magnitude /= kPowersOfTen[fraction];
#else
    return nullptr;
#endif
  }
  value = negative ? -magnitude : magnitude;
  return p;
}

// Reads text[0, length) when the whole of it is a short plain decimal (scanShortDecimal);
// false, leaving `value` alone, for any other text.
inline bool readShortDecimal(const char* text, size_t length, double& value) {
  double read = 0;
  const char* const end = text + length;
  const char* const stop = scanShortDecimal(text, end, read);
  if (stop == nullptr || stop != end) return false;
  value = read;
  return true;
}

}  // namespace torvanel

#endif
