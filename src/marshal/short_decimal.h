// The exact fast path of the number text reader for the texts the writer makes of everyday
// values ("0", "42", "-7", "1.5", "0.333333"): short plain decimals, converted without strtod.
#ifndef TORVANEL_MARSHAL_SHORT_DECIMAL_H
#define TORVANEL_MARSHAL_SHORT_DECIMAL_H

#include <cfloat>
#include <cstddef>
#include <cstdint>

namespace torvanel {

// Reads text[0, length) when the whole of it is a short plain decimal: an optional "-", then
// digits with at most one "." among them (at least one digit), at most 19 digits in all, their
// value M at most 2^53 and at most 22 of them after the point (k). Anything else (white space,
// "+", an exponent, hexadecimal, inf, nan, trailing bytes, longer texts) returns false and
// leaves `value` alone, for the general reader.
//
// M and 10^k are both exact doubles, so M / 10^k is the correctly rounded value of the text,
// which is what strtod gives; the sign is applied after, exactly ("-0" is negative zero). The
// division needs double arithmetic without excess precision: where the compiler evaluates in
// a wider format (x87), only texts without a fraction (k == 0, an exact conversion) are read.
inline bool readShortDecimal(const char* text, size_t length, double& value) {
  static constexpr double kPowersOfTen[23] = {
      1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr uint64_t kExactLimit = uint64_t{1} << 53;
  constexpr size_t kMaxDigits = 19;  // 19 digits cannot overflow 64 bits

  const char* p = text;
  const char* const end = text + length;
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  if (static_cast<size_t>(end - p) > kMaxDigits + 1) return false;
  uint64_t mantissa = 0;
  const char* point = nullptr;
  const char* const first = p;
  for (; p != end; ++p) {
    const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (digit <= 9) {
      mantissa = mantissa * 10 + digit;
    } else if (*p == '.' && point == nullptr) {
      point = p;
    } else {
      return false;
    }
  }
  const size_t digits = static_cast<size_t>(p - first) - (point != nullptr ? 1 : 0);
  if (digits == 0 || digits > kMaxDigits || mantissa > kExactLimit) return false;
  const size_t fraction = point != nullptr ? static_cast<size_t>(end - point - 1) : 0;
  double magnitude = static_cast<double>(mantissa);
  if (fraction != 0) {
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
    if (fraction > 22) return false;
    magnitude /= kPowersOfTen[fraction];
#else
    return false;
#endif
  }
  value = negative ? -magnitude : magnitude;
  return true;
}

}  // namespace torvanel

#endif
