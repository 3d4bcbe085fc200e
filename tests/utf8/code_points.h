// Reference encoders for the conversion tests: a code point as standard UTF-8 writes it, and a
// code point as Java's modified UTF-8 writes it (U+0000 as C0 80, characters beyond U+FFFF as
// the three-byte forms of their two surrogates).
#ifndef TORVANEL_TESTS_UTF8_CODE_POINTS_H
#define TORVANEL_TESTS_UTF8_CODE_POINTS_H

#include <cstdint>
#include <string>

namespace torvanel::test {

inline std::string threeBytes(uint32_t unit) {
  return {static_cast<char>(0xE0 | (unit >> 12)), static_cast<char>(0x80 | ((unit >> 6) & 0x3F)),
          static_cast<char>(0x80 | (unit & 0x3F))};
}

inline std::string standardUtf8(uint32_t code) {
  if (code < 0x80) return std::string(1, static_cast<char>(code));
  if (code < 0x800) {
    return {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
  }
  if (code < 0x10000) return threeBytes(code);
  return {static_cast<char>(0xF0 | (code >> 18)), static_cast<char>(0x80 | ((code >> 12) & 0x3F)),
          static_cast<char>(0x80 | ((code >> 6) & 0x3F)), static_cast<char>(0x80 | (code & 0x3F))};
}

inline std::string modifiedUtf8(uint32_t code) {
  if (code == 0) return "\xC0\x80";
  if (code < 0x10000) return standardUtf8(code);
  const uint32_t offset = code - 0x10000;
  return threeBytes(0xD800 | (offset >> 10)) + threeBytes(0xDC00 | (offset & 0x3FF));
}

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

inline std::string replacements(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += kReplacement;
  return text;
}

}  // namespace torvanel::test

#endif
