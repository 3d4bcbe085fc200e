// torvanel.getStats(): the statistics of the crossings as one table, the facts Java's
// Torvanel.getStats() gives under the same names. Calls the companion class's static
// luaStats() (its id found when the class was bound), which reads Java's counts and the native
// side's under the monitor and gives them back as a block of one table; its values are pushed
// as call pushes its results.
#include "outbound/stats.h"

#include "base/lua_error.h"
#include "jni/java_env.h"
#include "jni/java_report.h"
#include "jni/java_scope.h"
#include "jni/jni_guards.h"
#include "marshal/parameter_block.h"
#include "outbound/call_java.h"
#include "outbound/result_copy.h"
#include "state/global_state.h"

namespace torvanel {

namespace {

// Error texts, here and below, are a contract that callers match: verbatim, never corrected.
const JavaScopeTexts kStatsTexts = {
    kSiteGetStats,
    "Torvanel -> Error initializing Java Environment in getStats() method!",
    "Torvanel -> Error synchronizing thread (enter) in getStats() method!",
    "Torvanel -> Error synchronizing thread (exit) in getStats() method!",
};

const char kNoBlock[] = "Torvanel -> Error in byte array from Java in getStats()!";

// getStats's own frame: the buffer of a small block, trivially destructible.
struct StatsFrame {
  char small[kSmallResult];
  ResultCopy result;
};

// The work inside the Java call scope; on success the frame holds a copy of the block.
Failure statsInScope(lua_State* L, JavaVM* vm, StatsFrame& frame) {
  JavaCallScope scope;
  if (Failure failure = scope.enter(vm, kStatsTexts)) return failure;
  JNIEnv* env = scope.env();
  ScopedLocalRef<jbyteArray> array(env, static_cast<jbyteArray>(env->CallStaticObjectMethodA(
                                            scope.cls(), g_luaStatsMethod, nullptr)));
  if (clearPendingException(env)) array.reset();
  if (!array) return Failure::text(kNoBlock);
  const jsize length = env->GetArrayLength(array.get());
  if (length < 1) return Failure::text(kNoBlock);
  ResultCopy& result = frame.result;
  result.length = static_cast<size_t>(length);
  if (Failure failure = copyResult(L, env, array.get(), 0, "", result, nullptr, kNoBlock)) {
    return failure;
  }
  array.reset();
  return scope.leave(kStatsTexts);
}

int getStats(lua_State* L) {
  JavaVM* vm = ensureJavaVM(L, kSiteGetStats);
  // Slot 1 holds the block of a large result once it is copied (holdLargeResult).
  lua_settop(L, 0);
  lua_pushnil(L);
  StatsFrame frame;
  frame.result = ResultCopy{frame.small, 0, {}, false, nullptr};
  const Failure failure = statsInScope(L, vm, frame);
  if (failure) {
    if (frame.result.large) forgetLargeResult(L);
    failure.raise(L);
  }
  const ResultCopy& result = frame.result;
  const char* bytes = result.large ? holdLargeResult(L, 1) : result.small;
  return pushBlockValues(L, bytes, result.length, result.head.headEnd, result.head.count);
}

}  // namespace

const luaL_Reg kStatsFunctions[] = {
    {"getStats", getStats},
    {nullptr, nullptr},
};

}  // namespace torvanel
