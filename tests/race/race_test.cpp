// The queue under threads, without a Java VM, for ThreadSanitizer: eight threads queue calls
// through the plug-in's exported nativeCallLua while the engine's Lua thread runs frames (each
// delivering through _update) and, every few frames, shuts the plug-in down and initialises it
// again, also leaving a frame in between with the class unbound. The plug-in talks to the
// stand-in JNI of stand_in_jni.h.
//
// Checked: no misuse of JNI, no exception thrown back to a thread; every call queued is
// delivered exactly once or dropped by a shutdown, never both; calls are delivered in the
// order in which they entered the queue (so each thread's in the order it made them); at the
// end no global or local reference, lent buffer or monitor entry is left. ThreadSanitizer,
// when built in, checks the rest: any report fails the test.
//
// Meanwhile the script makes requests, a few each frame, half of them with a time limit of a
// fraction of a millisecond, and cancels some; two Java threads answer them through the
// plug-in's nativeReply, as a request handler that keeps its replies would. Checked: each
// callback is called at most once: with the answer only for a request whose reply was taken
// (nativeReply answered true), with the time-out only for a timed request whose reply was not
// taken, never after the request was cancelled (cancel true), and for every request whose cancel
// was refused (its reply taken) unless a shutdown dropped it; once the threads have answered
// everything, no request of the last run is left open.
//
// And Java asks: two threads ask the Lua callback through nativeRequestLua, each ask put in an
// askers' table and queued in one hold of the monitor, as Torvanel's Java side does, and
// withdraw every seventh one at once (as a time-out of callLuaAndWait does). The callback
// answers a third at once, keeps the reply of a third and answers it on the next frame, and
// drops the reply of the last third (a collection step each frame finds it). The stand-in's
// hook on static calls takes the outcomes (luaAnswered) and the shutdown's luaAsksClosed out
// of the table, which gives each ask one outcome, as Java's does. Checked: no outcome for an
// ask never made; at the end every ask has had its outcome or was withdrawn.
//
// The order of the queue is known from the monitor: a thread that leaves the monitor for the
// last time inside nativeCallLua has just appended its call, so the stand-in's release hook,
// still inside the monitor, appends the same call to a shadow queue. The Lua thread takes each
// delivered call off its front; a shutdown drops whatever the shadow holds when the plug-in
// leaves the monitor after emptying the queue.
#include <dlfcn.h>
#include <jni.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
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
constexpr int kFramesPerCycle = 40;   // frames between two shutdown/initialisation cycles
constexpr long kMaxFrames = 2000000;  // a bound, not an expectation

using NativeCallLua = void (*)(JNIEnv*, jobject, jstring, jbyteArray);
using NativeReply = jboolean (*)(JNIEnv*, jclass, jlong, jboolean, jbyteArray);

constexpr int kReplyThreads = 2;
constexpr int kRequestsPerFrame = 4;
constexpr size_t kMaxRequests = 100000;

// Handles that the script made and the threads are to answer: handed over under a lock of the
// harness's own, as a request handler would hand its replies to a thread.
std::mutex g_askedLock;
std::condition_variable g_askedReady;
std::deque<long> g_asked;
bool g_askingDone = false;

// Per handle, what became of it. A reply thread writes `replied`; the Lua thread the rest.
enum : unsigned char { kNotReplied = 0, kTaken = 1, kRefused = 2, kReplying = 3 };
std::vector<std::atomic<unsigned char>> g_replied(kMaxRequests + 1);
std::vector<unsigned char> g_calledBack(kMaxRequests + 1, 0);
std::vector<unsigned char> g_cancelled(kMaxRequests + 1, 0);
std::vector<unsigned char> g_timed(kMaxRequests + 1, 0);
std::vector<unsigned char> g_refusedCancel(kMaxRequests + 1, 0);  // cancel false: answered
long g_requests = 0;
long g_lastHandle = 0;    // the newest handle the script made
long g_lastRunAfter = 0;  // the newest handle made before the last initialisation
long g_callbackFaults = 0;
long g_repliesTaken = 0;

using NativeRequestLua = void (*)(JNIEnv*, jclass, jstring, jbyteArray, jlong);
using NativeWithdrawLua = jboolean (*)(JNIEnv*, jclass, jlong);
using NativeSetStatsEnabled = void (*)(JNIEnv*, jclass, jboolean);
using NativeStats = jbyteArray (*)(JNIEnv*, jclass);

// The count of the statistics' entry of `kind` and `id` in nativeStats's block (numbers and
// strings only: the passes' five numbers, then eight items an entry), or -1 when it has none.
long statsCount(const std::string& block, const char* kind, const char* id) {
  std::vector<std::string> items;
  size_t at = block.find('#') + 1;
  while (at < block.size()) {
    const size_t star = block.find('*', at);
    const size_t length = std::strtoul(block.c_str() + at + 1, nullptr, 10);
    items.push_back(block.substr(star + 1, length));
    at = star + 1 + length + 1;
  }
  for (size_t i = 5; i + 8 <= items.size(); i += 8) {
    if (items[i] == kind && items[i + 1] == id) return std::atol(items[i + 2].c_str());
  }
  return -1;
}
constexpr int kAskThreads = 2;
constexpr long kAsksPerThread = 20000;
constexpr long kAsks = kAskThreads * kAsksPerThread;
// The askers' table, per token: guarded by the companion class's monitor, as Java's is.
enum : unsigned char { kNotAsked = 0, kWaiting = 1, kHadOutcome = 2, kWithdrawn = 3 };
std::vector<unsigned char> g_askState(kAsks + 1, kNotAsked);
long g_askAnswers = 0, g_askFailures = 0, g_askDropped = 0, g_askClosed = 0, g_askWithdrawn = 0;
long g_askLate = 0, g_askUnknown = 0;
std::atomic<long> g_askErrors{0};

// The static calls of the plug-in: luaAnswered(token, failed, block) and luaAsksClosed().
void onStaticVoid(const std::string& method, const jvalue* args) {
  if (method == "luaAnswered" && args != nullptr) {
    const long token = static_cast<long>(args[0].j);
    if (token < 1 || token > kAsks || g_askState[token] == kNotAsked) {
      ++g_askUnknown;
    } else if (g_askState[token] != kWaiting) {
      ++g_askLate;  // dropped by the table, as Java drops it
    } else {
      g_askState[token] = kHadOutcome;
      ++(args[1].z == JNI_FALSE ? g_askAnswers
         : args[2].l != nullptr ? g_askFailures
                                : g_askDropped);
    }
  } else if (method == "luaAsksClosed") {
    for (long token = 1; token <= kAsks; ++token) {
      if (g_askState[token] == kWaiting) {
        g_askState[token] = kHadOutcome;
        ++g_askClosed;
      }
    }
  }
}

void askLua(NativeRequestLua nativeRequestLua, NativeWithdrawLua nativeWithdrawLua, int a) {
  JNIEnv* env = standin::attach();
  jclass cls =
      standin::findClassArgument(env, "com/vantrixstudio/android/plugins/torvanel/Torvanel");
  jstring id = standin::newStringArgument(env, "race.asked");
  for (long i = 0; i < kAsksPerThread; ++i) {
    const long token = a * kAsksPerThread + i + 1;
    const std::string text = std::to_string(token);
    jbyteArray block =
        standin::newByteArrayArgument(env, "1#N" + std::to_string(text.size()) + "*" + text + "#");
    env->MonitorEnter(cls);
    g_askState[token] = kWaiting;
    nativeRequestLua(env, cls, id, block, token);
    if (standin::exceptionPending(env)) {
      g_askState[token] = kNotAsked;
      const std::string message = standin::takeException(env);
      if (g_askErrors.fetch_add(1) < 5) {
        std::fprintf(stderr, "race: nativeRequestLua threw %s\n", message.c_str());
      }
    }
    env->MonitorExit(cls);
    if (token % 7 == 0) {
      env->MonitorEnter(cls);
      if (g_askState[token] == kWaiting) {
        g_askState[token] = kWithdrawn;
        ++g_askWithdrawn;
        nativeWithdrawLua(env, cls, token);
      }
      env->MonitorExit(cls);
    }
    standin::dropArgument(env, block);
    // Spread over the run, so that shutdowns meet asks queued and replies kept.
    if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  standin::dropArgument(env, id);
  standin::detach();
}

const char kAskScript[] = R"(
local kept = {}
torvanel.register("race.asked", function(token)
  local kind = token % 3
  if kind == 0 then return token end
  local reply = torvanel.reply()
  if kind == 1 then kept[#kept + 1] = reply end
end)
stage:addEventListener(Event.ENTER_FRAME, function()
  local answering = kept
  kept = {}
  for i = 1, #answering do answering[i]:send(i) end
  collectgarbage("step", 64)
end)
)";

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

// raceAsked(handle, timed): the script made a request; a thread will answer it.
int raceAsked(lua_State* L) {
  const long handle = static_cast<long>(luaL_checknumber(L, 1));
  if (handle < 1 || handle > static_cast<long>(kMaxRequests)) {
    return luaL_error(L, "request handle %d beyond the harness's bound", static_cast<int>(handle));
  }
  g_timed[handle] = lua_toboolean(L, 2) ? 1 : 0;
  if (handle > g_lastHandle) g_lastHandle = handle;
  ++g_requests;
  std::lock_guard<std::mutex> guard(g_askedLock);
  g_asked.push_back(handle);
  g_askedReady.notify_one();
  return 0;
}

// raceCancelled(handle, cancelled): what cancel answered.
int raceCancelled(lua_State* L) {
  const long handle = static_cast<long>(luaL_checknumber(L, 1));
  if (lua_toboolean(L, 2)) {
    g_cancelled[handle] = 1;
  } else {
    g_refusedCancel[handle] = 1;
  }
  return 0;
}

// raceAnswered(handle, ok, value): a request's callback; its reply is being sent or was taken,
// or, for a timed request, its time-out came first and its reply is not taken.
int raceAnswered(lua_State* L) {
  const long handle = static_cast<long>(luaL_checknumber(L, 1));
  const unsigned char replied = g_replied[handle].load(std::memory_order_relaxed);
  bool ok = false;
  if (lua_toboolean(L, 2) != 0) {
    ok = lua_tonumber(L, 3) == static_cast<double>(handle) && replied != kNotReplied;
  } else {
    const char* text = lua_tostring(L, 3);
    ok = g_timed[handle] != 0 && replied != kTaken && text != nullptr &&
         std::string(text) == "Torvanel -> request(\"race.ask\") timed out after 0.0002 s";
  }
  if (!ok || g_calledBack[handle] != 0 || g_cancelled[handle] != 0) {
    if (++g_callbackFaults <= 5) {
      std::fprintf(stderr,
                   "race: request %ld called back wrongly (value ok %d, called before %d, "
                   "cancelled %d, reply %d)\n",
                   handle, ok ? 1 : 0, g_calledBack[handle], g_cancelled[handle],
                   g_replied[handle].load(std::memory_order_relaxed));
    }
  }
  g_calledBack[handle] = 1;
  return 0;
}

void answer(NativeReply nativeReply) {
  JNIEnv* env = standin::attach();
  jclass cls =
      standin::findClassArgument(env, "com/vantrixstudio/android/plugins/torvanel/Torvanel");
  for (;;) {
    long handle = 0;
    {
      std::unique_lock<std::mutex> lock(g_askedLock);
      g_askedReady.wait(lock, [] { return !g_asked.empty() || g_askingDone; });
      if (g_asked.empty()) break;
      handle = g_asked.front();
      g_asked.pop_front();
    }
    const std::string text = std::to_string(handle);
    jbyteArray block =
        standin::newByteArrayArgument(env, "1#N" + std::to_string(text.size()) + "*" + text + "#");
    // Marked first: the Lua thread may deliver the reply before nativeReply has returned.
    g_replied[handle].store(kReplying, std::memory_order_relaxed);
    const bool taken = nativeReply(env, cls, handle, JNI_FALSE, block) == JNI_TRUE;
    if (standin::exceptionPending(env)) {
      const std::string message = standin::takeException(env);
      if (g_producerErrors.fetch_add(1) < 5) {
        std::fprintf(stderr, "race: nativeReply threw %s\n", message.c_str());
      }
    }
    g_replied[handle].store(taken ? kTaken : kRefused, std::memory_order_relaxed);
    standin::dropArgument(env, block);
    if (handle % 16 == 0) std::this_thread::yield();
  }
  standin::detach();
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
-- A few requests each frame, from a listener of its own; every fifth is cancelled at once.
local asking = true
function raceStopAsking() asking = false end
stage:addEventListener(Event.ENTER_FRAME, function()
  if not asking then return end
  for i = 1, REQUESTS_PER_FRAME do
    local handle
    local function back(ok, value) raceAnswered(handle, ok, value) end
    local timed = i % 2 == 0
    if timed then
      handle = torvanel.requestWithin(0.0002, "race.ask", i, back)
    else
      handle = torvanel.request("race.ask", i, back)
    end
    raceAsked(handle, timed)
    if handle % 5 == 0 then raceCancelled(handle, torvanel.cancel(handle)) end
  end
end)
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
  lua_register(vantrix_luaState(), "raceAsked", raceAsked);
  lua_register(vantrix_luaState(), "raceCancelled", raceCancelled);
  lua_register(vantrix_luaState(), "raceAnswered", raceAnswered);
  lua_pushinteger(vantrix_luaState(), kRequestsPerFrame);
  lua_setglobal(vantrix_luaState(), "REQUESTS_PER_FRAME");
  vantrix_setErrorSink(frameError, nullptr);
  if (!request(0)) return 1;
  if (vantrix_runString(kScript, "=race") != 0) {
    fail(vantrix_lastError());
    return 1;
  }

  auto nativeReply = reinterpret_cast<NativeReply>(standin::registeredNative("nativeReply"));
  if (nativeReply == nullptr) {
    fail("binding the class registered no nativeReply");
    return 1;
  }
  std::vector<std::thread> repliers;
  for (int r = 0; r < kReplyThreads; ++r) repliers.emplace_back(answer, nativeReply);

  if (vantrix_runString(kAskScript, "=race") != 0) {
    fail(vantrix_lastError());
    return 1;
  }
  standin::setStaticVoidHook(onStaticVoid);
  auto nativeRequestLua =
      reinterpret_cast<NativeRequestLua>(standin::registeredNative("nativeRequestLua"));
  auto nativeWithdrawLua =
      reinterpret_cast<NativeWithdrawLua>(standin::registeredNative("nativeWithdrawLua"));
  if (nativeRequestLua == nullptr || nativeWithdrawLua == nullptr) {
    fail("binding the class registered no nativeRequestLua or nativeWithdrawLua");
    return 1;
  }
  std::vector<std::thread> askers;
  for (int a = 0; a < kAskThreads; ++a) {
    askers.emplace_back(askLua, nativeRequestLua, nativeWithdrawLua, a);
  }

  // Every crossing counted, across the restarts, while the threads queue.
  auto nativeSetStatsEnabled =
      reinterpret_cast<NativeSetStatsEnabled>(standin::registeredNative("nativeSetStatsEnabled"));
  auto nativeStats = reinterpret_cast<NativeStats>(standin::registeredNative("nativeStats"));
  if (nativeSetStatsEnabled == nullptr || nativeStats == nullptr) {
    fail("binding the class registered no nativeSetStatsEnabled or nativeStats");
    return 1;
  }
  jclass statsClass =
      standin::findClassArgument(env, "com/vantrixstudio/android/plugins/torvanel/Torvanel");
  env->MonitorEnter(statsClass);  // as Java calls it, holding the monitor
  nativeSetStatsEnabled(env, statsClass, JNI_TRUE);
  env->MonitorExit(statsClass);
  standin::setStaticBooleanField("statsEnabled", true);  // read when the class is bound

  std::vector<std::thread> producers;
  g_running.store(kThreads);
  for (int t = 0; t < kThreads; ++t) producers.emplace_back(produce, nativeCallLua, t);

  long frames = 0, cycles = 0, unboundFrames = 0;
  bool requestsOk = true;
  bool asking = true;
  while (g_running.load() > 0 && frames < kMaxFrames) {
    if (asking && g_requests + kRequestsPerFrame > static_cast<long>(kMaxRequests)) {
      asking = false;
      vantrix_runString("raceStopAsking()", "=race");
    }
    vantrix_stepFrame();
    ++frames;
    if (frames % kFramesPerCycle == 0) {
      requestsOk = request(1) && requestsOk;
      if (cycles % 2 == 0) {  // a frame while the class is unbound: _update binds it again
        vantrix_stepFrame();
        ++unboundFrames;
      }
      g_lastRunAfter = g_lastHandle;
      requestsOk = request(0) && requestsOk;
      ++cycles;
    }
  }
  for (auto& producer : producers) producer.join();
  for (auto& asker : askers) asker.join();
  vantrix_runString("raceStopAsking()", "=race");
  {
    std::lock_guard<std::mutex> guard(g_askedLock);
    g_askingDone = true;
    g_askedReady.notify_all();
  }
  for (auto& replier : repliers) replier.join();
  // What the threads queued last arrives with the next frame; a few more deliver nothing.
  for (int i = 0; i < 3; ++i) vantrix_stepFrame();
  long leftOpen = 0;
  if (vantrix_runString("raceOpen = torvanel.getNumRequests()", "=race") == 0) {
    lua_getglobal(vantrix_luaState(), "raceOpen");
    leftOpen = static_cast<long>(lua_tonumber(vantrix_luaState(), -1));
    lua_pop(vantrix_luaState(), 1);
  } else {
    leftOpen = -1;
  }
  for (size_t h = 1; h <= kMaxRequests; ++h) {
    const unsigned char replied = g_replied[h].load(std::memory_order_relaxed);
    if (replied == kTaken) ++g_repliesTaken;
    // Called back with the answer, so its reply was taken: nativeReply must have said so.
    if (g_calledBack[h] != 0 && replied != kTaken && g_timed[h] == 0 && ++g_callbackFaults <= 5) {
      std::fprintf(stderr, "race: request %zu called back, yet its reply was refused\n", h);
    }
    // In the last run no shutdown dropped anything: a reply taken, or a cancel refused, is an
    // answer that its callback got.
    if (static_cast<long>(h) > g_lastRunAfter && g_calledBack[h] == 0 &&
        (replied == kTaken || g_refusedCancel[h] != 0) && ++g_callbackFaults <= 5) {
      std::fprintf(stderr,
                   "race: request %zu answered (reply %d, cancel refused %d), never "
                   "called back\n",
                   h, replied, g_refusedCancel[h]);
    }
  }
  requestsOk = request(1) && requestsOk;
  long asksWithout = 0;
  for (long token = 1; token <= kAsks; ++token) {
    if (g_askState[token] != kHadOutcome && g_askState[token] != kWithdrawn && ++asksWithout <= 5) {
      std::fprintf(stderr, "race: ask %ld without an outcome (state %d)\n", token,
                   g_askState[token]);
    }
  }
  std::printf(
      "race: %ld asks by %d threads: %ld answered, %ld failed, %ld replies dropped, %ld closed "
      "by shutdown, %ld withdrawn, %ld late outcomes dropped\n",
      kAsks, kAskThreads, g_askAnswers, g_askFailures, g_askDropped, g_askClosed, g_askWithdrawn,
      g_askLate);

  // The counts are read holding the monitor, as Java reads them.
  env->MonitorEnter(statsClass);
  jbyteArray statsArray = nativeStats(env, statsClass);
  const std::string stats =
      statsArray == nullptr ? std::string() : standin::byteArrayBytes(statsArray);
  if (statsArray != nullptr) env->DeleteLocalRef(statsArray);
  env->MonitorExit(statsClass);
  standin::dropArgument(env, statsClass);
  const long countedRace = statsCount(stats, "callLua", "race");
  std::printf("race: the statistics counted %ld deliveries of race\n", countedRace);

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
      "race: %d threads x %d calls: %ld delivered, %ld dropped by shutdown, in %ld frames "
      "(%ld with the class unbound) and %ld shutdown/initialisation cycles\n",
      kThreads, kCallsPerThread, g_delivered, g_dropped, frames, unboundFrames, cycles);
  long calledBack = 0, cancelled = 0, timed = 0;
  for (size_t h = 1; h <= kMaxRequests; ++h) {
    calledBack += g_calledBack[h];
    cancelled += g_cancelled[h];
    timed += g_timed[h];
  }
  std::printf(
      "race: %ld requests (%ld timed), %ld cancelled, %ld replies taken by %d threads, %ld "
      "called back\n",
      g_requests, timed, cancelled, g_repliesTaken, kReplyThreads, calledBack);

  struct Check {
    const char* what;
    long value;
  };
  const Check checks[] = {
      {"misuses of JNI", standin::problems()},
      {"asks without an outcome", asksWithout},
      {"outcomes of asks never made", g_askUnknown},
      {"exceptions thrown to the askers", g_askErrors.load()},
      {"exceptions thrown to the threads", g_producerErrors.load()},
      {"calls neither queued nor refused", g_silentReturns.load()},
      {"frame errors", g_frameErrors},
      {"failed requests", requestsOk ? 0 : 1},
      {"calls delivered out of queue order", g_outOfOrder},
      {"calls neither delivered nor dropped", missing},
      {"deliveries the statistics miscounted", countedRace == g_delivered ? 0 : 1},
      {"calls delivered or dropped more than once", twice},
      {"calls left in the queue", static_cast<long>(g_shadow.size())},
      {"request callbacks called wrongly", g_callbackFaults},
      {"requests of the last run left open", leftOpen},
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
