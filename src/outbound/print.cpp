// torvanel.print(text): hands one text to the companion class's static print(String).
#include "outbound/print.h"

#include "base/lua_error.h"
#include "jni/java_env.h"
#include "jni/java_report.h"
#include "jni/java_scope.h"
#include "jni/java_string.h"
#include "jni/jni_guards.h"
#include "state/global_state.h"

namespace torvanel {

namespace {

// Error texts, here and below, are a contract that callers match: verbatim, never corrected.
const JavaScopeTexts kPrintTexts = {
    kSitePrint,
    "Torvanel -> Error initializing Java Environment in print(text) method!",
    "Torvanel -> Error synchronizing thread (enter) in print(text) method!",
    "Torvanel -> Error synchronizing thread (exit) in print(text) method!",
};

// The work inside the Java call scope. Calls no Lua function that can raise: the argument is
// already a string when it is a string or a number.
Failure printInScope(lua_State* L, JavaVM* vm) {
  JavaCallScope scope;
  if (Failure failure = scope.enter(vm, kPrintTexts)) return failure;
  if (Failure failure = scope.staticMethod(g_printMethod, "print", "(Ljava/lang/String;)V",
                                           "Torvanel -> Error getting print(text) method!")) {
    return failure;
  }
  if (lua_gettop(L) != 1) {
    return Failure::text("Torvanel -> Missing 'text' parameter in print(text)!");
  }
  if (!lua_isstring(L, 1)) {
    return Failure::text(
        "Torvanel -> 'text' parameter in print(text) must be a string or a number!");
  }
  JNIEnv* env = scope.env();
  ScopedLocalRef<jstring> text(env, newJavaString(env, lua_tolstring(L, 1, nullptr)));
  if (!text) {
    return Failure::text("Torvanel -> Memory error creating the text in print(text) method!");
  }
  env->CallStaticVoidMethod(scope.cls(), g_printMethod, text.get());
  const bool threw = clearPendingException(env);
  text.reset();
  if (threw) return Failure::text("Torvanel -> Java exception thrown by print(text) method!");
  return scope.leave(kPrintTexts);
}

}  // namespace

int print(lua_State* L) {
  JavaVM* vm = ensureJavaVM(L, kSitePrint);
  // A number becomes Lua's text of it here, before any Java resource is held: the conversion
  // allocates, so it can run the collector and a finalizer that raises.
  if (lua_gettop(L) == 1 && lua_type(L, 1) == LUA_TNUMBER) lua_tolstring(L, 1, nullptr);
  const Failure failure = printInScope(L, vm);
  if (failure) failure.raise(L);
  return 0;
}

const luaL_Reg kPrintFunctions[] = {
    {"print", print},
    {nullptr, nullptr},
};

}  // namespace torvanel
