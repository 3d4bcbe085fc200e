// The companion class's natives that the plug-in binds with RegisterNatives when it binds the
// class: the replies to requests and the queue's count and limit, and the setting of the limit,
// which the binder also makes with the limit that Java set before the class was bound.
// nativeCallLua is the one native the library exports by name (native_call_lua.cpp).
//
// Static natives get the class itself, whose monitor is the plug-in's lock: they take it
// straight from their argument, also after deinitialisation has released the plug-in's
// reference to the class, when every request is closed and a reply finds nothing to answer.
#include <jni.h>

#include <climits>

#include "base/invariant.h"
#include "base/memory_errors.h"
#include "inbound/ask_natives.h"
#include "inbound/stats_natives.h"
#include "jni/block_region.h"
#include "jni/crossing_sections.h"
#include "jni/java_report.h"
#include "jni/jni_guards.h"
#include "state/global_state.h"
#include "state/open_requests.h"

namespace torvanel {

namespace {

constexpr JavaFailure kReplyArrayError =
    JavaFailure::runtime("Torvanel -> Error in byte array from Java in nativeReply(...)!");
constexpr JavaFailure kReplyMemoryError =
    JavaFailure::runtime("Torvanel -> Memory error queuing the reply in nativeReply(...) method!");
constexpr JavaFailure kMonitorEnterError =
    JavaFailure::runtime("Torvanel -> Error synchronizing thread (enter) in nativeReply(...)!");
constexpr JavaFailure kMonitorExitError =
    JavaFailure::runtime("Torvanel -> Error synchronizing thread (exit) in nativeReply(...)!");

// What the work of nativeReply or nativeIsOpen came to: a failure, or the boolean the native
// returns (whether the reply is queued, whether the request is open).
struct Outcome {
  JavaFailure failure;
  bool value;
};

// The native's answer: throws the failure, if any.
jboolean answer(JNIEnv* env, const Outcome& outcome) {
  if (outcome.failure) {
    outcome.failure.throwTo(env);
    return JNI_FALSE;
  }
  return outcome.value ? JNI_TRUE : JNI_FALSE;
}

// Queues the reply, with the monitor held: whether the request was answerable and is now
// answered.
Outcome appendReply(JNIEnv* env, uint64_t handle, bool failed, jbyteArray block) {
  if (!isRequestOpen(handle)) return {JavaFailure(), false};
  const jsize length = env->GetArrayLength(block);
  if (length <= 0) return {kReplyArrayError, false};
  CLuaCalls::Reservation room{};
  if (!grewWithinMemory(
          [&] { room = g_luaCalls.reserveReply(handle, failed, static_cast<size_t>(length)); })) {
    return {kReplyMemoryError, false};
  }
  if (!copyBlockRegion(env, block, length, room.params())) return {kReplyArrayError, false};
  if (!grewWithinMemory([&] { g_luaCalls.commitCall(room); })) return {kReplyMemoryError, false};
  closeRequest(handle);
  return {JavaFailure(), true};
}

// Queues the reply under the monitor of `cls`. A failed copy leaves its exception pending,
// which MonitorExit allows.
Outcome queueReply(JNIEnv* env, jclass cls, uint64_t handle, bool failed, jbyteArray block) {
  bool queued = false;
  const JavaFailure failure = underMonitor(env, cls, kMonitorEnterError, kMonitorExitError, [&] {
    const Outcome outcome = appendReply(env, handle, failed, block);
    queued = outcome.value;
    return outcome.failure;
  });
  return {failure, queued};
}

jboolean JNICALL nativeReply(JNIEnv* env, jclass cls, jlong handle, jboolean failed,
                             jbyteArray block) {
  if (block == nullptr) {
    kReplyArrayError.throwTo(env);
    return JNI_FALSE;
  }
  return answer(env,
                queueReply(env, cls, static_cast<uint64_t>(handle), failed == JNI_TRUE, block));
}

// Whether the request is open, read under the monitor of `cls`.
Outcome readOpen(JNIEnv* env, jclass cls, uint64_t handle) {
  bool open = false;
  const JavaFailure failure = underMonitor(env, cls, kMonitorEnterError, kMonitorExitError, [&] {
    open = isRequestOpen(handle);
    return JavaFailure();
  });
  return {failure, open};
}

jboolean JNICALL nativeIsOpen(JNIEnv* env, jclass cls, jlong handle) {
  return answer(env, readOpen(env, cls, static_cast<uint64_t>(handle)));
}

jint JNICALL nativeQueuedCallCount(JNIEnv*, jclass) {
  const size_t count = g_luaCalls.undeliveredCount();
  return count > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<jint>(count);
}

void JNICALL nativeSetQueueLimit(JNIEnv*, jclass, jint maxCalls) { setQueueLimit(maxCalls); }

void JNICALL nativeSetTracing(JNIEnv*, jclass, jboolean on) { setCrossingSections(on == JNI_TRUE); }

}  // namespace

void setQueueLimit(jint maxCalls) {
  g_luaCalls.setLimit(maxCalls > 0 ? static_cast<size_t>(maxCalls) : 0);
}

const JNINativeMethod g_javaNatives[] = {
    {const_cast<char*>("nativeReply"), const_cast<char*>("(JZ[B)Z"),
     reinterpret_cast<void*>(nativeReply)},
    {const_cast<char*>("nativeIsOpen"), const_cast<char*>("(J)Z"),
     reinterpret_cast<void*>(nativeIsOpen)},
    {const_cast<char*>("nativeQueuedCallCount"), const_cast<char*>("()I"),
     reinterpret_cast<void*>(nativeQueuedCallCount)},
    {const_cast<char*>("nativeSetQueueLimit"), const_cast<char*>("(I)V"),
     reinterpret_cast<void*>(nativeSetQueueLimit)},
    {const_cast<char*>("nativeSetTracing"), const_cast<char*>("(Z)V"),
     reinterpret_cast<void*>(nativeSetTracing)},
    // Java's asks (ask_natives.h).
    {const_cast<char*>("nativeRequestLua"), const_cast<char*>("(Ljava/lang/String;[BJ)V"),
     reinterpret_cast<void*>(nativeRequestLua)},
    {const_cast<char*>("nativeWithdrawLua"), const_cast<char*>("(J)Z"),
     reinterpret_cast<void*>(nativeWithdrawLua)},
    {const_cast<char*>("nativeOnLuaThread"), const_cast<char*>("()Z"),
     reinterpret_cast<void*>(nativeOnLuaThread)},
    // The statistics (stats_natives.h).
    {const_cast<char*>("nativeSetStatsEnabled"), const_cast<char*>("(Z)V"),
     reinterpret_cast<void*>(nativeSetStatsEnabled)},
    {const_cast<char*>("nativeResetStats"), const_cast<char*>("()V"),
     reinterpret_cast<void*>(nativeResetStats)},
    {const_cast<char*>("nativeStats"), const_cast<char*>("()[B"),
     reinterpret_cast<void*>(nativeStats)},
};
const int g_javaNativeCount = sizeof g_javaNatives / sizeof g_javaNatives[0];

}  // namespace torvanel
