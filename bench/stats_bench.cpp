// What the statistics of the crossings cost, each path with them on against the same path with
// them off, in the same process:
//
//   BM_CallJavaStatsOn / BM_CallJavaStatsOff       torvanel.callJava("echo", true, 1.5, "abc")
//                                                   through a raw handler, from a Lua loop
//   BM_CallLuaStatsOn / BM_CallLuaStatsOff         1000 callLua from Java, then the pass that
//                                                   delivers them (queued and delivered)
//
// and a plain figure, without a goal: what one read of the monotonic clock costs
// (BM_ClockRead, clock_gettime(CLOCK_MONOTONIC)), which a crossing counted reads twice, so
// that the rest of the difference can be judged. Counting is set at the start of each
// benchmark (the interleaving runs them in any order).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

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

BenchHost g_host;
jclass g_torvanel = nullptr;
jmethodID g_setStatsEnabled = nullptr;
jclass g_driver = nullptr;
jmethodID g_callLua = nullptr;
jstring g_callLuaId = nullptr;
int g_callJavaLoop = LUA_NOREF;
int g_update = LUA_NOREF;

const char kCallJavaLoop[] =
    "local callJava = torvanel.callJava\n"
    "return function(n) for i = 1, n do callJava(\"echo\", true, 1.5, \"abc\") end end\n";

void setStats(bool on) {
  g_host.env->CallStaticVoidMethod(g_torvanel, g_setStatsEnabled, on ? JNI_TRUE : JNI_FALSE);
  requireNoException(g_host.env, "Torvanel.setStatsEnabled");
}

void callJavaLoop(benchmark::State& state, bool on) {
  setStats(on);
  runLuaLoop(state, g_host.L, g_callJavaLoop, kLoopCalls);
  setStats(false);
}

void BM_CallJavaStatsOn(benchmark::State& state) { callJavaLoop(state, true); }
void BM_CallJavaStatsOff(benchmark::State& state) { callJavaLoop(state, false); }

void callLuaEndToEnd(benchmark::State& state, bool on) {
  setStats(on);
  JNIEnv* env = g_host.env;
  lua_State* L = g_host.L;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    env->CallStaticVoidMethod(g_driver, g_callLua, g_callLuaId, kDelivered);
    requireNoException(env, "QueueDriver.callLua");
    lua_rawgeti(L, LUA_REGISTRYINDEX, g_update);
    const int status = lua_pcall(L, 0, 0, 0);
    const Clock::time_point end = Clock::now();
    if (status != 0) {
      static std::string failure;
      failure = lua_tostring(L, -1);
      lua_pop(L, 1);
      state.SkipWithError(failure.c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["calls"] = kDelivered;
  setStats(false);
}

void BM_CallLuaStatsOn(benchmark::State& state) { callLuaEndToEnd(state, true); }
void BM_CallLuaStatsOff(benchmark::State& state) { callLuaEndToEnd(state, false); }

void BM_ClockRead(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < kLoopCalls; ++i) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      benchmark::DoNotOptimize(now);
    }
  }
  state.counters["calls"] = kLoopCalls;
}

BENCHMARK(BM_CallJavaStatsOn)->UseRealTime();
BENCHMARK(BM_CallJavaStatsOff)->UseRealTime();
BENCHMARK(BM_CallLuaStatsOn)->UseManualTime();
BENCHMARK(BM_CallLuaStatsOff)->UseManualTime();
BENCHMARK(BM_ClockRead)->UseRealTime();

void setUp() {
  g_host = startBenchHost();
  JNIEnv* env = g_host.env;
  lua_State* L = g_host.L;
  g_torvanel = globalClass(env, "com/vantrixstudio/android/plugins/torvanel/Torvanel");
  g_setStatsEnabled = staticMethod(env, g_torvanel, "setStatsEnabled", "(Z)V");
  jclass echo = globalClass(env, "torvanel/bench/EchoHandler");
  env->CallStaticVoidMethod(echo, staticMethod(env, echo, "install", "()V"));
  requireNoException(env, "EchoHandler.install");
  env->DeleteGlobalRef(echo);
  g_driver = globalClass(env, "torvanel/bench/QueueDriver");
  g_callLua = staticMethod(env, g_driver, "callLua", "(Ljava/lang/String;I)V");
  g_callLuaId = globalString(env, "cb");
  g_callJavaLoop = luaFunctionRef(L, kCallJavaLoop);
  g_update = luaFunctionRef(L, "return torvanel._update");
  luaFunctionRef(L,
                 "local callback = function(a, b, c) end\n"
                 "torvanel.register('cb', callback)\n"
                 "return callback\n");
}

// Lets the VM compile both paths, counted and not, before anything is measured.
void warmUp() {
  for (int round = 0; round < 2; ++round) {
    setStats(round == 0);
    for (int i = 0; i < 50; ++i) {
      g_host.env->CallStaticVoidMethod(g_driver, g_callLua, g_callLuaId, kDelivered);
      requireNoException(g_host.env, "QueueDriver.callLua");
      runLua(g_host.L, "torvanel._update()");
      runLua(g_host.L, "for i = 1, 1000 do torvanel.callJava('echo', true, 1.5, 'abc') end");
    }
  }
  setStats(false);
}

void printRatios(RatioReporter& reporter) {
  reporter.printRatio("callJava raw, statistics on/off", "BM_CallJavaStatsOn",
                      "BM_CallJavaStatsOff", 1.15);
  reporter.printRatio("callLua queued and delivered, statistics on/off", "BM_CallLuaStatsOn",
                      "BM_CallLuaStatsOff", 1.15);
  const RatioReporter::Spread clock = reporter.spread("BM_ClockRead");
  if (clock.repetitions > 0) {
    std::printf("figure one read of the monotonic clock: %.1f ns (min %.1f, max %.1f)\n",
                clock.median, clock.min, clock.max);
  }
}

}  // namespace

int main(int argc, char** argv) {
  return runBenchProgram(argc, argv, {setUp, warmUp, printRatios, true});
}
