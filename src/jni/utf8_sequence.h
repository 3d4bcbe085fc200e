// One step of reading standard UTF-8: how long the sequence at a position is, or how much of it
// an invalid sequence spans. Shared by the conversions to and from Java's modified UTF-8.
#ifndef TORVANEL_JNI_UTF8_SEQUENCE_H
#define TORVANEL_JNI_UTF8_SEQUENCE_H

namespace torvanel {

inline bool isUtf8Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid standard UTF-8 sequence at p (1 to 4 bytes), or 0 when it is invalid.
// `maximal` receives how many bytes an invalid sequence spans (at least 1): the lead byte and
// the continuation bytes that were still acceptable, replaced by one U+FFFD together. Overlong
// forms (C0 80, Java's own NUL, among them) and encoded surrogates (ED A0..BF) are invalid: no
// continuation byte is acceptable after their lead byte. Reading stops at a zero byte: no
// continuation byte is one.
inline int utf8SequenceLength(const unsigned char* p, int& maximal) {
  const unsigned char c = p[0];
  maximal = 1;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return isUtf8Continuation(p[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned char low = c == 0xE0 ? 0xA0 : 0x80;   // E0 80..9F would be overlong
    const unsigned char high = c == 0xED ? 0x9F : 0xBF;  // ED A0..BF would be a surrogate
    if (p[1] < low || p[1] > high) return 0;
    maximal = 2;
    return isUtf8Continuation(p[2]) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned char low = c == 0xF0 ? 0x90 : 0x80;   // F0 80..8F would be overlong
    const unsigned char high = c == 0xF4 ? 0x8F : 0xBF;  // F4 90.. would be above U+10FFFF
    if (p[1] < low || p[1] > high) return 0;
    maximal = 2;
    if (!isUtf8Continuation(p[2])) return 0;
    maximal = 3;
    return isUtf8Continuation(p[3]) ? 4 : 0;
  }
  return 0;
}

}  // namespace torvanel

#endif
