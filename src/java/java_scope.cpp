#include "java/java_scope.h"

#include <string>

#include "java/java_env.h"
#include "java/java_report.h"
#include "plugin/global_state.h"
#include "plugin/lua_error.h"

namespace torvanel {

namespace {

// The JDK's jni.h and the NDK's disagree on the type of AttachCurrentThread's first argument.
jint attachCurrentThread(JavaVM* vm, JNIEnv** env) {
#ifdef __ANDROID__
  return vm->AttachCurrentThread(env, nullptr);
#else
  return vm->AttachCurrentThread(reinterpret_cast<void**>(env), nullptr);
#endif
}

}  // namespace

// Gives back, in the order of a normal exit, what the scope holds.
void releaseJavaScope(JavaScope& scope) {
  clearPendingException(scope.env);
  if (scope.monitorHeld) {
    scope.monitorHeld = false;
    scope.env->MonitorExit(scope.cls);
  }
  if (scope.attached) {
    scope.attached = false;
    scope.vm->DetachCurrentThread();
  }
}

void enterJavaScope(lua_State* L, const JavaScopeTexts& texts, JavaScope& scope) {
  scope = JavaScope{nullptr, nullptr, nullptr, false, false};
  scope.vm = ensureJavaVM(L, texts.site);

  void* env = nullptr;
  if (scope.vm->GetEnv(&env, JNI_VERSION_1_6) < 0) {
    JNIEnv* attachedEnv = nullptr;
    if (attachCurrentThread(scope.vm, &attachedEnv) < 0) raiseLuaError(L, texts.noEnv);
    scope.attached = true;
    env = attachedEnv;
  }
  scope.env = static_cast<JNIEnv*>(env);

  // The class is normally bound already (at initialisation), and then this is one atomic load.
  if (g_javaClass.load(std::memory_order_acquire) == nullptr) {
    const char* head = tryBindJavaClass(scope.env);
    if (head != nullptr) {
      failJavaScope(L, scope, head, texts.site, std::char_traits<char>::length(texts.site), "!");
    }
  }
  scope.cls = g_javaClass.load(std::memory_order_acquire);

  if (scope.env->MonitorEnter(scope.cls) != JNI_OK) failJavaScope(L, scope, texts.enterFailed);
  scope.monitorHeld = true;
}

jmethodID ensureStaticMethod(lua_State* L, JavaScope& scope, jmethodID& cache, const char* name,
                             const char* signature, const char* lookupFailed) {
  if (cache != nullptr) return cache;
  cache = scope.env->GetStaticMethodID(scope.cls, name, signature);
  if (cache == nullptr) failJavaScope(L, scope, lookupFailed);
  return cache;
}

void failJavaScope(lua_State* L, JavaScope& scope, const char* text) {
  releaseJavaScope(scope);
  raiseLuaError(L, text);
}

void failJavaScope(lua_State* L, JavaScope& scope, const char* head, const char* detail,
                   size_t length, const char* tail) {
  releaseJavaScope(scope);
  raiseLuaError(L, head, detail, length, tail);
}

void leaveJavaScope(lua_State* L, const JavaScopeTexts& texts, JavaScope& scope) {
  scope.monitorHeld = false;
  const bool exited = scope.env->MonitorExit(scope.cls) == JNI_OK;
  if (!exited) failJavaScope(L, scope, texts.exitFailed);
  if (scope.attached) {
    scope.attached = false;
    scope.vm->DetachCurrentThread();
  }
}

}  // namespace torvanel
