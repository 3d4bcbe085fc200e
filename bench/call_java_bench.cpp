// torvanel.callJava(id, true, 1.5, "abc") made from Lua, through a raw handler that answers
// with a prepared three-value block (BM_CallJava, id "echo"), through a decoding Handler that
// answers with the values it was given (BM_CallJavaHandler, id "pass") and through a typed
// handler that reads them in place and writes them again (BM_CallJavaTyped, id "typed"),
// against floors measured in the same run:
//
//   BM_DesignFloor       the least a call of this design can do, from the same Lua loop: the
//                        plug-in's block writer over the arguments, one CallStaticObjectMethod
//                        of luaCalling with a prepared id and block, GetArrayLength,
//                        GetByteArrayRegion of the result into a buffer, DeleteLocalRef, and
//                        the plug-in's block reader pushing the three results
//   BM_ContractFloor     the design floor plus what callJava's contract adds to it, unchecked:
//                        GetEnv, MonitorEnter and MonitorExit of the class, a new byte[] for
//                        the block (NewByteArray, SetByteArrayRegion, DeleteLocalRef), and the
//                        ExceptionCheck that must follow the upcall; the least callJava can
//                        cost, so callJava/contract_floor is the plug-in's own overhead
//   BM_DesignFloorPlus   the design floor plus one part of that: env_and_check (GetEnv and
//                        the ExceptionCheck), monitor, new_array
//   BM_JniFloor          the JNI calls that callJava has to make, written out in one function
//                        over a prepared block: no Lua, no marshalling
//   BM_BareCall          one CallStaticObjectMethod of luaCalling with prepared arguments
//   BM_LookupEveryCall   BM_JniFloor plus FindClass and GetStaticMethodID on every call, the
//                        way a bridge without caches makes the call
//   BM_LuaHarness        the Lua loop that drives BM_CallJava, calling an empty C function with
//                        the same arguments: the part of BM_CallJava that is not callJava
//   BM_JniFloorFromLua   the same loop calling a C function that runs BM_JniFloor's calls: the
//                        floor with the Lua loop around it, so that the difference to
//                        BM_CallJava is the plug-in's own work (marshalling, checks, the scope)
//
// and, to show where callJava's time goes beyond the floor, the plug-in's own steps alone:
//
//   BM_PartWriteBlock    writing the block of true, 1.5, "abc" from the Lua stack
//   BM_PartReadBlock     reading the result block and pushing its three values
//   BM_PartIdText        checking the id for modified UTF-8
//
// and, for the decoding Handler:
//
//   BM_DesignFloorHandler, BM_ContractFloorHandler
//                        the two floors calling "pass" instead of "echo": the Handler's own
//                        cost (decoding, the handler, encoding) on top of each floor
//   BM_JavaLoop/raw, BM_JavaLoop/handler
//                        kLoopCalls calls of luaCalling("echo" or "pass", a new copy of the
//                        block) made by a Java loop inside one upcall, holding the class monitor
//                        as callJava does: the same entry, handlers and data as BM_CallJava and
//                        BM_CallJavaHandler, without an upcall per call
//   BM_HandlerAndRawInTurns
//                        the loops of BM_CallJava, BM_CallJavaHandler and BM_ContractFloor run
//                        in turns, each timed, so that their ratios are taken at the same
//                        machine speed (on a machine whose speed changes from one second to
//                        the next, the separate benchmarks' medians may land on either speed)
//
// With TORVANEL_BENCH_PROBES set, "echo" is a probe that runs one part of the Handler's path
// before it answers, as EchoHandler.probeMode says, and BM_Probe/<part> times "echo" with the
// part and without it in turns: what each part costs inside an upcall. The other benchmarks
// then call the probe as "echo", a raw handler with a switch before its answer.
//
// BM_CallJava runs a Lua loop of kLoopCalls calls per iteration, as a script makes them: the
// function is a local, the arguments are constants. Driving callJava with lua_call from C
// instead would add a lua_pushstring of the id (hashing and interning it) to every call, which
// a script never pays. The loop's own cost is what BM_LuaHarness measures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jni/modified_utf8.h"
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

const char kTorvanelClass[] = "com/vantrixstudio/android/plugins/torvanel/Torvanel";
const char kLuaCallingSignature[] = "(Ljava/lang/String;[B)[B";
const char kBlock[] = "3#B1#N3*1.5#S3*abc#";  // what callJava writes for true, 1.5, "abc"
constexpr jsize kBlockLength = sizeof kBlock - 1;
constexpr int kLoopCalls = 100;

BenchHost g_host;
jclass g_torvanel = nullptr;
jmethodID g_luaCalling = nullptr;
jstring g_preparedId = nullptr;         // global reference, for BM_BareCall
jbyteArray g_preparedParams = nullptr;  // global reference, for BM_BareCall
jstring g_passId = nullptr;             // global reference: the id of the Handler
jstring g_floorId = nullptr;            // the id the floors call: g_preparedId or g_passId
jclass g_echoHandler = nullptr;         // global reference to torvanel.bench.EchoHandler
jmethodID g_javaLoop = nullptr;         // EchoHandler.loop
jfieldID g_probeMode = nullptr;         // EchoHandler.probeMode, with TORVANEL_BENCH_PROBES
int g_callJavaLoop = LUA_NOREF;
int g_harnessLoop = LUA_NOREF;
int g_floorLoop = LUA_NOREF;
int g_handlerLoop = LUA_NOREF;
int g_typedLoop = LUA_NOREF;
int g_typedNumbersLoop = LUA_NOREF;
int g_designFloorLoop = LUA_NOREF;
int g_contractFloorLoop = LUA_NOREF;

const char kCallJavaLoop[] =
    "local callJava = torvanel.callJava\n"
    "return function(n) for i = 1, n do callJava(\"echo\", true, 1.5, \"abc\") end end\n";
const char kHandlerLoop[] =
    "local callJava = torvanel.callJava\n"
    "return function(n) for i = 1, n do callJava(\"pass\", true, 1.5, \"abc\") end end\n";
const char kTypedLoop[] =
    "local callJava = torvanel.callJava\n"
    "return function(n) for i = 1, n do callJava(\"typed\", true, 1.5, \"abc\") end end\n";
// The typed echo of numbers and booleans only, for the allocation figure: 21 bytes of block.
const char kTypedNumbersLoop[] =
    "local callJava = torvanel.callJava\n"
    "return function(n) for i = 1, n do callJava(\"typed\", true, 1.5, 42, false) end end\n";
constexpr int kTypedNumbersBlockLength = sizeof "4#B1#N3*1.5#N2*42#B0#" - 1;
const char kDesignFloorLoop[] =
    "local callJava = benchDesignFloor\n"
    "return function(n) for i = 1, n do callJava(\"echo\", true, 1.5, \"abc\") end end\n";
const char kContractFloorLoop[] =
    "local callJava = benchContractFloor\n"
    "return function(n) for i = 1, n do callJava(\"echo\", true, 1.5, \"abc\") end end\n";
const char kHarnessLoop[] =
    "local callJava = benchEmpty\n"
    "return function(n) for i = 1, n do callJava(\"echo\", true, 1.5, \"abc\") end end\n";
const char kFloorLoop[] =
    "local callJava = benchJniFloor\n"
    "return function(n) for i = 1, n do callJava(\"echo\", true, 1.5, \"abc\") end end\n";

// The marshalling-free part of a call: everything but finding the environment, the class and
// the method.
inline void callOverJni(JNIEnv* env, jclass cls, jmethodID method) {
  env->MonitorEnter(cls);
  jbyteArray params = env->NewByteArray(kBlockLength);
  env->SetByteArrayRegion(params, 0, kBlockLength, reinterpret_cast<const jbyte*>(kBlock));
  jstring id = env->NewStringUTF("echo");
  jobject result = env->CallStaticObjectMethod(cls, method, id, params);
  jbyteArray resultArray = static_cast<jbyteArray>(result);
  const jsize length = env->GetArrayLength(resultArray);
  jbyte* bytes = env->GetByteArrayElements(resultArray, nullptr);
  benchmark::DoNotOptimize(bytes[length - 1]);
  env->ReleaseByteArrayElements(resultArray, bytes, 0);
  env->DeleteLocalRef(id);
  env->DeleteLocalRef(result);
  env->DeleteLocalRef(params);
  env->MonitorExit(cls);
}

void jniFloorCall() {
  JNIEnv* env = nullptr;
  g_host.vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
  callOverJni(env, g_torvanel, g_luaCalling);
}

void lookupEveryCall() {
  JNIEnv* env = nullptr;
  g_host.vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
  jclass cls = env->FindClass(kTorvanelClass);
  jmethodID method = env->GetStaticMethodID(cls, "luaCalling", kLuaCallingSignature);
  callOverJni(env, cls, method);
  env->DeleteLocalRef(cls);
}

int jniFloorFunction(lua_State*) {
  jniFloorCall();
  return 0;
}

// BM_DesignFloor's C function: what a call must do at the least, with nothing checked.
int designFloorFunction(lua_State* L) {
  static std::string block;
  static char result[256];
  torvanel::writeParameterBlock(L, 2, lua_gettop(L), block);
  benchmark::DoNotOptimize(block.data());
  JNIEnv* env = g_host.env;
  jobject answer =
      env->CallStaticObjectMethod(g_torvanel, g_luaCalling, g_floorId, g_preparedParams);
  jbyteArray answerArray = static_cast<jbyteArray>(answer);
  jsize length = env->GetArrayLength(answerArray);
  if (length > static_cast<jsize>(sizeof result)) length = sizeof result;
  env->GetByteArrayRegion(answerArray, 0, length, reinterpret_cast<jbyte*>(result));
  env->DeleteLocalRef(answer);
  const size_t size = static_cast<size_t>(length);
  const torvanel::ParameterCount head = torvanel::readParameterCount(result, size);
  lua_checkstack(L, head.count);
  return torvanel::pushParameterValues(L, result, size, head.headEnd, head.count);
}

// The parts of callJava's contract that BM_ContractFloor adds to the design floor; the
// BM_DesignFloorPlus benchmarks add one each, to show what each costs.
enum ContractPart : unsigned {
  kEnvAndCheck = 1,  // GetEnv, and the ExceptionCheck that must follow the upcall
  kMonitor = 2,      // MonitorEnter and MonitorExit of the class
  kNewArray = 4,     // a new byte[] for the block: NewByteArray, SetByteArrayRegion, DeleteLocalRef
  kWholeContract = 7,
};
unsigned g_contractParts = kWholeContract;

// BM_ContractFloor's C function: the design floor plus the JNI calls that callJava's contract
// itself asks for (g_contractParts), unchecked: the thread's environment, the class monitor
// around the work, a new Java array of the block for each call (Java may keep it), deleted
// after it, and the exception check that the upcall needs before any further JNI call.
int contractFloorFunction(lua_State* L) {
  static std::string block;
  static char result[256];
  const unsigned parts = g_contractParts;
  torvanel::writeParameterBlock(L, 2, lua_gettop(L), block);
  JNIEnv* env = g_host.env;
  if (parts & kEnvAndCheck) g_host.vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
  if (parts & kMonitor) env->MonitorEnter(g_torvanel);
  jbyteArray params = g_preparedParams;
  if (parts & kNewArray) {
    const jsize size = static_cast<jsize>(block.size());
    params = env->NewByteArray(size);
    env->SetByteArrayRegion(params, 0, size, reinterpret_cast<const jbyte*>(block.data()));
  }
  jobject answer = env->CallStaticObjectMethod(g_torvanel, g_luaCalling, g_floorId, params);
  if (parts & kEnvAndCheck) benchmark::DoNotOptimize(env->ExceptionCheck());
  jbyteArray answerArray = static_cast<jbyteArray>(answer);
  jsize length = env->GetArrayLength(answerArray);
  if (length > static_cast<jsize>(sizeof result)) length = sizeof result;
  env->GetByteArrayRegion(answerArray, 0, length, reinterpret_cast<jbyte*>(result));
  env->DeleteLocalRef(answer);
  if (parts & kNewArray) env->DeleteLocalRef(params);
  if (parts & kMonitor) env->MonitorExit(g_torvanel);
  const size_t resultSize = static_cast<size_t>(length);
  const torvanel::ParameterCount head = torvanel::readParameterCount(result, resultSize);
  lua_checkstack(L, head.count);
  return torvanel::pushParameterValues(L, result, resultSize, head.headEnd, head.count);
}

void bareCall() {
  jobject result =
      g_host.env->CallStaticObjectMethod(g_torvanel, g_luaCalling, g_preparedId, g_preparedParams);
  benchmark::DoNotOptimize(result);
  g_host.env->DeleteLocalRef(result);
}

void BM_CallJava(benchmark::State& state) {
  runLuaLoop(state, g_host.L, g_callJavaLoop, kLoopCalls);
}
void BM_CallJavaHandler(benchmark::State& state) {
  runLuaLoop(state, g_host.L, g_handlerLoop, kLoopCalls);
}
void BM_CallJavaTyped(benchmark::State& state) {
  runLuaLoop(state, g_host.L, g_typedLoop, kLoopCalls);
}
void BM_DesignFloor(benchmark::State& state) {
  runLuaLoop(state, g_host.L, g_designFloorLoop, kLoopCalls);
}
void BM_ContractFloor(benchmark::State& state) {
  g_contractParts = kWholeContract;
  runLuaLoop(state, g_host.L, g_contractFloorLoop, kLoopCalls);
}
void BM_DesignFloorPlus(benchmark::State& state, unsigned parts) {
  g_contractParts = parts;
  runLuaLoop(state, g_host.L, g_contractFloorLoop, kLoopCalls);
  g_contractParts = kWholeContract;
}
void BM_DesignFloorHandler(benchmark::State& state) {
  g_floorId = g_passId;
  runLuaLoop(state, g_host.L, g_designFloorLoop, kLoopCalls);
  g_floorId = g_preparedId;
}
void BM_ContractFloorHandler(benchmark::State& state) {
  g_contractParts = kWholeContract;
  g_floorId = g_passId;
  runLuaLoop(state, g_host.L, g_contractFloorLoop, kLoopCalls);
  g_floorId = g_preparedId;
}

// kLoopCalls calls of luaCalling made by a Java loop in one upcall, holding the class monitor
// around it as callJava holds it around each call.
void javaLoop(jstring id) {
  JNIEnv* env = g_host.env;
  env->MonitorEnter(g_torvanel);
  const jlong total =
      env->CallStaticLongMethod(g_echoHandler, g_javaLoop, id, g_preparedParams, kLoopCalls);
  requireNoException(env, "EchoHandler.loop");
  benchmark::DoNotOptimize(total);
  env->MonitorExit(g_torvanel);
}
void BM_JavaLoop(benchmark::State& state, bool handler) {
  const jstring id = handler ? g_passId : g_preparedId;
  for (auto _ : state) javaLoop(id);
  state.counters["calls"] = kLoopCalls;
}

// Seconds that one Lua loop of kLoopCalls calls takes.
double timedLoop(int loop) {
  const auto start = std::chrono::steady_clock::now();
  if (const char* failure = callWithCount(g_host.L, loop, kLoopCalls)) die(failure);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The time per call of each of several loops timed in turns, one entry per run of a benchmark.
// Google Benchmark also runs a benchmark to find its iteration count, with fewer iterations
// than its repetitions: only the runs of the most iterations are the repetitions.
struct TurnsRun {
  benchmark::IterationCount iterations;
  std::vector<double> nsPerCall;
};

void recordTurns(std::vector<TurnsRun>& runs, benchmark::IterationCount iterations,
                 const std::vector<double>& seconds) {
  TurnsRun run{iterations, {}};
  for (double total : seconds) {
    run.nsPerCall.push_back(total / static_cast<double>(iterations) / kLoopCalls * 1e9);
  }
  runs.push_back(run);
}

// BM_HandlerAndRawInTurns: raw, Handler, contract floor, typed
std::vector<TurnsRun> g_inTurns;

void BM_HandlerAndRawInTurns(benchmark::State& state) {
  std::vector<double> seconds(4, 0.0);
  for (auto _ : state) {
    seconds[0] += timedLoop(g_callJavaLoop);
    seconds[1] += timedLoop(g_handlerLoop);
    g_contractParts = kWholeContract;
    seconds[2] += timedLoop(g_contractFloorLoop);
    seconds[3] += timedLoop(g_typedLoop);
  }
  recordTurns(g_inTurns, state.iterations(), seconds);
  state.counters["calls"] = 4 * kLoopCalls;
}

// The probes: "echo" with and without its probe mode, in turns.
const char* const kProbes[] = {"decoder_allocations", "decode", "encode", "decode_encode",
                               "decode_encode_twice"};
constexpr int kProbeCount = sizeof kProbes / sizeof kProbes[0];
std::vector<TurnsRun> g_probeRuns[kProbeCount];  // raw, probe

void setProbeMode(int mode) { g_host.env->SetStaticIntField(g_echoHandler, g_probeMode, mode); }

void BM_Probe(benchmark::State& state, int mode) {
  std::vector<double> seconds(2, 0.0);
  for (auto _ : state) {
    seconds[0] += timedLoop(g_callJavaLoop);
    setProbeMode(mode);
    seconds[1] += timedLoop(g_callJavaLoop);
    setProbeMode(0);
  }
  recordTurns(g_probeRuns[mode - 1], state.iterations(), seconds);
  state.counters["calls"] = 2 * kLoopCalls;
}

void BM_LuaHarness(benchmark::State& state) {
  runLuaLoop(state, g_host.L, g_harnessLoop, kLoopCalls);
}
void BM_JniFloorFromLua(benchmark::State& state) {
  runLuaLoop(state, g_host.L, g_floorLoop, kLoopCalls);
}

void BM_JniFloor(benchmark::State& state) {
  for (auto _ : state) jniFloorCall();
}

void BM_BareCall(benchmark::State& state) {
  for (auto _ : state) bareCall();
}

void BM_LookupEveryCall(benchmark::State& state) {
  for (auto _ : state) lookupEveryCall();
}

// The plug-in's steps alone, on a Lua state of their own.
void BM_PartWriteBlock(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  lua_pushstring(L, "echo");
  lua_pushboolean(L, 1);
  lua_pushnumber(L, 1.5);
  lua_pushstring(L, "abc");
  std::string block;
  for (auto _ : state) {
    torvanel::writeParameterBlock(L, 2, 4, block);
    benchmark::DoNotOptimize(block.data());
  }
  if (block != kBlock) state.SkipWithError("unexpected block");
  lua_close(L);
}

void BM_PartReadBlock(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  for (auto _ : state) {
    const torvanel::ParameterCount head = torvanel::readParameterCount(kBlock, kBlockLength);
    lua_checkstack(L, head.count);
    const int pushed =
        torvanel::pushParameterValues(L, kBlock, kBlockLength, head.headEnd, head.count);
    benchmark::DoNotOptimize(pushed);
    lua_settop(L, 0);
  }
  lua_close(L);
}

void BM_PartIdText(benchmark::State& state) {
  std::string scratch;
  const char* id = "echo";
  for (auto _ : state) {
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize(torvanel::toModifiedUtf8(id, scratch));
  }
}

BENCHMARK(BM_CallJava)->UseRealTime();
BENCHMARK(BM_CallJavaHandler)->UseRealTime();
BENCHMARK(BM_CallJavaTyped)->UseRealTime();
BENCHMARK(BM_DesignFloor)->UseRealTime();
BENCHMARK(BM_ContractFloor)->UseRealTime();
BENCHMARK_CAPTURE(BM_DesignFloorPlus, env_and_check, kEnvAndCheck)->UseRealTime();
BENCHMARK_CAPTURE(BM_DesignFloorPlus, monitor, kMonitor)->UseRealTime();
BENCHMARK_CAPTURE(BM_DesignFloorPlus, new_array, kNewArray)->UseRealTime();
BENCHMARK(BM_DesignFloorHandler)->UseRealTime();
BENCHMARK(BM_ContractFloorHandler)->UseRealTime();
BENCHMARK_CAPTURE(BM_JavaLoop, raw, false)->UseRealTime();
BENCHMARK_CAPTURE(BM_JavaLoop, handler, true)->UseRealTime();
BENCHMARK(BM_HandlerAndRawInTurns)->UseRealTime();
BENCHMARK(BM_LuaHarness)->UseRealTime();
BENCHMARK(BM_JniFloor)->UseRealTime();
BENCHMARK(BM_JniFloorFromLua)->UseRealTime();
BENCHMARK(BM_BareCall)->UseRealTime();
BENCHMARK(BM_LookupEveryCall)->UseRealTime();
BENCHMARK(BM_PartWriteBlock)->UseRealTime();
BENCHMARK(BM_PartReadBlock)->UseRealTime();
BENCHMARK(BM_PartIdText)->UseRealTime();

void setUp() {
  g_host = startBenchHost();
  JNIEnv* env = g_host.env;
  jclass echo = globalClass(env, "torvanel/bench/EchoHandler");
  env->CallStaticVoidMethod(echo, staticMethod(env, echo, "install", "()V"));
  requireNoException(env, "EchoHandler.install");
  g_echoHandler = echo;
  g_javaLoop = staticMethod(env, echo, "loop", "(Ljava/lang/String;[BI)J");
  if (std::getenv("TORVANEL_BENCH_PROBES") != nullptr) {
    env->CallStaticVoidMethod(echo, staticMethod(env, echo, "installProbe", "()V"));
    requireNoException(env, "EchoHandler.installProbe");
    g_probeMode = env->GetStaticFieldID(echo, "probeMode", "I");
    requireNoException(env, "EchoHandler.probeMode");
    for (int mode = 1; mode <= kProbeCount; ++mode) {
      benchmark::RegisterBenchmark((std::string("BM_Probe/") + kProbes[mode - 1]).c_str(), BM_Probe,
                                   mode)
          ->UseRealTime();
    }
  }

  g_torvanel = globalClass(env, kTorvanelClass);
  g_luaCalling = staticMethod(env, g_torvanel, "luaCalling", kLuaCallingSignature);
  g_preparedId = globalString(env, "echo");
  g_passId = globalString(env, "pass");
  g_floorId = g_preparedId;
  g_preparedParams = globalBytes(env, kBlock, kBlockLength);

  lua_State* L = g_host.L;
  setEmptyFunction(L, "benchEmpty");
  g_callJavaLoop = luaFunctionRef(L, kCallJavaLoop);
  g_harnessLoop = luaFunctionRef(L, kHarnessLoop);
  lua_pushcfunction(L, jniFloorFunction);
  lua_setglobal(L, "benchJniFloor");
  g_floorLoop = luaFunctionRef(L, kFloorLoop);
  g_handlerLoop = luaFunctionRef(L, kHandlerLoop);
  g_typedLoop = luaFunctionRef(L, kTypedLoop);
  g_typedNumbersLoop = luaFunctionRef(L, kTypedNumbersLoop);
  lua_pushcfunction(L, designFloorFunction);
  lua_setglobal(L, "benchDesignFloor");
  g_designFloorLoop = luaFunctionRef(L, kDesignFloorLoop);
  lua_pushcfunction(L, contractFloorFunction);
  lua_setglobal(L, "benchContractFloor");
  g_contractFloorLoop = luaFunctionRef(L, kContractFloorLoop);

  // The handlers and the floor answer what the benchmark expects.
  runLua(L,
         "for _, call in ipairs({torvanel.callJava, benchDesignFloor, benchContractFloor}) do\n"
         "  for _, id in ipairs({'echo', 'pass', 'typed'}) do\n"
         "    local a, b, c = call(id, true, 1.5, 'abc')\n"
         "    assert(a == true and b == 1.5 and c == 'abc', 'unexpected echo from ' .. id)\n"
         "  end\n"
         "end");
}

// Lets the VM compile luaCalling and the handler before anything is measured.
void warmUp() {
  for (int i = 0; i < 300; ++i) {
    for (int loop :
         {g_callJavaLoop, g_handlerLoop, g_typedLoop, g_designFloorLoop, g_contractFloorLoop}) {
      if (const char* failure = callWithCount(g_host.L, loop, kLoopCalls)) die(failure);
    }
    javaLoop(g_preparedId);
    javaLoop(g_passId);
    if (g_probeMode != nullptr) {
      for (int mode = 1; mode <= kProbeCount; ++mode) {
        setProbeMode(mode);
        if (const char* failure = callWithCount(g_host.L, g_callJavaLoop, kLoopCalls)) {
          die(failure);
        }
      }
      setProbeMode(0);
    }
    for (int j = 0; j < kLoopCalls; ++j) {
      jniFloorCall();
      bareCall();
      lookupEveryCall();
    }
  }
}

// The repetitions of a benchmark timed in turns: its runs of the most iterations.
std::vector<TurnsRun> turnsRepetitions(const std::vector<TurnsRun>& runs) {
  benchmark::IterationCount most = 0;
  for (const TurnsRun& run : runs) most = std::max(most, run.iterations);
  std::vector<TurnsRun> repetitions;
  for (const TurnsRun& run : runs) {
    if (run.iterations == most) repetitions.push_back(run);
  }
  return repetitions;
}

double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The ratio of two loops timed in turns: the median of the repetitions' ratios, each taken at
// one machine speed, with their spread and the loops' median times.
void printTurnsRatio(const char* label, const std::vector<TurnsRun>& repetitions, size_t ours,
                     size_t floor, const char* oursName, const char* floorName) {
  std::vector<double> ratios, oursTimes, floorTimes;
  for (const TurnsRun& run : repetitions) {
    if (run.nsPerCall.size() <= std::max(ours, floor)) return;
    ratios.push_back(run.nsPerCall[ours] / run.nsPerCall[floor]);
    oursTimes.push_back(run.nsPerCall[ours]);
    floorTimes.push_back(run.nsPerCall[floor]);
  }
  if (ratios.empty()) return;
  std::sort(ratios.begin(), ratios.end());
  std::printf(
      "ratio %s = %.2f   [the repetitions' ratios, min/median/max of %zu: %.2f/%.2f/%.2f; "
      "median ns per call: %s %.1f, %s %.1f]\n",
      label, medianOf(ratios), ratios.size(), ratios.front(), medianOf(ratios), ratios.back(),
      oursName, medianOf(oursTimes), floorName, medianOf(floorTimes));
}

// The Java bytes allocated on the Lua thread per call of each handler, over kAllocationLoops
// loops once everything is compiled: callJava's parameter array (made through JNI on this
// thread) and whatever the handler makes, its result array included.
constexpr int kAllocationLoops = 200;

double allocatedPerCall(int loop) {
  JNIEnv* env = g_host.env;
  const jmethodID allocated = staticMethod(env, g_echoHandler, "allocatedBytes", "()J");
  const jlong before = env->CallStaticLongMethod(g_echoHandler, allocated);
  for (int i = 0; i < kAllocationLoops; ++i) {
    if (const char* failure = callWithCount(g_host.L, loop, kLoopCalls)) die(failure);
  }
  const jlong after = env->CallStaticLongMethod(g_echoHandler, allocated);
  requireNoException(env, "EchoHandler.allocatedBytes");
  return static_cast<double>(after - before) / (kAllocationLoops * kLoopCalls);
}

void printAllocations() {
  JNIEnv* env = g_host.env;
  const jmethodID arrayBytes = staticMethod(env, g_echoHandler, "byteArrayBytes", "(I)J");
  // The parameter block and every handler's result block here are of the same 19 bytes.
  const jlong array = env->CallStaticLongMethod(g_echoHandler, arrayBytes, kBlockLength);
  requireNoException(env, "EchoHandler.byteArrayBytes");
  const double raw = allocatedPerCall(g_callJavaLoop);
  const double handler = allocatedPerCall(g_handlerLoop);
  const double typed = allocatedPerCall(g_typedLoop);
  std::printf(
      "figure Java bytes allocated per call on the Lua thread, (true, 1.5, \"abc\"): raw %.1f, "
      "Handler %.1f, typed %.1f; a byte[%d] takes %ld: raw makes only the parameter array; "
      "beyond the parameter and result arrays: Handler %.1f, typed %.1f (the String that the "
      "typed echo asks for)\n",
      raw, handler, typed, static_cast<int>(kBlockLength), static_cast<long>(array),
      handler - 2.0 * array, typed - 2.0 * array);
  // (true, 1.5, 42, false): numbers and booleans only.
  const jlong numbersArray =
      env->CallStaticLongMethod(g_echoHandler, arrayBytes, kTypedNumbersBlockLength);
  const double typedNumbers = allocatedPerCall(g_typedNumbersLoop);
  std::printf(
      "figure Java bytes allocated per call on the Lua thread, typed echo of (true, 1.5, 42, "
      "false): %.1f; beyond the parameter and result arrays (byte[%d], %ld each): %.1f\n",
      typedNumbers, kTypedNumbersBlockLength, static_cast<long>(numbersArray),
      typedNumbers - 2.0 * numbersArray);
}

void printRatios(RatioReporter& reporter) {
  reporter.printRatio("callJava raw/contract_floor", "BM_CallJava", "BM_ContractFloor", 1.10);
  reporter.printRatio("callJava Handler/raw", "BM_CallJavaHandler", "BM_CallJava", 1.25);
  reporter.printRatio("callJava typed/raw", "BM_CallJavaTyped", "BM_CallJava", 1.15);
  reporter.printRatio("callJava typed/contract_floor", "BM_CallJavaTyped", "BM_ContractFloor", 0);
  reporter.printRatio("callJava Handler/contract_floor", "BM_CallJavaHandler", "BM_ContractFloor",
                      0);
  reporter.printRatio("callJava raw/design_floor", "BM_CallJava", "BM_DesignFloor", 0);
  reporter.printRatio("callJava Handler/design_floor", "BM_CallJavaHandler", "BM_DesignFloor", 0);
  reporter.printRatio("callJava Handler/contract_floor Handler", "BM_CallJavaHandler",
                      "BM_ContractFloorHandler", 0);
  reporter.printRatio("contract_floor/design_floor", "BM_ContractFloor", "BM_DesignFloor", 0);
  const std::vector<TurnsRun> turns = turnsRepetitions(g_inTurns);
  printTurnsRatio("callJava Handler/raw, in turns", turns, 1, 0, "Handler", "raw");
  printTurnsRatio("callJava raw/contract_floor, in turns", turns, 0, 2, "raw", "contract_floor");
  printTurnsRatio("callJava typed/raw, in turns", turns, 3, 0, "typed", "raw");
  printAllocations();
  for (const char* part : {"env_and_check", "monitor", "new_array"}) {
    reporter.printRatio(std::string("design_floor+") + part + "/design_floor",
                        std::string("BM_DesignFloorPlus/") + part, "BM_DesignFloor", 0);
  }
  reporter.printRatio("callJava raw/bare_call", "BM_CallJava", "BM_BareCall", 0);
  reporter.printRatio("callJava Handler/bare_call", "BM_CallJavaHandler", "BM_BareCall", 0);
  reporter.printRatio("design_floor/bare_call", "BM_DesignFloor", "BM_BareCall", 0);
  reporter.printRatio("callJava raw/jni_floor", "BM_CallJava", "BM_JniFloor", 0);
  reporter.printRatio("jni_floor/bare_call", "BM_JniFloor", "BM_BareCall", 0);
  reporter.printRatio("callJava/jni_floor_from_lua", "BM_CallJava", "BM_JniFloorFromLua", 0);
  reporter.printRatio("lookup_every_call/callJava (our lead)", "BM_LookupEveryCall", "BM_CallJava",
                      0);
  // The Handler's decoding and encoding: what it adds to a raw call under native upcalls (in
  // turns, at one machine speed) and in a Java loop.
  std::vector<double> upcallAdded;
  for (const TurnsRun& run : turns) upcallAdded.push_back(run.nsPerCall[1] - run.nsPerCall[0]);
  const double loopRaw = reporter.nsPerCall("BM_JavaLoop/raw");
  const double loopHandler = reporter.nsPerCall("BM_JavaLoop/handler");
  if (!upcallAdded.empty() && loopRaw > 0 && loopHandler > 0) {
    std::printf(
        "figure Handler's decode, call and encode: %.1f ns per call under native upcalls "
        "(Handler less raw, in turns), %.1f ns in a Java loop (BM_JavaLoop handler less raw)\n",
        medianOf(upcallAdded), loopHandler - loopRaw);
  }
  for (int mode = 1; mode <= kProbeCount; ++mode) {
    std::vector<double> added;  // per repetition: the call with the probe less the one without
    for (const TurnsRun& run : turnsRepetitions(g_probeRuns[mode - 1])) {
      added.push_back(run.nsPerCall[1] - run.nsPerCall[0]);
    }
    if (added.empty()) continue;
    std::sort(added.begin(), added.end());
    std::printf("figure probe %s: %+.1f ns per call   [min/median/max of %zu: %.1f/%.1f/%.1f]\n",
                kProbes[mode - 1], medianOf(added), added.size(), added.front(), medianOf(added),
                added.back());
  }
  const double ours = reporter.nsPerCall("BM_CallJava");
  const double harness = reporter.nsPerCall("BM_LuaHarness");
  const double floor = reporter.nsPerCall("BM_JniFloor");
  if (ours > 0 && harness > 0 && floor > 0) {
    std::printf(
        "ratio callJava without the Lua loop/jni_floor = %.2f   [Lua loop %.1f ns per "
        "call, included in BM_CallJava]\n",
        (ours - harness) / floor, harness);
  }
  // Where callJava's time goes, against the design floor: what each part of the contract adds
  // to the floor on its own, and the rest, the plug-in's own work (its checks, the id table,
  // the scratch block, the exception checks that only a failing JNI call needs).
  const double design = reporter.nsPerCall("BM_DesignFloor");
  const double envAndCheck = reporter.nsPerCall("BM_DesignFloorPlus/env_and_check");
  const double monitor = reporter.nsPerCall("BM_DesignFloorPlus/monitor");
  const double newArray = reporter.nsPerCall("BM_DesignFloorPlus/new_array");
  if (ours > 0 && design > 0 && envAndCheck > 0 && monitor > 0 && newArray > 0) {
    std::printf(
        "callJava per call: %.1f ns = design floor %.1f + GetEnv and exception check "
        "%.1f + monitor %.1f + new byte[] %.1f (each added to the floor alone) + the "
        "plug-in's own work %.1f\n",
        ours, design, envAndCheck - design, monitor - design, newArray - design,
        ours - envAndCheck - monitor - newArray + 2 * design);
  }
}

}  // namespace

int main(int argc, char** argv) {
  return runBenchProgram(argc, argv, {setUp, warmUp, printRatios, true});
}
