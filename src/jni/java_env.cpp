#include "jni/java_env.h"

#include <string>

#include "base/lua_error.h"
#include "base/memory_errors.h"
#include "jni/java_report.h"
#include "state/global_state.h"
#include "vantrix.h"

namespace torvanel {

// Error texts, these sites and the heads below, are a contract: verbatim, "initializating" kept.
const char kSiteInitialize[] = " in g_initializePlugin(...)";
const char kSitePrint[] = " in print(text) method";
const char kSiteUpdate[] = " in update() method";
const char kSiteCallJava[] = " in callJava(id, ...) method";
const char kSiteNativeCallLua[] = " in nativeCallLua(...) method";
const char kSiteCall[] = " in call(id, ...) method";
const char kSiteRequest[] = " in request(id, ..., callback) method";
const char kSiteCancel[] = " in cancel(handle) method";

namespace {

const char kNoVM[] = "Torvanel -> Error initializing Java VM";
const char kNoEnv[] = "Torvanel -> Error initializating Java environment";
const char kNoClass[] = "Torvanel -> Error finding Java class";
const char kNoGlobalRef[] = "Torvanel -> Error creating global Java class reference";

// Binds the class's natives other than nativeCallLua (g_javaNatives), and takes the queue limit
// that Java may have set before the class was bound. A class without them (an older jar) is
// bound all the same: its scripts cannot make requests, and the failure is cleared.
void bindNatives(JNIEnv* env, jclass cls) {
  if (env->RegisterNatives(cls, g_javaNatives, g_javaNativeCount) != JNI_OK) {
    clearPendingException(env);
  }
  jfieldID limit = env->GetStaticFieldID(cls, "queueLimit", "I");
  if (limit == nullptr) {
    clearPendingException(env);
    return;
  }
  const jint maxCalls = env->GetStaticIntField(cls, limit);
  g_luaCalls.setLimit(maxCalls > 0 ? static_cast<size_t>(maxCalls) : 0);
}

// Finds the class and stores a global reference to it. Returns null on success, otherwise the
// head of the failure message. Runs with g_classBindingLock held. Exceptions that a failed
// FindClass or NewGlobalRef leaves pending are cleared: the failure is reported in its own way.
const char* bindLocked(JNIEnv* env, jclass* bound) {
  *bound = g_javaClass.load(std::memory_order_acquire);
  if (*bound != nullptr) return nullptr;
  jclass cls = env->FindClass(kJavaClassName);
  if (cls == nullptr) {
    clearPendingException(env);
    return kNoClass;
  }
  jclass global = static_cast<jclass>(env->NewGlobalRef(cls));
  clearPendingException(env);
  env->DeleteLocalRef(cls);
  if (global == nullptr) return kNoGlobalRef;
  bindNatives(env, global);
  g_javaClass.store(global, std::memory_order_release);
  *bound = global;
  return nullptr;
}

}  // namespace

const char* tryBindJavaClass(JNIEnv* env, jclass* bound) {
  jclass ignored = nullptr;
  if (bound == nullptr) bound = &ignored;
  *bound = g_javaClass.load(std::memory_order_acquire);
  if (*bound != nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(g_classBindingLock);
  return bindLocked(env, bound);
}

jclass bindJavaClassOrThrow(JNIEnv* env, const char* site) {
  jclass bound = nullptr;
  const char* head = tryBindJavaClass(env, &bound);
  if (head != nullptr) {
    std::string text;
    if (grewWithinMemory([&] { text.append(head).append(site).append("!"); })) {
      throwRuntimeException(env, text.c_str());
    } else {
      throwRuntimeException(env, head);
    }
  }
  return bound;
}

JavaVM* ensureJavaVM(lua_State* L, const char* site) {
  if (g_javaVM != nullptr) return g_javaVM;
  g_javaVM = g_getJavaVM();
  if (g_javaVM == nullptr) raiseLuaError(L, kNoVM, site, std::char_traits<char>::length(site), "!");
  return g_javaVM;
}

void bindJavaClass(lua_State* L, JNIEnv* env, const char* site) {
  if (g_javaClass.load(std::memory_order_acquire) != nullptr) return;
  if (L == nullptr) {
    bindJavaClassOrThrow(env, site);
    return;
  }
  if (env == nullptr) env = g_getJNIEnv();
  const size_t siteLength = std::char_traits<char>::length(site);
  if (env == nullptr) raiseLuaError(L, kNoEnv, site, siteLength, "!");
  const char* head = tryBindJavaClass(env);
  if (head != nullptr) raiseLuaError(L, head, site, siteLength, "!");
}

}  // namespace torvanel
