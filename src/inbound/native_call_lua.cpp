// nativeCallLua(id, params): the native method through which Java, on any thread, queues a
// call to a Lua callback. It copies the id and the block into the queue under the companion
// class's monitor and returns; nothing here touches Lua. Failures are thrown to Java once the
// JNI resources and the monitor have been given back.
#include <jni.h>

#include <cstring>
#include <optional>
#include <string>

#include "base/invariant.h"
#include "base/memory_errors.h"
#include "base/scratch_string.h"
#include "inbound/native_call_lua.h"
#include "jni/block_region.h"
#include "jni/java_env.h"
#include "jni/java_report.h"
#include "jni/jni_guards.h"
#include "jni/standard_utf8.h"
#include "state/class_retirement.h"
#include "state/global_state.h"
#include "state/lua_asks.h"

namespace torvanel {

namespace {

// The texts thrown to Java, here and in the code below, are a contract that Java code matches:
// they are copied verbatim with their slips (the monitor texts name callJava(id, ...), not
// nativeCallLua), and never corrected.
constexpr JavaFailure kIdMemoryError =
    JavaFailure::runtime("Torvanel -> Memory error in parameter 'id' in nativeCallLua(...)!");
constexpr JavaFailure kElementsError =
    JavaFailure::runtime("Torvanel -> Error in byte array from Java in nativeCallLua(id, ...)!");
constexpr JavaFailure kQueueMemoryError =
    JavaFailure::runtime("Torvanel -> Memory error queuing the call in nativeCallLua(...) method!");
// Thrown when a limit is set (setQueueLimit) and reached.
constexpr JavaFailure kQueueFull = JavaFailure::illegalState(
    "Torvanel -> Queue limit reached, the call is not queued in nativeCallLua(...) method!");
constexpr JavaFailure kMonitorEnterError = JavaFailure::runtime(
    "Torvanel -> Error synchronizing (enter) thread in callJava(id, ...) method!");
constexpr JavaFailure kMonitorExitError = JavaFailure::runtime(
    "Torvanel -> Error synchronizing (exit) thread in callJava(id, ...) method!");

// Longer ids, and ids that are not ASCII, are written as standard UTF-8 here, reused from call
// to call. One slot serves every thread: ids are read with the companion class's monitor held
// (appendCall below), the lock that keeps the queue itself.
ScratchSlot g_idScratch;

// The id of a call as it is queued: standard UTF-8, the form Lua scripts write their ids in.
// A short ASCII id, the common case, is queued straight from the stack.
class QueuedId {
 public:
  QueuedId() = default;
  QueuedId(const QueuedId&) = delete;
  QueuedId& operator=(const QueuedId&) = delete;

  // Reads and converts the id; false when its characters cannot be obtained.
  bool read(JNIEnv* env, jstring id) {
    const jsize units = env->GetStringLength(id);
    if (units > kStackIdUnits) return readLong(env, id);
    // GetStringUTFRegion need not end the text with a zero byte, and modified UTF-8 holds no
    // other: the zeroed buffer ends it. For the same reason a region that failed (nothing
    // written, an exception pending) leaves the first byte zero, which needs no ExceptionCheck
    // to be seen; with a pending exception only the monitor's exit and the report follow.
    std::memset(modified_, 0, 3 * static_cast<size_t>(units) + 1);
    if (units > 0) {
      env->GetStringUTFRegion(id, 0, units, modified_);
      if (modified_[0] == 0) return false;
    }
    const Utf8Scan scan = scanModifiedUtf8(modified_);
    if (!scan.ascii) return convert(modified_);
    data_ = modified_;
    size_ = scan.length;
    return true;
  }

  const char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  bool readLong(JNIEnv* env, jstring id) {
    ScopedUtfChars chars(env, id);
    return chars.c_str() != nullptr && convert(chars.c_str());
  }

  bool convert(const char* modified) {
    std::string& text = standard_.emplace(g_idScratch).get();
    if (!toStandardUtf8(modified, text)) return false;
    data_ = text.data();
    size_ = text.size();
    return true;
  }

  char modified_[3 * kStackIdUnits + 1];
  std::optional<ScratchString> standard_;
  const char* data_ = nullptr;
  size_t size_ = 0;
};

// Appends the call, with the monitor held: the block is read from the array straight into the
// queue's storage. The queue is unchanged on failure.
JavaFailure appendCall(JNIEnv* env, jstring id, jbyteArray params, uint64_t ask) {
  QueuedId idText;
  if (!idText.read(env, id)) return kIdMemoryError;
  if (params == nullptr) {
    return JavaFailure::runtime(
        "Torvanel -> Error in byte array object from Java in nativeCallLua(id, ...)!");
  }
  const jsize length = env->GetArrayLength(params);
  if (length <= 0) {
    return JavaFailure::runtime(
        "Torvanel -> Error in byte array size from Java in nativeCallLua(id, ...)!");
  }
  if (g_luaCalls.isFull()) return kQueueFull;
  CLuaCalls::Reservation room{};
  const size_t blockLength = static_cast<size_t>(length);
  if (!grewWithinMemory([&] {
        room = ask == 0 ? g_luaCalls.reserveCall(idText.size(), blockLength)
                        : g_luaCalls.reserveAsk(ask, idText.size(), blockLength);
      })) {
    // Reading the elements comes before the append: a copy that fails is reported before the
    // want of memory.
    char first;
    return copyBlockRegion(env, params, 1, &first) ? kQueueMemoryError : kElementsError;
  }
  if (!copyBlockRegion(env, params, length, room.params())) return kElementsError;
  if (idText.size() != 0) std::memcpy(room.id(), idText.data(), idText.size());
  if (!grewWithinMemory([&] { g_luaCalls.commitCall(room); })) return kQueueMemoryError;
  if (ask != 0) noteAskQueued();
  return JavaFailure();
}

}  // namespace

JavaFailure queueJavaCall(JNIEnv* env, jclass cls, jstring id, jbyteArray params, uint64_t ask) {
  return underMonitor(env, cls, kMonitorEnterError, kMonitorExitError, [&] {
    [[maybe_unused]] const size_t before = g_luaCalls.getNumCalls();
    const JavaFailure failure = appendCall(env, id, params, ask);
    // A call is appended whole or not at all.
    TORVANEL_ASSERT(g_luaCalls.getNumCalls() == before + (failure ? 0 : 1));
    return failure;
  });
}

}  // namespace torvanel

extern "C" JNIEXPORT void JNICALL
Java_com_vantrixstudio_android_plugins_torvanel_Torvanel_nativeCallLua(JNIEnv* env, jobject,
                                                                       jstring id,
                                                                       jbyteArray params) {
  using namespace torvanel;
  if (id == nullptr) {
    JavaFailure::runtime("Torvanel -> Null 'id' parameter in nativeCallLua(...) method!")
        .throwTo(env);
    return;
  }
  JavaFailure failure;
  {
    // The class reference is read once, as a user of the retirement protocol: deinitialisation
    // does not delete it before this block ends, so the call is queued with it even when
    // deinitialisation clears it meanwhile.
    RetirementUser<jclass> user(g_classRetirement, g_javaClass);
    jclass cls = user.get();
    if (cls == nullptr) {
      const ClassBinding binding = bindJavaClass(env, kSiteNativeCallLua);
      if (!binding) {
        JavaFailure::runtime(binding.text()).throwTo(env);
        return;
      }
      cls = binding.cls();
    }
    failure = queueJavaCall(env, cls, id, params, 0);
  }
  if (failure) failure.throwTo(env);
}
