// A parameter block as a new Java byte array, the form in which the upcalls hand it to Java.
#ifndef TORVANEL_JNI_BLOCK_ARRAY_H
#define TORVANEL_JNI_BLOCK_ARRAY_H

#include <jni.h>

#include <string>

#include "jni/jni_guards.h"
#include "marshal/parameter_block.h"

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

// The block of the values at first..last, tables included (writeBlockValues), as a new local
// reference to a byte array. Null when a value cannot cross (`error` says why) or when the
// block or the array cannot be made (`error.kind` is then kOutOfMemory). Raises nothing; the
// caller has made the table writer's room on the Lua stack. `length`, when given, gets the
// block's length.
jbyteArray newTableBlockArray(lua_State* L, JNIEnv* env, int first, int last,
                              BlockWriteError& error, size_t* length = nullptr);

}  // namespace torvanel

#endif
