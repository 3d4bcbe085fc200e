#include "jni/modified_utf8.h"

#include <cstdint>

#include "base/memory_errors.h"
#include "jni/utf8_sequence.h"

namespace torvanel {

namespace {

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
    int length = utf8SequenceLength(p, maximal);
    if (length == 4) {
      uint32_t code =
          ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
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
    int length = utf8SequenceLength(p, maximal);
    if (length == 0 || length == 4) break;
    p += length;
  }
  if (*p == 0) return text;
  if (!grewWithinMemory([&] { convert(text, p, scratch); })) return nullptr;
  return scratch.c_str();
}

}  // namespace torvanel
