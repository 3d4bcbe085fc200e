// torvanel._update, the frame dispatcher, in the real VM with the host engine: an empty queue
// costs no JNI call at all; each way a pass fails, made to happen through the JNI fault layer or
// by the queued calls themselves, with its text, nothing left behind, and at-most-once delivery
// afterwards; callbacks that call back into Java; Java threads that wait for a pass; and many
// Java threads queueing while frames run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jni_faults.h"
#include "native_test_helpers.h"
#include "test_jvm.h"
#include "vantrix_host.h"

extern "C" {
#include <lauxlib.h>
}

namespace {

using jnifaults::Call;
using nativetest::attachedThread;
using nativetest::Delivered;
using nativetest::hostVM;
using nativetest::initialize;
using nativetest::installFixtures;
using nativetest::luaGlobalNumber;
using nativetest::luaGlobalString;
using nativetest::nativeCallLua;
using nativetest::noVM;
using nativetest::ParamName;
using nativetest::queueCall;
using nativetest::raised;
using nativetest::registerRecorders;
using nativetest::takeDelivered;
using nativetest::totalPluginCalls;
using nativetest::update;

// --- Java thread states, to order threads without sleeping ------------------------------

// A global reference to the calling thread's java.lang.Thread.
jobject currentThread(JNIEnv* env) {
  env->PushLocalFrame(4);
  jclass threadClass = env->FindClass("java/lang/Thread");
  jmethodID current = env->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;");
  jobject thread = env->CallStaticObjectMethod(threadClass, current);
  jobject global = env->ExceptionCheck() ? nullptr : env->NewGlobalRef(thread);
  env->ExceptionClear();
  env->PopLocalFrame(nullptr);
  return global;
}

// Whether `thread` waits to enter a monitor (Thread.State.BLOCKED).
bool isBlocked(JNIEnv* env, jobject thread) {
  env->PushLocalFrame(4);
  jclass threadClass = env->FindClass("java/lang/Thread");
  jmethodID getState = env->GetMethodID(threadClass, "getState", "()Ljava/lang/Thread$State;");
  jobject state = env->CallObjectMethod(thread, getState);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    env->PopLocalFrame(nullptr);
    return false;
  }
  jclass stateClass = env->FindClass("java/lang/Thread$State");
  jfieldID blockedField = env->GetStaticFieldID(stateClass, "BLOCKED", "Ljava/lang/Thread$State;");
  jobject blocked = env->GetStaticObjectField(stateClass, blockedField);
  const bool result = env->IsSameObject(state, blocked);
  env->PopLocalFrame(nullptr);
  return result;
}

// Waits until `thread` is blocked on a monitor; false after `ms` milliseconds.
bool waitUntilBlocked(JNIEnv* env, jobject thread, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!isBlocked(env, thread)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

constexpr int kOrderingBoundMs = 10000;

// --- Fixture ----------------------------------------------------------------------------

class Dispatcher : public testjvm::Test {
 protected:
  void SetUp() override {
    testjvm::Test::SetUp();
    ASSERT_NE(nullptr, testjvm::companionClass());
    ASSERT_NO_FATAL_FAILURE(initialize());
    installFixtures();
    registerRecorders({"a", "b"});
    jnifaults::resetCounts();
  }

  void TearDown() override {
    hostVM();
    vantrix_setErrorSink(nullptr, nullptr);
    testjvm::Test::TearDown();
  }

  static void queue(const std::string& id, const std::string& block) {
    ASSERT_EQ("", queueCall(id, block));
  }
};

// --- The empty frame --------------------------------------------------------------------

// Counting the crossings on, through Torvanel.setStatsEnabled.
void setStatsEnabled(bool on) {
  JNIEnv* env = testjvm::env();
  jclass cls = testjvm::companionClass();
  jmethodID method = env->GetStaticMethodID(cls, "setStatsEnabled", "(Z)V");
  ASSERT_NE(nullptr, method);
  env->CallStaticVoidMethod(cls, method, on ? JNI_TRUE : JNI_FALSE);
  ASSERT_EQ("", testjvm::takeException());
}

// What an empty frame runs beside: nothing, counting on, a tracer set (the fixtures' recording
// tracer, whose record then holds no section of a pass).
enum class FrameSetting { Plain, StatsOn, Traced };

struct EmptyFrameCase {
  const char* name;
  FrameSetting setting;
};

const EmptyFrameCase kEmptyFrameCases[] = {
    {"nothing set", FrameSetting::Plain},
    {"statistics on", FrameSetting::StatsOn},
    {"a tracer set", FrameSetting::Traced},
};

// With nothing queued a pass makes no JNI call, asks the host for nothing and does not take
// the monitor: it runs while another thread holds the monitor. So also with the statistics on
// and with a tracer set.
TEST_F(Dispatcher, EmptyQueueCostsNoJniCallAndNoMonitor) {
  ASSERT_EQ("", testjvm::run("torvanel.init()"));
  for (const EmptyFrameCase& row : kEmptyFrameCases) {
    SCOPED_TRACE(row.name);
    if (row.setting == FrameSetting::StatsOn) {
      ASSERT_NO_FATAL_FAILURE(setStatsEnabled(true));
    }
    if (row.setting == FrameSetting::Traced) {
      ASSERT_EQ("", testjvm::run("torvanel.callJava('sections.start')"));
    }
    queue("a", "1#N1*1#");
    EXPECT_EQ(0, vantrix_stepFrame());
    EXPECT_EQ(Delivered({"a(n:1)"}), takeDelivered());

    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false, release = false, released = false;
    std::thread holder = attachedThread([&](JNIEnv* env) {
      env->MonitorEnter(testjvm::companionClass());
      std::unique_lock<std::mutex> lock(mutex);
      holding = true;
      changed.notify_all();
      // Bounded, so that a pass that does wait for the monitor fails the test instead of
      // hanging it.
      changed.wait_for(lock, std::chrono::milliseconds(kOrderingBoundMs), [&] { return release; });
      released = true;
      env->MonitorExit(testjvm::companionClass());
    });
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return holding; });
    }

    jnifaults::resetCounts();
    const long vmRequests = vantrix_javaVMRequests();
    const long envRequests = vantrix_jniEnvRequests();
    EXPECT_EQ("", testjvm::run("assert(select('#', torvanel._update()) == 0) "
                               "torvanel._update(1) torvanel._update('x', {})"));
    for (int frame = 0; frame < 1000; ++frame) {
      ASSERT_EQ(0, vantrix_stepFrame()) << vantrix_lastError();
    }
    bool passesWaited;
    {
      std::lock_guard<std::mutex> lock(mutex);
      passesWaited = released;
      release = true;
    }
    changed.notify_all();
    holder.join();

    EXPECT_FALSE(passesWaited) << "an empty pass waited for the monitor";
    EXPECT_EQ(0, totalPluginCalls());
    EXPECT_EQ(vmRequests, vantrix_javaVMRequests());
    EXPECT_EQ(envRequests, vantrix_jniEnvRequests());
    EXPECT_EQ(Delivered(), takeDelivered());

    if (row.setting == FrameSetting::StatsOn) {
      ASSERT_NO_FATAL_FAILURE(setStatsEnabled(false));
    }
    if (row.setting == FrameSetting::Traced) {
      // The record: the pass that delivered "a", then nothing of the empty frames.
      ASSERT_EQ("", testjvm::run("local record = torvanel.callJava('sections.take')\n"
                                 "local passes = select(2, record:gsub('B torvanel pass', ''))\n"
                                 "assert(passes == 1, record)"));
    }
    testjvm::expectClean();
  }
}

// --- Failures of the pass's own setup and end ---------------------------------------------

enum class Setup { Bound, NoVM };

struct PassFailure {
  const char* name;
  Setup setup;
  std::vector<Call> faults;  // failNext of each
  const char* pass;          // one line of Lua
  const char* message;
  bool deliveredFirst;  // the failing pass delivered the calls (otherwise the next one does)
};

void PrintTo(const PassFailure& f, std::ostream* os) { *os << f.name; }

// clang-format off
const PassFailure kPassFailures[] = {
    {"NoVM", Setup::NoVM, {}, "torvanel._update()",
     "Torvanel -> Error initializing Java VM in update() method!", false},
    {"NoEnvAndAttachFails", Setup::Bound, {Call::GetEnv, Call::AttachCurrentThread},
     "torvanel._update()", "Torvanel -> Error initializing Java Environment in update() method!",
     false},
    {"MonitorEnter", Setup::Bound, {Call::MonitorEnter}, "torvanel._update()",
     "Torvanel -> Error synchronizing thread (enter) in update() method!", false},
    {"Arguments", Setup::Bound, {}, "torvanel._update(1)",
     "Torvanel -> Parameter error in update()!", false},
    {"MonitorExit", Setup::Bound, {Call::MonitorExit}, "torvanel._update()",
     "Torvanel -> Error synchronizing (exit) thread in update() method!", true},
};
// clang-format on

class DispatcherPassFailure : public Dispatcher,
                              public ::testing::WithParamInterface<PassFailure> {};

TEST_P(DispatcherPassFailure, RaisesItsTextAndLeavesNothingBehind) {
  const PassFailure& f = GetParam();
  if (f.setup == Setup::NoVM) {
    ASSERT_EQ(0, vantrix_sendRequest(1, nullptr)) << vantrix_lastError();  // forgets the VM
  }
  queue("a", "1#N1*1#");
  queue("b", "2#S1*x#B0#");
  queue("a", "0#");
  jnifaults::resetCounts();
  if (f.setup == Setup::NoVM) noVM();
  for (Call c : f.faults) ASSERT_TRUE(jnifaults::failNext(c)) << jnifaults::name(c);

  EXPECT_EQ(raised(f.message), testjvm::run(f.pass));
  for (Call c : f.faults) EXPECT_EQ(1, jnifaults::count(c)) << jnifaults::name(c);
  testjvm::expectClean();

  jnifaults::clearFaults();
  hostVM();
  const Delivered all = {"a(n:1)", "b(s:x,b:false)", "a()"};
  EXPECT_EQ(f.deliveredFirst ? all : Delivered(), takeDelivered());
  EXPECT_EQ(f.deliveredFirst ? Delivered() : all, update());
  EXPECT_EQ(Delivered(), update());
  testjvm::expectClean();
}

INSTANTIATE_TEST_SUITE_P(EachFailure, DispatcherPassFailure, ::testing::ValuesIn(kPassFailures),
                         ParamName());

// GetEnv failing alone: the pass attaches the thread itself and gives the attachment back.
TEST_F(Dispatcher, AttachesWhenGetEnvFails) {
  queue("a", "1#N1*1#");
  ASSERT_TRUE(jnifaults::failNext(Call::GetEnv));
  EXPECT_EQ(Delivered({"a(n:1)"}), update());
  EXPECT_EQ(1, jnifaults::count(Call::AttachCurrentThread));
  EXPECT_EQ(1, jnifaults::count(Call::DetachCurrentThread));
  testjvm::expectClean();

  queue("missing", "0#");
  ASSERT_TRUE(jnifaults::failNext(Call::GetEnv));
  EXPECT_EQ("test:1: Torvanel -> Callback in Lua with ID = 'missing' not found!",
            testjvm::run("torvanel._update()"));
  EXPECT_EQ(2, jnifaults::count(Call::DetachCurrentThread)) << "detached before the error";
  testjvm::expectClean();
}

// The class is unbound while a call is queued: a Java thread that had already found the class
// bound waits for the monitor while shutdown empties the queue and releases the class, and
// then queues its call. The next pass must bind the class itself.
TEST_F(Dispatcher, BindsTheClassForACallQueuedAcrossDeinitialisation) {
  JNIEnv* env = testjvm::env();
  jobject mainThread = currentThread(env);
  bool reached = false;
  int attempt = 0;
  for (; attempt < 20 && !reached; ++attempt) {
    ASSERT_EQ(0, vantrix_sendRequest(0, nullptr)) << vantrix_lastError();
    std::atomic<bool> holding{false};
    std::atomic<jobject> queuerThread{nullptr};
    std::string thrown;
    std::thread holder = attachedThread([&](JNIEnv* henv) {
      henv->MonitorEnter(testjvm::companionClass());
      holding = true;
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(kOrderingBoundMs);
      while (queuerThread.load() == nullptr && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      if (queuerThread.load() != nullptr) {
        waitUntilBlocked(henv, queuerThread.load(), kOrderingBoundMs);
      }
      waitUntilBlocked(henv, mainThread, kOrderingBoundMs);  // in shutdown
      henv->MonitorExit(testjvm::companionClass());
    });
    std::thread queuer = attachedThread([&](JNIEnv* qenv) {
      while (!holding.load()) std::this_thread::yield();
      queuerThread = currentThread(qenv);
      thrown = nativeCallLua(qenv, "a", "1#N1*1#");
    });
    while (queuerThread.load() == nullptr) std::this_thread::yield();
    ASSERT_TRUE(waitUntilBlocked(env, queuerThread.load(), kOrderingBoundMs));
    ASSERT_EQ(0, vantrix_sendRequest(1, nullptr)) << vantrix_lastError();
    queuer.join();
    holder.join();
    env->DeleteGlobalRef(queuerThread.load());
    ASSERT_EQ("", thrown);

    // Whether the queuer got the monitor after shutdown (its call is queued, the class is
    // unbound) or before it (shutdown dropped the call): an empty queue makes no JNI call.
    jnifaults::resetCounts();
    ASSERT_TRUE(jnifaults::failNext(Call::FindClass));
    const std::string error = testjvm::run("torvanel._update()");
    reached = jnifaults::count(Call::FindClass) == 1;
    if (!reached) {
      EXPECT_EQ("", error);
      jnifaults::clearFaults();
      continue;
    }
    EXPECT_EQ("test:1: Torvanel -> Error finding Java class in update() method!", error);
    testjvm::expectClean();

    ASSERT_TRUE(jnifaults::failNext(Call::NewGlobalRef));
    EXPECT_EQ("test:1: Torvanel -> Error creating global Java class reference in update() method!",
              testjvm::run("torvanel._update()"));
    testjvm::expectClean();
    EXPECT_EQ(Delivered(), takeDelivered());

    EXPECT_EQ(Delivered({"a(n:1)"}), update());
    EXPECT_EQ(3, jnifaults::count(Call::FindClass)) << "the third pass bound the class";
    testjvm::expectClean();
  }
  env->DeleteGlobalRef(mainThread);
  RecordProperty("attempts", attempt);
  EXPECT_TRUE(reached) << "the queuer never got the monitor after shutdown";
}

// --- At-most-once delivery after a failing call -----------------------------------------

struct CallFailure {
  const char* name;
  const char* id;
  const char* block;
  const char* message;
};

void PrintTo(const CallFailure& f, std::ostream* os) { *os << f.name; }

const CallFailure kCallFailures[] = {
    {"CallbackRaises", "bad", "1#N1*9#", "Torvanel -> Error calling Lua -> test:1: boom 9"},
    {"CallbackMissing", "m%s%d", "0#", "Torvanel -> Callback in Lua with ID = 'm%s%d' not found!"},
    {"NotAFunction", "notfn", "0#", "Torvanel -> Callback in Lua with ID = 'notfn' not found!"},
    {"TooManyArguments", "a", "9000#",
     "Torvanel -> Stack overflow in update(), callback in Lua with ID ='a' has too many "
     "parameters!"},
};

class DispatcherCallFailure : public Dispatcher,
                              public ::testing::WithParamInterface<CallFailure> {};

// The calls before the failing one are delivered, the failing one is dropped with them, and
// the calls after it are kept, in order, for the next pass.
TEST_P(DispatcherCallFailure, EndsThePassAndKeepsOnlyTheLaterCalls) {
  const CallFailure& f = GetParam();
  ASSERT_EQ("", testjvm::run("torvanel.register('bad', function(n) error('boom ' .. n) end) "
                             "torvanel.TNCALLBACK_notfn = 5"));
  queue("a", "1#N1*1#");
  queue(f.id, f.block);
  queue("a", "1#N1*2#");
  queue("b", "1#N1*3#");
  jnifaults::resetCounts();

  EXPECT_EQ(raised(f.message), testjvm::run("torvanel._update()"));
  EXPECT_EQ(Delivered({"a(n:1)"}), takeDelivered());
  EXPECT_EQ(1, jnifaults::count(Call::MonitorEnter));
  EXPECT_EQ(1, jnifaults::count(Call::MonitorExit));
  testjvm::expectClean();
  EXPECT_EQ(0, lua_gettop(testjvm::L()));

  EXPECT_EQ(Delivered({"a(n:2)", "b(n:3)"}), update());
  EXPECT_EQ(Delivered(), update());
  testjvm::expectClean();
}

INSTANTIATE_TEST_SUITE_P(EachFailure, DispatcherCallFailure, ::testing::ValuesIn(kCallFailures),
                         ParamName());

// --- At-most-once delivery after a pass that fails outside any delivery ------------------

// A pass whose protected part fails before its first delivery starts or after its last one
// ends: only the calls that callbacks saw leave the queue, and the next pass delivers the
// others (the calls behind the pass included), once.
struct OutsideFailure {
  const char* name;
  // Queues the pass's calls and makes one pass fail; returns the error it raised, or why no
  // such pass could be made.
  std::string (*failAPass)();
  const char* message;
  Delivered delivered;  // by the failing pass
  Delivered next;       // by the pass after it
};

void PrintTo(const OutsideFailure& f, std::ostream* os) { *os << f.name; }

void queueOrFail(const std::string& id, const std::string& block) {
  EXPECT_EQ("", queueCall(id, block));
}

// Before the first delivery: _update called at the depth of nested C calls where its own
// protected call is the one that reaches Lua's limit ("C stack overflow"). Found by going
// deeper one level at a time: one level less, the limit is reached by the callback's call
// instead, inside the delivery.
std::string failBeforeTheFirstDelivery() {
  if (testjvm::run("assert(jit == nil)") != "") return "(LuaJIT has no C call limit)";
  EXPECT_EQ("",
            testjvm::run("function nest(depth) "
                         "  if depth == 0 then outcome = { pcall(torvanel._update) } return end "
                         "  pcall(nest, depth - 1) "
                         "end"));
  std::string previous;
  for (int depth = 1; depth < 400; ++depth) {
    queueOrFail("a", "1#N1*1#");
    queueOrFail("a", "1#N1*2#");
    jnifaults::resetCounts();
    EXPECT_EQ("", testjvm::run("outcome = nil nest(" + std::to_string(depth) +
                               ") message = outcome and tostring(outcome[2]) or '(none)'"));
    const std::string message = luaGlobalString("message");
    if (message == "C stack overflow") {
      EXPECT_EQ(raised("Torvanel -> Error calling Lua -> C stack overflow"),
                "test:1: " + previous.substr(previous.find("Torvanel")))
          << "one level less, the callback's call reached the limit";
      EXPECT_EQ(1, jnifaults::count(Call::MonitorEnter)) << "the pass took the monitor";
      return message;
    }
    previous = message;
    takeDelivered();
    update();  // whatever the attempt left
    takeDelivered();
  }
  return "(no depth reached the limit in the pass)";
}

// After the last delivery: a return hook raises when the protected part of the pass returns,
// armed by the pass's last callback, which has queued one more call behind the pass.
std::string failAfterTheLastDelivery() {
  EXPECT_EQ("", testjvm::run("armed = false "
                             "torvanel.register('last', function() "
                             "  torvanel.callJava('test.callLua', 'b', '1#N1*3#') "
                             "  armed = true "
                             "end) "
                             "debug.sethook(function() "
                             "  if armed and debug.getinfo(2, 'S').what == 'C' then "
                             "    armed = false debug.sethook() error('raised by a hook', 0) "
                             "  end "
                             "end, 'r')"));
  queueOrFail("a", "1#N1*1#");
  queueOrFail("last", "0#");
  std::string outcome = testjvm::run("torvanel._update()");
  // LuaJIT calls no return hook when a C function called from C returns, so there the pass
  // cannot be made to fail this way.
  if (outcome.empty() && !testjvm::run("if jit and armed then error('x', 0) end").empty()) {
    outcome = "(LuaJIT runs no return hook for the pass's protected part)";
  }
  EXPECT_EQ("", testjvm::run("debug.sethook()"));
  return outcome;
}

const OutsideFailure kOutsideFailures[] = {
    {"BeforeTheFirstDelivery",
     failBeforeTheFirstDelivery,
     "C stack overflow",
     {},
     {"a(n:1)", "a(n:2)"}},
    {"AfterTheLastDelivery", failAfterTheLastDelivery, "raised by a hook", {"a(n:1)"}, {"b(n:3)"}},
};

class DispatcherOutsideFailure : public Dispatcher,
                                 public ::testing::WithParamInterface<OutsideFailure> {};

TEST_P(DispatcherOutsideFailure, RemovesOnlyTheCallsThatWereDelivered) {
  const OutsideFailure& f = GetParam();
  const std::string outcome = f.failAPass();
  if (outcome.rfind("(LuaJIT", 0) == 0) GTEST_SKIP() << outcome;
  EXPECT_EQ(f.message, outcome);
  EXPECT_EQ(f.delivered, takeDelivered());
  testjvm::expectClean();
  EXPECT_EQ(0, lua_gettop(testjvm::L()));

  EXPECT_EQ(f.next, update());
  EXPECT_EQ(Delivered(), update());
  testjvm::expectClean();
}

INSTANTIATE_TEST_SUITE_P(EachFailure, DispatcherOutsideFailure,
                         ::testing::ValuesIn(kOutsideFailures), ParamName());

// --- Callbacks and threads during a pass ------------------------------------------------

// A callback prints and calls Java: both enter the monitor again on the Lua thread, and the
// pass goes on.
TEST_F(Dispatcher, CallbackThatPrintsAndCallsJavaDoesNotBlock) {
  ASSERT_EQ("", testjvm::run("seen = {} torvanel.register('talk', function(n) "
                             "torvanel.print('callback ' .. n) "
                             "local a, b = torvanel.callJava('test.echo', n, 'back') "
                             "seen[#seen + 1] = tostring(a) .. b end)"));
  queue("talk", "1#N1*1#");
  queue("talk", "1#N1*2#");
  jnifaults::resetCounts();
  EXPECT_EQ("", testjvm::run("torvanel._update()"));
  EXPECT_EQ(5, jnifaults::count(Call::MonitorEnter)) << "the pass, then print and callJava twice";
  EXPECT_EQ(5, jnifaults::count(Call::MonitorExit));
  EXPECT_EQ("", testjvm::run("assert(#seen == 2 and seen[1] == '1back' and seen[2] == '2back') "
                             "local p = {torvanel.callJava('test.printed')} "
                             "assert(#p == 2 and p[1] == 'callback 1' and p[2] == 'callback 2')"));
  testjvm::expectClean();
}

// The pass holds the monitor while its callbacks run: a Java thread that queues meanwhile
// waits for the pass to end, and its call is delivered by the next pass.
TEST_F(Dispatcher, JavaThreadQueueingDuringAPassWaitsForTheNextPass) {
  struct Shared {
    std::thread queuer;
    std::atomic<jobject> queuerThread{nullptr};
    std::string thrown;
    bool blocked = false;
  };
  static Shared* shared = nullptr;
  Shared state;
  shared = &state;
  // A Lua function that starts the queuer and returns once it waits for the monitor.
  lua_State* L = testjvm::L();
  lua_pushcfunction(L, [](lua_State*) -> int {
    shared->queuer = attachedThread([](JNIEnv* env) {
      shared->queuerThread = currentThread(env);
      shared->thrown = nativeCallLua(env, "b", "1#S6*waited#");
    });
    while (shared->queuerThread.load() == nullptr) std::this_thread::yield();
    shared->blocked =
        waitUntilBlocked(testjvm::env(), shared->queuerThread.load(), kOrderingBoundMs);
    return 0;
  });
  lua_setglobal(L, "startQueuerAndWait");
  ASSERT_EQ("", testjvm::run("torvanel.register('start', function() startQueuerAndWait() end)"));

  queue("start", "0#");
  queue("a", "1#N1*1#");
  EXPECT_EQ(Delivered({"a(n:1)"}), update());
  state.queuer.join();
  testjvm::env()->DeleteGlobalRef(state.queuerThread.load());
  EXPECT_TRUE(state.blocked) << "the queuer did not wait for the pass";
  EXPECT_EQ("", state.thrown);
  EXPECT_EQ(Delivered({"b(s:waited)"}), update());
  testjvm::expectClean();
  shared = nullptr;
}

// --- Stress -----------------------------------------------------------------------------

std::mutex g_frameErrorsMutex;
std::vector<std::string> g_frameErrors;

void recordFrameError(const char* message, void*) {
  std::lock_guard<std::mutex> lock(g_frameErrorsMutex);
  g_frameErrors.emplace_back(message != nullptr ? message : "(no message)");
}

// Ends the process when deliveries stop for `quietSeconds`: a deadlock fails the test instead
// of hanging it.
class Watchdog {
 public:
  Watchdog(const std::atomic<long>& progress, int quietSeconds)
      : thread_([this, &progress, quietSeconds] {
          std::unique_lock<std::mutex> lock(mutex_);
          long seen = -1;
          while (!done_) {
            const auto quiet = std::chrono::seconds(quietSeconds);
            if (changed_.wait_for(lock, quiet, [this] { return done_; })) return;
            const long now = progress.load();
            if (now == seen) {
              std::fprintf(stderr, "no call delivered for %d s after %ld: deadlock\n", quietSeconds,
                           now);
              std::fflush(stderr);
              std::_Exit(3);
            }
            seen = now;
          }
        }) {}

  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

// Eight Java threads queue 50,000 calls each while the Lua thread runs frames; every 101st
// callback calls back into Java. Every call arrives exactly once, each thread's in its order.
TEST_F(Dispatcher, EightJavaThreadsQueueWhileFramesRun) {
  constexpr long kThreads = 8;
  constexpr long kCallsEach = 50000;
  constexpr long kTotal = kThreads * kCallsEach;
  const long refsBefore = jnifaults::liveLocalRefs();
  vantrix_setErrorSink(recordFrameError, nullptr);
  ASSERT_EQ("", testjvm::run("stressCount, stressBad = 0, nil local last = {} "
                             "function stressLast(t) return last[t] end "
                             "torvanel.register('stress', function(t, s) "
                             "stressCount = stressCount + 1 "
                             "local expected = (last[t] or -1) + 1 "
                             "if s ~= expected and not stressBad then "
                             "stressBad = 'thread ' .. t .. ': call ' .. s .. "
                             "' after ' .. (expected - 1) end "
                             "last[t] = s "
                             "if stressCount % 101 == 0 then "
                             "local a, b = torvanel.callJava('test.echo', t, s) "
                             "if (a ~= t or b ~= s) and not stressBad then "
                             "stressBad = 'echo of ' .. t .. ',' .. s .. "
                             "' gave ' .. tostring(a) end end end) "
                             "torvanel.init()"));
  ASSERT_EQ("", testjvm::run("torvanel.callJava('test.startThreads', " + std::to_string(kThreads) +
                             ", " + std::to_string(kCallsEach) + ", 'stress')"));

  std::atomic<long> delivered{0};
  long frames = 0;
  {
    Watchdog watchdog(delivered, 30);
    for (;;) {
      const long before = delivered.load();
      if (vantrix_stepFrame() != 0) break;
      ++frames;
      delivered = luaGlobalNumber("stressCount");
      if (delivered.load() >= kTotal) break;
      if (delivered.load() == before &&
          testjvm::run("assert(torvanel.callJava('test.threadsRunning') == 0)").empty()) {
        // Every thread is done: one more frame takes what is left.
        vantrix_stepFrame();
        delivered = luaGlobalNumber("stressCount");
        break;
      }
    }
    EXPECT_EQ("", testjvm::run("while torvanel.callJava('test.threadsRunning') > 0 do "
                               "torvanel._update() end "
                               "torvanel._update() "
                               "assert(torvanel.callJava('test.joinThreads', 10), "
                               "torvanel.callJava('test.threadErrors'))"));
  }

  {
    std::lock_guard<std::mutex> lock(g_frameErrorsMutex);
    EXPECT_TRUE(g_frameErrors.empty()) << g_frameErrors.front();
  }
  RecordProperty("frames", static_cast<int>(frames));
  EXPECT_EQ(kTotal, luaGlobalNumber("stressCount")) << "after " << frames << " frames";
  EXPECT_EQ("(nil)", luaGlobalString("stressBad"));
  EXPECT_EQ("", testjvm::run("for t = 0, " + std::to_string(kThreads - 1) +
                             " do assert(stressLast(t) == " + std::to_string(kCallsEach - 1) +
                             ", 'thread ' .. t .. ' ended at ' .. tostring(stressLast(t))) end"));
  EXPECT_EQ(0, vantrix_stepFrame());
  EXPECT_EQ(kTotal, luaGlobalNumber("stressCount")) << "delivered again";
  EXPECT_EQ(refsBefore, jnifaults::liveLocalRefs());
  testjvm::expectClean();
}

}  // namespace
