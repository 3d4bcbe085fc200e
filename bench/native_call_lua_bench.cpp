// nativeCallLua with a 32-byte block, called from Java on 1, 4 and 8 threads at once, against
// two floors on the same threads, measured in the same run:
//
//   BM_NativeFloor   a native method of this program (registered with RegisterNatives) that
//                    makes the fewest JNI calls that queuing needs (monitor of the companion
//                    class, the id's length and its characters copied onto the stack, the
//                    array's length and its bytes copied into the new block string) and
//                    appends the copies to two std::vector<std::string>
//   BM_JavaFloor     pure Java: synchronized on the companion class, a copy of the id's bytes
//                    and of the block appended to two lists
//
// Each iteration is one batch of kCallsPerBatch calls shared by the threads; its time is the
// wall time from the first thread's start to the last one's end (thread start-up excluded),
// measured in Java. Between batches the queues are emptied, outside the measured time: the
// plug-in's by deinitialising and initialising it again on the Lua thread, the floors' by
// clearing their containers (which keep their capacity, as the plug-in's queue does).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "support/bench_host.h"
#include "support/bench_main.h"
#include "support/ratio_reporter.h"

namespace {

using namespace torvanel::bench;

constexpr int kPlugin = 0;       // QueueDriver.PLUGIN
constexpr int kNativeFloor = 1;  // QueueDriver.NATIVE_FLOOR
constexpr int kJavaFloor = 2;    // QueueDriver.JAVA_FLOOR
constexpr int kCallsPerBatch = 64000;
const char kId[] = "tick";
const char kBlock[] = "2#S22*abcdefghijklmnopqrstuv#B1#";
static_assert(sizeof kBlock - 1 == 32, "the block has 32 bytes");

BenchHost g_host;
jclass g_torvanel = nullptr;
jclass g_driver = nullptr;
jmethodID g_run = nullptr;
jclass g_javaFloor = nullptr;
jmethodID g_javaFloorClear = nullptr;
jstring g_id = nullptr;
jbyteArray g_block = nullptr;

std::vector<std::string> g_floorIds;
std::vector<std::string> g_floorBlocks;

void JNICALL nativeFloorAppend(JNIEnv* env, jclass, jstring id, jbyteArray params) {
  if (env->MonitorEnter(g_torvanel) != JNI_OK) return;
  const jsize units = env->GetStringLength(id);
  char chars[3 * 64 + 1] = {};
  if (units <= 64) {
    env->GetStringUTFRegion(id, 0, units, chars);
    g_floorIds.emplace_back(chars);
    const jsize length = env->GetArrayLength(params);
    g_floorBlocks.emplace_back(static_cast<size_t>(length), '\0');
    env->GetByteArrayRegion(params, 0, length, reinterpret_cast<jbyte*>(&g_floorBlocks.back()[0]));
  }
  env->MonitorExit(g_torvanel);
}

void empty(int kind) {
  switch (kind) {
    case kPlugin: drainQueue(); break;
    case kNativeFloor:
      g_floorIds.clear();
      g_floorBlocks.clear();
      break;
    case kJavaFloor:
      g_host.env->CallStaticVoidMethod(g_javaFloor, g_javaFloorClear);
      requireNoException(g_host.env, "JavaFloor.clear");
      break;
  }
}

// One batch; returns its wall time in nanoseconds, or -1 with the Java exception described
// and cleared.
jlong runBatch(int kind, int threads) {
  JNIEnv* env = g_host.env;
  const jlong ns = env->CallStaticLongMethod(g_driver, g_run, kind, threads,
                                             kCallsPerBatch / threads, g_id, g_block);
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    env->ExceptionClear();
    return -1;
  }
  return ns;
}

void runQueuing(benchmark::State& state, int kind) {
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const jlong ns = runBatch(kind, threads);
    if (ns < 0) {
      state.SkipWithError("a call failed with a Java exception");
      break;
    }
    state.SetIterationTime(static_cast<double>(ns) * 1e-9);
    empty(kind);
  }
  empty(kind);
  state.counters["calls"] = static_cast<double>(kCallsPerBatch / threads * threads);
}

void BM_NativeCallLua(benchmark::State& state) { runQueuing(state, kPlugin); }
void BM_NativeFloor(benchmark::State& state) { runQueuing(state, kNativeFloor); }
void BM_JavaFloor(benchmark::State& state) { runQueuing(state, kJavaFloor); }

BENCHMARK(BM_NativeCallLua)->Arg(1)->Arg(4)->Arg(8)->UseManualTime();
BENCHMARK(BM_NativeFloor)->Arg(1)->Arg(4)->Arg(8)->UseManualTime();
BENCHMARK(BM_JavaFloor)->Arg(1)->Arg(4)->Arg(8)->UseManualTime();

void setUp() {
  g_host = startBenchHost();
  JNIEnv* env = g_host.env;
  g_torvanel = globalClass(env, "com/vantrixstudio/android/plugins/torvanel/Torvanel");
  g_driver = globalClass(env, "torvanel/bench/QueueDriver");
  g_run = staticMethod(env, g_driver, "run", "(IIILjava/lang/String;[B)J");
  g_javaFloor = globalClass(env, "torvanel/bench/JavaFloor");
  g_javaFloorClear = staticMethod(env, g_javaFloor, "clear", "()V");

  jclass nativeFloor = globalClass(env, "torvanel/bench/NativeFloor");
  JNINativeMethod append = {const_cast<char*>("append"),
                            const_cast<char*>("(Ljava/lang/String;[B)V"),
                            reinterpret_cast<void*>(nativeFloorAppend)};
  if (env->RegisterNatives(nativeFloor, &append, 1) != JNI_OK) die("RegisterNatives failed");
  requireNoException(env, "RegisterNatives");
  env->DeleteGlobalRef(nativeFloor);

  g_id = globalString(env, kId);
  g_block = globalBytes(env, kBlock, sizeof kBlock - 1);

  // The calls that two threads queue all reach the callback, with the block's values.
  lua_State* L = g_host.L;
  if (runBatch(kPlugin, 2) < 0) die("nativeCallLua failed");
  const std::string check =
      "local count = 0\n"
      "torvanel.register('tick', function(s, b)\n"
      "  assert(s == 'abcdefghijklmnopqrstuv' and b == true, 'unexpected values')\n"
      "  count = count + 1\n"
      "end)\n"
      "torvanel._update()\n"
      "assert(count == " +
      std::to_string(kCallsPerBatch) +
      ", 'calls lost: ' .. count)\n"
      "torvanel.remove('tick')\n";
  runLua(L, check.c_str());
}

// Lets the VM compile the loops and the floors before anything is measured.
void warmUp() {
  for (int kind : {kPlugin, kNativeFloor, kJavaFloor}) {
    for (int i = 0; i < 20; ++i) {
      if (runBatch(kind, 4) < 0) die("a call failed with a Java exception");
      empty(kind);
    }
  }
}

void printRatios(RatioReporter& reporter) {
  for (const char* threads : {"1", "4", "8"}) {
    const std::string ours = std::string("BM_NativeCallLua/") + threads;
    const std::string nativeFloor = std::string("BM_NativeFloor/") + threads;
    const std::string javaFloor = std::string("BM_JavaFloor/") + threads;
    const std::string on = std::string(" on ") + threads;
    reporter.printRatio("nativeCallLua/native_floor" + on, ours, nativeFloor, 1.2);
    reporter.printRatio("nativeCallLua/java_floor" + on, ours, javaFloor, 0);
    reporter.printRatio("native_floor/java_floor" + on, nativeFloor, javaFloor, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  return runBenchProgram(argc, argv, {setUp, warmUp, printRatios, false});
}
