// Java mode error reporting: a java/lang/RuntimeException (or another exception class) left
// pending for the Java caller.
#ifndef TORVANEL_JNI_JAVA_REPORT_H
#define TORVANEL_JNI_JAVA_REPORT_H

#include <jni.h>

namespace torvanel {

// Clears whatever exception is pending (FindClass and ThrowNew are not allowed with one), then
// throws a RuntimeException with the text, verbatim. The text must be valid modified UTF-8.
void throwRuntimeException(JNIEnv* env, const char* text);

// The same with another exception class, named as FindClass takes it
// ("java/lang/IllegalStateException").
void throwJavaException(JNIEnv* env, const char* className, const char* text);

// Clears a pending exception, if any. Returns whether there was one. Inline: callJava makes
// this check after every upcall.
inline bool clearPendingException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

}  // namespace torvanel

#endif
