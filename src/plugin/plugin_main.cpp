// The library's entry points: the load hook and the plug-in main that the engine drives.
#include <jni.h>

#include <climits>
#include <mutex>

#include "base/lua_error.h"
#include "jni/java_env.h"
#include "jni/java_id_cache.h"
#include "jni/java_report.h"
#include "jni/jni_guards.h"
#include "jni/lua_answer.h"
#include "plugin/module_loader.h"
#include "state/class_retirement.h"
#include "state/global_state.h"
#include "state/lua_asks.h"
#include "state/open_requests.h"
#include "state/request_callbacks.h"
#include "vantrix.h"

extern "C" {
#include <lauxlib.h>
}

namespace torvanel {

namespace {

// The codes with which the engine calls the plug-in's main (vantrix.h).
constexpr int kInitialisation = 0;  // binds the VM and the class, preloads the module
constexpr int kShutdown = 1;        // deinitialisation: drops and releases everything
constexpr int kNameQuery = 2;       // answers the module's name
constexpr int kVersionQuery = 3;    // answers the library's version

// The texts raised by deinitialisation are a contract that scripts match: they are copied
// verbatim with their slips ("initializating"), and never corrected.
const char kDeinitializeNoEnv[] =
    "Torvanel -> Error initializating Java environment in g_deinitializePlugin(...)!";
const char kDeinitializeNoMonitor[] =
    "Torvanel -> Error synchronizing thread (enter) in g_deinitializePlugin(...)!";
const char kDeinitializeMonitorExit[] =
    "Torvanel -> Error synchronizing thread (exit) in g_deinitializePlugin(...)!";

void initialize(lua_State* L) {
  noteLuaThread();
  ensureJavaVM(L, kSiteInitialize);
  ensureJavaClass(L, kSiteInitialize);
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "preload");
  lua_pushcfunction(L, moduleLoader);
  lua_setfield(L, -2, kModuleName);
  lua_pop(L, 2);
}

void resetCaches() {
  g_javaVM = nullptr;
  g_luaCallingMethod = nullptr;
  g_luaCallMethod = nullptr;
  g_takeCallFailureMethod = nullptr;
  g_luaRequestMethod = nullptr;
  g_printMethod = nullptr;
}

// Hands Java's shutdownReport (found when the class was bound) the counts of what
// deinitialisation dropped and closed, inside the monitor.
void reportShutdown(JNIEnv* env, jclass cls, size_t calls, size_t replies, size_t requests) {
  const auto count = [](size_t value) {
    return value > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<jint>(value);
  };
  jvalue arguments[3];
  arguments[0].i = count(calls);
  arguments[1].i = count(replies);
  arguments[2].i = count(requests);
  env->CallStaticVoidMethodA(cls, g_shutdownReportMethod, arguments);
  clearPendingException(env);
}

// Releases the class and the ids' strings, resets the caches and the queue, and closes the
// open requests: their callbacks are dropped and never called, and Java's replies to them find
// nothing to answer. On failure nothing has been released or reset, except after a failed
// exit of the monitor, which is raised once everything is.
//
// The queue is emptied and the reference cleared inside the class's monitor, so no append runs
// meanwhile; calls that Java threads queue after that are kept. What was dropped and closed is
// reported to Java, once, before the reference goes. The reference is deleted only once every
// thread that may have read it has left nativeCallLua (class_retirement.h).
Failure deinitialize(lua_State* L) {
  jclass cls = g_javaClass.load();
  if (cls == nullptr) {
    // Nothing to release, unless a Java thread binds the class right now: with the binding
    // lock held nobody can, and without a class nobody can append.
    std::unique_lock<std::mutex> lock(g_classBindingLock);
    cls = g_javaClass.load();
    if (cls == nullptr) {
      resetCaches();
      g_luaCalls.clearCalls();
      closeAllRequests();
      closeRequestCallbacks(L);
      clearDroppedReplies();
      closeReplies();
      return Failure();
    }
  }
  JNIEnv* env = g_getJNIEnv();
  if (env == nullptr) return Failure::text(kDeinitializeNoEnv);
  ScopedMonitor monitor(env, cls);
  if (!monitor) {
    clearPendingException(env);
    return Failure::text(kDeinitializeNoMonitor);
  }
  // During a pass (a callback shut the plug-in down), what it has started to deliver is not
  // dropped.
  const CLuaCalls::Waiting dropped = g_luaCalls.waiting();
  g_luaCalls.clearCalls();
  // The requests still unanswered; one whose answer was queued is counted with the replies.
  const size_t unanswered = closeAllRequests();
  closeRequestCallbacks(L);
  // Java's asks: the replies Lua dropped, then every ask still waiting fails; the deferred
  // replies still open close, counted as open requests.
  closeLuaAsks(env, cls);
  const size_t requests = unanswered + closeReplies();
  if (dropped.calls != 0 || dropped.replies != 0 || requests != 0) {
    reportShutdown(env, cls, dropped.calls, dropped.replies, requests);
  }
  clearJavaIds(env);
  g_javaClass.store(nullptr);
  resetCaches();
  Failure failure;
  if (!monitor.exit()) {
    clearPendingException(env);
    failure = Failure::text(kDeinitializeMonitorExit);
  }

  g_classRetirement.retireAndWait();
  if (g_javaScopesHeld > 0) {
    // Inside a Java call scope of the Lua thread (a pass whose callback shut the plug-in
    // down): the scope exits the monitor with this reference, and the last scope to leave
    // deletes it. Should more shutdowns than there are places happen inside one scope, the
    // reference is kept for good: a class reference that outlives its use costs nothing more.
    for (jclass& awaiting : g_classesAwaitingDelete) {
      if (awaiting == nullptr) {
        awaiting = cls;
        break;
      }
    }
    return failure;
  }
  env->DeleteGlobalRef(cls);
  return failure;
}

}  // namespace

}  // namespace torvanel

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM*, void*) {
  g_registerPlugin(g_pluginMain);
  return JNI_VERSION_1_6;
}

JNIEXPORT void* g_pluginMain(lua_State* L, int code) {
  switch (code) {
    case torvanel::kInitialisation: torvanel::initialize(L); return nullptr;
    case torvanel::kShutdown: {
      const torvanel::Failure failure = torvanel::deinitialize(L);
      if (failure) failure.raise(L);
      return nullptr;
    }
    case torvanel::kNameQuery: return const_cast<char*>(torvanel::kModuleName);
    case torvanel::kVersionQuery: return const_cast<char*>(torvanel::kVersion);
    default: return nullptr;
  }
}
}
