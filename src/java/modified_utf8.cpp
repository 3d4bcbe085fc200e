#include "java/modified_utf8.h"

#include <cstdint>
#include <new>
#include <stdexcept>

namespace torvanel {

namespace {

inline bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the sequence at p when it is valid standard UTF-8 that modified UTF-8 writes the
// same way (1 to 3 bytes); 4 for a valid four-byte sequence, which needs converting; 0 when
// invalid. `maximal` receives how many bytes an invalid sequence spans (at least 1): the lead
// byte and the continuation bytes that were still acceptable, replaced by one U+FFFD together.
// Overlong forms (C0 80, Java's own NUL, among them) and encoded surrogates (ED A0..BF) are
// invalid: no continuation byte is acceptable after their lead byte.
int sequenceLength(const unsigned char* p, int& maximal) {
  const unsigned char c = p[0];
  maximal = 1;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return isContinuation(p[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned char low = c == 0xE0 ? 0xA0 : 0x80;   // E0 80..9F would be overlong
    const unsigned char high = c == 0xED ? 0x9F : 0xBF;  // ED A0..BF would be a surrogate
    if (p[1] < low || p[1] > high) return 0;
    maximal = 2;
    return isContinuation(p[2]) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned char low = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = c == 0xF4 ? 0x8F : 0xBF;
    if (p[1] < low || p[1] > high) return 0;
    maximal = 2;
    if (!isContinuation(p[2])) return 0;
    maximal = 3;
    return isContinuation(p[3]) ? 4 : 0;
  }
  return 0;
}

void appendThreeByte(std::string& out, uint32_t unit) {
  out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
  out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
}

// Converts the text from p on, where the first byte that needs converting lies; the bytes
// before p are copied as they are.
void convert(const char* text, const unsigned char* p, std::string& scratch) {
  int maximal = 1;
  scratch.assign(text, static_cast<size_t>(reinterpret_cast<const char*>(p) - text));
  while (*p != 0) {
    int length = sequenceLength(p, maximal);
    if (length == 4) {
      uint32_t code = ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) |
                      (p[3] & 0x3Fu);
      code -= 0x10000;
      appendThreeByte(scratch, 0xD800 | (code >> 10));
      appendThreeByte(scratch, 0xDC00 | (code & 0x3FF));
      p += 4;
    } else if (length == 0) {
      appendThreeByte(scratch, 0xFFFD);
      p += maximal;
    } else {
      scratch.append(reinterpret_cast<const char*>(p), static_cast<size_t>(length));
      p += length;
    }
  }
}

}  // namespace

const char* toModifiedUtf8(const char* text, std::string& scratch) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  int maximal = 1;
  // Fast path: find the first byte that needs converting; most texts have none.
  while (*p != 0) {
    int length = sequenceLength(p, maximal);
    if (length == 0 || length == 4) break;
    p += length;
  }
  if (*p == 0) return text;
  try {
    convert(text, p, scratch);
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::length_error&) {  // longer than the string's max_size()
    return nullptr;
  }
  return scratch.c_str();
}

}  // namespace torvanel
