#include "jni_faults.h"

#include <dlfcn.h>
#include <jvmti.h>
#include <link.h>

#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace jnifaults {
namespace {

// The enumerators serve as indexes into the arrays below, so kNames must follow their order. The
// static_assert checks the number of names but not their order.
constexpr int kCalls = static_cast<int>(Call::Count_);

// clang-format off
const char* const kNames[] = {
    "FindClass",         "NewGlobalRef",          "DeleteGlobalRef",
    "NewLocalRef",       "DeleteLocalRef",        "MonitorEnter",
    "MonitorExit",       "GetStaticMethodID",     "GetMethodID",
    "NewStringUTF",      "GetStringUTFChars",     "ReleaseStringUTFChars",
    "GetStringUTFLength", "GetStringLength",      "GetStringUTFRegion",
    "NewByteArray",      "SetByteArrayRegion",
    "GetByteArrayRegion", "GetArrayLength",       "GetByteArrayElements",
    "ReleaseByteArrayElements", "CallStaticVoidMethod", "CallStaticObjectMethod",
    "CallStaticBooleanMethod",
    "ThrowNew",          "ExceptionCheck",        "ExceptionOccurred",
    "ExceptionClear",    "ExceptionDescribe",     "GetObjectClass",
    "RegisterNatives",   "UnregisterNatives",     "GetStaticFieldID",
    "GetStaticObjectField",
    "GetEnv",            "AttachCurrentThread",   "DetachCurrentThread",
};
// clang-format on
static_assert(sizeof kNames / sizeof kNames[0] == kCalls, "one name per call");

// What a failed look-up asks the VM for, so that the VM itself reports the failure.
const char* const kMissingClass = "torvanel/testsupport/InjectedMissingClass";
const char* const kMissingMethod = "injectedMissingMethod";
const char* const kMissingSignature = "()V";
const char* const kMissingField = "injectedMissingField";
const char* const kDefaultPluginName = "libtorvanel.so";

std::mutex g_installMutex;
// Set at the very end of install; until then the accessors for the VMs and the original table
// return null.
std::atomic<bool> g_installed{false};
JavaVM* g_realVM = nullptr;
// The functions as they were before the swap. Wrappers must forward through this copy: going
// through env would lead back into the same wrapper without end.
JNINativeInterface_ g_orig;
JNINativeInterface_ g_table;
JNIInvokeInterface_ g_invoke;
// Has nothing but its function table. The real VM does not know this object, so the invocation
// wrappers ignore the JavaVM they are given and use g_realVM.
JavaVM g_wrappedVM;
// The exception classes are held from installation on, so that failing a call needs no class
// look-up, which could fail itself and would create local references.
jclass g_outOfMemoryError = nullptr;
jclass g_runtimeException = nullptr;
jclass g_indexException = nullptr;
jclass g_stringIndexException = nullptr;

std::atomic<long> g_counts[kCalls];
std::atomic<int> g_countdown[kCalls];  // > 0: the call that brings it to 0 fails
std::atomic<bool> g_always[kCalls];
// These are balances of the plug-in's explicit calls. Local references that the VM frees by itself
// when a native method returns are not taken off, so a plug-in that relies on this shows a
// surplus.
std::atomic<long> g_localRefs{0};
std::atomic<long> g_globalRefs{0};
std::atomic<long> g_attached{0};
std::atomic<long> g_pinnedArrays{0};  // array elements (and critical regions) not released
std::atomic<long> g_pinnedChars{0};   // UTF chars not released

// Attachments made by the plug-in through the wrapped VM, per thread.
thread_local bool t_pluginAttached = false;
// True if the thread was unattached before the plug-in attached it. Only then may the plug-in's
// detach reach the real VM.
thread_local bool t_reallyAttached = false;

// The plug-in's image: [g_begin, g_end) once found.
std::mutex g_pluginMutex;
std::string g_pluginPath;  // canonical; empty: any object named kDefaultPluginName
// Written with g_pluginMutex held but read without it on every wrapped call that asks where it
// came from, hence atomics.
std::atomic<uintptr_t> g_begin{0};
std::atomic<uintptr_t> g_end{0};
std::atomic<bool> g_found{false};

int slot(Call c) { return static_cast<int>(c); }

// Called with g_pluginMutex held.
bool isPluginName(const char* objectName) {
  // The dynamic linker lists the main program under an empty name, and that cannot be the plug-in.
  if (objectName == nullptr || objectName[0] == '\0') return false;
  const char* base = std::strrchr(objectName, '/');
  base = base ? base + 1 : objectName;
  if (g_pluginPath.empty()) return std::strcmp(base, kDefaultPluginName) == 0;
  const char* wanted = std::strrchr(g_pluginPath.c_str(), '/');
  wanted = wanted ? wanted + 1 : g_pluginPath.c_str();
  // Comparing base names first spares a file system look-up for each unrelated library. The
  // resolved paths then decide, so a library of the same name in another directory does not match.
  if (std::strcmp(base, wanted) != 0) return false;
  char resolved[PATH_MAX];
  if (realpath(objectName, resolved) == nullptr) return false;
  return g_pluginPath == resolved;
}

// Called with g_pluginMutex held.
void setRange(uintptr_t begin, uintptr_t end) {
  // Ending at 0 empties the range while begin changes. Moving from [100, 200) to [50, 80) by
  // storing begin first would leave [50, 200) in between, which wrongly holds 90. g_found comes
  // last, so a thread that sees it set can see the bounds too.
  g_end.store(0, std::memory_order_release);
  g_begin.store(begin, std::memory_order_release);
  g_end.store(end, std::memory_order_release);
  g_found.store(true, std::memory_order_release);
}

// Callback of dl_iterate_phdr, run with g_pluginMutex held; a non-zero return ends the walk. The
// range runs from the lowest to the highest loaded segment: at load address 0x7000, segments at 0
// of size 0x500 and at 0x1000 of size 0x800 give [0x7000, 0x8800), the gap included.
int findLoadedPlugin(struct dl_phdr_info* info, size_t, void*) {
  if (!isPluginName(info->dlpi_name)) return 0;
  uintptr_t begin = UINTPTR_MAX, end = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    uintptr_t b = info->dlpi_addr + ph.p_vaddr;
    uintptr_t e = b + ph.p_memsz;
    if (b < begin) begin = b;
    if (e > end) end = e;
  }
  // Without a loadable segment there is no range to remember, so the walk goes on.
  if (end == 0) return 0;
  setRange(begin, end);
  return 1;
}

// Slow path while the plug-in has not been found: is the object holding `address` the
// plug-in? If so, remember its range.
bool lookForPlugin(const void* address) {
#if defined(DLFO_STRUCT_HAS_EH_DBASE)
  struct dl_find_object found;
  // Fails for an address that lies in no loaded object, such as code the JVM generated at run
  // time; such a caller is not the plug-in.
  if (_dl_find_object(const_cast<void*>(address), &found) != 0) return false;
  const char* objectName = found.dlfo_link_map ? found.dlfo_link_map->l_name : nullptr;
  uintptr_t begin = reinterpret_cast<uintptr_t>(found.dlfo_map_start);
  uintptr_t end = reinterpret_cast<uintptr_t>(found.dlfo_map_end);
  std::lock_guard<std::mutex> lock(g_pluginMutex);
  if (g_found.load(std::memory_order_acquire) || !isPluginName(objectName)) return false;
  setRange(begin, end);
  return true;
#else
  // Without _dl_find_object, dladdr supplies the name of the object but not its extent, so a match
  // is followed by a walk over the loaded objects to get the bounds.
  Dl_info info;
  if (dladdr(address, &info) == 0) return false;
  std::lock_guard<std::mutex> lock(g_pluginMutex);
  if (g_found.load(std::memory_order_acquire) || !isPluginName(info.dli_fname)) return false;
  dl_iterate_phdr(findLoadedPlugin, nullptr);
  return g_found.load(std::memory_order_acquire);
#endif
}

// Runs on nearly every wrapped call. Before the plug-in is found the range is [0, 0), which holds
// nothing, and each call pays for a look-up; afterwards two comparisons settle it and addresses
// outside are turned down at once.
inline bool fromPlugin(const void* returnAddress) {
  uintptr_t a = reinterpret_cast<uintptr_t>(returnAddress);
  if (a >= g_begin.load(std::memory_order_acquire) && a < g_end.load(std::memory_order_acquire))
    return true;
  if (g_found.load(std::memory_order_acquire)) return false;
  return lookForPlugin(returnAddress);
}

enum class Verdict { Pass, Go, Fail };

// Pass: not the plug-in's call. Go: the plug-in's, counted, to be made. Fail: to be failed.
inline Verdict judge(Call c, const void* returnAddress) {
  if (!fromPlugin(returnAddress)) return Verdict::Pass;
  const int i = slot(c);
  // Counted before the fault is decided, so count() includes the calls that were made to fail.
  g_counts[i].fetch_add(1, std::memory_order_relaxed);
  // Takes precedence over a countdown and does not use it up.
  if (g_always[i].load(std::memory_order_relaxed)) return Verdict::Fail;
  // Several threads may make the same call at once; the exchange lets just one of them take the
  // step from 1 to 0. After failNext(c, 2) the countdown is 3, so two calls go through, the third
  // fails and later ones go through again. A lost exchange reloads left, and the loop tests it
  // anew.
  int left = g_countdown[i].load(std::memory_order_relaxed);
  while (left > 0) {
    if (g_countdown[i].compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
      return left == 1 ? Verdict::Fail : Verdict::Go;
  }
  return Verdict::Go;
}

template <typename Ref>
inline Ref created(Ref ref) {
  // Null means that the VM made no reference, so there is none to be deleted later and none to
  // count.
  if (ref != nullptr) g_localRefs.fetch_add(1, std::memory_order_relaxed);
  return ref;
}

void throwInjected(JNIEnv* env, jclass type, Call c) {
  char text[96];
  std::snprintf(text, sizeof text, "injected failure of %s", kNames[slot(c)]);
  // Thrown through the original table, so the injected exception does not show up as a ThrowNew of
  // the plug-in or meet a fault set for ThrowNew.
  g_orig.ThrowNew(env, type, text);
}

#if defined(__clang__)
#define JF_WRAPPER __attribute__((noinline))
#else
// A wrapper has to stay a real function that is called: inlined, its return address would be that
// of an outer function. GCC might also make specialised copies, which noclone rules out; Clang
// does not know that attribute.
#define JF_WRAPPER __attribute__((noinline, noclone))
#endif
// A macro and not a function, because level 0 means the function it is expanded in. It belongs
// directly in the wrapper; in a helper it would yield an address within this layer.
#define JF_CALLER __builtin_return_address(0)

// --- Classes, references, monitors -------------------------------------------------------

JF_WRAPPER jclass JNICALL wFindClass(JNIEnv* env, const char* name) {
  switch (judge(Call::FindClass, JF_CALLER)) {
    case Verdict::Pass: return g_orig.FindClass(env, name);
    // The VM searches for a class that does not exist, so the caller gets null together with the
    // VM's own exception.
    case Verdict::Fail: return g_orig.FindClass(env, kMissingClass);
    case Verdict::Go: break;
  }
  return created(g_orig.FindClass(env, name));
}

JF_WRAPPER jobject JNICALL wNewGlobalRef(JNIEnv* env, jobject obj) {
  const Verdict verdict = judge(Call::NewGlobalRef, JF_CALLER);
  if (verdict == Verdict::Fail) {
    throwInjected(env, g_outOfMemoryError, Call::NewGlobalRef);
    return nullptr;
  }
  jobject global = g_orig.NewGlobalRef(env, obj);
  // References made for other callers stay out of the balance, and so do their deletions in
  // wDeleteGlobalRef.
  if (verdict == Verdict::Go && global != nullptr) {
    g_globalRefs.fetch_add(1, std::memory_order_relaxed);
  }
  return global;
}

JF_WRAPPER void JNICALL wDeleteGlobalRef(JNIEnv* env, jobject ref) {
  // canFail refuses the delete calls, so anything but Pass means a real deletion by the plug-in.
  // Null is skipped because no creation was counted for it.
  if (judge(Call::DeleteGlobalRef, JF_CALLER) != Verdict::Pass && ref != nullptr)
    g_globalRefs.fetch_sub(1, std::memory_order_relaxed);
  g_orig.DeleteGlobalRef(env, ref);
}

JF_WRAPPER jobject JNICALL wNewLocalRef(JNIEnv* env, jobject ref) {
  switch (judge(Call::NewLocalRef, JF_CALLER)) {
    case Verdict::Pass: return g_orig.NewLocalRef(env, ref);
    case Verdict::Fail: throwInjected(env, g_outOfMemoryError, Call::NewLocalRef); return nullptr;
    case Verdict::Go: break;
  }
  return created(g_orig.NewLocalRef(env, ref));
}

JF_WRAPPER void JNICALL wDeleteLocalRef(JNIEnv* env, jobject ref) {
  if (judge(Call::DeleteLocalRef, JF_CALLER) != Verdict::Pass && ref != nullptr)
    g_localRefs.fetch_sub(1, std::memory_order_relaxed);
  g_orig.DeleteLocalRef(env, ref);
}

JF_WRAPPER jint JNICALL wMonitorEnter(JNIEnv* env, jobject obj) {
  // The monitor is not entered and no exception is raised; the return value alone reports the
  // failure, and the caller owes no exit.
  if (judge(Call::MonitorEnter, JF_CALLER) == Verdict::Fail) return JNI_ERR;
  return g_orig.MonitorEnter(env, obj);
}

JF_WRAPPER jint JNICALL wMonitorExit(JNIEnv* env, jobject obj) {
  if (judge(Call::MonitorExit, JF_CALLER) == Verdict::Fail) {
    // The monitor is really left before the error is reported. Otherwise the injected fault would
    // keep it locked and could block other threads for the rest of the run.
    g_orig.MonitorExit(env, obj);
    return JNI_ERR;
  }
  return g_orig.MonitorExit(env, obj);
}

JF_WRAPPER jmethodID JNICALL wGetStaticMethodID(JNIEnv* env, jclass cls, const char* name,
                                                const char* sig) {
  // Looks for the missing method in the caller's own class, so null comes with the
  // NoSuchMethodError of the VM.
  if (judge(Call::GetStaticMethodID, JF_CALLER) == Verdict::Fail)
    return g_orig.GetStaticMethodID(env, cls, kMissingMethod, kMissingSignature);
  return g_orig.GetStaticMethodID(env, cls, name, sig);
}

JF_WRAPPER jmethodID JNICALL wGetMethodID(JNIEnv* env, jclass cls, const char* name,
                                          const char* sig) {
  if (judge(Call::GetMethodID, JF_CALLER) == Verdict::Fail)
    return g_orig.GetMethodID(env, cls, kMissingMethod, kMissingSignature);
  return g_orig.GetMethodID(env, cls, name, sig);
}

void JNICALL missingNative(JNIEnv*, jclass) {}

JF_WRAPPER jint JNICALL wRegisterNatives(JNIEnv* env, jclass cls, const JNINativeMethod* methods,
                                         jint count) {
  if (judge(Call::RegisterNatives, JF_CALLER) == Verdict::Fail) {
    const JNINativeMethod missing = {const_cast<char*>(kMissingMethod),
                                     const_cast<char*>(kMissingSignature),
                                     reinterpret_cast<void*>(missingNative)};
    return g_orig.RegisterNatives(env, cls, &missing, 1);
  }
  return g_orig.RegisterNatives(env, cls, methods, count);
}

JF_WRAPPER jint JNICALL wUnregisterNatives(JNIEnv* env, jclass cls) {
  judge(Call::UnregisterNatives, JF_CALLER);
  return g_orig.UnregisterNatives(env, cls);
}

JF_WRAPPER jfieldID JNICALL wGetStaticFieldID(JNIEnv* env, jclass cls, const char* name,
                                              const char* sig) {
  if (judge(Call::GetStaticFieldID, JF_CALLER) == Verdict::Fail)
    return g_orig.GetStaticFieldID(env, cls, kMissingField, sig);
  return g_orig.GetStaticFieldID(env, cls, name, sig);
}

JF_WRAPPER jobject JNICALL wGetStaticObjectField(JNIEnv* env, jclass cls, jfieldID field) {
  if (judge(Call::GetStaticObjectField, JF_CALLER) == Verdict::Pass)
    return g_orig.GetStaticObjectField(env, cls, field);
  return created(g_orig.GetStaticObjectField(env, cls, field));
}

JF_WRAPPER jclass JNICALL wGetObjectClass(JNIEnv* env, jobject obj) {
  if (judge(Call::GetObjectClass, JF_CALLER) == Verdict::Pass)
    return g_orig.GetObjectClass(env, obj);
  // GetObjectClass hands out a new local reference on each call, which the plug-in owes a deletion
  // like any other.
  return created(g_orig.GetObjectClass(env, obj));
}

// --- Strings and byte arrays -------------------------------------------------------------

JF_WRAPPER jstring JNICALL wNewStringUTF(JNIEnv* env, const char* utf) {
  switch (judge(Call::NewStringUTF, JF_CALLER)) {
    case Verdict::Pass: return g_orig.NewStringUTF(env, utf);
    case Verdict::Fail: throwInjected(env, g_outOfMemoryError, Call::NewStringUTF); return nullptr;
    case Verdict::Go: break;
  }
  return created(g_orig.NewStringUTF(env, utf));
}

JF_WRAPPER const char* JNICALL wGetStringUTFChars(JNIEnv* env, jstring s, jboolean* isCopy) {
  switch (judge(Call::GetStringUTFChars, JF_CALLER)) {
    case Verdict::Pass: return g_orig.GetStringUTFChars(env, s, isCopy);
    case Verdict::Fail:
      throwInjected(env, g_outOfMemoryError, Call::GetStringUTFChars);
      return nullptr;
    case Verdict::Go: break;
  }
  const char* chars = g_orig.GetStringUTFChars(env, s, isCopy);
  // Counts successful pins, which wReleaseStringUTFChars takes off again; null pointers count on
  // neither side.
  if (chars != nullptr) g_pinnedChars.fetch_add(1, std::memory_order_relaxed);
  return chars;
}

JF_WRAPPER void JNICALL wReleaseStringUTFChars(JNIEnv* env, jstring s, const char* chars) {
  if (judge(Call::ReleaseStringUTFChars, JF_CALLER) != Verdict::Pass && chars != nullptr)
    g_pinnedChars.fetch_sub(1, std::memory_order_relaxed);
  g_orig.ReleaseStringUTFChars(env, s, chars);
}

JF_WRAPPER jsize JNICALL wGetStringUTFLength(JNIEnv* env, jstring s) {
  // Called just to count: canFail refuses this call, so the verdict can be ignored. The other
  // wrappers that drop the verdict do so for the same reason.
  judge(Call::GetStringUTFLength, JF_CALLER);
  return g_orig.GetStringUTFLength(env, s);
}

JF_WRAPPER jsize JNICALL wGetStringLength(JNIEnv* env, jstring s) {
  judge(Call::GetStringLength, JF_CALLER);
  return g_orig.GetStringLength(env, s);
}

JF_WRAPPER void JNICALL wGetStringUTFRegion(JNIEnv* env, jstring s, jsize start, jsize len,
                                            char* buf) {
  if (judge(Call::GetStringUTFRegion, JF_CALLER) == Verdict::Fail) {
    // Raises the exception that the real function uses for a bad range, and leaves buf untouched,
    // so a caller that ignores the exception goes on with its old contents.
    throwInjected(env, g_stringIndexException, Call::GetStringUTFRegion);
    return;
  }
  g_orig.GetStringUTFRegion(env, s, start, len, buf);
}

JF_WRAPPER jbyteArray JNICALL wNewByteArray(JNIEnv* env, jsize length) {
  switch (judge(Call::NewByteArray, JF_CALLER)) {
    case Verdict::Pass: return g_orig.NewByteArray(env, length);
    case Verdict::Fail: throwInjected(env, g_outOfMemoryError, Call::NewByteArray); return nullptr;
    case Verdict::Go: break;
  }
  return created(g_orig.NewByteArray(env, length));
}

JF_WRAPPER void JNICALL wSetByteArrayRegion(JNIEnv* env, jbyteArray a, jsize start, jsize len,
                                            const jbyte* buf) {
  if (judge(Call::SetByteArrayRegion, JF_CALLER) == Verdict::Fail) {
    // The array keeps its contents; here too the exception is of the type a range error would
    // raise.
    throwInjected(env, g_indexException, Call::SetByteArrayRegion);
    return;
  }
  g_orig.SetByteArrayRegion(env, a, start, len, buf);
}

JF_WRAPPER void JNICALL wGetByteArrayRegion(JNIEnv* env, jbyteArray a, jsize start, jsize len,
                                            jbyte* buf) {
  if (judge(Call::GetByteArrayRegion, JF_CALLER) == Verdict::Fail) {
    throwInjected(env, g_indexException, Call::GetByteArrayRegion);
    return;
  }
  g_orig.GetByteArrayRegion(env, a, start, len, buf);
}

JF_WRAPPER jsize JNICALL wGetArrayLength(JNIEnv* env, jarray a) {
  judge(Call::GetArrayLength, JF_CALLER);
  return g_orig.GetArrayLength(env, a);
}

JF_WRAPPER jbyte* JNICALL wGetByteArrayElements(JNIEnv* env, jbyteArray a, jboolean* isCopy) {
  switch (judge(Call::GetByteArrayElements, JF_CALLER)) {
    case Verdict::Pass: return g_orig.GetByteArrayElements(env, a, isCopy);
    case Verdict::Fail:
      throwInjected(env, g_outOfMemoryError, Call::GetByteArrayElements);
      return nullptr;
    case Verdict::Go: break;
  }
  jbyte* elements = g_orig.GetByteArrayElements(env, a, isCopy);
  if (elements != nullptr) g_pinnedArrays.fetch_add(1, std::memory_order_relaxed);
  return elements;
}

// JNI_COMMIT copies back but keeps the elements; 0 and JNI_ABORT give them back.
JF_WRAPPER void JNICALL wReleaseByteArrayElements(JNIEnv* env, jbyteArray a, jbyte* elems,
                                                  jint mode) {
  if (judge(Call::ReleaseByteArrayElements, JF_CALLER) != Verdict::Pass && elems != nullptr &&
      mode != JNI_COMMIT)
    g_pinnedArrays.fetch_sub(1, std::memory_order_relaxed);
  g_orig.ReleaseByteArrayElements(env, a, elems, mode);
}

// Critical regions are pinned elements as well; counted with them, never failed.
JF_WRAPPER void* JNICALL wGetPrimitiveArrayCritical(JNIEnv* env, jarray a, jboolean* isCopy) {
  void* elements = g_orig.GetPrimitiveArrayCritical(env, a, isCopy);
  // Asks fromPlugin and not judge because Call has no value for critical regions: they have no
  // count and no fault, only a share in the balance of pinned arrays.
  if (elements != nullptr && fromPlugin(JF_CALLER))
    g_pinnedArrays.fetch_add(1, std::memory_order_relaxed);
  return elements;
}

JF_WRAPPER void JNICALL wReleasePrimitiveArrayCritical(JNIEnv* env, jarray a, void* elems,
                                                       jint mode) {
  if (elems != nullptr && mode != JNI_COMMIT && fromPlugin(JF_CALLER))
    g_pinnedArrays.fetch_sub(1, std::memory_order_relaxed);
  g_orig.ReleasePrimitiveArrayCritical(env, a, elems, mode);
}

// --- Static method calls -----------------------------------------------------------------
// The variadic entries are wrapped too, for callers that use the C table directly.

void staticVoidV(Verdict v, JNIEnv* env, jclass cls, jmethodID m, va_list args) {
  // An injected failure means that the Java method does not run at all, so none of its side
  // effects happen. The verdict is passed in because the return address has to be read in the
  // wrapper itself.
  if (v == Verdict::Fail) {
    throwInjected(env, g_runtimeException, Call::CallStaticVoidMethod);
    return;
  }
  g_orig.CallStaticVoidMethodV(env, cls, m, args);
}

JF_WRAPPER void JNICALL wCallStaticVoidMethod(JNIEnv* env, jclass cls, jmethodID m, ...) {
  Verdict v = judge(Call::CallStaticVoidMethod, JF_CALLER);
  va_list args;
  va_start(args, m);
  // Ends in the original V entry and not in wCallStaticVoidMethodV, so a variadic call is counted
  // once and can use up just one step of a countdown.
  staticVoidV(v, env, cls, m, args);
  va_end(args);
}

JF_WRAPPER void JNICALL wCallStaticVoidMethodV(JNIEnv* env, jclass cls, jmethodID m, va_list args) {
  staticVoidV(judge(Call::CallStaticVoidMethod, JF_CALLER), env, cls, m, args);
}

JF_WRAPPER void JNICALL wCallStaticVoidMethodA(JNIEnv* env, jclass cls, jmethodID m,
                                               const jvalue* args) {
  if (judge(Call::CallStaticVoidMethod, JF_CALLER) == Verdict::Fail) {
    throwInjected(env, g_runtimeException, Call::CallStaticVoidMethod);
    return;
  }
  g_orig.CallStaticVoidMethodA(env, cls, m, args);
}

jobject staticObjectV(Verdict v, JNIEnv* env, jclass cls, jmethodID m, va_list args) {
  switch (v) {
    case Verdict::Pass: return g_orig.CallStaticObjectMethodV(env, cls, m, args);
    case Verdict::Fail:
      throwInjected(env, g_runtimeException, Call::CallStaticObjectMethod);
      return nullptr;
    case Verdict::Go: break;
  }
  // A Java method may return null without failing; created leaves the balance alone then.
  return created(g_orig.CallStaticObjectMethodV(env, cls, m, args));
}

JF_WRAPPER jobject JNICALL wCallStaticObjectMethod(JNIEnv* env, jclass cls, jmethodID m, ...) {
  Verdict v = judge(Call::CallStaticObjectMethod, JF_CALLER);
  va_list args;
  va_start(args, m);
  // The result is kept in a variable so that va_end can run before the return.
  jobject result = staticObjectV(v, env, cls, m, args);
  va_end(args);
  return result;
}

JF_WRAPPER jobject JNICALL wCallStaticObjectMethodV(JNIEnv* env, jclass cls, jmethodID m,
                                                    va_list args) {
  return staticObjectV(judge(Call::CallStaticObjectMethod, JF_CALLER), env, cls, m, args);
}

JF_WRAPPER jobject JNICALL wCallStaticObjectMethodA(JNIEnv* env, jclass cls, jmethodID m,
                                                    const jvalue* args) {
  switch (judge(Call::CallStaticObjectMethod, JF_CALLER)) {
    case Verdict::Pass: return g_orig.CallStaticObjectMethodA(env, cls, m, args);
    case Verdict::Fail:
      throwInjected(env, g_runtimeException, Call::CallStaticObjectMethod);
      return nullptr;
    case Verdict::Go: break;
  }
  return created(g_orig.CallStaticObjectMethodA(env, cls, m, args));
}

jboolean staticBooleanV(Verdict v, JNIEnv* env, jclass cls, jmethodID m, va_list args) {
  if (v == Verdict::Fail) {
    throwInjected(env, g_runtimeException, Call::CallStaticBooleanMethod);
    return JNI_FALSE;
  }
  return g_orig.CallStaticBooleanMethodV(env, cls, m, args);
}

JF_WRAPPER jboolean JNICALL wCallStaticBooleanMethod(JNIEnv* env, jclass cls, jmethodID m, ...) {
  Verdict v = judge(Call::CallStaticBooleanMethod, JF_CALLER);
  va_list args;
  va_start(args, m);
  jboolean result = staticBooleanV(v, env, cls, m, args);
  va_end(args);
  return result;
}

JF_WRAPPER jboolean JNICALL wCallStaticBooleanMethodV(JNIEnv* env, jclass cls, jmethodID m,
                                                      va_list args) {
  return staticBooleanV(judge(Call::CallStaticBooleanMethod, JF_CALLER), env, cls, m, args);
}

JF_WRAPPER jboolean JNICALL wCallStaticBooleanMethodA(JNIEnv* env, jclass cls, jmethodID m,
                                                      const jvalue* args) {
  if (judge(Call::CallStaticBooleanMethod, JF_CALLER) == Verdict::Fail) {
    throwInjected(env, g_runtimeException, Call::CallStaticBooleanMethod);
    return JNI_FALSE;
  }
  return g_orig.CallStaticBooleanMethodA(env, cls, m, args);
}

// --- Exceptions --------------------------------------------------------------------------

JF_WRAPPER jint JNICALL wThrowNew(JNIEnv* env, jclass cls, const char* message) {
  if (judge(Call::ThrowNew, JF_CALLER) == Verdict::Fail) {
    // The caller finds an OutOfMemoryError pending instead of the exception it asked for, besides
    // the negative result.
    throwInjected(env, g_outOfMemoryError, Call::ThrowNew);
    return JNI_ERR;
  }
  return g_orig.ThrowNew(env, cls, message);
}

JF_WRAPPER jboolean JNICALL wExceptionCheck(JNIEnv* env) {
  judge(Call::ExceptionCheck, JF_CALLER);
  return g_orig.ExceptionCheck(env);
}

JF_WRAPPER jthrowable JNICALL wExceptionOccurred(JNIEnv* env) {
  if (judge(Call::ExceptionOccurred, JF_CALLER) == Verdict::Pass)
    return g_orig.ExceptionOccurred(env);
  // Looks like a plain query but returns a new local reference whenever an exception is pending,
  // so each such call by the plug-in raises the balance by one.
  return created(g_orig.ExceptionOccurred(env));
}

JF_WRAPPER void JNICALL wExceptionClear(JNIEnv* env) {
  judge(Call::ExceptionClear, JF_CALLER);
  g_orig.ExceptionClear(env);
}

JF_WRAPPER void JNICALL wExceptionDescribe(JNIEnv* env) {
  judge(Call::ExceptionDescribe, JF_CALLER);
  g_orig.ExceptionDescribe(env);
}

// --- Invocation interface ----------------------------------------------------------------

JF_WRAPPER jint JNICALL wGetEnv(JavaVM*, void** penv, jint version) {
  if (judge(Call::GetEnv, JF_CALLER) == Verdict::Fail) {
    // Claims that the thread is not attached, even if it is. The plug-in may then go on to attach
    // it, which is one case where wAttachCurrentThread meets a thread that was attached before.
    if (penv != nullptr) *penv = nullptr;
    return JNI_EDETACHED;
  }
  return g_realVM->GetEnv(penv, version);
}

JF_WRAPPER jint JNICALL wAttachCurrentThread(JavaVM*, void** penv, void* args) {
  switch (judge(Call::AttachCurrentThread, JF_CALLER)) {
    case Verdict::Pass: return g_realVM->AttachCurrentThread(penv, args);
    case Verdict::Fail:
      if (penv != nullptr) *penv = nullptr;
      return JNI_ERR;
    case Verdict::Go: break;
  }
  void* known = nullptr;
  // Has to be asked before attaching, as afterwards the answer would be yes in either case.
  const bool wasAttached = g_realVM->GetEnv(&known, JNI_VERSION_1_6) == JNI_OK;
  jint result = g_realVM->AttachCurrentThread(penv, args);
  // A repeated attach changes nothing, as in JNI, where one detach ends it. Without the check, the
  // second attach would find the thread attached, set t_reallyAttached to false, and the later
  // detach would leave the thread in the VM.
  if (result == JNI_OK && !t_pluginAttached) {
    t_pluginAttached = true;
    t_reallyAttached = !wasAttached;
    g_attached.fetch_add(1, std::memory_order_relaxed);
  }
  return result;
}

JF_WRAPPER jint JNICALL wDetachCurrentThread(JavaVM*) {
  Verdict v = judge(Call::DetachCurrentThread, JF_CALLER);
  if (v == Verdict::Pass) return g_realVM->DetachCurrentThread();
  // The plug-in may end only an attachment of its own; a Java thread it was merely called on stays
  // attached.
  if (!t_pluginAttached) return JNI_ERR;
  t_pluginAttached = false;
  g_attached.fetch_sub(1, std::memory_order_relaxed);
  jint result = JNI_OK;
  // On a thread that had been attached before the plug-in's attach, only the record is taken back
  // and the result is JNI_OK; the real VM is asked to detach just the threads the plug-in brought
  // in.
  if (t_reallyAttached) {
    t_reallyAttached = false;
    result = g_realVM->DetachCurrentThread();
  }
  // An injected failure changes what is reported, not what is done: the thread has been detached
  // by now, so the fault leaves no attachment behind.
  return v == Verdict::Fail ? JNI_ERR : result;
}

// Neither counted nor failed; wrapped only to put the real VM in place of the wrapped one. The
// same goes for the daemon attach below.
jint JNICALL wDestroyJavaVM(JavaVM*) { return g_realVM->DestroyJavaVM(); }

jint JNICALL wAttachCurrentThreadAsDaemon(JavaVM*, void** penv, void* args) {
  return g_realVM->AttachCurrentThreadAsDaemon(penv, args);
}

// Used by install before the table is swapped, so these references are not counted. A null from
// FindClass leaves its exception pending for install to clear.
jclass globalClass(JNIEnv* env, const char* name) {
  jclass local = env->FindClass(name);
  if (local == nullptr) return nullptr;
  jclass global = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  return global;
}

bool failInstall(const char* what, int code) {
  std::fprintf(stderr, "jnifaults: %s failed (%d)\n", what, code);
  return false;
}

}  // namespace

const char* name(Call c) {
  // Covers Count_ and values cast from outside the enumeration, which would index past the table.
  int i = slot(c);
  return i >= 0 && i < kCalls ? kNames[i] : "?";
}

bool canFail(Call c) {
  switch (c) {
    case Call::DeleteGlobalRef:
    case Call::DeleteLocalRef:
    case Call::ReleaseStringUTFChars:
    case Call::GetStringUTFLength:
    case Call::GetStringLength:
    case Call::GetArrayLength:
    case Call::ReleaseByteArrayElements:
    case Call::ExceptionCheck:
    case Call::ExceptionOccurred:
    case Call::ExceptionClear:
    case Call::ExceptionDescribe:
    case Call::GetObjectClass:
    case Call::UnregisterNatives:
    case Call::GetStaticObjectField:
    case Call::Count_: return false;
    default: return true;
  }
}

bool install(JavaVM* vm) {
  std::lock_guard<std::mutex> lock(g_installMutex);
  if (g_installed.load()) return true;
  if (vm == nullptr) return failInstall("install without a VM", 0);

  JNIEnv* env = nullptr;
  jint r = vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
  if (r != JNI_OK) return failInstall("GetEnv on the installing thread", r);
  jvmtiEnv* jvmti = nullptr;
  r = vm->GetEnv(reinterpret_cast<void**>(&jvmti), JVMTI_VERSION_1_2);
  if (r != JNI_OK) return failInstall("GetEnv(JVMTI_VERSION_1_2)", r);

  jniNativeInterface* current = nullptr;
  jvmtiError e = jvmti->GetJNIFunctionTable(&current);
  if (e != JVMTI_ERROR_NONE) return failInstall("GetJNIFunctionTable", e);
  g_orig = *current;
  jvmti->Deallocate(reinterpret_cast<unsigned char*>(current));

  g_outOfMemoryError = globalClass(env, "java/lang/OutOfMemoryError");
  g_runtimeException = globalClass(env, "java/lang/RuntimeException");
  g_indexException = globalClass(env, "java/lang/ArrayIndexOutOfBoundsException");
  g_stringIndexException = globalClass(env, "java/lang/StringIndexOutOfBoundsException");
  if (!g_outOfMemoryError || !g_runtimeException || !g_indexException || !g_stringIndexException) {
    env->ExceptionClear();
    return failInstall("looking up the exception classes", 0);
  }

  g_table = g_orig;
  g_table.FindClass = wFindClass;
  g_table.NewGlobalRef = wNewGlobalRef;
  g_table.DeleteGlobalRef = wDeleteGlobalRef;
  g_table.NewLocalRef = wNewLocalRef;
  g_table.DeleteLocalRef = wDeleteLocalRef;
  g_table.MonitorEnter = wMonitorEnter;
  g_table.MonitorExit = wMonitorExit;
  g_table.GetStaticMethodID = wGetStaticMethodID;
  g_table.GetMethodID = wGetMethodID;
  g_table.GetObjectClass = wGetObjectClass;
  g_table.RegisterNatives = wRegisterNatives;
  g_table.UnregisterNatives = wUnregisterNatives;
  g_table.GetStaticFieldID = wGetStaticFieldID;
  g_table.GetStaticObjectField = wGetStaticObjectField;
  g_table.NewStringUTF = wNewStringUTF;
  g_table.GetStringUTFChars = wGetStringUTFChars;
  g_table.ReleaseStringUTFChars = wReleaseStringUTFChars;
  g_table.GetStringUTFLength = wGetStringUTFLength;
  g_table.GetStringLength = wGetStringLength;
  g_table.GetStringUTFRegion = wGetStringUTFRegion;
  g_table.NewByteArray = wNewByteArray;
  g_table.SetByteArrayRegion = wSetByteArrayRegion;
  g_table.GetByteArrayRegion = wGetByteArrayRegion;
  g_table.GetArrayLength = wGetArrayLength;
  g_table.GetByteArrayElements = wGetByteArrayElements;
  g_table.ReleaseByteArrayElements = wReleaseByteArrayElements;
  g_table.GetPrimitiveArrayCritical = wGetPrimitiveArrayCritical;
  g_table.ReleasePrimitiveArrayCritical = wReleasePrimitiveArrayCritical;
  g_table.CallStaticVoidMethod = wCallStaticVoidMethod;
  g_table.CallStaticVoidMethodV = wCallStaticVoidMethodV;
  g_table.CallStaticVoidMethodA = wCallStaticVoidMethodA;
  g_table.CallStaticObjectMethod = wCallStaticObjectMethod;
  g_table.CallStaticObjectMethodV = wCallStaticObjectMethodV;
  g_table.CallStaticObjectMethodA = wCallStaticObjectMethodA;
  g_table.CallStaticBooleanMethod = wCallStaticBooleanMethod;
  g_table.CallStaticBooleanMethodV = wCallStaticBooleanMethodV;
  g_table.CallStaticBooleanMethodA = wCallStaticBooleanMethodA;
  g_table.ThrowNew = wThrowNew;
  g_table.ExceptionCheck = wExceptionCheck;
  g_table.ExceptionOccurred = wExceptionOccurred;
  g_table.ExceptionClear = wExceptionClear;
  g_table.ExceptionDescribe = wExceptionDescribe;

  e = jvmti->SetJNIFunctionTable(&g_table);
  if (e != JVMTI_ERROR_NONE) return failInstall("SetJNIFunctionTable", e);

  g_realVM = vm;
  g_invoke = *vm->functions;
  g_invoke.DestroyJavaVM = wDestroyJavaVM;
  g_invoke.AttachCurrentThread = wAttachCurrentThread;
  g_invoke.DetachCurrentThread = wDetachCurrentThread;
  g_invoke.GetEnv = wGetEnv;
  g_invoke.AttachCurrentThreadAsDaemon = wAttachCurrentThreadAsDaemon;
  g_wrappedVM.functions = &g_invoke;

  g_installed.store(true);
  return true;
}

bool installed() { return g_installed.load(); }

JavaVM* realVM() { return g_installed.load() ? g_realVM : nullptr; }

JavaVM* wrappedVM() { return g_installed.load() ? &g_wrappedVM : nullptr; }

const JNINativeInterface_* originalFunctions() { return g_installed.load() ? &g_orig : nullptr; }

void setPluginLibrary(const char* path) {
  std::lock_guard<std::mutex> lock(g_pluginMutex);
  // Forgets the former library first, so that its calls pass as foreign from here on. Counts,
  // faults and balances are left as they are.
  g_found.store(false, std::memory_order_release);
  g_end.store(0, std::memory_order_release);
  g_begin.store(0, std::memory_order_release);
  g_pluginPath.clear();
  if (path != nullptr) {
    char resolved[PATH_MAX];
    // A path that cannot be resolved is kept as written; null leaves the string empty and thereby
    // selects the default name.
    g_pluginPath = realpath(path, resolved) ? resolved : path;
  }
  // Finds the library if it is loaded already. If not, the first wrapped call coming from it leads
  // to it through lookForPlugin.
  dl_iterate_phdr(findLoadedPlugin, nullptr);
}

bool pluginFound() {
  if (g_found.load()) return true;
  std::lock_guard<std::mutex> lock(g_pluginMutex);
  // Tested again under the lock, since another thread may have found the library while this one
  // waited. The walk picks up a library loaded since the last search.
  if (!g_found.load()) dl_iterate_phdr(findLoadedPlugin, nullptr);
  return g_found.load();
}

bool failNext(Call c, int skip) {
  if (!canFail(c)) return false;
  // The stored value is the number of the call that fails, counted from now: skip 0, or a negative
  // one, stores 1 and fails the next call, while skip 2 stores 3. A former countdown is replaced,
  // not added to.
  g_countdown[slot(c)].store(skip < 0 ? 1 : skip + 1);
  return true;
}

bool failAlways(Call c) {
  if (!canFail(c)) return false;
  // Holds until clearFaults, whatever the countdown says.
  g_always[slot(c)].store(true);
  return true;
}

void clearFaults() {
  // Removes the faults but not the totals, so a test can still read its counts afterwards.
  for (int i = 0; i < kCalls; ++i) {
    g_always[i].store(false);
    g_countdown[i].store(0);
  }
}

long count(Call c) {
  int i = slot(c);
  return i >= 0 && i < kCalls ? g_counts[i].load() : 0;
}

void resetCounts() {
  // Leaves the balances alone: what they count is still held, and releasing it later would take
  // them below zero if they restarted here.
  for (int i = 0; i < kCalls; ++i) g_counts[i].store(0);
}

// Best compared with an earlier reading and not with zero: when the plug-in deletes a reference
// that some other code created, one is taken off that was never added.
long liveLocalRefs() { return g_localRefs.load(); }

long liveGlobalRefs() { return g_globalRefs.load(); }

long attachedThreads() { return g_attached.load(); }

long pinnedArrayElements() { return g_pinnedArrays.load(); }

long pinnedUTFChars() { return g_pinnedChars.load(); }

}  // namespace jnifaults
