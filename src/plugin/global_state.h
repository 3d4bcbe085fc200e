// The plug-in's process-wide state.
//
// - g_javaClass: global reference to the companion class, whose monitor is the plug-in's lock
//   for the queue and the method-id caches. Bound with g_classBindingLock held; released by
//   deinitialisation (see below); read lock-free, hence atomic.
// - g_javaVM: the Java VM from the host; written and read on the engine's Lua thread.
// - g_printMethod, g_luaCallingMethod: static method ids, read and written inside the monitor,
//   reset at deinitialisation.
// - g_luaCalls: the pending-call queue, guarded by the monitor.
// - g_classBindingLock: serialises the threads that bind the class (the Lua thread, and Java
//   threads in nativeCallLua that find it unbound). Held only while binding, never while
//   waiting for the monitor, so it cannot take part in a deadlock.
// - g_classGeneration, g_classUsers: keep a released class reference from being used after
//   its deletion. A Java thread in nativeCallLua counts itself in the slot of the current
//   generation before it reads g_javaClass and leaves it after it left the monitor.
//   Deinitialisation empties the queue and clears g_javaClass inside the monitor, moves to the
//   next generation, waits until the previous generation's slot is empty (the threads that may
//   still hold the old reference; later ones count in the other slot and read the cleared or a
//   newly bound reference), and only then deletes the reference.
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
extern std::atomic<unsigned> g_classGeneration;
extern std::atomic<int> g_classUsers[2];

}  // namespace torvanel

#endif
