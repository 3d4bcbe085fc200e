#include "java/java_scope.h"

#include <string>
#include <utility>

#include "java/java_env.h"
#include "java/java_report.h"
#include "plugin/global_state.h"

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

// The source's flags become false, so its destructor gives nothing back and the monitor is left
// once.
JavaCallScope::JavaCallScope(JavaCallScope&& other) noexcept
    : vm_(other.vm_),
      env_(other.env_),
      cls_(other.cls_),
      attached_(std::exchange(other.attached_, false)),
      monitorHeld_(std::exchange(other.monitorHeld_, false)) {}

void JavaCallScope::release() noexcept {
  if (!monitorHeld_ && !attached_) return;
  clearPendingException(env_);
  if (monitorHeld_) {
    monitorHeld_ = false;
    env_->MonitorExit(cls_);
  }
  if (attached_) {
    attached_ = false;
    vm_->DetachCurrentThread();
  }
}

Failure JavaCallScope::enter(JavaVM* vm, const JavaScopeTexts& texts) noexcept {
  vm_ = vm;
  void* env = nullptr;
  if (vm->GetEnv(&env, JNI_VERSION_1_6) < 0) {
    JNIEnv* attachedEnv = nullptr;
    if (attachCurrentThread(vm, &attachedEnv) < 0) return Failure::text(texts.noEnv);
    attached_ = true;
    env = attachedEnv;
  }
  env_ = static_cast<JNIEnv*>(env);

  // The class is normally bound already (at initialisation), and then this is one atomic load.
  cls_ = g_javaClass.load(std::memory_order_acquire);
  if (cls_ == nullptr) {
    const char* head = tryBindJavaClass(env_, &cls_);
    if (head != nullptr) {
      return Failure::composed(head, texts.site, std::char_traits<char>::length(texts.site), "!");
    }
  }

  if (env_->MonitorEnter(cls_) != JNI_OK) return Failure::text(texts.enterFailed);
  monitorHeld_ = true;
  return Failure();
}

Failure JavaCallScope::staticMethod(jmethodID& cache, const char* name, const char* signature,
                                    const char* lookupFailed) noexcept {
  if (cache != nullptr) return Failure();
  cache = env_->GetStaticMethodID(cls_, name, signature);
  if (cache == nullptr) return Failure::text(lookupFailed);
  return Failure();
}

Failure JavaCallScope::leave(const JavaScopeTexts& texts) noexcept {
  monitorHeld_ = false;
  if (env_->MonitorExit(cls_) != JNI_OK) return Failure::text(texts.exitFailed);
  if (attached_) {
    attached_ = false;
    vm_->DetachCurrentThread();
  }
  return Failure();
}

}  // namespace torvanel
