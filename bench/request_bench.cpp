// torvanel.call and torvanel.request against what a script writes by hand with callJava,
// callLua and a registered callback, measured in the same run:
//
//   BM_Call / BM_CallJavaHandler
//       call("pass", true, 1.5, "abc") against callJava("pass", true, 1.5, "abc"), both through
//       the decoding Handler "pass" of EchoHandler, which answers with its parameters; a Lua
//       loop of kLoopCalls calls per iteration, as call_java_bench makes them.
//   BM_RequestRoundTrip / BM_HandMadeRoundTrip
//       kRoundTrips requests request("ask", true, 1.5, "abc", callback), each answered at once
//       by the request handler "ask" with reply.send(params), then the one _update() that
//       calls the callback kRoundTrips times; against kRoundTrips callJava("ask2", true, 1.5,
//       "abc"), whose Handler queues Torvanel.callLua("answer", params) and returns nothing,
//       then the one _update() that delivers them to the callback registered under "answer".
//       kRoundTrips is the frame bench's count of calls delivered by one pass: a frame
//       delivers many answers, and one pass's fixed cost is spread over them as in a game.
//       Both loops check that every answer arrived. The time is per round trip.
//   BM_RequestIssue, BM_RequestDelivery, BM_HandMadeIssue, BM_HandMadeDelivery
//       the two halves of each round trip alone (the other half runs outside the measured
//       time): where a round trip's time goes.
//   BM_CallTables / BM_CallJavaFlat
//       call("pass", map10, list100) — map10 a table of 10 string keys with number values,
//       list100 a sequence of 100 numbers, both made once — echoed as two new tables, against
//       the same values flat through callJava to the same Handler: callJava("pass", k1, v1, ...,
//       k10, v10) and callJava("pass", n1, ..., n100), both made in each step of the loop. The
//       one call that carries both tables is compared with the two flat calls that carry the
//       same values, together, as one benchmark: the floor is measured as it runs, interleaved
//       like the rest, and needs no sum of two medians.
//   BM_CallMap / BM_CallJavaFlat20 and BM_CallList / BM_CallJavaFlat100
//       the two halves of that comparison on their own: what each table form costs against its
//       flat values, where the one fixed cost of a call weighs more than in the sum.
//
// and, to show where the time of call with tables goes beyond the flat calls, their steps alone,
// the tables against the flat values (both flat blocks), each a loop of kLoopCalls:
//
//   BM_PartWriteTables / BM_PartWriteFlat     the block writer over the Lua values
//   BM_PartReadTables / BM_PartReadFlat       the block reader pushing the values (the tables
//                                             it makes become garbage, as call's results do)
//   BM_PartJavaTables / BM_PartJavaFlat       ParameterBlock.decode and encode of the block in
//                                             Java, what the echoing Handler's call costs there
//
// and plain figures, without a goal, in nanoseconds per operation from the same kind of loop:
//
//   BM_Cancel            cancel(handle) of a request open on the request handler "hold",
//                        which never answers (the kRoundTrips requests are made outside the
//                        measured time)
//   BM_GetNumRequests    getNumRequests()
//   BM_LuaLoop           the loop of BM_Cancel calling an empty C function instead: the part
//                        of both figures that is the Lua loop
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "marshal/parameter_block.h"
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

constexpr int kLoopCalls = 100;
constexpr int kRoundTrips = 1000;
constexpr int kMapPairs = 10;
constexpr int kListLength = 100;

BenchHost g_host;
int g_callLoop = LUA_NOREF;
int g_callJavaLoop = LUA_NOREF;
int g_requestRoundTrips = LUA_NOREF;
int g_handMadeRoundTrips = LUA_NOREF;
int g_requestIssue = LUA_NOREF;
int g_handMadeIssue = LUA_NOREF;
int g_update = LUA_NOREF;
int g_callTablesLoop = LUA_NOREF;
int g_callJavaFlatLoop = LUA_NOREF;
int g_callMapLoop = LUA_NOREF;
int g_callJavaFlat20Loop = LUA_NOREF;
int g_callListLoop = LUA_NOREF;
int g_callJavaFlat100Loop = LUA_NOREF;
int g_openHeld = LUA_NOREF;
int g_cancelHeld = LUA_NOREF;
int g_emptyHeld = LUA_NOREF;
int g_getNumRequestsLoop = LUA_NOREF;

// The steps alone: a Lua state of their own holding the flat values at 1..kFlatValues and the
// two tables above them, the blocks the writers make of them, and the Java half.
constexpr int kFlatValues = 2 * kMapPairs + kListLength;
lua_State* g_parts = nullptr;
std::string g_tablesBlock;
std::string g_flat20Block;
std::string g_flat100Block;
jclass g_requestBench = nullptr;
jmethodID g_codec = nullptr;
jbyteArray g_tablesArray = nullptr;
jbyteArray g_flat20Array = nullptr;
jbyteArray g_flat100Array = nullptr;

// The numbers of the map's values and of the list: short decimals, as a game's values often are.
std::string mapValue(int i) { return std::to_string(i) + ".25"; }
std::string listValue(int i) { return std::to_string(i * 3) + ".5"; }

// map10's pairs as the Lua source of a table constructor's fields, or flat as arguments.
std::string mapFields(bool flat) {
  std::string text;
  for (int i = 1; i <= kMapPairs; ++i) {
    if (i > 1) text += ", ";
    text += flat ? "\"k" + std::to_string(i) + "\", " : "k" + std::to_string(i) + " = ";
    text += mapValue(i);
  }
  return text;
}

std::string listItems() {
  std::string text;
  for (int i = 1; i <= kListLength; ++i) {
    if (i > 1) text += ", ";
    text += listValue(i);
  }
  return text;
}

// A chunk returning function(n) that runs `body` n times, with the module's functions and the
// benchmark's tables as locals.
std::string loopChunk(const std::string& body) {
  return "local call, callJava = torvanel.call, torvanel.callJava\n"
         "local map10, list100 = benchMap10, benchList100\n"
         "return function(n) for i = 1, n do " +
         body + " end end\n";
}

int loopRef(const std::string& body) { return luaFunctionRef(g_host.L, loopChunk(body).c_str()); }

// The round trips: each chunk returns the whole round trip and leaves the issuing half alone in
// a global. The callbacks count their calls, so that a lost answer fails the benchmark.
const char kRequestChunk[] =
    "local request, update = torvanel.request, torvanel._update\n"
    "local delivered = 0\n"
    "local function callback() delivered = delivered + 1 end\n"
    "benchRequestIssue = function(n)\n"
    "  for i = 1, n do request(\"ask\", true, 1.5, \"abc\", callback) end\n"
    "end\n"
    "return function(n)\n"
    "  delivered = 0\n"
    "  for i = 1, n do request(\"ask\", true, 1.5, \"abc\", callback) end\n"
    "  update()\n"
    "  if delivered ~= n then error(\"answers lost: \" .. delivered .. \" of \" .. n) end\n"
    "end\n";
const char kHandMadeChunk[] =
    "local callJava, update = torvanel.callJava, torvanel._update\n"
    "local delivered = 0\n"
    "local function callback() delivered = delivered + 1 end\n"
    "torvanel.register(\"answer\", callback)\n"
    "benchHandMadeIssue = function(n)\n"
    "  for i = 1, n do callJava(\"ask2\", true, 1.5, \"abc\") end\n"
    "end\n"
    "return function(n)\n"
    "  delivered = 0\n"
    "  for i = 1, n do callJava(\"ask2\", true, 1.5, \"abc\") end\n"
    "  update()\n"
    "  if delivered ~= n then error(\"answers lost: \" .. delivered .. \" of \" .. n) end\n"
    "end\n";

// Requests that stay open, their handles kept for the cancel loop, which checks that it closed
// them all; and the same loop over an empty C function.
const char kHeldChunk[] =
    "local request, cancel, empty = torvanel.request, torvanel.cancel, benchEmpty\n"
    "local getNumRequests = torvanel.getNumRequests\n"
    "local handles = {}\n"
    "local function callback() error(\"a cancelled request was called back\") end\n"
    "benchOpenHeld = function(n)\n"
    "  torvanel.callJava(\"release\")\n"
    "  for i = 1, n do handles[i] = request(\"hold\", callback) end\n"
    "end\n"
    "benchCancelHeld = function(n)\n"
    "  for i = 1, n do cancel(handles[i]) end\n"
    "  if getNumRequests() ~= 0 then error(\"cancel left requests open\") end\n"
    "end\n"
    "benchEmptyHeld = function(n)\n"
    "  for i = 1, n do empty(handles[i]) end\n"
    "end\n";

// What the handlers answer, checked once before anything is measured.
const char kCheckChunk[] =
    "local function same(a, b)\n"
    "  if type(a) ~= 'table' or type(b) ~= 'table' then return a == b end\n"
    "  for k, v in pairs(a) do if not same(v, b[k]) then return false end end\n"
    "  for k in pairs(b) do if a[k] == nil then return false end end\n"
    "  return true\n"
    "end\n"
    "for _, call in ipairs({torvanel.call, torvanel.callJava}) do\n"
    "  local a, b, c = call('pass', true, 1.5, 'abc')\n"
    "  assert(a == true and b == 1.5 and c == 'abc', 'unexpected echo')\n"
    "end\n"
    "local map, list = torvanel.call('pass', benchMap10, benchList100)\n"
    "assert(same(map, benchMap10) and same(list, benchList100), 'tables not echoed')\n"
    "assert(#list == 100, 'the list lost values')\n"
    "local flat = {torvanel.callJava('pass', unpack(benchList100))}\n"
    "assert(same(flat, benchList100), 'flat values not echoed')\n"
    "local got\n"
    "local handle = torvanel.request('ask', true, 1.5, 'abc', function(...) got = {...} end)\n"
    "assert(type(handle) == 'number' and handle >= 1, 'no handle')\n"
    "assert(got == nil, 'called back inside request')\n"
    "assert(torvanel.getNumRequests() == 1, 'the request is not open')\n"
    "torvanel._update()\n"
    "assert(same(got, {true, true, 1.5, 'abc'}), 'unexpected answer')\n"
    "assert(torvanel.getNumRequests() == 0, 'the request stayed open')\n"
    "got = nil\n"
    "torvanel.register('answer', function(...) got = {...} end)\n"
    "torvanel.callJava('ask2', true, 1.5, 'abc')\n"
    "torvanel._update()\n"
    "assert(same(got, {true, 1.5, 'abc'}), 'unexpected hand-made answer')\n"
    "local held = torvanel.request('hold', function() error('called back') end)\n"
    "assert(torvanel.getNumRequests() == 1, 'the held request is not open')\n"
    "assert(torvanel.cancel(held) == true, 'an open request not cancelled')\n"
    "assert(torvanel.cancel(held) == false, 'cancelled twice')\n"
    "assert(torvanel.getNumRequests() == 0, 'the cancelled request stayed open')\n"
    "torvanel._update()\n";

// Runs a registry function with the count; false, with the benchmark stopped on its error,
// when it raised.
bool runCounted(benchmark::State& state, int ref, int count) {
  if (const char* failure = callWithCount(g_host.L, ref, count)) {
    state.SkipWithError(failure);
    return false;
  }
  return true;
}

// Runs `first` then `second`, each with kRoundTrips, and measures one of them: the other runs
// outside the measured time.
void runHalf(benchmark::State& state, int first, int second, bool measureFirst) {
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    if (!runCounted(state, first, kRoundTrips)) break;
    const Clock::time_point middle = Clock::now();
    if (!runCounted(state, second, kRoundTrips)) break;
    const Clock::time_point end = Clock::now();
    state.SetIterationTime(
        std::chrono::duration<double>(measureFirst ? middle - start : end - middle).count());
  }
  state.counters["calls"] = kRoundTrips;
}

void BM_Call(benchmark::State& state) { runLuaLoop(state, g_host.L, g_callLoop, kLoopCalls); }
void BM_CallJavaHandler(benchmark::State& state) {
  runLuaLoop(state, g_host.L, g_callJavaLoop, kLoopCalls);
}

void BM_RequestRoundTrip(benchmark::State& state) {
  runLuaLoop(state, g_host.L, g_requestRoundTrips, kRoundTrips);
}
void BM_HandMadeRoundTrip(benchmark::State& state) {
  runLuaLoop(state, g_host.L, g_handMadeRoundTrips, kRoundTrips);
}
void BM_RequestIssue(benchmark::State& state) { runHalf(state, g_requestIssue, g_update, true); }
void BM_RequestDelivery(benchmark::State& state) {
  runHalf(state, g_requestIssue, g_update, false);
}
void BM_HandMadeIssue(benchmark::State& state) { runHalf(state, g_handMadeIssue, g_update, true); }
void BM_HandMadeDelivery(benchmark::State& state) {
  runHalf(state, g_handMadeIssue, g_update, false);
}

void BM_CallTables(benchmark::State& state) {
  runLuaLoop(state, g_host.L, g_callTablesLoop, kLoopCalls);
}
void BM_CallJavaFlat(benchmark::State& state) {
  runLuaLoop(state, g_host.L, g_callJavaFlatLoop, kLoopCalls);
}
void BM_CallMap(benchmark::State& state) { runLuaLoop(state, g_host.L, g_callMapLoop, kLoopCalls); }
void BM_CallJavaFlat20(benchmark::State& state) {
  runLuaLoop(state, g_host.L, g_callJavaFlat20Loop, kLoopCalls);
}
void BM_CallList(benchmark::State& state) {
  runLuaLoop(state, g_host.L, g_callListLoop, kLoopCalls);
}
void BM_CallJavaFlat100(benchmark::State& state) {
  runLuaLoop(state, g_host.L, g_callJavaFlat100Loop, kLoopCalls);
}

void BM_Cancel(benchmark::State& state) { runHalf(state, g_openHeld, g_cancelHeld, false); }
void BM_GetNumRequests(benchmark::State& state) {
  runLuaLoop(state, g_host.L, g_getNumRequestsLoop, kRoundTrips);
}
// The handles of the last BM_Cancel (or of the warm-up) stay in the loop's table: the empty
// function reads them as cancel does.
void BM_LuaLoop(benchmark::State& state) { runLuaLoop(state, g_host.L, g_emptyHeld, kRoundTrips); }

bool writeTables(std::string& block) {
  torvanel::BlockWriteError error;
  return torvanel::writeBlockValues(g_parts, kFlatValues + 1, kFlatValues + 2, block, error);
}
bool writeFlat20(std::string& block) {
  return torvanel::writeParameterBlock(g_parts, 1, 2 * kMapPairs, block);
}
bool writeFlat100(std::string& block) {
  return torvanel::writeParameterBlock(g_parts, 2 * kMapPairs + 1, kFlatValues, block);
}

// Pushes the block's values above the parts' values and drops them again.
int readBlock(const std::string& block, bool tables) {
  lua_State* L = g_parts;
  const torvanel::ParameterCount head = torvanel::readParameterCount(block.data(), block.size());
  lua_checkstack(L, head.count);
  const int pushed =
      tables
          ? torvanel::pushBlockValues(L, block.data(), block.size(), head.headEnd, head.count)
          : torvanel::pushParameterValues(L, block.data(), block.size(), head.headEnd, head.count);
  lua_settop(L, kFlatValues + 2);
  return pushed;
}

void BM_PartWriteTables(benchmark::State& state) {
  std::string block;
  for (auto _ : state) {
    for (int i = 0; i < kLoopCalls; ++i) {
      writeTables(block);
      benchmark::DoNotOptimize(block.data());
    }
  }
  state.counters["calls"] = kLoopCalls;
}
void BM_PartWriteFlat(benchmark::State& state) {
  std::string block;
  for (auto _ : state) {
    for (int i = 0; i < kLoopCalls; ++i) {
      writeFlat20(block);
      benchmark::DoNotOptimize(block.data());
      writeFlat100(block);
      benchmark::DoNotOptimize(block.data());
    }
  }
  state.counters["calls"] = kLoopCalls;
}
void BM_PartReadTables(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < kLoopCalls; ++i) benchmark::DoNotOptimize(readBlock(g_tablesBlock, true));
  }
  state.counters["calls"] = kLoopCalls;
}
void BM_PartReadFlat(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < kLoopCalls; ++i) {
      benchmark::DoNotOptimize(readBlock(g_flat20Block, false));
      benchmark::DoNotOptimize(readBlock(g_flat100Block, false));
    }
  }
  state.counters["calls"] = kLoopCalls;
}
void runCodec(jbyteArray block) {
  JNIEnv* env = g_host.env;
  benchmark::DoNotOptimize(env->CallStaticLongMethod(g_requestBench, g_codec, block, kLoopCalls));
  requireNoException(env, "RequestBench.codec");
}
void BM_PartJavaTables(benchmark::State& state) {
  for (auto _ : state) runCodec(g_tablesArray);
  state.counters["calls"] = kLoopCalls;
}
void BM_PartJavaFlat(benchmark::State& state) {
  for (auto _ : state) {
    runCodec(g_flat20Array);
    runCodec(g_flat100Array);
  }
  state.counters["calls"] = kLoopCalls;
}

// The benchmarks with a goal run for the default minimum time (--benchmark_min_time); those
// that only show where the time goes, and the figures, for less, so that the program stays
// short. The measured part of BM_RequestDelivery, BM_HandMadeDelivery and BM_Cancel is a tenth
// of an iteration's time or less: theirs is shorter again, so that each of their repetitions
// takes about as long as the others'.
constexpr double kBreakdownMinTime = 0.1;
constexpr double kShortMinTime = 0.05;

BENCHMARK(BM_Call)->UseRealTime();
BENCHMARK(BM_CallJavaHandler)->UseRealTime();
BENCHMARK(BM_RequestRoundTrip)->UseRealTime();
BENCHMARK(BM_HandMadeRoundTrip)->UseRealTime();
BENCHMARK(BM_RequestIssue)->UseManualTime()->MinTime(kBreakdownMinTime);
BENCHMARK(BM_RequestDelivery)->UseManualTime()->MinTime(kShortMinTime);
BENCHMARK(BM_HandMadeIssue)->UseManualTime()->MinTime(kBreakdownMinTime);
BENCHMARK(BM_HandMadeDelivery)->UseManualTime()->MinTime(kShortMinTime);
BENCHMARK(BM_CallTables)->UseRealTime();
BENCHMARK(BM_CallJavaFlat)->UseRealTime();
BENCHMARK(BM_CallMap)->UseRealTime()->MinTime(kBreakdownMinTime);
BENCHMARK(BM_CallJavaFlat20)->UseRealTime()->MinTime(kBreakdownMinTime);
BENCHMARK(BM_CallList)->UseRealTime()->MinTime(kBreakdownMinTime);
BENCHMARK(BM_CallJavaFlat100)->UseRealTime()->MinTime(kBreakdownMinTime);
BENCHMARK(BM_PartWriteTables)->UseRealTime()->MinTime(kBreakdownMinTime);
BENCHMARK(BM_PartWriteFlat)->UseRealTime()->MinTime(kBreakdownMinTime);
BENCHMARK(BM_PartReadTables)->UseRealTime()->MinTime(kBreakdownMinTime);
BENCHMARK(BM_PartReadFlat)->UseRealTime()->MinTime(kBreakdownMinTime);
BENCHMARK(BM_PartJavaTables)->UseRealTime()->MinTime(kBreakdownMinTime);
BENCHMARK(BM_PartJavaFlat)->UseRealTime()->MinTime(kBreakdownMinTime);
BENCHMARK(BM_Cancel)->UseManualTime()->MinTime(kShortMinTime);
BENCHMARK(BM_GetNumRequests)->UseRealTime()->MinTime(kBreakdownMinTime);
BENCHMARK(BM_LuaLoop)->UseRealTime()->MinTime(kBreakdownMinTime);

jbyteArray globalBlock(const std::string& block) {
  return globalBytes(g_host.env, block.data(), static_cast<jsize>(block.size()));
}

void setUpParts() {
  lua_State* L = luaL_newstate();
  g_parts = L;
  const std::string values = "return " + mapFields(true) + ", " + listItems() + ", {" +
                             mapFields(false) + "}, {" + listItems() + "}\n";
  if (luaL_loadstring(L, values.c_str()) != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0 ||
      lua_gettop(L) != kFlatValues + 2) {
    die("cannot make the values of the steps");
  }
  lua_checkstack(L, torvanel::kTableWriteSlots + kFlatValues);
  if (!writeTables(g_tablesBlock) || !writeFlat20(g_flat20Block) || !writeFlat100(g_flat100Block)) {
    die("the writers refused the values of the steps");
  }
  if (readBlock(g_tablesBlock, true) != 2 || readBlock(g_flat20Block, false) != 2 * kMapPairs ||
      readBlock(g_flat100Block, false) != kListLength) {
    die("the readers did not push the values of the steps");
  }
  JNIEnv* env = g_host.env;
  g_requestBench = globalClass(env, "torvanel/bench/RequestBench");
  g_codec = staticMethod(env, g_requestBench, "codec", "([BI)J");
  g_tablesArray = globalBlock(g_tablesBlock);
  g_flat20Array = globalBlock(g_flat20Block);
  g_flat100Array = globalBlock(g_flat100Block);
}

void setUp() {
  g_host = startBenchHost();
  JNIEnv* env = g_host.env;
  for (const char* name : {"torvanel/bench/EchoHandler", "torvanel/bench/RequestBench"}) {
    jclass cls = globalClass(env, name);
    env->CallStaticVoidMethod(cls, staticMethod(env, cls, "install", "()V"));
    requireNoException(env, name);
    env->DeleteGlobalRef(cls);
  }

  lua_State* L = g_host.L;
  setEmptyFunction(L, "benchEmpty");
  runLua(
      L,
      ("benchMap10 = {" + mapFields(false) + "}\nbenchList100 = {" + listItems() + "}\n").c_str());

  g_callLoop = loopRef("call(\"pass\", true, 1.5, \"abc\")");
  g_callJavaLoop = loopRef("callJava(\"pass\", true, 1.5, \"abc\")");
  g_callTablesLoop = loopRef("call(\"pass\", map10, list100)");
  g_callJavaFlatLoop = loopRef("callJava(\"pass\", " + mapFields(true) + ") callJava(\"pass\", " +
                               listItems() + ")");
  g_callMapLoop = loopRef("call(\"pass\", map10)");
  g_callJavaFlat20Loop = loopRef("callJava(\"pass\", " + mapFields(true) + ")");
  g_callListLoop = loopRef("call(\"pass\", list100)");
  g_callJavaFlat100Loop = loopRef("callJava(\"pass\", " + listItems() + ")");
  g_getNumRequestsLoop =
      luaFunctionRef(L,
                     "local getNumRequests = torvanel.getNumRequests\n"
                     "return function(n) for i = 1, n do getNumRequests() end end\n");

  runLua(L, kCheckChunk);
  setUpParts();
  g_requestRoundTrips = luaFunctionRef(L, kRequestChunk);
  g_handMadeRoundTrips = luaFunctionRef(L, kHandMadeChunk);
  g_requestIssue = luaFunctionRef(L, "return benchRequestIssue");
  g_handMadeIssue = luaFunctionRef(L, "return benchHandMadeIssue");
  // _update takes no arguments: the count that runHalf passes stays out of it.
  g_update = luaFunctionRef(L,
                            "local update = torvanel._update\n"
                            "return function() update() end\n");
  runLua(L, kHeldChunk);
  g_openHeld = luaFunctionRef(L, "return benchOpenHeld");
  g_cancelHeld = luaFunctionRef(L, "return benchCancelHeld");
  g_emptyHeld = luaFunctionRef(L, "return benchEmptyHeld");
}

// Lets the VM compile the entries and the handlers before anything is measured.
void warmUp() {
  lua_State* L = g_host.L;
  for (int i = 0; i < 300; ++i) {
    for (int loop : {g_callLoop, g_callJavaLoop, g_callTablesLoop, g_callJavaFlatLoop}) {
      if (const char* failure = callWithCount(L, loop, kLoopCalls)) die(failure);
    }
  }
  for (int i = 0; i < 300; ++i) {
    runCodec(g_tablesArray);
    runCodec(g_flat20Array);
    runCodec(g_flat100Array);
  }
  for (int i = 0; i < 30; ++i) {
    for (int loop : {g_requestRoundTrips, g_handMadeRoundTrips}) {
      if (const char* failure = callWithCount(L, loop, kRoundTrips)) die(failure);
    }
    for (int loop : {g_openHeld, g_cancelHeld}) {
      if (const char* failure = callWithCount(L, loop, kRoundTrips)) die(failure);
    }
  }
  runLua(L, "assert(torvanel.getNumRequests() == 0, 'requests left open by the warm-up')");
}

void printFigure(RatioReporter& reporter, const char* label, const std::string& name) {
  const RatioReporter::Spread spread = reporter.spread(name);
  if (spread.repetitions == 0) return;
  std::printf("figure %s: %.1f ns per op   [min/median/max of %zu: %.1f/%.1f/%.1f]\n", label,
              spread.median, spread.repetitions, spread.min, spread.median, spread.max);
}

void printRatios(RatioReporter& reporter) {
  reporter.printRatio("call/callJava, plain values, same Handler", "BM_Call", "BM_CallJavaHandler",
                      1.1);
  reporter.printRatio("request round trip/callJava+callLua+delivery", "BM_RequestRoundTrip",
                      "BM_HandMadeRoundTrip", 1.3);
  reporter.printRatio("call map10+list100/callJava 20 args+callJava 100 args", "BM_CallTables",
                      "BM_CallJavaFlat", 1.5);
  reporter.printRatio("call map10/callJava 20 args", "BM_CallMap", "BM_CallJavaFlat20", 0);
  reporter.printRatio("call list100/callJava 100 args", "BM_CallList", "BM_CallJavaFlat100", 0);
  reporter.printRatio("write tables/write flat", "BM_PartWriteTables", "BM_PartWriteFlat", 0);
  reporter.printRatio("read tables/read flat", "BM_PartReadTables", "BM_PartReadFlat", 0);
  reporter.printRatio("Java decode+encode tables/flat", "BM_PartJavaTables", "BM_PartJavaFlat", 0);
  const double tables = reporter.nsPerCall("BM_CallTables");
  const double flat = reporter.nsPerCall("BM_CallJavaFlat");
  const double write[2] = {reporter.nsPerCall("BM_PartWriteTables"),
                           reporter.nsPerCall("BM_PartWriteFlat")};
  const double read[2] = {reporter.nsPerCall("BM_PartReadTables"),
                          reporter.nsPerCall("BM_PartReadFlat")};
  const double java[2] = {reporter.nsPerCall("BM_PartJavaTables"),
                          reporter.nsPerCall("BM_PartJavaFlat")};
  if (tables > 0 && flat > 0 && write[1] > 0 && read[1] > 0 && java[1] > 0) {
    std::printf(
        "call with tables per call: %.1f ns = the flat calls %.1f + writing %+.1f + reading "
        "%+.1f + Java decode and encode %+.1f + the rest %+.1f (the steps alone, tables less "
        "flat)\n",
        tables, flat, write[0] - write[1], read[0] - read[1], java[0] - java[1],
        tables - flat - (write[0] - write[1]) - (read[0] - read[1]) - (java[0] - java[1]));
  }
  reporter.printRatio("request issue/callJava+callLua", "BM_RequestIssue", "BM_HandMadeIssue", 0);
  reporter.printRatio("request delivery/callLua delivery", "BM_RequestDelivery",
                      "BM_HandMadeDelivery", 0);
  printFigure(reporter, "cancel of an open request", "BM_Cancel");
  printFigure(reporter, "getNumRequests", "BM_GetNumRequests");
  printFigure(reporter, "the Lua loop of both, calling an empty C function", "BM_LuaLoop");
}

}  // namespace

int main(int argc, char** argv) {
  return runBenchProgram(argc, argv, {setUp, warmUp, printRatios, true});
}
