#include "marshal/number_text.h"

#include <charconv>
#include <cmath>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <system_error>

namespace torvanel {

namespace {

// The "C" locale, made once, so that parsing ignores the process's numeric locale.
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// Growing scratch space for number texts too long for the stack buffer. Only malformed or
// foreign blocks carry such texts; the space is kept for the thread's lifetime.
struct Scratch {
  char* bytes = nullptr;
  size_t capacity = 0;
  ~Scratch() { std::free(bytes); }
};

char* scratchFor(size_t size) {
  static thread_local Scratch scratch;
  if (size > scratch.capacity) {
    char* grown = static_cast<char*>(std::realloc(scratch.bytes, size));
    if (grown == nullptr) return nullptr;
    scratch.bytes = grown;
    scratch.capacity = size;
  }
  return scratch.bytes;
}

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

double parseWithStrtod(const char* text, size_t length) {
  char local[64];
  char* copy = local;
  if (length >= sizeof local) {
    copy = scratchFor(length + 1);
    if (copy == nullptr) {
      // Out of memory: read what fits. Only a text of 64 or more bytes can land here.
      copy = local;
      length = sizeof local - 1;
    }
  }
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return strtod_l(copy, nullptr, cLocale());
}

// Writes the text of a value of magnitude in [1e-4, 1e6) straight from its six rounded digits,
// the common case and the cheap one. The digits are the value scaled to six places before the
// point and rounded; the scaling's error (well below 1e-10 of a unit there) cannot change the
// rounding unless the scaled value lies almost halfway between two integers, and those values,
// like every value outside the range, take the general path. Returns 0 for them.
size_t formatFixedNumber(double value, char* out) {
  static const double kPowers[] = {1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3, 1e4, 1e5};
  static const double kScales[] = {1e9, 1e8, 1e7, 1e6, 1e5, 1e4, 1e3, 1e2, 1e1, 1e0};
  const double magnitude = std::fabs(value);
  if (!(magnitude >= 1e-4 && magnitude < 1e6)) return 0;
  int index = 9;
  while (magnitude < kPowers[index]) --index;
  const double scaled = magnitude * kScales[index];
  const double rounded = std::nearbyint(scaled);
  if (std::fabs(std::fabs(scaled - rounded) - 0.5) < 1e-6) return 0;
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

}  // namespace

size_t formatNumberText(double value, char* out) {
  const size_t length = formatFixedNumber(value, out);
  if (length != 0) return length;
  const std::to_chars_result result =
      std::to_chars(out, out + kNumberTextCapacity, value, std::chars_format::general, 6);
  return static_cast<size_t>(result.ptr - out);
}

double parseNumberText(const char* text, size_t length) {
#if defined(__cpp_lib_to_chars)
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
