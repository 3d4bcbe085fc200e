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
//
// What the hooks cost while counting and tracing are off (no tracer set), against the same
// paths without the hooks: two twins of the plug-in (bench/CMakeLists.txt), the same sources
// built as the plug-in is, libtorvanel-hooked.so as shipped and libtorvanel-unhooked.so
// without the hooks of the statistics and the trace sections, are opened beside the plug-in
// in the same process, the same way, each initialised on a Lua state of its own, and each
// path runs through the twin with the hooks (...HookedTwin) and the twin without (...Without):
//
//   BM_CallJavaHookedTwin / BM_CallJavaWithout     the callJava loop above
//   BM_CallLuaHookedTwin / BM_CallLuaWithout       callLua queued and delivered, as above: the
//                                                   Java class's nativeCallLua is registered
//                                                   to the library under test at the start
//   BM_UpdateEmptyHookedTwin / BM_UpdateEmptyWithout   a Lua loop of kLoopCalls empty frames
//
// All share the one Java class, whose own hooks (Java's side of callJava and callLua) run in
// each. The plug-in itself against its twin with the hooks, the same code placed elsewhere,
// shows how far placement alone moves a figure (...StatsOff, BM_UpdateEmptyOff; no goal). And,
// for information, a tracer that does nothing set (torvanel.bench.NoOpTracer) against none:
// BM_CallJavaNoOpTracer, BM_CallLuaNoOpTracer.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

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
#include <lualib.h>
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
jclass g_tracer = nullptr;
jmethodID g_setTracer = nullptr;

// The libraries measured: the plug-in, its twin with the hooks and its twin without them;
// for each its Lua state, its functions there and its nativeCallLua.
enum Library { kPlugin, kHooked, kUnhooked, kLibraries };
struct Opened {
  lua_State* L;
  int callJavaLoop;
  int update;
  int updateLoop;
  void* nativeCallLua;
};
Opened g_opened[kLibraries];
lua_State* g_pluginL = nullptr;

const char kNativeCallLua[] =
    "Java_com_vantrixstudio_android_plugins_torvanel_Torvanel_nativeCallLua";

const char kUpdateLoop[] =
    "local update = torvanel._update\n"
    "return function(n) for i = 1, n do update() end end\n";

const char kCallJavaLoop[] =
    "local callJava = torvanel.callJava\n"
    "return function(n) for i = 1, n do callJava(\"echo\", true, 1.5, \"abc\") end end\n";

void setStats(bool on) {
  g_host.env->CallStaticVoidMethod(g_torvanel, g_setStatsEnabled, on ? JNI_TRUE : JNI_FALSE);
  requireNoException(g_host.env, "Torvanel.setStatsEnabled");
}

void setTracer(bool on) {
  g_host.env->CallStaticVoidMethod(g_tracer, g_setTracer, on ? JNI_TRUE : JNI_FALSE);
  requireNoException(g_host.env, "NoOpTracer.set");
}

// Which library Java's callLua queues into.
void queueInto(Library library) {
  const JNINativeMethod native = {const_cast<char*>("nativeCallLua"),
                                  const_cast<char*>("(Ljava/lang/String;[B)V"),
                                  g_opened[library].nativeCallLua};
  if (g_host.env->RegisterNatives(g_torvanel, &native, 1) != JNI_OK) {
    requireNoException(g_host.env, "RegisterNatives");
    die("cannot register nativeCallLua");
  }
}

// How a path runs: through the plug-in with counting on, off, or off with the no-op tracer
// set, or through one of the twins (counting off, no tracer).
enum class Mode { statsOn, statsOff, tracer, hooked, without };

Library libraryOf(Mode mode) {
  return mode == Mode::hooked ? kHooked : mode == Mode::without ? kUnhooked : kPlugin;
}

void callJavaLoop(benchmark::State& state, Mode mode) {
  setStats(mode == Mode::statsOn);
  setTracer(mode == Mode::tracer);
  const Opened& opened = g_opened[libraryOf(mode)];
  runLuaLoop(state, opened.L, opened.callJavaLoop, kLoopCalls);
  setStats(false);
  setTracer(false);
}

void BM_CallJavaStatsOn(benchmark::State& state) { callJavaLoop(state, Mode::statsOn); }
void BM_CallJavaStatsOff(benchmark::State& state) { callJavaLoop(state, Mode::statsOff); }
void BM_CallJavaNoOpTracer(benchmark::State& state) { callJavaLoop(state, Mode::tracer); }
void BM_CallJavaHookedTwin(benchmark::State& state) { callJavaLoop(state, Mode::hooked); }
void BM_CallJavaWithout(benchmark::State& state) { callJavaLoop(state, Mode::without); }

// The Java loop then the pass, through the library that `mode` names. Registering nativeCallLua
// anew makes the VM drop its compiled wrapper, so each run begins with a few rounds outside
// the measured time, through whichever library it measures.
void callLuaEndToEnd(benchmark::State& state, Mode mode) {
  const Opened& opened = g_opened[libraryOf(mode)];
  queueInto(libraryOf(mode));
  setStats(mode == Mode::statsOn);
  setTracer(mode == Mode::tracer);
  JNIEnv* env = g_host.env;
  lua_State* L = opened.L;
  const int update = opened.update;
  for (int round = 0; round < 5; ++round) {
    env->CallStaticVoidMethod(g_driver, g_callLua, g_callLuaId, kDelivered);
    requireNoException(env, "QueueDriver.callLua");
    lua_rawgeti(L, LUA_REGISTRYINDEX, update);
    if (lua_pcall(L, 0, 0, 0) != 0) die(std::string("Lua: ") + lua_tostring(L, -1));
  }
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    env->CallStaticVoidMethod(g_driver, g_callLua, g_callLuaId, kDelivered);
    requireNoException(env, "QueueDriver.callLua");
    lua_rawgeti(L, LUA_REGISTRYINDEX, update);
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
  setTracer(false);
  queueInto(kPlugin);
}

void BM_CallLuaStatsOn(benchmark::State& state) { callLuaEndToEnd(state, Mode::statsOn); }
void BM_CallLuaStatsOff(benchmark::State& state) { callLuaEndToEnd(state, Mode::statsOff); }
void BM_CallLuaNoOpTracer(benchmark::State& state) { callLuaEndToEnd(state, Mode::tracer); }
void BM_CallLuaHookedTwin(benchmark::State& state) { callLuaEndToEnd(state, Mode::hooked); }
void BM_CallLuaWithout(benchmark::State& state) { callLuaEndToEnd(state, Mode::without); }

void updateEmptyLoop(benchmark::State& state, Library library) {
  runLuaLoop(state, g_opened[library].L, g_opened[library].updateLoop, kLoopCalls);
}
void BM_UpdateEmptyOff(benchmark::State& state) { updateEmptyLoop(state, kPlugin); }
void BM_UpdateEmptyHookedTwin(benchmark::State& state) { updateEmptyLoop(state, kHooked); }
void BM_UpdateEmptyWithout(benchmark::State& state) { updateEmptyLoop(state, kUnhooked); }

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
BENCHMARK(BM_CallJavaHookedTwin)->UseRealTime();
BENCHMARK(BM_CallJavaWithout)->UseRealTime();
BENCHMARK(BM_CallLuaHookedTwin)->UseManualTime();
BENCHMARK(BM_CallLuaWithout)->UseManualTime();
BENCHMARK(BM_UpdateEmptyOff)->UseRealTime();
BENCHMARK(BM_UpdateEmptyHookedTwin)->UseRealTime();
BENCHMARK(BM_UpdateEmptyWithout)->UseRealTime();
BENCHMARK(BM_CallJavaNoOpTracer)->UseRealTime();
BENCHMARK(BM_CallLuaNoOpTracer)->UseManualTime();

using PluginMain = void* (*)(lua_State*, int);

// A new Lua state (the standard allocator and libraries) with the library behind `main`
// initialised on it and the module required.
lua_State* openOnNewState(PluginMain main) {
  lua_State* L = luaL_newstate();
  if (L == nullptr) die("cannot create a Lua state");
  luaL_openlibs(L);
  static PluginMain s_main = nullptr;
  s_main = main;
  lua_pushcfunction(L, [](lua_State* state) -> int {
    s_main(state, 0);  // initialisation
    return 0;
  });
  if (lua_pcall(L, 0, 0, 0) != 0) die(std::string("initialisation: ") + lua_tostring(L, -1));
  runLua(L, "require 'torvanel'");
  return L;
}

// Opens the twins, initialises each on a Lua state of its own (which binds the Java class to
// it), then restarts the plug-in, which binds the class again: Java's natives are the
// plug-in's once more, but for nativeCallLua, which queueInto registers to the library
// measured. The plug-in's paths run on a Lua state of their own too, made as the twins' are
// (the host's state has its own allocator).
void setUpLibraries() {
  const std::string lib = libraryDir();
  const char* const files[kLibraries] = {"/libtorvanel.so", "/libtorvanel-hooked.so",
                                         "/libtorvanel-unhooked.so"};
  PluginMain mains[kLibraries];
  for (int library = 0; library < kLibraries; ++library) {
    const int flags = library == kPlugin ? RTLD_NOW | RTLD_NOLOAD : RTLD_NOW | RTLD_LOCAL;
    void* handle = dlopen((lib + files[library]).c_str(), flags);
    if (handle == nullptr) die(std::string("dlopen: ") + dlerror());
    g_opened[library].nativeCallLua = dlsym(handle, kNativeCallLua);
    mains[library] = reinterpret_cast<PluginMain>(dlsym(handle, "g_pluginMain"));
    if (g_opened[library].nativeCallLua == nullptr || mains[library] == nullptr) {
      die(std::string("the entry points are missing from ") + files[library]);
    }
  }
  g_opened[kHooked].L = openOnNewState(mains[kHooked]);
  g_opened[kUnhooked].L = openOnNewState(mains[kUnhooked]);
  drainQueue();
  g_opened[kPlugin].L = openOnNewState(mains[kPlugin]);
  g_pluginL = g_opened[kPlugin].L;
  for (Opened& opened : g_opened) {
    opened.callJavaLoop = luaFunctionRef(opened.L, kCallJavaLoop);
    opened.update = luaFunctionRef(opened.L, "return torvanel._update");
    opened.updateLoop = luaFunctionRef(opened.L, kUpdateLoop);
    luaFunctionRef(opened.L,
                   "local callback = function(a, b, c) end\n"
                   "torvanel.register('cb', callback)\n"
                   "return callback\n");
  }
}

void setUp() {
  g_host = startBenchHost();
  JNIEnv* env = g_host.env;
  g_torvanel = globalClass(env, "com/vantrixstudio/android/plugins/torvanel/Torvanel");
  g_setStatsEnabled = staticMethod(env, g_torvanel, "setStatsEnabled", "(Z)V");
  // First, as the plug-in's restart there forgets what the plug-in was given before.
  setUpLibraries();
  jclass echo = globalClass(env, "torvanel/bench/EchoHandler");
  env->CallStaticVoidMethod(echo, staticMethod(env, echo, "install", "()V"));
  requireNoException(env, "EchoHandler.install");
  env->DeleteGlobalRef(echo);
  g_driver = globalClass(env, "torvanel/bench/QueueDriver");
  g_callLua = staticMethod(env, g_driver, "callLua", "(Ljava/lang/String;I)V");
  g_callLuaId = globalString(env, "cb");
  g_tracer = globalClass(env, "torvanel/bench/NoOpTracer");
  g_setTracer = staticMethod(env, g_tracer, "set", "(Z)V");
}

// Lets the VM compile both paths, counted and not, before anything is measured.
void warmUp() {
  for (int round = 0; round < 5; ++round) {
    const Library library = round < 3 ? kPlugin : round == 3 ? kHooked : kUnhooked;
    queueInto(library);
    setStats(round == 0);
    setTracer(round == 2);
    lua_State* L = g_opened[library].L;
    for (int i = 0; i < 50; ++i) {
      g_host.env->CallStaticVoidMethod(g_driver, g_callLua, g_callLuaId, kDelivered);
      requireNoException(g_host.env, "QueueDriver.callLua");
      runLua(L, "torvanel._update()");
      runLua(L, "for i = 1, 1000 do torvanel.callJava('echo', true, 1.5, 'abc') end");
    }
  }
  queueInto(kPlugin);
  setStats(false);
  setTracer(false);
}

void printRatios(RatioReporter& reporter) {
  reporter.printRatio("callJava raw, statistics on/off", "BM_CallJavaStatsOn",
                      "BM_CallJavaStatsOff", 1.15);
  reporter.printRatio("callLua queued and delivered, statistics on/off", "BM_CallLuaStatsOn",
                      "BM_CallLuaStatsOff", 1.15);
  reporter.printRatio("callJava raw, statistics off/without the hooks", "BM_CallJavaHookedTwin",
                      "BM_CallJavaWithout", 1.01);
  reporter.printRatio("callLua queued and delivered, statistics off/without the hooks",
                      "BM_CallLuaHookedTwin", "BM_CallLuaWithout", 1.01);
  reporter.printRatio("empty frame, statistics off/without the hooks", "BM_UpdateEmptyHookedTwin",
                      "BM_UpdateEmptyWithout", 1.01);
  reporter.printRatio("callJava raw, plug-in/its twin with the hooks (the same code; no goal)",
                      "BM_CallJavaStatsOff", "BM_CallJavaHookedTwin", 0);
  reporter.printRatio("callLua queued and delivered, plug-in/its twin with the hooks (no goal)",
                      "BM_CallLuaStatsOff", "BM_CallLuaHookedTwin", 0);
  reporter.printRatio("empty frame, plug-in/its twin with the hooks (no goal)", "BM_UpdateEmptyOff",
                      "BM_UpdateEmptyHookedTwin", 0);
  reporter.printRatio("callJava raw, no-op tracer/none (no goal)", "BM_CallJavaNoOpTracer",
                      "BM_CallJavaStatsOff", 0);
  reporter.printRatio("callLua queued and delivered, no-op tracer/none (no goal)",
                      "BM_CallLuaNoOpTracer", "BM_CallLuaStatsOff", 0);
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
