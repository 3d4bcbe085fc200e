// Torvanel.requestLua against what Java code writes by hand with callLua and a raw callJava
// for the answer, measured in the same run:
//
//   BM_AskRoundTrip / BM_HandMadeAnswer
//       kRoundTrips requestLua("echo", answer, true, 1.5, "abc") made by the Handler
//       "askMany", then the one _update() that delivers them to the Lua callback "echo", which
//       returns its values: each answer is encoded, handed to Java, decoded and counted by
//       the LuaAnswer; against kRoundTrips callLua("handEcho", true, 1.5, "abc") made by the
//       Handler "callLuaMany", then the one _update() that delivers them to the callback
//       "handEcho", which sends its values back with callJava to the raw handler
//       "rawAnswer", which counts them. Both loops check that every answer arrived. The time
//       is per round trip.
//
// and a plain figure, without a goal:
//
//   BM_CallLuaAndWait   one callLuaAndWait("echo", true, 1.5, "abc") from a Java thread of its
//                       own, its calls one after the other, while the Lua thread runs frames
//                       back to back (each frame also asks Java how many are left): the time
//                       of a round trip as the waiting thread sees it
#include <benchmark/benchmark.h>

#include <cstdio>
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

constexpr int kRoundTrips = 1000;
constexpr int kWaits = 200;

BenchHost g_host;
int g_askRoundTrips = LUA_NOREF;
int g_handMadeAnswers = LUA_NOREF;
int g_waits = LUA_NOREF;

const char kChunk[] =
    "local callJava, update = torvanel.callJava, torvanel._update\n"
    "torvanel.register('echo', function(...) return ... end)\n"
    "torvanel.register('handEcho', function(a, b, c) callJava('rawAnswer', a, b, c) end)\n"
    "local function checked(n, before)\n"
    "  local got = callJava('answers') - before\n"
    "  if got ~= n then error('answers lost: ' .. got .. ' of ' .. n) end\n"
    "end\n"
    "benchAsk = function(n)\n"
    "  local before = callJava('answers')\n"
    "  callJava('askMany', n)\n"
    "  update()\n"
    "  checked(n, before)\n"
    "end\n"
    "benchHandMade = function(n)\n"
    "  local before = callJava('answers')\n"
    "  callJava('callLuaMany', n)\n"
    "  update()\n"
    "  checked(n, before)\n"
    "end\n"
    "benchWaits = function(n)\n"
    "  callJava('startWaits', n)\n"
    "  while callJava('waitsLeft') > 0 do update() end\n"
    "end\n";

void BM_AskRoundTrip(benchmark::State& state) {
  runLuaLoop(state, g_host.L, g_askRoundTrips, kRoundTrips);
}
void BM_HandMadeAnswer(benchmark::State& state) {
  runLuaLoop(state, g_host.L, g_handMadeAnswers, kRoundTrips);
}
void BM_CallLuaAndWait(benchmark::State& state) { runLuaLoop(state, g_host.L, g_waits, kWaits); }

BENCHMARK(BM_AskRoundTrip)->UseRealTime();
BENCHMARK(BM_HandMadeAnswer)->UseRealTime();
BENCHMARK(BM_CallLuaAndWait)->UseRealTime()->MinTime(0.2);

void setUp() {
  g_host = startBenchHost();
  JNIEnv* env = g_host.env;
  jclass cls = globalClass(env, "torvanel/bench/AskBench");
  env->CallStaticVoidMethod(cls, staticMethod(env, cls, "install", "()V"));
  requireNoException(env, "AskBench.install");
  env->DeleteGlobalRef(cls);
  lua_State* L = g_host.L;
  runLua(L, kChunk);
  g_askRoundTrips = luaFunctionRef(L, "return benchAsk");
  g_handMadeAnswers = luaFunctionRef(L, "return benchHandMade");
  g_waits = luaFunctionRef(L, "return benchWaits");
}

void warmUp() {
  for (int i = 0; i < 30; ++i) {
    for (int loop : {g_askRoundTrips, g_handMadeAnswers}) {
      if (const char* failure = callWithCount(g_host.L, loop, kRoundTrips)) die(failure);
    }
  }
  for (int i = 0; i < 5; ++i) {
    if (const char* failure = callWithCount(g_host.L, g_waits, kWaits)) die(failure);
  }
}

void printRatios(RatioReporter& reporter) {
  reporter.printRatio("requestLua queued, delivered and answered/callLua delivered+raw callJava",
                      "BM_AskRoundTrip", "BM_HandMadeAnswer", 1.2);
  const RatioReporter::Spread spread = reporter.spread("BM_CallLuaAndWait");
  if (spread.repetitions == 0) return;
  std::printf(
      "figure callLuaAndWait round trip from another thread, frames back to back: %.1f ns per "
      "op   [min/median/max of %zu: %.1f/%.1f/%.1f]\n",
      spread.median, spread.repetitions, spread.min, spread.median, spread.max);
}

}  // namespace

int main(int argc, char** argv) {
  // The waiting thread, started from the Lua thread, must not share its one CPU.
  return runBenchProgram(argc, argv, {setUp, warmUp, printRatios, false});
}
