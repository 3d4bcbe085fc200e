#include "jni/java_report.h"

namespace torvanel {

void throwJavaException(JNIEnv* env, const char* className, const char* text) {
  clearPendingException(env);
  jclass exceptionClass = env->FindClass(className);
  if (exceptionClass == nullptr) return;  // FindClass left its own error pending
  env->ThrowNew(exceptionClass, text);
  env->DeleteLocalRef(exceptionClass);
}

void throwRuntimeException(JNIEnv* env, const char* text) {
  throwJavaException(env, "java/lang/RuntimeException", text);
}

}  // namespace torvanel
