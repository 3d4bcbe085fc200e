#include "marshal/number_text.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#ifndef __ANDROID__
#include <locale.h>

#include <clocale>
#endif

#include "base/invariant.h"
#include "marshal/exact_double.h"

namespace torvanel {

namespace {

// ---- Writing ---------------------------------------------------------------------------------

size_t writeLiteral(const char* literal, size_t length, char* out) {
  std::memcpy(out, literal, length);
  return length;
}

// Writes a value of magnitude in [1e-4, 1e6) from its six rounded digits when that text reads
// back as the value, the common case and the cheap one; returns 0 for every other value.
//
// The digits are the magnitude scaled to six places before the point and rounded. The check
// divides them by the same power of ten: both operands are exact, so the quotient is the
// correctly rounded value of the text, which is what strtod reads. A six-digit text that
// reads back lies within half a unit in the last place of the value, far closer than half a
// unit of its sixth digit, so it is also the text %.6g writes, and no shorter precision is
// allowed. The path needs no TORVANEL_EXACT_DOUBLE_ARITHMETIC: where intermediate results
// carry extra precision the check may fail for a value that does read back, and such a value
// takes the general path, which gives the same text; a check that passes is right either way.
size_t writeSixDigitFixed(double value, char* out) {
  static const double kPowers[] = {1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3, 1e4, 1e5};
  static const double kScales[] = {1e9, 1e8, 1e7, 1e6, 1e5, 1e4, 1e3, 1e2, 1e1, 1e0};
  const double magnitude = std::fabs(value);
  if (!(magnitude >= 1e-4 && magnitude < 1e6)) return 0;
  int index = 9;
  while (magnitude < kPowers[index]) --index;
  const double rounded = std::nearbyint(magnitude * kScales[index]);
  if (rounded < 100000 || rounded / kScales[index] != magnitude) return 0;
  long digits = static_cast<long>(rounded);
  int exponent = index - 4;  // of the first digit
  if (digits >= 1000000) {   // rounding carried into a seventh digit
    digits /= 10;
    ++exponent;
    if (exponent >= 6) return 0;
  }
  char text[6];
  for (int i = 5; i >= 0; --i) {
    text[i] = static_cast<char>('0' + digits % 10);
    digits /= 10;
  }
  int last = 5;  // trailing zeros of the fraction go
  while (last > 0 && last > exponent && text[last] == '0') --last;

  char* o = out;
  if (std::signbit(value)) *o++ = '-';
  if (exponent >= 0) {
    for (int i = 0; i <= exponent; ++i) *o++ = text[i];
    if (last > exponent) {
      *o++ = '.';
      for (int i = exponent + 1; i <= last; ++i) *o++ = text[i];
    }
  } else {
    *o++ = '0';
    *o++ = '.';
    for (int i = exponent + 1; i < 0; ++i) *o++ = '0';
    for (int i = 0; i <= last; ++i) *o++ = text[i];
  }
  return static_cast<size_t>(o - out);
}

// The significant digits of a positive finite value and the decimal exponent of the first.
struct Digits {
  char digits[17];
  int count;     // 1 to 17, no trailing zero
  int exponent;  // the value is 0.d1d2d3... times 10 to the power exponent + 1
};

// Splits to_chars' scientific text ("d", "d.ddd", then "e", a sign and the exponent digits)
// into its digits, dropping trailing zeros.
Digits splitScientific(const char* text, const char* end) {
  Digits d{};
  const char* p = text;
  d.digits[d.count++] = *p++;
  if (*p == '.') {
    ++p;
    while (*p != 'e' && d.count < 17) d.digits[d.count++] = *p++;
  }
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  while (p < end && *p != 'e') ++p;
  ++p;  // 'e'
  const bool negative = *p == '-';
  ++p;  // the sign
  int exponent = 0;
  for (; p < end; ++p) exponent = exponent * 10 + (*p - '0');
  d.exponent = negative ? -exponent : exponent;
  return d;
}

// The shortest digits that read back as the value, the nearest such digits to it.
Digits shortestDigits(double magnitude, char* scratch) {
  const std::to_chars_result r = std::to_chars(scratch, scratch + kNumberTextCapacity, magnitude,
                                               std::chars_format::scientific);
  return splitScientific(scratch, r.ptr);
}

// The value correctly rounded to `precision` significant digits, as printf rounds them. Sets
// `readsBack` to whether those digits read back as the value.
Digits roundedDigits(double magnitude, int precision, char* scratch, bool& readsBack) {
  const std::to_chars_result r = std::to_chars(scratch, scratch + kNumberTextCapacity, magnitude,
                                               std::chars_format::scientific, precision - 1);
  readsBack = parseNumberText(scratch, static_cast<size_t>(r.ptr - scratch)) == magnitude;
  return splitScientific(scratch, r.ptr);
}

// Lays digits out as %.<precision>g does: exponent form when the exponent is below -4 or at
// least the precision, fixed form otherwise; trailing zeros of the fraction are already gone.
size_t layOut(bool negative, const Digits& d, int precision, char* out) {
  char* o = out;
  if (negative) *o++ = '-';
  const int x = d.exponent;
  if (x < -4 || x >= precision) {
    *o++ = d.digits[0];
    if (d.count > 1) {
      *o++ = '.';
      std::memcpy(o, d.digits + 1, static_cast<size_t>(d.count - 1));
      o += d.count - 1;
    }
    *o++ = 'e';
    *o++ = x < 0 ? '-' : '+';
    int magnitude = x < 0 ? -x : x;
    if (magnitude >= 100) {
      *o++ = static_cast<char>('0' + magnitude / 100);
      magnitude %= 100;
    }
    *o++ = static_cast<char>('0' + magnitude / 10);
    *o++ = static_cast<char>('0' + magnitude % 10);
  } else if (x >= 0) {
    const int whole = x + 1;  // digits before the point
    if (d.count <= whole) {
      std::memcpy(o, d.digits, static_cast<size_t>(d.count));
      o += d.count;
      for (int i = d.count; i < whole; ++i) *o++ = '0';
    } else {
      std::memcpy(o, d.digits, static_cast<size_t>(whole));
      o += whole;
      *o++ = '.';
      std::memcpy(o, d.digits + whole, static_cast<size_t>(d.count - whole));
      o += d.count - whole;
    }
  } else {
    *o++ = '0';
    *o++ = '.';
    for (int i = x + 1; i < 0; ++i) *o++ = '0';
    std::memcpy(o, d.digits, static_cast<size_t>(d.count));
    o += d.count;
  }
  return static_cast<size_t>(o - out);
}

// Any finite non-zero value. No precision below the shortest digit count reads back. Up to 15
// digits, the shortest digits of a normal value (padded with zeros) are the ones %.*g rounds
// to: they lie within half a unit in the last place of the value, and a unit in the 15th
// significant digit spans more than four such units, so no other 15-digit text is as near.
// Beyond that, and for subnormal values, whose units in the last place are coarser, each
// precision from the shortest count up is rounded as printf rounds and tried until one reads
// back; 17 digits always do.
size_t writeGeneral(double value, char* out) {
  char scratch[kNumberTextCapacity];
  const double magnitude = std::fabs(value);
  const bool negative = std::signbit(value);
  const Digits shortest = shortestDigits(magnitude, scratch);
  int precision = std::max(6, shortest.count);
  if (shortest.count <= 15 && magnitude >= DBL_MIN) {
    return layOut(negative, shortest, precision, out);
  }
  for (;; ++precision) {
    bool readsBack = false;
    const Digits rounded = roundedDigits(magnitude, precision, scratch, readsBack);
    if (readsBack || precision == 17) return layOut(negative, rounded, precision, out);
  }
}

// ---- Reading ---------------------------------------------------------------------------------

#ifdef __ANDROID__
// Android's strtod reads '.' as the decimal point whatever the process locale (its C library
// has no other numeric locale), and its newlocale and strtod_l come only with later API levels
// than the plug-in's.
double strtodInTheCLocale(const char* text) { return std::strtod(text, nullptr); }
#else
// The "C" locale, made once, so that parsing ignores the process's numeric locale.
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

double strtodInTheCLocale(const char* text) { return strtod_l(text, nullptr, cLocale()); }
#endif

// std::from_chars reads plain decimal texts faster than strtod and as exactly, where
// TORVANEL_EXACT_FROM_CHARS says it does.
#if TORVANEL_EXACT_FROM_CHARS
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True when the text starts like a plain decimal number ("12", "-1.5e3", ".5"), the only form
// that std::from_chars reads exactly as strtod does. White space, "+", hexadecimal, inf and
// nan go to strtod.
bool isPlainDecimal(const char* text, size_t length) {
  size_t i = 0;
  if (i < length && text[i] == '-') ++i;
  if (i < length && text[i] == '.') ++i;
  if (i >= length || !isDigit(text[i])) return false;
  if (text[i] == '0' && i + 1 < length && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    return false;
  }
  return true;
}
#endif

// strtod needs a NUL after the text, so it reads a copy: on the stack, or, for a text of
// kNumberTextStackCopy bytes or more, in memory of its own that is freed before the call
// returns, so the reader keeps nothing from call to call. Only malformed or foreign blocks
// carry such texts (the writer's are at most 24 bytes), and beside the copy and strtod's work
// on so many bytes one allocation costs little.
double parseWithStrtod(const char* text, size_t length) {
  char local[kNumberTextStackCopy];
  char* copy = local;
  char* owned = nullptr;
  if (length >= sizeof local) {
    owned = static_cast<char*>(std::malloc(length + 1));
    if (owned != nullptr) {
      copy = owned;
    } else {
      length = sizeof local - 1;  // out of memory: read what fits on the stack
    }
  }
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  const double value = strtodInTheCLocale(copy);
  std::free(owned);
  return value;
}

}  // namespace

size_t formatNumberText(double value, char* out) {
  if (std::isnan(value)) {
    return std::signbit(value) ? writeLiteral("-nan", 4, out) : writeLiteral("nan", 3, out);
  }
  if (std::isinf(value)) {
    return value < 0 ? writeLiteral("-inf", 4, out) : writeLiteral("inf", 3, out);
  }
  if (value == 0) {
    return std::signbit(value) ? writeLiteral("-0", 2, out) : writeLiteral("0", 1, out);
  }
  size_t length = writeSixDigitFixed(value, out);
  if (length == 0) length = writeGeneral(value, out);
  TORVANEL_ASSERT(length <= kNumberTextCapacity);
  return length;
}

double parseNumberText(const char* text, size_t length) {
#if TORVANEL_EXACT_FROM_CHARS
  if (isPlainDecimal(text, length)) {
    double value = 0;
    const std::from_chars_result result =
        std::from_chars(text, text + length, value, std::chars_format::general);
    // Out-of-range results (overflow, underflow) keep strtod's own answer (inf, 0, denormal).
    if (result.ec == std::errc()) return value;
  }
#endif
  return parseWithStrtod(text, length);
}

}  // namespace torvanel
