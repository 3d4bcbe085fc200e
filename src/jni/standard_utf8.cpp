#include "jni/standard_utf8.h"

#include <cstdint>
#include <cstring>

#include "base/memory_errors.h"
#include "jni/utf8_sequence.h"

namespace torvanel {

namespace {

// A high surrogate's three bytes at p: ED A0..AF and a continuation byte.
inline bool isHighSurrogate(const unsigned char* p) {
  return p[0] == 0xED && p[1] >= 0xA0 && p[1] <= 0xAF && isUtf8Continuation(p[2]);
}

// A low surrogate's three bytes at p: ED B0..BF and a continuation byte.
inline bool isLowSurrogate(const unsigned char* p) {
  return p[0] == 0xED && p[1] >= 0xB0 && p[1] <= 0xBF && isUtf8Continuation(p[2]);
}

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

void convert(const unsigned char* p, std::string& out) {
  while (*p != 0) {
    // The run of bytes that pass unchanged goes in one append.
    const unsigned char* run = p;
    int maximal = 1;
    for (int length; *p != 0 && (length = utf8SequenceLength(p, maximal)) != 0;) p += length;
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    if (*p == 0) break;

    if (p[0] == 0xC0 && p[1] == 0x80) {  // Java's two-byte NUL
      out.push_back('\0');
      p += 2;
    } else if (isHighSurrogate(p) && isLowSurrogate(p + 3)) {
      const uint32_t high = ((p[1] & 0x0Fu) << 6) | (p[2] & 0x3Fu);  // low 10 bits of D800..DBFF
      const uint32_t low = ((p[4] & 0x0Fu) << 6) | (p[5] & 0x3Fu);   // low 10 bits of DC00..DFFF
      const uint32_t code = 0x10000 + (high << 10) + low;
      const char bytes[4] = {
          static_cast<char>(0xF0 | (code >> 18)), static_cast<char>(0x80 | ((code >> 12) & 0x3F)),
          static_cast<char>(0x80 | ((code >> 6) & 0x3F)), static_cast<char>(0x80 | (code & 0x3F))};
      out.append(bytes, sizeof bytes);
      p += 6;
    } else if (isHighSurrogate(p) || isLowSurrogate(p)) {  // unpaired
      out.append(kReplacement, 3);
      p += 3;
    } else {
      // ED A0..BF cut short is the start of a surrogate, which this encoding allows.
      if (p[0] == 0xED && p[1] >= 0xA0 && p[1] <= 0xBF) maximal = 2;
      out.append(kReplacement, 3);
      p += maximal;
    }
  }
}

}  // namespace

bool toStandardUtf8(const char* text, std::string& out) noexcept {
  out.clear();
  const bool converted = grewWithinMemory([&] {
    out.reserve(std::strlen(text));  // enough unless the text holds invalid bytes
    convert(reinterpret_cast<const unsigned char*>(text), out);
  });
  if (!converted) out.clear();
  return converted;
}

Utf8Scan scanModifiedUtf8(const char* text) noexcept {
  const unsigned char* const start = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* p = start;
  unsigned char seen = 0;
  for (; *p != 0; ++p) seen |= *p;
  return Utf8Scan{static_cast<size_t>(p - start), seen < 0x80};
}

}  // namespace torvanel
