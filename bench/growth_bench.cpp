// How the cost of a call grows with its work: three curves, each against a floor measured in
// the same run.
//
// Strings of 1 B, 1 KiB, 64 KiB and 1 MiB (the benchmark's argument is the string's size):
//
//   BM_CallJavaString      a Lua loop of torvanel.callJava("bytes", s), whose raw handler
//                          answers with its parameter array itself: the string goes to Java in
//                          the parameter block and comes back to Lua in the same block as the
//                          result
//   BM_CallLuaString       Java to Lua: a Java loop queues calls with Torvanel.nativeCallLua and
//                          a prepared block holding the string (so no Java encoder runs), then
//                          one _update pass delivers them to the callback function(s) end; the
//                          queuing and the pass are timed together
//   BM_Memcpy              the floor: one memcpy of as many bytes between two buffers
//   BM_FourCopies          the four copies that a string takes on its way to Java and back
//                          (Lua to block, block to Java array, array to native, native to Lua)
//                          alone: four memcpys in a chain through five buffers, a working set
//                          as large as the call's, which one memcpy between two hot buffers
//                          does not have
//
// Lua interns its strings: a string pushed with the same bytes as one in Lua's string table
// (alive, or dead and not yet swept) is compared with it instead of copied. The strings here are
// the same bytes on every call, so the last step of each path is mostly such a comparison, which
// costs about what the copy would.
//
// Passes of 1, 100 and 10,000 queued calls (the argument is the number of calls), each call
// queued through nativeCallLua with the prepared block of the number 1:
//
//   BM_Pass                the Java loop that queues the calls and the pass that delivers them
//                          all to the callback function(x) end, timed together, by hand: a
//                          PauseTiming around the queuing would cost more than one call
//   BM_PassDelivery        the pass alone, timed by hand; the calls are queued outside the
//                          timed part
//
// A Handler echo of 1, 16 and 256 numbers (the argument is the number of values):
//
//   BM_HandlerEcho         a Lua loop of torvanel.callJava("values", unpack(t)), whose Handler
//                          answers with the values it was given, decoded and encoded again (a
//                          call written out with 256 arguments would not compile: Lua gives a
//                          function at most 250 registers; unpack puts them on the C stack,
//                          which takes LUAI_MAXCSTACK values)
//   BM_HandlerEchoHarness  the same loop calling an empty C function: the part of the loop
//                          that is not callJava
//
// The echo benchmarks count each value as a call, so that the reporter's time per call is their
// time per value.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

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

constexpr int kStringSizes[] = {1, 1024, 64 * 1024, 1024 * 1024};
constexpr int kPassLengths[] = {1, 100, 10000};
constexpr int kEchoCounts[] = {1, 16, 256};
const char kNumberBlock[] = "1#N1*1#";  // the number 1

BenchHost g_host;
jclass g_growth = nullptr;
jmethodID g_queue = nullptr;
jstring g_stringId = nullptr;
jstring g_tickId = nullptr;
jbyteArray g_numberBlock = nullptr;
int g_update = LUA_NOREF;

// By string size: the callJava loop and the prepared block of the string.
std::map<int, int> g_callJavaLoops;
std::map<int, jbyteArray> g_stringBlocks;
// By number of values: the callJava loop and its harness.
std::map<int, int> g_echoLoops;
std::map<int, int> g_harnessLoops;

// Calls per iteration of the string benchmarks: fewer for the big strings, so that an
// iteration stays short.
int stringCalls(int size) { return size >= 1024 * 1024 ? 1 : size >= 64 * 1024 ? 10 : 100; }

// Calls per iteration of the echo loops.
int echoCalls(int values) { return values >= 256 ? 10 : 100; }

// "1 B", "1 KiB", "64 KiB", "1 MiB".
std::string sizeText(int size) {
  if (size >= 1024 * 1024) return std::to_string(size / (1024 * 1024)) + " MiB";
  if (size >= 1024) return std::to_string(size / 1024) + " KiB";
  return std::to_string(size) + " B";
}

// The Lua text of a string of `size` bytes: string.rep of one byte, made once by the chunk.
std::string luaString(int size) { return "string.rep('x', " + std::to_string(size) + ")"; }

// The parameter block of one string of `size` bytes of 'x'.
std::string stringBlock(int size) {
  return "1#S" + std::to_string(size) + "*" + std::string(static_cast<size_t>(size), 'x') + "#";
}

void queueCalls(jstring id, jbyteArray block, int count) {
  g_host.env->CallStaticVoidMethod(g_growth, g_queue, id, block, count);
  requireNoException(g_host.env, "GrowthBench.queue");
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

double seconds(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

void BM_CallJavaString(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  runLuaLoop(state, g_host.L, g_callJavaLoops.at(size), stringCalls(size));
}

void BM_CallLuaString(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const int calls = stringCalls(size);
  jbyteArray block = g_stringBlocks.at(size);
  lua_State* L = g_host.L;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    queueCalls(g_stringId, block, calls);
    const bool passed = runUpdate(state, L);
    const Clock::time_point end = Clock::now();
    if (!passed) break;
    state.SetIterationTime(seconds(start, end));
  }
  state.counters["calls"] = calls;
}

void BM_Memcpy(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  std::vector<char> from(size, 'x');
  std::vector<char> to(size);
  for (auto _ : state) {
    benchmark::DoNotOptimize(from.data());
    std::memcpy(to.data(), from.data(), size);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

void BM_FourCopies(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  std::vector<std::vector<char>> buffers(5, std::vector<char>(size, 'x'));
  for (auto _ : state) {
    benchmark::DoNotOptimize(buffers[0].data());
    for (size_t i = 1; i < buffers.size(); ++i) {
      std::memcpy(buffers[i].data(), buffers[i - 1].data(), size);
    }
    benchmark::DoNotOptimize(buffers.back().data());
    benchmark::ClobberMemory();
  }
}

void BM_Pass(benchmark::State& state) {
  const int calls = static_cast<int>(state.range(0));
  lua_State* L = g_host.L;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    queueCalls(g_tickId, g_numberBlock, calls);
    const bool passed = runUpdate(state, L);
    const Clock::time_point end = Clock::now();
    if (!passed) break;
    state.SetIterationTime(seconds(start, end));
  }
  state.counters["calls"] = calls;
}

void BM_PassDelivery(benchmark::State& state) {
  const int calls = static_cast<int>(state.range(0));
  lua_State* L = g_host.L;
  for (auto _ : state) {
    queueCalls(g_tickId, g_numberBlock, calls);
    const Clock::time_point start = Clock::now();
    const bool passed = runUpdate(state, L);
    const Clock::time_point end = Clock::now();
    if (!passed) break;
    state.SetIterationTime(seconds(start, end));
  }
  state.counters["calls"] = calls;
}

// An echo loop of `values` values per call, with every value counted as a call.
void runEchoLoop(benchmark::State& state, int ref, int values) {
  const int calls = echoCalls(values);
  runLuaLoop(state, g_host.L, ref, calls);
  state.counters["calls"] = static_cast<double>(calls) * values;
}

void BM_HandlerEcho(benchmark::State& state) {
  const int values = static_cast<int>(state.range(0));
  runEchoLoop(state, g_echoLoops.at(values), values);
}

void BM_HandlerEchoHarness(benchmark::State& state) {
  const int values = static_cast<int>(state.range(0));
  runEchoLoop(state, g_harnessLoops.at(values), values);
}

void stringSizes(benchmark::internal::Benchmark* benchmark) {
  for (int size : kStringSizes) benchmark->Arg(size);
}
void passLengths(benchmark::internal::Benchmark* benchmark) {
  for (int calls : kPassLengths) benchmark->Arg(calls);
}
void echoCounts(benchmark::internal::Benchmark* benchmark) {
  for (int values : kEchoCounts) benchmark->Arg(values);
}

BENCHMARK(BM_CallJavaString)->Apply(stringSizes)->UseRealTime();
BENCHMARK(BM_CallLuaString)->Apply(stringSizes)->UseManualTime();
BENCHMARK(BM_Memcpy)->Apply(stringSizes)->UseRealTime();
BENCHMARK(BM_FourCopies)->Apply(stringSizes)->UseRealTime();
BENCHMARK(BM_Pass)->Apply(passLengths)->UseManualTime();
BENCHMARK(BM_PassDelivery)->Apply(passLengths)->UseManualTime();
BENCHMARK(BM_HandlerEcho)->Apply(echoCounts)->UseRealTime();
BENCHMARK(BM_HandlerEchoHarness)->Apply(echoCounts)->UseRealTime();

void setUpStrings(JNIEnv* env, lua_State* L) {
  for (int size : kStringSizes) {
    const std::string loop =
        "local callJava = torvanel.callJava\n"
        "local s = " +
        luaString(size) +
        "\n"
        "return function(n) for i = 1, n do callJava('bytes', s) end end\n";
    g_callJavaLoops[size] = luaFunctionRef(L, loop.c_str());
    const std::string block = stringBlock(size);
    g_stringBlocks[size] = globalBytes(env, block.data(), static_cast<jsize>(block.size()));

    // The raw handler gives the string back whole, and a queued call delivers it whole.
    const std::string s = "local s = " + luaString(size) + "\n";
    runLua(L, (s + "assert(torvanel.callJava('bytes', s) == s, 'callJava changed the string')\n"
                   "torvanel.register('string', function(t) growthGot = t end)\n")
                  .c_str());
    queueCalls(g_stringId, g_stringBlocks[size], 1);
    runLua(L, (s + "torvanel._update()\n"
                   "assert(growthGot == s, 'the callback got another string')\n"
                   "growthGot = nil\n")
                  .c_str());
  }
  runLua(L, "torvanel.register('string', function(s) end)");
}

void setUpEchoes(lua_State* L) {
  setEmptyFunction(L, "growthEmpty");
  for (int values : kEchoCounts) {
    const std::string head =
        "local values = {}\n"
        "for i = 1, " +
        std::to_string(values) +
        " do values[i] = i end\n"
        "local unpack = unpack\n";
    const std::string echo = head +
                             "local callJava = torvanel.callJava\n"
                             "return function(n) for i = 1, n do callJava('values', "
                             "unpack(values)) end end\n";
    const std::string harness = head +
                                "local callJava = growthEmpty\n"
                                "return function(n) for i = 1, n do callJava('values', "
                                "unpack(values)) end end\n";
    g_echoLoops[values] = luaFunctionRef(L, echo.c_str());
    g_harnessLoops[values] = luaFunctionRef(L, harness.c_str());

    // The Handler answers with every value, in order.
    const std::string check = head +
                              "local results = {torvanel.callJava('values', unpack(values))}\n"
                              "assert(#results == #values, 'values lost')\n"
                              "for i = 1, #values do assert(results[i] == i, 'value changed') "
                              "end\n";
    runLua(L, check.c_str());
  }
}

void setUp() {
  g_host = startBenchHost();
  JNIEnv* env = g_host.env;
  lua_State* L = g_host.L;
  g_growth = globalClass(env, "torvanel/bench/GrowthBench");
  env->CallStaticVoidMethod(g_growth, staticMethod(env, g_growth, "install", "()V"));
  requireNoException(env, "GrowthBench.install");
  g_queue = staticMethod(env, g_growth, "queue", "(Ljava/lang/String;[BI)V");
  g_stringId = globalString(env, "string");
  g_tickId = globalString(env, "tick");
  g_numberBlock = globalBytes(env, kNumberBlock, sizeof kNumberBlock - 1);
  g_update = luaFunctionRef(L, "return torvanel._update");

  setUpStrings(env, L);

  // Every call of a pass reaches the callback with its value, and the pass empties the queue.
  queueCalls(g_tickId, g_numberBlock, 10000);
  runLua(L,
         "local count = 0\n"
         "torvanel.register('tick', function(x)\n"
         "  assert(x == 1, 'unexpected value')\n"
         "  count = count + 1\n"
         "end)\n"
         "torvanel._update()\n"
         "assert(count == 10000, 'calls lost: ' .. count)\n"
         "torvanel._update()\n"
         "assert(count == 10000, 'calls delivered twice')\n"
         "torvanel.register('tick', function(x) end)\n");

  setUpEchoes(L);
}

void runLoop(int ref, int calls) {
  if (const char* failure = callWithCount(g_host.L, ref, calls)) die(failure);
}

// Lets the VM compile luaCalling, the handlers and the queuing loop before anything is
// measured.
void warmUp() {
  for (int i = 0; i < 300; ++i) {
    for (int size : kStringSizes) {
      if (size >= 64 * 1024 && i % 10 != 0) continue;
      runLoop(g_callJavaLoops.at(size), stringCalls(size));
      queueCalls(g_stringId, g_stringBlocks.at(size), stringCalls(size));
      runLua(g_host.L, "torvanel._update()");
    }
    for (int values : kEchoCounts) runLoop(g_echoLoops.at(values), echoCalls(values));
    if (i % 10 == 0) {
      queueCalls(g_tickId, g_numberBlock, 10000);
      runLua(g_host.L, "torvanel._update()");
    }
  }
}

void printFigure(RatioReporter& reporter, const std::string& label, const std::string& name,
                 const char* unit, double per) {
  const RatioReporter::Spread spread = reporter.spread(name);
  if (spread.repetitions == 0) return;
  std::printf("figure %s: %.1f ns per %s", label.c_str(), spread.median, unit);
  if (per > 0) std::printf(", %.4f ns per byte", spread.median / per);
  std::printf("   [min/median/max of %zu: %.1f/%.1f/%.1f]\n", spread.repetitions, spread.min,
              spread.median, spread.max);
}

// The ratio of the largest to the smallest median among the benchmarks `names`.
void printSpreadRatio(RatioReporter& reporter, const std::string& label,
                      const std::vector<std::string>& names, double goal) {
  std::string largest;
  std::string smallest;
  for (const std::string& name : names) {
    const double ns = reporter.nsPerCall(name);
    if (ns <= 0) return;
    if (largest.empty() || ns > reporter.nsPerCall(largest)) largest = name;
    if (smallest.empty() || ns < reporter.nsPerCall(smallest)) smallest = name;
  }
  reporter.printRatio(label + " (" + largest + " / " + smallest + ")", largest, smallest, goal);
}

void printRatios(RatioReporter& reporter) {
  for (int size : kStringSizes) {
    const std::string arg = "/" + std::to_string(size);
    const std::string floor = "BM_Memcpy" + arg;
    // Fixed costs dominate the small strings: their ratios have no goal.
    const double goal = size >= 64 * 1024 ? 5 : 0;
    const std::string at = " " + sizeText(size);
    reporter.printRatio("callJava string" + at + "/memcpy", "BM_CallJavaString" + arg, floor, goal);
    reporter.printRatio("callLua string" + at + "/memcpy", "BM_CallLuaString" + arg, floor, goal);
    reporter.printRatio("callJava string" + at + "/four_copies", "BM_CallJavaString" + arg,
                        "BM_FourCopies" + arg, 0);
    reporter.printRatio("four_copies" + at + "/memcpy", "BM_FourCopies" + arg, floor, 0);
  }
  for (int size : kStringSizes) {
    const std::string arg = "/" + std::to_string(size);
    const std::string at = " " + sizeText(size);
    printFigure(reporter, "callJava string" + at, "BM_CallJavaString" + arg, "call", size);
    printFigure(reporter, "callLua string" + at, "BM_CallLuaString" + arg, "call", size);
    printFigure(reporter, "memcpy" + at, "BM_Memcpy" + arg, "call", size);
    printFigure(reporter, "four copies" + at, "BM_FourCopies" + arg, "call", size);
  }

  std::vector<std::string> passes;
  std::vector<std::string> deliveries;
  for (int calls : kPassLengths) {
    const std::string arg = "/" + std::to_string(calls);
    passes.push_back("BM_Pass" + arg);
    deliveries.push_back("BM_PassDelivery" + arg);
    const std::string of = " of " + std::to_string(calls);
    printFigure(reporter, "queue and pass" + of, passes.back(), "call", 0);
    printFigure(reporter, "pass alone" + of, deliveries.back(), "call", 0);
  }
  printSpreadRatio(reporter, "queue and pass per call, largest/smallest", passes, 1.2);
  printSpreadRatio(reporter, "pass alone per call, largest/smallest", deliveries, 0);
  reporter.printRatio("queue and pass per call, 10000/100", "BM_Pass/10000", "BM_Pass/100", 0);
  reporter.printRatio("pass alone per call, 10000/100", "BM_PassDelivery/10000",
                      "BM_PassDelivery/100", 0);

  for (int values : kEchoCounts) {
    const std::string arg = "/" + std::to_string(values);
    const RatioReporter::Spread echo = reporter.spread("BM_HandlerEcho" + arg);
    const double harness = reporter.nsPerCall("BM_HandlerEchoHarness" + arg);
    if (echo.repetitions == 0 || harness <= 0) continue;
    std::printf(
        "figure Handler echo of %d: %.1f ns per call, %.1f ns per value, %.1f ns per value "
        "without the Lua loop (%.1f)   [ns per value, min/median/max of %zu: %.1f/%.1f/%.1f]\n",
        values, echo.median * values, echo.median, echo.median - harness, harness, echo.repetitions,
        echo.min, echo.median, echo.max);
  }
  // Per value, the call's fixed cost is shared by more values: these should fall, not rise.
  reporter.printRatio("Handler echo per value, 16/1", "BM_HandlerEcho/16", "BM_HandlerEcho/1", 0);
  reporter.printRatio("Handler echo per value, 256/1", "BM_HandlerEcho/256", "BM_HandlerEcho/1", 0);
}

}  // namespace

int main(int argc, char** argv) {
  return runBenchProgram(argc, argv, {setUp, warmUp, printRatios, true});
}
