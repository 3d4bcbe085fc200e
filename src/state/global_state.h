// The plug-in's process-wide state, on the floor just above src/base so that every subsystem
// reads it from below. It declares data only; the queue's class (lua_calls.h) and the class
// retirement (class_retirement.h) are the state's own types.
//
// - g_javaClass: global reference to the companion class, whose monitor is the plug-in's lock
//   for the queue and the method-id caches. Bound with g_classBindingLock held; released by
//   deinitialisation (see below); read lock-free, hence atomic.
// - g_javaVM: the Java VM from the host; written and read on the engine's Lua thread.
// - g_printMethod, g_luaCallingMethod, g_luaCallMethod, g_takeCallFailureMethod,
//   g_luaRequestMethod: static method ids, read and written inside the monitor, reset at
//   deinitialisation.
// - g_shutdownReportMethod, g_luaAnsweredMethod, g_luaAsksClosedMethod, g_luaStatsMethod,
//   g_traceBeginMethod, g_traceEndMethod: the ids of shutdownReport, of luaAnswered (which
//   hands Java the outcomes of its asks, requestLua), of luaAsksClosed (which fails the asks
//   still waiting at shutdown), of luaStats (torvanel.getStats()) and of traceBegin and
//   traceEnd (the trace sections of the passes). Found when the class is bound (a class without
//   them is refused), written by the binder before it publishes g_javaClass and read while
//   g_javaClass holds the class they belong to; never reset (the next binding writes them
//   again).
// - g_luaCalls: the pending-call queue, guarded by the monitor.
// - g_javaNatives, setQueueLimit: the natives of the companion class that the plug-in binds
//   with RegisterNatives when it binds the class (all but nativeCallLua, which the library
//   exports), and the setting of the queue limit, which the binder also makes with the limit
//   that Java set before the class was bound; defined by src/inbound, which implements them.
// - g_javaScopesHeld, g_classesAwaitingDelete: the Java call scopes (jni/java_scope.h) that
//   hold the class's monitor on the Lua thread, and the released class references whose
//   deletion waits for them. Deinitialisation can run inside such a scope (a callback of the
//   frame dispatcher that makes the host shut the plug-in down): the scope still has to exit
//   the monitor with its reference, so the last scope to leave deletes them. Lua thread only.
// - g_classBindingLock: serialises the threads that bind the class (the Lua thread, and Java
//   threads in nativeCallLua that find it unbound). Held only while binding, never while
//   waiting for the monitor, so it cannot take part in a deadlock.
// - g_classRetirement: keeps a released class reference from being used after its deletion
//   (class_retirement.h). A Java thread in nativeCallLua is its user while it reads
//   g_javaClass (once) and uses what it read. Deinitialisation empties the queue and clears
//   g_javaClass inside the monitor, then retires the reference and deletes it only when every
//   user that may still hold it has left.
#ifndef TORVANEL_STATE_GLOBAL_STATE_H
#define TORVANEL_STATE_GLOBAL_STATE_H

#include <jni.h>

#include <atomic>
#include <mutex>

#include "state/class_retirement.h"
#include "state/lua_calls.h"

namespace torvanel {

extern const char kModuleName[];     // "torvanel"
extern const char kVersion[];        // the project's version, as CMakeLists.txt states it
extern const char kModuleVersion[];  // the module's _VERSION: "Torvanel " and kVersion
extern const char kJavaClassName[];

extern std::atomic<jclass> g_javaClass;
extern JavaVM* g_javaVM;
extern jmethodID g_printMethod;
extern jmethodID g_luaCallingMethod;
extern jmethodID g_luaCallMethod;
extern jmethodID g_takeCallFailureMethod;
extern jmethodID g_luaRequestMethod;
extern jmethodID g_shutdownReportMethod;
extern jmethodID g_luaAnsweredMethod;
extern jmethodID g_luaAsksClosedMethod;
extern jmethodID g_luaStatsMethod;
extern jmethodID g_traceBeginMethod;
extern jmethodID g_traceEndMethod;
extern CLuaCalls g_luaCalls;
extern const JNINativeMethod g_javaNatives[];
extern const int g_javaNativeCount;
// The most calls that may wait in g_luaCalls, as Java asks for it (nativeSetQueueLimit, the
// class's field queueLimit); 0 and below are no bound.
void setQueueLimit(jint maxCalls);
extern int g_javaScopesHeld;
constexpr int kClassesAwaitingDelete = 4;
extern jclass g_classesAwaitingDelete[kClassesAwaitingDelete];
extern std::mutex g_classBindingLock;
extern ClassRetirement g_classRetirement;

}  // namespace torvanel

#endif
