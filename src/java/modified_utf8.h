// Text handed to NewStringUTF must be valid modified UTF-8. Lua strings are arbitrary bytes,
// so they pass through this conversion first.
#ifndef TORVANEL_JAVA_MODIFIED_UTF8_H
#define TORVANEL_JAVA_MODIFIED_UTF8_H

#include <string>

namespace torvanel {

// Returns the text, up to its first NUL, as valid modified UTF-8: a pointer to `text` itself
// when it already is (the common case, no copy), otherwise to `scratch`, which then holds the
// converted text. Standard UTF-8 four-byte sequences become surrogate pairs (two three-byte
// sequences); every byte that does not belong to a valid sequence, and every truncated
// sequence, becomes U+FFFD. Three-byte encodings of surrogates and the two-byte form of
// U+0000 (C0 80) are valid modified UTF-8 and pass unchanged. Returns null when the
// converted text cannot be allocated.
const char* toModifiedUtf8(const char* text, std::string& scratch);

}  // namespace torvanel

#endif
