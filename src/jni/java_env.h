// The Java VM and the companion class: fetched and bound once, kept until deinitialisation.
#ifndef TORVANEL_JNI_JAVA_ENV_H
#define TORVANEL_JNI_JAVA_ENV_H

#include <jni.h>

extern "C" {
#include <lua.h>
}

namespace torvanel {

// Site suffixes: appended to composed messages to name where a failure happened.
extern const char kSiteInitialize[];     // " in g_initializePlugin(...)"
extern const char kSitePrint[];          // " in print(text) method"
extern const char kSiteUpdate[];         // " in update() method"
extern const char kSiteCallJava[];       // " in callJava(id, ...) method"
extern const char kSiteNativeCallLua[];  // " in nativeCallLua(...) method"
extern const char kSiteCall[];           // " in call(id, ...) method"
extern const char kSiteRequest[];        // " in request(id, ..., callback) method"
extern const char kSiteCancel[];         // " in cancel(handle) method"

// Returns the cached VM, asking the host once. Raises "Torvanel -> Error initializing Java VM"
// + site + "!" when the host has none.
JavaVM* ensureJavaVM(lua_State* L, const char* site);

// Binds the companion class once through a global reference in g_javaClass, and its natives
// (g_javaNatives) with RegisterNatives. With a Lua state
// (Lua mode) it raises its failures as Lua errors; with L null (Java mode, nativeCallLua only)
// the caller passes its env, and a failure leaves a RuntimeException pending with g_javaClass
// still null. Makes no JNI call when the class is already bound.
void bindJavaClass(lua_State* L, JNIEnv* env, const char* site);

// Binds the class, taking g_classBindingLock, without reporting anything: returns null when the
// class is bound, and sets *bound (when given) to the bound reference; otherwise returns the
// head of the failure message (the site suffix and "!" complete it). Exceptions left pending by
// the failed JNI call are cleared.
const char* tryBindJavaClass(JNIEnv* env, jclass* bound = nullptr);

// Java mode: binds the class and returns the bound reference, or null with the
// RuntimeException of the failure pending.
jclass bindJavaClassOrThrow(JNIEnv* env, const char* site);

}  // namespace torvanel

#endif
