// Java mode error reporting: the failure of a native method's work, thrown to the Java caller
// once every JNI resource and the monitor have been given back. The Lua thread's counterpart is
// Failure (base/lua_error.h).
//
//   JavaFailure failure = work(env, ...);   a frame whose resources live in guards returns it
//   if (failure) failure.throwTo(env);      back in the native method, nothing held
#ifndef TORVANEL_JNI_JAVA_REPORT_H
#define TORVANEL_JNI_JAVA_REPORT_H

#include <jni.h>

#include "jni/jni_guards.h"

namespace torvanel {

// Nothing, or a text and the class of the exception that carries it. The text is valid
// modified UTF-8 and stays valid until it is thrown (a static text, or one in the native
// method's frame). Trivially destructible and copyable.
class JavaFailure {
 public:
  constexpr JavaFailure() = default;

  // A java/lang/RuntimeException with the text.
  static constexpr JavaFailure runtime(const char* text) {
    return JavaFailure("java/lang/RuntimeException", text);
  }
  // A java/lang/IllegalStateException with the text.
  static constexpr JavaFailure illegalState(const char* text) {
    return JavaFailure("java/lang/IllegalStateException", text);
  }

  explicit constexpr operator bool() const { return text_ != nullptr; }

  const char* text() const { return text_; }

  // Clears whatever exception is pending (FindClass and ThrowNew are not allowed with one),
  // then throws an exception of the failure's class with its text, verbatim. Call it only with
  // a failure, and with nothing left to give back.
  void throwTo(JNIEnv* env) const;

 private:
  constexpr JavaFailure(const char* exceptionClass, const char* text)
      : exceptionClass_(exceptionClass), text_(text) {}

  const char* exceptionClass_ = nullptr;  // as FindClass takes it
  const char* text_ = nullptr;
};

// Clears a pending exception, if any. Returns whether there was one. Inline: callJava makes
// this check after every upcall.
inline bool clearPendingException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

// Runs `work`, which returns a JavaFailure, holding the monitor of `object`, and treats a
// failed exit as every holder of the monitor does (jni_guards.h, ScopedMonitor): enterFailed
// when the monitor cannot be entered, the work's own failure when it fails (the monitor is then
// left without looking at the outcome), exitFailed when only the exit fails.
template <typename Work>
JavaFailure underMonitor(JNIEnv* env, jobject object, const JavaFailure& enterFailed,
                         const JavaFailure& exitFailed, Work&& work) {
  ScopedMonitor monitor(env, object);
  if (!monitor) return enterFailed;
  const JavaFailure failure = work();
  if (failure) return failure;
  if (!monitor.exit()) return exitFailed;
  return JavaFailure();
}

}  // namespace torvanel

#endif
