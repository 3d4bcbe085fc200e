// A parameter block as a new Java byte array, the form in which the upcalls hand it to Java.
#ifndef TORVANEL_JAVA_BLOCK_ARRAY_H
#define TORVANEL_JAVA_BLOCK_ARRAY_H

#include <jni.h>

#include <string>

#include "java/jni_guards.h"

namespace torvanel {

// A new local reference to a byte array holding `bytes`, or null when it cannot be made (too
// large, out of memory); an exception may then be pending.
inline jbyteArray newBlockArray(JNIEnv* env, const std::string& bytes) {
  ScopedLocalRef<jbyteArray> array(env, bytes.size() <= 0x7FFFFFFF
                                            ? env->NewByteArray(static_cast<jsize>(bytes.size()))
                                            : nullptr);
  if (!array) return nullptr;
  env->SetByteArrayRegion(array.get(), 0, static_cast<jsize>(bytes.size()),
                          reinterpret_cast<const jbyte*>(bytes.data()));
  if (env->ExceptionCheck()) return nullptr;
  return array.release();
}

}  // namespace torvanel

#endif
