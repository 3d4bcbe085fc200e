#include "marshal/number_text.h"

#include <charconv>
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

}  // namespace

size_t formatNumberText(double value, char* out) {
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
