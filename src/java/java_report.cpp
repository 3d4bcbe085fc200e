#include "java/java_report.h"

namespace torvanel {

void throwRuntimeException(JNIEnv* env, const char* text) {
  clearPendingException(env);
  jclass runtimeException = env->FindClass("java/lang/RuntimeException");
  if (runtimeException == nullptr) return;  // FindClass left its own error pending
  env->ThrowNew(runtimeException, text);
  env->DeleteLocalRef(runtimeException);
}

}  // namespace torvanel
