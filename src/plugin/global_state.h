// The plug-in's process-wide state.
//
// - g_javaClass: global reference to the companion class, whose monitor is the plug-in's lock
//   for the queue and the method-id caches. Written only with g_classBindingLock held (bind,
//   release); read lock-free, hence atomic.
// - g_javaVM: the Java VM from the host; written and read on the engine's Lua thread.
// - g_printMethod, g_luaCallingMethod: static method ids, read and written inside the monitor,
//   reset at deinitialisation.
// - g_luaCalls: the pending-call queue, guarded by the monitor.
// - g_classBindingLock: keeps the class reference alive while a Java thread uses it. Java
//   threads in nativeCallLua hold it from reading g_javaClass until they leave the monitor;
//   deinitialisation takes it to release the reference and empty the queue, so no append can
//   run then and no thread can still be using the deleted reference. The Lua thread never
//   waits for it while it holds the monitor (see nativeCallLua), so the two cannot deadlock.
#ifndef TORVANEL_PLUGIN_GLOBAL_STATE_H
#define TORVANEL_PLUGIN_GLOBAL_STATE_H

#include <jni.h>

#include <atomic>
#include <mutex>

#include "plugin/lua_calls.h"

namespace torvanel {

extern const char kModuleName[];  // "torvanel"
extern const char kVersion[];     // "1.0.4"
extern const char kJavaClassName[];

extern std::atomic<jclass> g_javaClass;
extern JavaVM* g_javaVM;
extern jmethodID g_printMethod;
extern jmethodID g_luaCallingMethod;
extern CLuaCalls g_luaCalls;
extern std::mutex g_classBindingLock;

}  // namespace torvanel

#endif
