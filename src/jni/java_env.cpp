#include "jni/java_env.h"

#include <cstring>
#include <string>

#include "base/lua_error.h"
#include "jni/crossing_sections.h"
#include "jni/java_report.h"
#include "jni/jni_guards.h"
#include "state/crossing_stats.h"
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
const char kSiteGetStats[] = " in getStats() method";

namespace {

const char kNoVM[] = "Torvanel -> Error initializing Java VM";
const char kNoEnv[] = "Torvanel -> Error initializating Java environment";
const char kNoClass[] = "Torvanel -> Error finding Java class";
const char kNoGlobalRef[] = "Torvanel -> Error creating global Java class reference";

// The refusals of a class that does not match the library: the head, then what is missing (or
// both versions), then the site suffix and "!".
const char kRefused[] = "Torvanel -> Error binding Java class, ";
const char kNoVersion[] = "the jar has no LIBRARY_VERSION (the library is ";
const char kVersionUnreadable[] = "the jar's LIBRARY_VERSION cannot be read";
const char kOtherVersion[] = "the jar is version ";
const char kLibraryVersion[] = " and the library ";
const char kNoMethod[] = "the jar has no method ";
const char kNoField[] = "the jar has no field ";
const char kNoNative[] = "the jar has no native ";
const char kNativesRefused[] = "its natives cannot be registered";

// The most bytes of the jar's version that a refusal shows.
constexpr size_t kVersionShown = 40;

// The jar's version as a refusal shows it: at most kVersionShown bytes, followed by "..." when
// it is longer, every byte that is not printable ASCII shown as '?'.
void showVersion(const char* version, char (&shown)[kVersionShown + 4]) {
  size_t length = 0;
  for (; version[length] != '\0' && length < kVersionShown; ++length) {
    const unsigned char c = static_cast<unsigned char>(version[length]);
    shown[length] = c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
  }
  if (version[length] != '\0') {
    std::memcpy(shown + length, "...", 3);
    length += 3;
  }
  shown[length] = '\0';
}

// The class's LIBRARY_VERSION against the library's own.
ClassBinding checkVersion(JNIEnv* env, jclass cls, const char* site) {
  jfieldID field = env->GetStaticFieldID(cls, "LIBRARY_VERSION", "Ljava/lang/String;");
  if (field == nullptr) {
    clearPendingException(env);
    return ClassBinding::failed(kRefused, kNoVersion, kVersion, ")", site, "!");
  }
  ScopedLocalRef<jstring> version(env, static_cast<jstring>(env->GetStaticObjectField(cls, field)));
  if (!version) return ClassBinding::failed(kRefused, kNoVersion, kVersion, ")", site, "!");
  ScopedUtfChars chars(env, version.get());
  if (chars.c_str() == nullptr) {
    clearPendingException(env);
    return ClassBinding::failed(kRefused, kVersionUnreadable, site, "!");
  }
  if (std::strcmp(chars.c_str(), kVersion) == 0) return ClassBinding::bound(cls);
  char shown[kVersionShown + 4];
  showVersion(chars.c_str(), shown);
  return ClassBinding::failed(kRefused, kOtherVersion, shown, kLibraryVersion, kVersion, site, "!");
}

// The static methods that the library calls without a call of the script to fail: they are
// checked at binding, and their ids kept from there.
struct BoundMethod {
  const char* name;
  const char* signature;
  jmethodID* id;
};
const BoundMethod kBoundMethods[] = {
    {"shutdownReport", "(III)V", &g_shutdownReportMethod},
    {"luaAnswered", "(JZ[B)V", &g_luaAnsweredMethod},
    {"luaAsksClosed", "()V", &g_luaAsksClosedMethod},
    {"luaStats", "()[B", &g_luaStatsMethod},
    {"traceBegin", "(Ljava/lang/String;)Z", &g_traceBeginMethod},
    {"traceEnd", "()V", &g_traceEndMethod},
};
constexpr size_t kBoundMethodCount = sizeof kBoundMethods / sizeof kBoundMethods[0];

// The static fields in which Java keeps what it set before the class was bound: the queue's
// limit, whether the statistics are counted, whether a tracer is set. Their values are read
// once the natives are registered, so that a change Java makes while the class is bound is
// either read here or made again through its native.
struct ClassFields {
  jfieldID queueLimit;
  jfieldID statsEnabled;
  jfieldID tracing;
};
struct BoundField {
  const char* name;
  const char* signature;
  jfieldID ClassFields::*id;
};
const BoundField kBoundFields[] = {
    {"queueLimit", "I", &ClassFields::queueLimit},
    {"statsEnabled", "Z", &ClassFields::statsEnabled},
    {"tracing", "Z", &ClassFields::tracing},
};

// Finds the ids of every bound method into `methods` and of every field into `fields`; a
// refusal naming the first one the class does not have.
ClassBinding findMembers(JNIEnv* env, jclass cls, const char* site,
                         jmethodID (&methods)[kBoundMethodCount], ClassFields& fields) {
  for (size_t i = 0; i < kBoundMethodCount; ++i) {
    const BoundMethod& method = kBoundMethods[i];
    methods[i] = env->GetStaticMethodID(cls, method.name, method.signature);
    if (methods[i] == nullptr) {
      clearPendingException(env);
      return ClassBinding::failed(kRefused, kNoMethod, method.name, method.signature, site, "!");
    }
  }
  for (const BoundField& field : kBoundFields) {
    fields.*field.id = env->GetStaticFieldID(cls, field.name, field.signature);
    if (fields.*field.id == nullptr) {
      clearPendingException(env);
      return ClassBinding::failed(kRefused, kNoField, field.name, site, "!");
    }
  }
  return ClassBinding::bound(cls);
}

// After RegisterNatives failed: names the first native the class does not have.
ClassBinding nativesRefused(JNIEnv* env, jclass cls, const char* site) {
  for (int i = 0; i < g_javaNativeCount; ++i) {
    const JNINativeMethod& native = g_javaNatives[i];
    if (env->GetStaticMethodID(cls, native.name, native.signature) == nullptr) {
      clearPendingException(env);
      return ClassBinding::failed(kRefused, kNoNative, native.name, native.signature, site, "!");
    }
  }
  return ClassBinding::failed(kRefused, kNativesRefused, site, "!");
}

// Checks the class, then binds its natives and takes what Java set before the class was bound:
// the queue limit, the statistics' flag, the tracer's. A class that does not match is refused
// before its natives are registered; a refusal of the registration unregisters what it left.
ClassBinding checkAndBind(JNIEnv* env, jclass cls, const char* site) {
  ClassBinding checked = checkVersion(env, cls, site);
  if (!checked) return checked;
  jmethodID methods[kBoundMethodCount];
  ClassFields fields{};
  checked = findMembers(env, cls, site, methods, fields);
  if (!checked) return checked;
  if (env->RegisterNatives(cls, g_javaNatives, g_javaNativeCount) != JNI_OK) {
    clearPendingException(env);
    env->UnregisterNatives(cls);
    return nativesRefused(env, cls, site);
  }
  setQueueLimit(env->GetStaticIntField(cls, fields.queueLimit));
  takeStatsEnabled(env->GetStaticBooleanField(cls, fields.statsEnabled) == JNI_TRUE);
  setCrossingSections(env->GetStaticBooleanField(cls, fields.tracing) == JNI_TRUE);
  for (size_t i = 0; i < kBoundMethodCount; ++i) *kBoundMethods[i].id = methods[i];
  return ClassBinding::bound(cls);
}

// Finds the class, checks and binds it, and stores a global reference to it. Runs with
// g_classBindingLock held. Exceptions that a failed FindClass or NewGlobalRef leaves pending
// are cleared: the failure is reported in its own way.
ClassBinding bindLocked(JNIEnv* env, const char* site) {
  jclass bound = g_javaClass.load(std::memory_order_acquire);
  if (bound != nullptr) return ClassBinding::bound(bound);
  jclass cls = env->FindClass(kJavaClassName);
  if (cls == nullptr) {
    clearPendingException(env);
    return ClassBinding::failed(kNoClass, site, "!");
  }
  jclass global = static_cast<jclass>(env->NewGlobalRef(cls));
  clearPendingException(env);
  env->DeleteLocalRef(cls);
  if (global == nullptr) return ClassBinding::failed(kNoGlobalRef, site, "!");
  ClassBinding binding = checkAndBind(env, global, site);
  if (!binding) {
    env->DeleteGlobalRef(global);
    return binding;
  }
  g_javaClass.store(global, std::memory_order_release);
  return binding;
}

}  // namespace

ClassBinding bindJavaClass(JNIEnv* env, const char* site) {
  jclass bound = g_javaClass.load(std::memory_order_acquire);
  if (bound != nullptr) return ClassBinding::bound(bound);
  std::lock_guard<std::mutex> lock(g_classBindingLock);
  return bindLocked(env, site);
}

JavaVM* ensureJavaVM(lua_State* L, const char* site) {
  if (g_javaVM != nullptr) return g_javaVM;
  g_javaVM = g_getJavaVM();
  if (g_javaVM == nullptr) raiseLuaError(L, kNoVM, site, std::char_traits<char>::length(site), "!");
  return g_javaVM;
}

void ensureJavaClass(lua_State* L, const char* site) {
  if (g_javaClass.load(std::memory_order_acquire) != nullptr) return;
  JNIEnv* env = g_getJNIEnv();
  if (env == nullptr) raiseLuaError(L, kNoEnv, site, std::char_traits<char>::length(site), "!");
  const ClassBinding binding = bindJavaClass(env, site);
  if (!binding) raiseLuaError(L, binding.text());
}

}  // namespace torvanel
