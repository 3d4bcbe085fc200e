// The Java call scope: how print, callJava and _update get a JNI environment on the calling
// thread and hold the companion class's monitor around their work.
//
//   JavaVM* vm = ensureJavaVM(L, site);          in the lua_CFunction, which may raise
//   Failure f = work(L, vm);                     a frame that never raises:
//     JavaCallScope scope;                         environment (attaching if needed), class,
//     if (auto f = scope.enter(vm, texts)) ...     monitor
//     scope.staticMethod(...)                      the cached method id, inside the monitor
//     ...the function's own work, its JNI resources in guards declared after the scope...
//     return scope.leave(texts);                   monitor exit, detach
//   if (f) f.raise(L);                           back in the lua_CFunction, nothing held
//
// On every early return the guards die in reverse order of declaration: the work's own
// resources first, then the scope gives back the monitor and then the attachment, as a normal
// exit does; the failure is raised only after that.
#ifndef TORVANEL_JNI_JAVA_SCOPE_H
#define TORVANEL_JNI_JAVA_SCOPE_H

#include <jni.h>

#include <atomic>

#include "base/lua_error.h"
#include "jni/java_report.h"
#include "jni/jni_guards.h"
#include "state/global_state.h"

namespace torvanel {

struct JavaScopeTexts {
  const char* site;         // site suffix for ensureJavaVM and bindJavaClass
  const char* noEnv;        // GetEnv and AttachCurrentThread both failed
  const char* enterFailed;  // MonitorEnter failed
  const char* exitFailed;   // MonitorExit failed
};

class JavaCallScope {
 public:
  JavaCallScope() = default;
  JavaCallScope(JavaCallScope&& other) noexcept;
  JavaCallScope& operator=(JavaCallScope&&) = delete;
  JavaCallScope(const JavaCallScope&) = delete;
  JavaCallScope& operator=(const JavaCallScope&) = delete;

  // Gives back what the scope still holds, without looking at the results: a pending Java
  // exception is cleared, the monitor left, the thread detached if the scope attached it.
  ~JavaCallScope() {
    if (monitor_ || attached_) release();
  }

  // Takes the environment (attaching the thread when the VM does not know it), binds the class
  // if it is not bound yet and enters its monitor. On failure the scope holds only what the
  // destructor gives back.
  Failure enter(JavaVM* vm, const JavaScopeTexts& texts) noexcept;

  // The cached method id, looked up (and cached, null included) when it is null. A failed
  // look-up yields `lookupFailed`.
  Failure staticMethod(jmethodID& cache, const char* name, const char* signature,
                       const char* lookupFailed) noexcept;

  // The normal exit: leaves the monitor, then detaches the thread if the scope attached it.
  // A failed MonitorExit yields texts.exitFailed, its exception cleared (the thread is still
  // detached, by the destructor). An early return leaves through the destructor instead, which
  // does not look at the exit (jni_guards.h, ScopedMonitor).
  Failure leave(const JavaScopeTexts& texts) noexcept;

  JNIEnv* env() const noexcept { return env_; }
  jclass cls() const noexcept { return cls_; }

 private:
  void release() noexcept;
  // Leaves the monitor, held; the last scope to leave then deletes the class references that
  // deinitialisation released meanwhile. Returns whether MonitorExit succeeded.
  bool exitMonitor() noexcept;
  // Deletes the class references that deinitialisation released while scopes held them.
  static void deleteAwaitingClasses(JNIEnv* env) noexcept;
  // The slow paths of enter: attaching the thread, binding the class.
  bool attach() noexcept;
  Failure bindClass(const JavaScopeTexts& texts) noexcept;

  JavaVM* vm_ = nullptr;
  JNIEnv* env_ = nullptr;
  jclass cls_ = nullptr;
  bool attached_ = false;  // this scope attached the thread
  ScopedMonitor monitor_;
};

// enter, staticMethod and leave are inline: they are on the path of every call, and the
// common case is a few loads and tests around the JNI calls.

inline Failure JavaCallScope::enter(JavaVM* vm, const JavaScopeTexts& texts) noexcept {
  vm_ = vm;
  void* env = nullptr;
  if (vm->GetEnv(&env, JNI_VERSION_1_6) < 0) {
    if (!attach()) return Failure::text(texts.noEnv);
  } else {
    env_ = static_cast<JNIEnv*>(env);
  }
  // The class is normally bound already (at initialisation), and then this is one atomic load.
  cls_ = g_javaClass.load(std::memory_order_acquire);
  if (cls_ == nullptr) {
    if (Failure failure = bindClass(texts)) return failure;
  }
  if (!monitor_.enter(env_, cls_)) return Failure::text(texts.enterFailed);
  ++g_javaScopesHeld;
  return Failure();
}

inline Failure JavaCallScope::staticMethod(jmethodID& cache, const char* name,
                                           const char* signature,
                                           const char* lookupFailed) noexcept {
  if (cache != nullptr) return Failure();
  cache = env_->GetStaticMethodID(cls_, name, signature);
  if (cache == nullptr) return Failure::text(lookupFailed);
  return Failure();
}

inline bool JavaCallScope::exitMonitor() noexcept {
  const bool exited = monitor_.exit();
  if (--g_javaScopesHeld == 0 && g_classesAwaitingDelete[0] != nullptr) deleteAwaitingClasses(env_);
  return exited;
}

inline Failure JavaCallScope::leave(const JavaScopeTexts& texts) noexcept {
  if (!exitMonitor()) {
    clearPendingException(env_);
    return Failure::text(texts.exitFailed);
  }
  if (attached_) {
    attached_ = false;
    vm_->DetachCurrentThread();
  }
  return Failure();
}

}  // namespace torvanel

#endif
