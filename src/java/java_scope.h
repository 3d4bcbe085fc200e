// The Java call scope: how print, callJava and _update get a JNI environment on the calling
// thread and hold the companion class's monitor around their work.
//
//   enterJavaScope      VM, environment (attaching the thread if needed), class, monitor
//   ensureStaticMethod  the cached static method id, looked up inside the monitor
//   ...the function's own work...
//   leaveJavaScope      monitor exit, detach
//
// Any error inside the scope goes through failJavaScope, which gives back the monitor and the
// attachment before it raises. JavaScope is a plain struct: it can live in a frame that a Lua
// error crosses.
#ifndef TORVANEL_JAVA_JAVA_SCOPE_H
#define TORVANEL_JAVA_JAVA_SCOPE_H

#include <jni.h>

extern "C" {
#include <lua.h>
}

namespace torvanel {

struct JavaScopeTexts {
  const char* site;        // site suffix for ensureJavaVM and bindJavaClass
  const char* noEnv;       // GetEnv and AttachCurrentThread both failed
  const char* enterFailed; // MonitorEnter failed
  const char* exitFailed;  // MonitorExit failed
};

struct JavaScope {
  JavaVM* vm;
  JNIEnv* env;
  jclass cls;
  bool attached;     // this scope attached the thread
  bool monitorHeld;
};

// Raises (with nothing held) when a step fails.
void enterJavaScope(lua_State* L, const JavaScopeTexts& texts, JavaScope& scope);

// Returns the cached method id, looking it up (and caching the result, null included) when it
// is null. A failed look-up gives back the scope and raises `lookupFailed`.
jmethodID ensureStaticMethod(lua_State* L, JavaScope& scope, jmethodID& cache, const char* name,
                             const char* signature, const char* lookupFailed);

// Clears a pending Java exception, leaves the monitor if held and detaches the thread if the
// scope attached it, without looking at the results: what a scope gives back before an error.
void releaseJavaScope(JavaScope& scope);

// releaseJavaScope, then raises the text.
[[noreturn]] void failJavaScope(lua_State* L, JavaScope& scope, const char* text);
[[noreturn]] void failJavaScope(lua_State* L, JavaScope& scope, const char* head,
                                const char* detail, size_t length, const char* tail);

// Leaves the monitor (raising texts.exitFailed, after detaching, when that fails) and detaches
// the thread if the scope attached it.
void leaveJavaScope(lua_State* L, const JavaScopeTexts& texts, JavaScope& scope);

}  // namespace torvanel

#endif
