#include "jni/java_scope.h"

#include <cstring>
#include <utility>

#include "jni/java_env.h"
#include "jni/java_report.h"
#include "state/global_state.h"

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

// The text of a failed binding, which the scope's Failure points to until its user raises it.
// Scopes live on the Lua thread only, so one buffer serves them all.
char g_bindingFailure[kClassBindingTextCapacity];

}  // namespace

JavaCallScope::JavaCallScope(JavaCallScope&& other) noexcept
    : vm_(other.vm_),
      env_(other.env_),
      cls_(other.cls_),
      attached_(std::exchange(other.attached_, false)),
      monitor_(std::move(other.monitor_)) {}

void JavaCallScope::release() noexcept {
  clearPendingException(env_);
  // A failure is being reported already: the exit's own is not, and its exception is cleared.
  if (monitor_ && !exitMonitor()) clearPendingException(env_);
  if (attached_) {
    attached_ = false;
    vm_->DetachCurrentThread();
  }
}

void JavaCallScope::deleteAwaitingClasses(JNIEnv* env) noexcept {
  for (jclass& cls : g_classesAwaitingDelete) {
    if (cls != nullptr) env->DeleteGlobalRef(cls);
    cls = nullptr;
  }
}

bool JavaCallScope::attach() noexcept {
  JNIEnv* attachedEnv = nullptr;
  if (attachCurrentThread(vm_, &attachedEnv) < 0) return false;
  attached_ = true;
  env_ = attachedEnv;
  return true;
}

Failure JavaCallScope::bindClass(const JavaScopeTexts& texts) noexcept {
  const ClassBinding binding = bindJavaClass(env_, texts.site);
  if (binding) {
    cls_ = binding.cls();
    return Failure();
  }
  std::memcpy(g_bindingFailure, binding.text(), binding.textLength());
  return Failure::composed("", g_bindingFailure, binding.textLength(), "");
}

}  // namespace torvanel
