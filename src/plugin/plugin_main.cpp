// The library's entry points: the load hook and the plug-in main that the engine drives.
#include <jni.h>

#include <mutex>

#include "java/class_retirement.h"
#include "java/java_env.h"
#include "java/java_report.h"
#include "java/lua_error.h"
#include "java/java_id_cache.h"
#include "plugin/global_state.h"
#include "plugin/module_loader.h"
#include "vantrix.h"

extern "C" {
#include <lauxlib.h>
}

namespace torvanel {

namespace {

// The texts raised by deinitialisation are a contract that scripts match: they are copied
// verbatim with their slips ("initializating"), and never corrected.
const char kDeinitializeNoEnv[] =
    "Torvanel -> Error initializating Java environment in g_deinitializePlugin(...)!";
const char kDeinitializeNoMonitor[] =
    "Torvanel -> Error synchronizing thread (enter) in g_deinitializePlugin(...)!";

void initialize(lua_State* L) {
  ensureJavaVM(L, kSiteInitialize);
  bindJavaClass(L, nullptr, kSiteInitialize);
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "preload");
  lua_pushcfunction(L, moduleLoader);
  lua_setfield(L, -2, kModuleName);
  lua_pop(L, 2);
}

void resetCaches() {
  g_javaVM = nullptr;
  g_luaCallingMethod = nullptr;
  g_printMethod = nullptr;
}

// Releases the class and the ids' strings, and resets the caches and the queue. Returns null, or
// the text to raise (then nothing has been released or reset).
//
// The queue is emptied and the reference cleared inside the class's monitor, so no append runs
// meanwhile; calls that Java threads queue after that are kept. The reference is deleted only
// once every thread that may have read it has left nativeCallLua (class_retirement.h).
const char* deinitialize() {
  jclass cls = g_javaClass.load();
  if (cls == nullptr) {
    // Nothing to release, unless a Java thread binds the class right now: with the binding
    // lock held nobody can, and without a class nobody can append.
    std::unique_lock<std::mutex> lock(g_classBindingLock);
    cls = g_javaClass.load();
    if (cls == nullptr) {
      resetCaches();
      g_luaCalls.clearCalls();
      return nullptr;
    }
  }
  JNIEnv* env = g_getJNIEnv();
  if (env == nullptr) return kDeinitializeNoEnv;
  if (env->MonitorEnter(cls) != JNI_OK) {
    clearPendingException(env);
    return kDeinitializeNoMonitor;
  }
  g_luaCalls.clearCalls();
  clearJavaIds(env);
  g_javaClass.store(nullptr);
  resetCaches();
  env->MonitorExit(cls);

  g_classRetirement.retireAndWait();
  env->DeleteGlobalRef(cls);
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
    case 0: torvanel::initialize(L); return nullptr;
    case 1: {
      const char* failure = torvanel::deinitialize();
      if (failure != nullptr) torvanel::raiseLuaError(L, failure);
      return nullptr;
    }
    case 2: return const_cast<char*>(torvanel::kModuleName);
    case 3: return const_cast<char*>(torvanel::kVersion);
    default: return nullptr;
  }
}
}
