#include "jni/java_string.h"

#include "base/scratch_string.h"
#include "jni/modified_utf8.h"

namespace torvanel {

jstring newJavaString(JNIEnv* env, const char* text) noexcept {
  ScratchString scratch(g_javaTextScratch);
  const char* converted = toModifiedUtf8(text, scratch.get());
  return converted != nullptr ? env->NewStringUTF(converted) : nullptr;
}

}  // namespace torvanel
