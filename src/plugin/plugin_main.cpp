// The library's entry points: the load hook and the plug-in main that the engine drives.
#include <jni.h>

#include "java/java_env.h"
#include "plugin/global_state.h"
#include "plugin/lua_error.h"
#include "plugin/module_loader.h"
#include "vantrix.h"

extern "C" {
#include <lauxlib.h>
}

namespace torvanel {

namespace {

const char kDeinitializeNoEnv[] =
    "Torvanel -> Error initializating Java environment in g_deinitializePlugin(...)!";

void initialize(lua_State* L) {
  ensureJavaVM(L, kSiteInitialize);
  bindJavaClass(L, nullptr, kSiteInitialize);
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "preload");
  lua_pushcfunction(L, moduleLoader);
  lua_setfield(L, -2, kModuleName);
  lua_pop(L, 2);
}

// Releases the class and resets the caches and the queue. Returns null, or the text to raise
// when the class is bound but the host gives no environment (then nothing is changed).
//
// Holding g_classBindingLock excludes every producer of the queue: Java threads run
// nativeCallLua's whole critical section under it, and the only other producer, the Lua
// thread re-entering through Java code that a scope reached, is this thread, which is not
// inside a scope now. So the reference is deleted while nobody uses it and the queue is
// emptied while nobody appends.
const char* deinitialize() {
  std::lock_guard<std::mutex> lock(g_classBindingLock);
  jclass cls = g_javaClass.load(std::memory_order_acquire);
  if (cls != nullptr) {
    JNIEnv* env = g_getJNIEnv();
    if (env == nullptr) return kDeinitializeNoEnv;
    env->DeleteGlobalRef(cls);
    g_javaClass.store(nullptr, std::memory_order_release);
  }
  g_javaVM = nullptr;
  g_luaCallingMethod = nullptr;
  g_printMethod = nullptr;
  g_luaCalls.clearCalls();
  return nullptr;
}

}  // namespace

}  // namespace torvanel

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM*, void*) {
  g_registerPlugin(g_pluginMain);
  return JNI_VERSION_1_6;
}

JNIEXPORT void* g_pluginMain(lua_State* L, int request) {
  switch (request) {
    case 0:
      torvanel::initialize(L);
      return nullptr;
    case 1: {
      const char* failure = torvanel::deinitialize();
      if (failure != nullptr) torvanel::raiseLuaError(L, failure);
      return nullptr;
    }
    case 2:
      return const_cast<char*>(torvanel::kModuleName);
    case 3:
      return const_cast<char*>(torvanel::kVersion);
    default:
      return nullptr;
  }
}

}
