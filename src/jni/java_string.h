// Java strings made from Lua texts, which are arbitrary bytes.
#ifndef TORVANEL_JNI_JAVA_STRING_H
#define TORVANEL_JNI_JAVA_STRING_H

#include <jni.h>

namespace torvanel {

// NewStringUTF of the text up to its first NUL, converted to valid modified UTF-8 first when
// it is not (modified_utf8.h). Null when the conversion or the Java string cannot be
// allocated. Never raises; the caller owns the local reference.
jstring newJavaString(JNIEnv* env, const char* text) noexcept;

}  // namespace torvanel

#endif
