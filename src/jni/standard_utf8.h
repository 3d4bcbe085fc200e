// Java hands strings to native code (GetStringUTFChars) in modified UTF-8; Lua scripts write
// their texts in standard UTF-8. This conversion lets the same text compare equal on both sides.
#ifndef TORVANEL_JNI_STANDARD_UTF8_H
#define TORVANEL_JNI_STANDARD_UTF8_H

#include <cstddef>
#include <string>

namespace torvanel {

// Replaces `out` with the NUL-terminated modified UTF-8 `text` written as standard UTF-8:
// a surrogate pair (two three-byte sequences) becomes one four-byte sequence, the two-byte
// NUL C0 80 becomes a zero byte (so `out` may hold zero bytes: use its size, not strlen), and
// everything else that is valid passes unchanged. An unpaired surrogate becomes U+FFFD, and so
// does every invalid sequence, one U+FFFD per maximal part of a valid sequence it starts with (a
// lone byte otherwise); the Java VM never writes those. Returns false, with `out` emptied,
// when the result cannot be allocated or would be longer than a string can be.
bool toStandardUtf8(const char* text, std::string& out) noexcept;

// The length of the NUL-terminated modified UTF-8 `text`, and whether every byte of it is
// ASCII, in which case its standard UTF-8 form is the text itself.
struct Utf8Scan {
  size_t length;
  bool ascii;
};
Utf8Scan scanModifiedUtf8(const char* text) noexcept;

}  // namespace torvanel

#endif
