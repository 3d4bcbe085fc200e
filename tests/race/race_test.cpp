// The queue under threads, without a Java VM, for ThreadSanitizer: eight threads queue calls
// through the plug-in's exported nativeCallLua while the engine's Lua thread runs frames (each
// delivering through _update) and, every few frames, deinitialises and initialises the plug-in
// again (requests 1 and 0), also leaving a frame in between with the class unbound. The plug-in
// talks to the stand-in JNI of stand_in_jni.h.
//
// Checked: no misuse of JNI, no exception thrown back to a thread; every call queued is
// delivered exactly once or dropped by a request 1, never both; calls are delivered in the
// order in which they entered the queue (so each thread's in the order it made them); at the
// end no global or local reference, lent buffer or monitor entry is left. ThreadSanitizer,
// when built in, checks the rest: any report fails the test.
//
// The order of the queue is known from the monitor: a thread that leaves the monitor for the
// last time inside nativeCallLua has just appended its call, so the stand-in's release hook,
// still inside the monitor, appends the same call to a shadow queue. The Lua thread takes each
// delivered call off its front; a request 1 drops whatever the shadow holds when the plug-in
// leaves the monitor after emptying the queue.
#include <dlfcn.h>
#include <jni.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "stand_in_jni.h"
#include "vantrix_host.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace {

constexpr int kThreads = 8;
constexpr int kCallsPerThread = 50000;
constexpr int kFramesPerCycle = 40;   // frames between two request 1/0 cycles
constexpr long kMaxFrames = 2000000;  // a bound, not an expectation

using NativeCallLua = void (*)(JNIEnv*, jobject, jstring, jbyteArray);

enum class Role { Other, Producer, Lua };
thread_local Role t_role = Role::Other;
thread_local std::pair<int, int> t_call{-1, -1};  // the call this producer is queuing
thread_local bool t_queued = false;               // whether it has entered the queue

// Guarded by the companion class's monitor (touched only by its holder).
std::deque<std::pair<int, int>> g_shadow;
bool g_deinitializing = false;
long g_dropped = 0;
long g_outOfOrder = 0;
std::vector<std::vector<int>> g_seen(kThreads, std::vector<int>(kCallsPerThread, 0));
std::vector<int> g_last(kThreads, -1);
long g_delivered = 0;

std::atomic<int> g_running{0};
std::atomic<long> g_producerErrors{0};
std::atomic<long> g_silentReturns{0};
long g_frameErrors = 0;

void fail(const char* what) { std::fprintf(stderr, "race: %s\n", what); }

void onMonitorRelease() {
  if (t_role == Role::Producer) {
    g_shadow.push_back(t_call);
    t_queued = true;
  } else if (t_role == Role::Lua && g_deinitializing) {
    for (const auto& call : g_shadow) {
      ++g_seen[call.first][call.second];
      ++g_dropped;
    }
    g_shadow.clear();
  }
}

// raceDelivered(t, s): called by the Lua callback for each call delivered.
int raceDelivered(lua_State* L) {
  const int t = static_cast<int>(luaL_checkinteger(L, 1));
  const int s = static_cast<int>(luaL_checkinteger(L, 2));
  if (t < 0 || t >= kThreads || s < 0 || s >= kCallsPerThread) {
    return luaL_error(L, "delivered a call that was never made: %d, %d", t, s);
  }
  if (g_shadow.empty() || g_shadow.front() != std::make_pair(t, s)) {
    if (++g_outOfOrder <= 5) {
      std::fprintf(stderr, "race: delivered %d, %d; the queue's next call is %d, %d\n", t, s,
                   g_shadow.empty() ? -1 : g_shadow.front().first,
                   g_shadow.empty() ? -1 : g_shadow.front().second);
    }
  } else {
    g_shadow.pop_front();
  }
  if (s <= g_last[t]) ++g_outOfOrder;
  g_last[t] = s;
  ++g_seen[t][s];
  ++g_delivered;
  return 0;
}

std::string block(int t, int s) {
  const std::string a = std::to_string(t), b = std::to_string(s);
  return "2#N" + std::to_string(a.size()) + "*" + a + "#N" + std::to_string(b.size()) + "*" + b +
         "#";
}

void produce(NativeCallLua nativeCallLua, int t) {
  t_role = Role::Producer;
  JNIEnv* env = standin::attach();
  jstring id = standin::newStringArgument(env, "race");
  for (int s = 0; s < kCallsPerThread; ++s) {
    jbyteArray params = standin::newByteArrayArgument(env, block(t, s));
    t_call = {t, s};
    t_queued = false;
    nativeCallLua(env, nullptr, id, params);
    const bool threw = standin::exceptionPending(env);
    if (!t_queued && !threw && g_silentReturns.fetch_add(1) < 5) {
      std::fprintf(stderr,
                   "race: thread %d, call %d: nativeCallLua returned without queuing it "
                   "or throwing\n",
                   t, s);
    }
    if (threw) {
      std::string message = standin::takeException(env);
      if (g_producerErrors.fetch_add(1) < 5) {
        std::fprintf(stderr, "race: thread %d, call %d threw %s\n", t, s, message.c_str());
      }
    }
    standin::dropArgument(env, params);
    if (s % 64 == 0) std::this_thread::yield();
  }
  standin::dropArgument(env, id);
  standin::detach();
  g_running.fetch_sub(1);
}

void frameError(const char* message, void*) {
  if (++g_frameErrors <= 5) std::fprintf(stderr, "race: frame error: %s\n", message);
}

bool request(int code) {
  g_deinitializing = code == 1;
  const int status = vantrix_sendRequest(code, nullptr);
  g_deinitializing = false;
  if (status != 0) {
    std::fprintf(stderr, "race: request %d failed: %s\n", code, vantrix_lastError());
    return false;
  }
  return true;
}

const char kScript[] = R"(
require "torvanel"
torvanel.register("race", function(t, s)
  raceDelivered(t, s)
  if s % 997 == 0 then
    -- a call into Java from inside the pass: the monitor is entered again on this thread
    local n = select("#", torvanel.callJava("race.ping", t, s))
    if n ~= 0 then error("race.ping returned " .. n .. " values", 0) end
  end
end)
torvanel.init()
)";

}  // namespace

int main() {
  t_role = Role::Lua;
  standin::defineClass("com/vantrixstudio/android/plugins/torvanel/Torvanel");
  standin::defineClass("java/lang/RuntimeException");
  standin::defineClass("java/lang/String");
  standin::defineClass("java/lang/Class");
  standin::defineClass("[B");
  standin::setMonitorReleaseHook(onMonitorRelease);
  JNIEnv* env = standin::attach();

  void* plugin = dlopen(TORVANEL_RACE_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  if (plugin == nullptr) {
    std::fprintf(stderr, "race: cannot load the plug-in: %s\n", dlerror());
    return 1;
  }
  auto onLoad = reinterpret_cast<jint (*)(JavaVM*, void*)>(dlsym(plugin, "JNI_OnLoad"));
  auto nativeCallLua = reinterpret_cast<NativeCallLua>(
      dlsym(plugin, "Java_com_vantrixstudio_android_plugins_torvanel_Torvanel_nativeCallLua"));
  if (onLoad == nullptr || nativeCallLua == nullptr) {
    fail("the plug-in lacks an entry point");
    return 1;
  }
  onLoad(standin::vm(), nullptr);
  if (vantrix_open(standin::vm(), env) != 0) {
    fail(vantrix_lastError());
    return 1;
  }
  lua_register(vantrix_luaState(), "raceDelivered", raceDelivered);
  vantrix_setErrorSink(frameError, nullptr);
  if (!request(0)) return 1;
  if (vantrix_runString(kScript, "=race") != 0) {
    fail(vantrix_lastError());
    return 1;
  }

  std::vector<std::thread> producers;
  g_running.store(kThreads);
  for (int t = 0; t < kThreads; ++t) producers.emplace_back(produce, nativeCallLua, t);

  long frames = 0, cycles = 0, unboundFrames = 0;
  bool requestsOk = true;
  while (g_running.load() > 0 && frames < kMaxFrames) {
    vantrix_stepFrame();
    ++frames;
    if (frames % kFramesPerCycle == 0) {
      requestsOk = request(1) && requestsOk;
      if (cycles % 2 == 0) {  // a frame while the class is unbound: _update binds it again
        vantrix_stepFrame();
        ++unboundFrames;
      }
      requestsOk = request(0) && requestsOk;
      ++cycles;
    }
  }
  for (auto& producer : producers) producer.join();
  // What the threads queued last arrives with the next frame; a few more deliver nothing.
  for (int i = 0; i < 3; ++i) vantrix_stepFrame();
  requestsOk = request(1) && requestsOk;

  long missing = 0, twice = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int s = 0; s < kCallsPerThread; ++s) {
      if (g_seen[t][s] == 0 && ++missing <= 5) {
        std::fprintf(stderr, "race: call %d of thread %d neither delivered nor dropped\n", s, t);
      }
      if (g_seen[t][s] > 1 && ++twice <= 5) {
        std::fprintf(stderr, "race: call %d of thread %d seen %d times\n", s, t, g_seen[t][s]);
      }
    }
  }
  std::printf(
      "race: %d threads x %d calls: %ld delivered, %ld dropped by request 1, in %ld frames "
      "(%ld with the class unbound) and %ld request 1/0 cycles\n",
      kThreads, kCallsPerThread, g_delivered, g_dropped, frames, unboundFrames, cycles);

  struct Check {
    const char* what;
    long value;
  };
  const Check checks[] = {
      {"misuses of JNI", standin::problems()},
      {"exceptions thrown to the threads", g_producerErrors.load()},
      {"calls neither queued nor refused", g_silentReturns.load()},
      {"frame errors", g_frameErrors},
      {"failed requests", requestsOk ? 0 : 1},
      {"calls delivered out of queue order", g_outOfOrder},
      {"calls neither delivered nor dropped", missing},
      {"calls delivered or dropped more than once", twice},
      {"calls left in the queue", static_cast<long>(g_shadow.size())},
      {"global references left", standin::liveGlobalRefs()},
      {"local references left", standin::liveLocalRefs()},
      {"buffers left lent", standin::outstandingLoans()},
      {"monitor entries left", standin::heldMonitors()},
  };
  int failed = 0;
  for (const Check& check : checks) {
    if (check.value != 0) {
      std::fprintf(stderr, "race: %s: %ld\n", check.what, check.value);
      ++failed;
    }
  }
  std::printf("race: %s\n", failed == 0 ? "passed" : "FAILED");
  std::fflush(stdout);
  vantrix_close();
  return failed == 0 ? 0 : 1;
}
