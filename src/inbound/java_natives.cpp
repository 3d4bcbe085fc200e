// The companion class's natives that the plug-in binds with RegisterNatives when it binds the
// class: the replies to requests and the queue's count and limit. nativeCallLua is the one
// native the library exports by name (native_call_lua.cpp).
//
// Static natives get the class itself, whose monitor is the plug-in's lock: they take it
// straight from their argument, also after deinitialisation has released the plug-in's
// reference to the class, when every request is closed and a reply finds nothing to answer.
#include <jni.h>

#include <climits>

#include "base/invariant.h"
#include "base/memory_errors.h"
#include "jni/block_region.h"
#include "jni/java_report.h"
#include "jni/jni_guards.h"
#include "state/global_state.h"
#include "state/open_requests.h"

namespace torvanel {

namespace {

const char kReplyArrayError[] = "Torvanel -> Error in byte array from Java in nativeReply(...)!";
const char kReplyMemoryError[] =
    "Torvanel -> Memory error queuing the reply in nativeReply(...) method!";
const char kMonitorEnterError[] =
    "Torvanel -> Error synchronizing thread (enter) in nativeReply(...)!";
const char kMonitorExitError[] =
    "Torvanel -> Error synchronizing thread (exit) in nativeReply(...)!";

// Queues the reply, with the monitor held. Returns null, or the text to throw; `queued` tells
// whether the request was answerable and is now answered.
const char* appendReply(JNIEnv* env, uint64_t handle, bool failed, jbyteArray block, bool& queued) {
  queued = false;
  if (!isRequestOpen(handle)) return nullptr;
  const jsize length = env->GetArrayLength(block);
  if (length <= 0) return kReplyArrayError;
  CLuaCalls::Reservation room{};
  if (!grewWithinMemory(
          [&] { room = g_luaCalls.reserveReply(handle, failed, static_cast<size_t>(length)); })) {
    return kReplyMemoryError;
  }
  if (!copyBlockRegion(env, block, length, room.params())) return kReplyArrayError;
  if (!grewWithinMemory([&] { g_luaCalls.commitCall(room); })) return kReplyMemoryError;
  closeRequest(handle);
  queued = true;
  return nullptr;
}

// Queues the reply under the monitor of `cls`. Returns null, or the text to throw. A failed
// copy leaves its exception pending, which MonitorExit allows.
const char* queueReply(JNIEnv* env, jclass cls, uint64_t handle, bool failed, jbyteArray block,
                       bool& queued) {
  queued = false;
  ScopedMonitor monitor(env, cls);
  if (!monitor) return kMonitorEnterError;
  if (const char* failure = appendReply(env, handle, failed, block, queued)) return failure;
  if (!monitor.exit()) return kMonitorExitError;
  return nullptr;
}

jboolean JNICALL nativeReply(JNIEnv* env, jclass cls, jlong handle, jboolean failed,
                             jbyteArray block) {
  if (block == nullptr) {
    throwRuntimeException(env, kReplyArrayError);
    return JNI_FALSE;
  }
  bool queued = false;
  const char* failure =
      queueReply(env, cls, static_cast<uint64_t>(handle), failed == JNI_TRUE, block, queued);
  if (failure != nullptr) {
    throwRuntimeException(env, failure);
    return JNI_FALSE;
  }
  return queued ? JNI_TRUE : JNI_FALSE;
}

jboolean JNICALL nativeIsOpen(JNIEnv* env, jclass cls, jlong handle) {
  bool open = false;
  const char* failure = nullptr;
  {
    ScopedMonitor monitor(env, cls);
    if (!monitor) {
      failure = kMonitorEnterError;
    } else {
      open = isRequestOpen(static_cast<uint64_t>(handle));
      if (!monitor.exit()) failure = kMonitorExitError;
    }
  }
  if (failure != nullptr) {
    throwRuntimeException(env, failure);
    return JNI_FALSE;
  }
  return open ? JNI_TRUE : JNI_FALSE;
}

jint JNICALL nativeQueuedCallCount(JNIEnv*, jclass) {
  const size_t count = g_luaCalls.getNumCalls();
  return count > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<jint>(count);
}

void JNICALL nativeSetQueueLimit(JNIEnv*, jclass, jint maxCalls) {
  g_luaCalls.setLimit(maxCalls > 0 ? static_cast<size_t>(maxCalls) : 0);
}

}  // namespace

const JNINativeMethod g_javaNatives[] = {
    {const_cast<char*>("nativeReply"), const_cast<char*>("(JZ[B)Z"),
     reinterpret_cast<void*>(nativeReply)},
    {const_cast<char*>("nativeIsOpen"), const_cast<char*>("(J)Z"),
     reinterpret_cast<void*>(nativeIsOpen)},
    {const_cast<char*>("nativeQueuedCallCount"), const_cast<char*>("()I"),
     reinterpret_cast<void*>(nativeQueuedCallCount)},
    {const_cast<char*>("nativeSetQueueLimit"), const_cast<char*>("(I)V"),
     reinterpret_cast<void*>(nativeSetQueueLimit)},
};
const int g_javaNativeCount = sizeof g_javaNatives / sizeof g_javaNatives[0];

}  // namespace torvanel
