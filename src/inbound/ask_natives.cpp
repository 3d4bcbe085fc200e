#include "inbound/ask_natives.h"

#include <cstdint>

#include "inbound/native_call_lua.h"
#include "jni/java_env.h"
#include "jni/java_report.h"
#include "state/global_state.h"
#include "state/lua_asks.h"

namespace torvanel {

namespace {

// The texts thrown to Java are a contract that Java code matches: verbatim.
constexpr JavaFailure kNullId =
    JavaFailure::runtime("Torvanel -> Null 'id' parameter in requestLua(...) method!");
constexpr JavaFailure kWithdrawEnterError =
    JavaFailure::runtime("Torvanel -> Error synchronizing thread (enter) in callLuaAndWait(...)!");
constexpr JavaFailure kWithdrawExitError =
    JavaFailure::runtime("Torvanel -> Error synchronizing thread (exit) in callLuaAndWait(...)!");

}  // namespace

// Static natives get the class itself, whose monitor is the plug-in's lock (java_natives.cpp).
void JNICALL nativeRequestLua(JNIEnv* env, jclass cls, jstring id, jbyteArray params, jlong token) {
  if (id == nullptr) {
    kNullId.throwTo(env);
    return;
  }
  // Bound, as nativeCallLua binds it: an ask is only ever queued with the class bound, so
  // that the shutdown that drops it can tell Java.
  if (g_javaClass.load(std::memory_order_acquire) == nullptr) {
    const ClassBinding binding = bindJavaClass(env, kSiteNativeCallLua);
    if (!binding) {
      JavaFailure::runtime(binding.text()).throwTo(env);
      return;
    }
  }
  const JavaFailure failure = queueJavaCall(env, cls, id, params, static_cast<uint64_t>(token));
  if (failure) failure.throwTo(env);
}

jboolean JNICALL nativeWithdrawLua(JNIEnv* env, jclass cls, jlong token) {
  bool withdrawn = false;
  const JavaFailure failure = underMonitor(env, cls, kWithdrawEnterError, kWithdrawExitError, [&] {
    withdrawn = g_luaCalls.withdrawAsk(static_cast<uint64_t>(token));
    return JavaFailure();
  });
  if (failure) {
    failure.throwTo(env);
    return JNI_FALSE;
  }
  return withdrawn ? JNI_TRUE : JNI_FALSE;
}

jboolean JNICALL nativeOnLuaThread(JNIEnv*, jclass) { return onLuaThread() ? JNI_TRUE : JNI_FALSE; }

}  // namespace torvanel
