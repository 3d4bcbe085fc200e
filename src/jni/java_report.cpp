#include "jni/java_report.h"

#include "base/invariant.h"

namespace torvanel {

void JavaFailure::throwTo(JNIEnv* env) const {
  TORVANEL_ASSERT(text_ != nullptr);
  clearPendingException(env);
  jclass exceptionClass = env->FindClass(exceptionClass_);
  if (exceptionClass == nullptr) return;  // FindClass left its own error pending
  env->ThrowNew(exceptionClass, text_);
  env->DeleteLocalRef(exceptionClass);
}

}  // namespace torvanel
