// nativeCallLua(id, params): the native method through which Java, on any thread, queues a
// call to a Lua callback. It copies the id and the block into the queue under the companion
// class's monitor and returns; nothing here touches Lua.
#include <jni.h>

#include <new>
#include <string>

#include "java/java_env.h"
#include "java/java_report.h"
#include "plugin/global_state.h"

namespace torvanel {

namespace {

// The id's characters, copied before the array is looked at; one per thread, reused.
thread_local std::string t_idScratch;

void reportWithMonitorHeld(JNIEnv* env, jclass cls, const char* text) {
  env->MonitorExit(cls);
  throwRuntimeException(env, text);
}

void queueCall(JNIEnv* env, jstring id, jbyteArray params) {
  // Deinitialisation may clear the class between the binding and the read; the call is then
  // queued under the class bound anew rather than dropped without a word.
  jclass cls = nullptr;
  for (;;) {
    bindJavaClass(nullptr, env, kSiteNativeCallLua);
    cls = g_javaClass.load(std::memory_order_acquire);
    if (cls != nullptr) break;
    if (env->ExceptionCheck()) return;  // the binder has thrown
  }

  if (env->MonitorEnter(cls) != JNI_OK) {
    throwRuntimeException(env,
                          "Torvanel -> Error synchronizing (enter) thread in callJava(id, ...) method!");
    return;
  }
  const char* chars = env->GetStringUTFChars(id, nullptr);
  if (chars == nullptr) {
    reportWithMonitorHeld(env, cls, "Torvanel -> Memory error in parameter 'id' in nativeCallLua(...)!");
    return;
  }
  try {
    t_idScratch.assign(chars);
  } catch (const std::bad_alloc&) {
    env->ReleaseStringUTFChars(id, chars);
    reportWithMonitorHeld(env, cls, "Torvanel -> Memory error in parameter 'id' in nativeCallLua(...)!");
    return;
  }
  env->ReleaseStringUTFChars(id, chars);

  if (params == nullptr) {
    reportWithMonitorHeld(env, cls,
                          "Torvanel -> Error in byte array object from Java in nativeCallLua(id, ...)!");
    return;
  }
  const jsize length = env->GetArrayLength(params);
  if (length <= 0) {
    reportWithMonitorHeld(env, cls,
                          "Torvanel -> Error in byte array size from Java in nativeCallLua(id, ...)!");
    return;
  }
  jbyte* bytes = env->GetByteArrayElements(params, nullptr);
  if (bytes == nullptr) {
    reportWithMonitorHeld(env, cls,
                          "Torvanel -> Error in byte array from Java in nativeCallLua(id, ...)!");
    return;
  }
  try {
    g_luaCalls.addCall(t_idScratch.data(), t_idScratch.size(), reinterpret_cast<const char*>(bytes),
                       static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    env->ReleaseByteArrayElements(params, bytes, 0);
    reportWithMonitorHeld(env, cls, "Torvanel -> Memory error queuing the call in nativeCallLua(...) method!");
    return;
  }
  env->ReleaseByteArrayElements(params, bytes, 0);
  if (env->MonitorExit(cls) != JNI_OK) {
    throwRuntimeException(env,
                          "Torvanel -> Error synchronizing (exit) thread in callJava(id, ...) method!");
  }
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
  // Counted as a user of the class reference of the current generation until the call is
  // queued, so that deinitialisation does not delete the reference under us.
  unsigned generation = g_classGeneration.load();
  for (;;) {
    g_classUsers[generation & 1].fetch_add(1);
    const unsigned now = g_classGeneration.load();
    if (now == generation) break;
    g_classUsers[generation & 1].fetch_sub(1);
    generation = now;
  }
  queueCall(env, id, params);
  g_classUsers[generation & 1].fetch_sub(1);
}
