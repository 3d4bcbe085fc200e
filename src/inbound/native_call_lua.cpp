// nativeCallLua(id, params): the native method through which Java, on any thread, queues a
// call to a Lua callback. It copies the id and the block into the queue under the companion
// class's monitor and returns; nothing here touches Lua. Failures are thrown to Java once the
// JNI resources and the monitor have been given back.
#include <jni.h>

#include <string>

#include "java/java_env.h"
#include "java/java_report.h"
#include "java/jni_guards.h"
#include "java/standard_utf8.h"
#include "plugin/global_state.h"
#include "plugin/memory_errors.h"
#include "plugin/scratch_string.h"

namespace torvanel {

namespace {

const char kIdMemoryError[] = "Torvanel -> Memory error in parameter 'id' in nativeCallLua(...)!";

// The id, copied before the array is looked at and written as standard UTF-8, the form Lua
// scripts write their ids in; one per thread, reused.
thread_local ScratchSlot t_idScratch;

// Appends the call, with the monitor held. Returns null, or the text to throw.
const char* appendCall(JNIEnv* env, jstring id, jbyteArray params) {
  ScratchString idCopy(t_idScratch);
  {
    ScopedUtfChars chars(env, id);
    if (chars.c_str() == nullptr) return kIdMemoryError;
    if (!toStandardUtf8(chars.c_str(), idCopy.get())) return kIdMemoryError;
  }
  if (params == nullptr) {
    return "Torvanel -> Error in byte array object from Java in nativeCallLua(id, ...)!";
  }
  const jsize length = env->GetArrayLength(params);
  if (length <= 0) return "Torvanel -> Error in byte array size from Java in nativeCallLua(id, ...)!";
  ScopedByteArrayRO bytes(env, params);
  if (bytes.get() == nullptr) {
    return "Torvanel -> Error in byte array from Java in nativeCallLua(id, ...)!";
  }
  const std::string& idText = idCopy.get();
  if (!grewWithinMemory([&] {
        g_luaCalls.addCall(idText.data(), idText.size(), bytes.get(), static_cast<size_t>(length));
      })) {
    return "Torvanel -> Memory error queuing the call in nativeCallLua(...) method!";
  }
  return nullptr;
}

// Queues the call under the monitor of `cls`. Returns null, or the text to throw.
const char* queueCall(JNIEnv* env, jclass cls, jstring id, jbyteArray params) {
  if (env->MonitorEnter(cls) != JNI_OK) {
    return "Torvanel -> Error synchronizing (enter) thread in callJava(id, ...) method!";
  }
  const char* failure = appendCall(env, id, params);
  const bool exited = env->MonitorExit(cls) == JNI_OK;
  if (failure == nullptr && !exited) {
    return "Torvanel -> Error synchronizing (exit) thread in callJava(id, ...) method!";
  }
  return failure;
}

}  // namespace

}  // namespace torvanel

extern "C" JNIEXPORT void JNICALL
Java_com_vantrixstudio_android_plugins_torvanel_Torvanel_nativeCallLua(JNIEnv* env, jobject,
                                                                        jstring id,
                                                                        jbyteArray params) {
  using namespace torvanel;
  if (id == nullptr) {
    throwRuntimeException(env, "Torvanel -> Null 'id' parameter in nativeCallLua(...) method!");
    return;
  }
  const char* failure = nullptr;
  {
    // The class reference is read once, as a user of the retirement protocol: deinitialisation
    // does not delete it before this block ends, so the call is queued with it even when
    // deinitialisation clears it meanwhile.
    RetirementUser<jclass> user(g_classRetirement, g_javaClass);
    jclass cls = user.get();
    if (cls == nullptr) {
      cls = bindJavaClassOrThrow(env, kSiteNativeCallLua);
      if (cls == nullptr) return;  // the binder has thrown
    }
    failure = queueCall(env, cls, id, params);
  }
  if (failure != nullptr) throwRuntimeException(env, failure);
}
