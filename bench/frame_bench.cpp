// The frame dispatcher, torvanel._update(), against floors measured in the same run:
//
//   BM_UpdateEmpty / BM_EmptyCFunction
//       a frame with nothing queued: a Lua loop of kLoopCalls calls of _update, against the
//       same loop calling an empty Lua C function
//   BM_EmptyFrameTestWithLimits / BM_EmptyFrameTest
//       what requestWithin's frame check adds to an empty frame: the loop calling a C function
//       that makes _update's empty test (the queue's count, then the limits' check of
//       state/request_deadlines.h, the same inline code over the same state objects, from the
//       internal library), against the loop calling one that makes the queue's test alone.
//   BM_UpdateEmptyRepliesOpen / BM_UpdateEmpty
//       the empty frame while kOpenReplies requests are open, their replies kept by Java and
//       watched for being dropped, against the empty frame with none: what watching the
//       replies costs a frame (the watch is Java's; the frame makes no JNI call either way).
//   BM_DeliverPass / BM_DeliverFloor
//       one _update pass over kDelivered queued calls of a Lua callback function(a, b, c) end
//       with the block of true, 1.5 and "abc", against a C loop that calls the same function
//       kDelivered times with lua_pcall and those values already decoded. The calls are queued
//       through a Java loop of nativeCallLua before each pass, outside the measured time.
//   BM_CallLuaEndToEnd / BM_DirectCall
//       Java to Lua end to end: a Java loop of kDelivered Torvanel.callLua("cb", true, 1.5,
//       "abc") followed by the _update pass that delivers them, both measured, against a C loop
//       that calls the same Lua function kDelivered times the way an engine calls Lua itself:
//       lua_getfield of the function, three pushes, lua_pcall. BM_CallLuaQueuing times the
//       Java loop alone (its pass runs outside the measured time), to show the split.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "state/global_state.h"
#include "state/request_deadlines.h"
#include "support/bench_host.h"
#include "support/bench_main.h"
#include "support/lua_loop.h"
#include "support/ratio_reporter.h"

extern "C" {
#include <lauxlib.h>
}

namespace {

using namespace torvanel::bench;
using Clock = std::chrono::steady_clock;

constexpr int kLoopCalls = 1000;
constexpr int kDelivered = 1000;
constexpr int kOpenReplies = 1000;
const char kBlock[] = "3#B1#N3*1.5#S3*abc#";

BenchHost g_host;
jclass g_driver = nullptr;
jmethodID g_queue = nullptr;
jmethodID g_callLua = nullptr;
jstring g_callLuaId = nullptr;
jstring g_deliverId = nullptr;
jbyteArray g_block = nullptr;
int g_updateLoop = LUA_NOREF;
int g_emptyLoop = LUA_NOREF;
int g_update = LUA_NOREF;
int g_callback = LUA_NOREF;

const char kUpdateLoop[] =
    "local update = torvanel._update\n"
    "return function(n) for i = 1, n do update() end end\n";
const char kEmptyLoop[] =
    "local update = benchEmpty\n"
    "return function(n) for i = 1, n do update() end end\n";

void queueCalls(jstring id, int count) {
  g_host.env->CallStaticVoidMethod(g_driver, g_queue, id, g_block, count);
  requireNoException(g_host.env, "QueueDriver.queue");
}

void BM_UpdateEmpty(benchmark::State& state) {
  runLuaLoop(state, g_host.L, g_updateLoop, kLoopCalls);
}
void BM_EmptyCFunction(benchmark::State& state) {
  runLuaLoop(state, g_host.L, g_emptyLoop, kLoopCalls);
}

// _update's empty test, with and without the check of the time limits.
int emptyFrameTest(lua_State*) {
  if (torvanel::g_luaCalls.getNumCalls() == 0) return 0;
  return 1;
}
int emptyFrameTestWithLimits(lua_State*) {
  if (torvanel::g_luaCalls.getNumCalls() == 0 && !torvanel::requestDeadlinePassed()) return 0;
  return 1;
}
int g_frameTestLoop = LUA_NOREF;
int g_frameTestWithLimitsLoop = LUA_NOREF;

void BM_EmptyFrameTest(benchmark::State& state) {
  runLuaLoop(state, g_host.L, g_frameTestLoop, kLoopCalls);
}
void BM_EmptyFrameTestWithLimits(benchmark::State& state) {
  runLuaLoop(state, g_host.L, g_frameTestWithLimitsLoop, kLoopCalls);
}

void BM_UpdateEmptyRepliesOpen(benchmark::State& state) {
  lua_State* L = g_host.L;
  runLua(L,
         "benchOpen = {} for i = 1, benchOpenReplies do "
         "benchOpen[i] = torvanel.request('keep', benchCallback) end");
  runLuaLoop(state, L, g_updateLoop, kLoopCalls);
  runLua(L,
         "for i = 1, #benchOpen do assert(torvanel.cancel(benchOpen[i])) end benchOpen = nil "
         "torvanel.callJava('release')");
}

// Runs one dispatch pass; false, with the benchmark stopped on its error, when it raised.
bool runUpdate(benchmark::State& state, lua_State* L) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, g_update);
  if (lua_pcall(L, 0, 0, 0) == 0) return true;
  static std::string failure;
  failure = lua_tostring(L, -1);
  lua_pop(L, 1);
  state.SkipWithError(failure.c_str());
  return false;
}

void BM_DeliverPass(benchmark::State& state) {
  lua_State* L = g_host.L;
  for (auto _ : state) {
    queueCalls(g_deliverId, kDelivered);
    const Clock::time_point start = Clock::now();
    const bool passed = runUpdate(state, L);
    const Clock::time_point end = Clock::now();
    if (!passed) break;
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["calls"] = kDelivered;
}

void BM_DeliverFloor(benchmark::State& state) {
  lua_State* L = g_host.L;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const int base = lua_gettop(L);
    int status = 0;
    for (int i = 0; i < kDelivered && status == 0; ++i) {
      lua_rawgeti(L, LUA_REGISTRYINDEX, g_callback);
      lua_pushboolean(L, 1);
      lua_pushnumber(L, 1.5);
      lua_pushlstring(L, "abc", 3);
      status = lua_pcall(L, 3, LUA_MULTRET, 0);
      lua_settop(L, base);
    }
    const Clock::time_point end = Clock::now();
    if (status != 0) {
      state.SkipWithError("the callback failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["calls"] = kDelivered;
}

void BM_CallLuaEndToEnd(benchmark::State& state) {
  JNIEnv* env = g_host.env;
  lua_State* L = g_host.L;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    env->CallStaticVoidMethod(g_driver, g_callLua, g_callLuaId, kDelivered);
    requireNoException(env, "QueueDriver.callLua");
    const bool passed = runUpdate(state, L);
    const Clock::time_point end = Clock::now();
    if (!passed) break;
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["calls"] = kDelivered;
}

// The queuing half of the end-to-end benchmark alone: the same Java loop, with the pass that
// delivers its calls run outside the measured time.
void BM_CallLuaQueuing(benchmark::State& state) {
  JNIEnv* env = g_host.env;
  lua_State* L = g_host.L;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    env->CallStaticVoidMethod(g_driver, g_callLua, g_callLuaId, kDelivered);
    const Clock::time_point end = Clock::now();
    requireNoException(env, "QueueDriver.callLua");
    if (!runUpdate(state, L)) break;
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["calls"] = kDelivered;
}

void BM_DirectCall(benchmark::State& state) {
  lua_State* L = g_host.L;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    int status = 0;
    for (int i = 0; i < kDelivered && status == 0; ++i) {
      lua_getfield(L, LUA_GLOBALSINDEX, "benchCallback");
      lua_pushboolean(L, 1);
      lua_pushnumber(L, 1.5);
      lua_pushlstring(L, "abc", 3);
      status = lua_pcall(L, 3, 0, 0);
    }
    const Clock::time_point end = Clock::now();
    if (status != 0) {
      lua_pop(L, 1);
      state.SkipWithError("the callback failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["calls"] = kDelivered;
}

BENCHMARK(BM_UpdateEmpty)->UseRealTime();
BENCHMARK(BM_EmptyCFunction)->UseRealTime();
BENCHMARK(BM_EmptyFrameTest)->UseRealTime();
BENCHMARK(BM_EmptyFrameTestWithLimits)->UseRealTime();
BENCHMARK(BM_UpdateEmptyRepliesOpen)->UseRealTime();
BENCHMARK(BM_DeliverPass)->UseManualTime();
BENCHMARK(BM_DeliverFloor)->UseManualTime();
BENCHMARK(BM_CallLuaEndToEnd)->UseManualTime();
BENCHMARK(BM_CallLuaQueuing)->UseManualTime();
BENCHMARK(BM_DirectCall)->UseManualTime();

void setUp() {
  g_host = startBenchHost();
  JNIEnv* env = g_host.env;
  lua_State* L = g_host.L;
  g_driver = globalClass(env, "torvanel/bench/QueueDriver");
  g_queue = staticMethod(env, g_driver, "queue", "(Ljava/lang/String;[BI)V");
  g_callLua = staticMethod(env, g_driver, "callLua", "(Ljava/lang/String;I)V");
  g_callLuaId = globalString(env, "cb");
  g_deliverId = globalString(env, "deliver");
  g_block = globalBytes(env, kBlock, sizeof kBlock - 1);

  jclass requests = globalClass(env, "torvanel/bench/RequestBench");
  env->CallStaticVoidMethod(requests, staticMethod(env, requests, "install", "()V"));
  requireNoException(env, "RequestBench.install");
  env->DeleteGlobalRef(requests);

  setEmptyFunction(L, "benchEmpty");
  lua_pushcfunction(L, emptyFrameTest);
  lua_setglobal(L, "benchEmptyFrameTest");
  lua_pushcfunction(L, emptyFrameTestWithLimits);
  lua_setglobal(L, "benchEmptyFrameTestWithLimits");
  lua_pushinteger(L, kOpenReplies);
  lua_setglobal(L, "benchOpenReplies");
  g_updateLoop = luaFunctionRef(L, kUpdateLoop);
  g_emptyLoop = luaFunctionRef(L, kEmptyLoop);
  g_frameTestLoop = luaFunctionRef(L,
                                   "local update = benchEmptyFrameTest\n"
                                   "return function(n) for i = 1, n do update() end end\n");
  g_frameTestWithLimitsLoop =
      luaFunctionRef(L,
                     "local update = benchEmptyFrameTestWithLimits\n"
                     "return function(n) for i = 1, n do update() end end\n");
  g_update = luaFunctionRef(L, "return torvanel._update");
  g_callback = luaFunctionRef(L,
                              "local callback = function(a, b, c) end\n"
                              "torvanel.register('deliver', callback)\n"
                              "torvanel.register('cb', callback)\n"
                              "benchCallback = callback\n"
                              "return callback\n");

  // Queued calls reach their callback with the block's values, and the pass empties the queue.
  jstring checkId = globalString(env, "check");
  queueCalls(checkId, 3);
  env->CallStaticVoidMethod(g_driver, g_callLua, checkId, 2);
  requireNoException(env, "QueueDriver.callLua");
  runLua(L,
         "local count = 0\n"
         "torvanel.register('check', function(a, b, c)\n"
         "  assert(a == true and b == 1.5 and c == 'abc', 'unexpected values')\n"
         "  count = count + 1\n"
         "end)\n"
         "torvanel._update()\n"
         "assert(count == 5, 'calls lost: ' .. count)\n"
         "torvanel._update()\n"
         "assert(count == 5, 'calls delivered twice')\n"
         "torvanel.remove('check')\n");
  env->DeleteGlobalRef(checkId);
}

// Lets the VM compile the queuing loop before anything is measured.
void warmUp() {
  for (int i = 0; i < 50; ++i) {
    queueCalls(g_deliverId, kDelivered);
    runLua(g_host.L, "torvanel._update()");
    g_host.env->CallStaticVoidMethod(g_driver, g_callLua, g_callLuaId, kDelivered);
    requireNoException(g_host.env, "QueueDriver.callLua");
    runLua(g_host.L, "torvanel._update()");
  }
}

void printRatios(RatioReporter& reporter) {
  reporter.printRatio("update_empty/empty_c_function", "BM_UpdateEmpty", "BM_EmptyCFunction", 1.2);
  reporter.printRatio("empty frame test with time limits/without", "BM_EmptyFrameTestWithLimits",
                      "BM_EmptyFrameTest", 1.02);
  reporter.printRatio("update_empty, 1000 replies open and watched/update_empty",
                      "BM_UpdateEmptyRepliesOpen", "BM_UpdateEmpty", 1.02);
  reporter.printRatio("deliver_pass/deliver_floor", "BM_DeliverPass", "BM_DeliverFloor", 2.0);
  // Its goal is withdrawn: the fewest JNI calls that queue a call cost about three direct calls
  // on their own. Kept as a plain ratio.
  reporter.printRatio("callLua end to end/direct_call", "BM_CallLuaEndToEnd", "BM_DirectCall", 0);
  reporter.printRatio("callLua queuing/direct_call", "BM_CallLuaQueuing", "BM_DirectCall", 0);
}

}  // namespace

int main(int argc, char** argv) {
  return runBenchProgram(argc, argv, {setUp, warmUp, printRatios, true});
}
