// Text handed to NewStringUTF must be valid modified UTF-8. Lua strings are arbitrary bytes,
// so they pass through this conversion first.
#ifndef TORVANEL_JNI_MODIFIED_UTF8_H
#define TORVANEL_JNI_MODIFIED_UTF8_H

#include <string>

namespace torvanel {

// Reads the text, up to its first NUL, as standard UTF-8 and returns it as valid modified UTF-8:
// a pointer to `text` itself when the two encodings write it the same way (the common case, no
// copy), otherwise to `scratch`, which then holds the converted text. Four-byte sequences
// become surrogate pairs (two three-byte sequences). Every invalid sequence becomes one U+FFFD
// per maximal part of a valid sequence it starts with (a lone byte otherwise): stray and
// truncated sequences, overlong forms, the two-byte NUL C0 80 (two U+FFFD: the text never
// holds a U+0000) and encoded surrogates (ED A0 80 gives three). Returns null when the
// converted text cannot be allocated or grows too long.
const char* toModifiedUtf8(const char* text, std::string& scratch);

}  // namespace torvanel

#endif
