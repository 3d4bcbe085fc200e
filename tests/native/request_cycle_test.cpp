// Deinitialisation and initialisation, many times over, while Java threads keep queuing calls
// and frames deliver them: nothing crashes or warns, each thread's calls arrive in the order it
// made them, and the calls queued before a deinitialisation are dropped while later ones are
// delivered.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jni_faults.h"
#include "native_test_helpers.h"
#include "test_jvm.h"
#include "vantrix_host.h"

namespace {

using nativetest::attachedThread;
using nativetest::initialize;
using nativetest::luaGlobalNumber;
using nativetest::nativeCallLua;
using nativetest::nativeCallLuaMethod;
using nativetest::queueCall;
using nativetest::takePending;

constexpr int kThreads = 4;
constexpr int kCycles = 1000;
constexpr int kFramesPerCycle = 3;
// Bound for the threads to start, and to make progress after the cycles; reaching it is a
// failure.
constexpr auto kProgressBound = std::chrono::seconds(30);

// The block of call `sequence` of thread `thread`: the thread's index as a number, the
// sequence number as a string (exact at any size).
std::string block(int thread, long sequence) {
  const std::string t = std::to_string(thread);
  const std::string s = std::to_string(sequence);
  return "2#N" + std::to_string(t.size()) + "*" + t + "#S" + std::to_string(s.size()) + "*" + s +
         "#";
}

struct Producers {
  std::atomic<bool> stop{false};
  std::atomic<long> made[kThreads] = {};
  std::mutex errorsLock;
  std::vector<std::string> errors;

  void fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(errorsLock);
    if (errors.size() < 20) errors.push_back(what);
  }

  // One Java thread, attached to the VM: queues calls for "cycle" until told to stop.
  void run(JNIEnv* env, int thread) {
    jstring id = env->NewStringUTF("cycle");
    if (id == nullptr) {
      fail("thread " + std::to_string(thread) + ": " + takePending(env));
    } else {
      for (long sequence = 0; !stop.load(); ++sequence) {
        std::string thrown = nativeCallLua(env, id, block(thread, sequence));
        if (!thrown.empty()) fail("thread " + std::to_string(thread) + ": " + thrown);
        made[thread].fetch_add(1);
        // Pacing, so that the queue does not outgrow what the frames deliver.
        if (sequence % 16 == 15) std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      env->DeleteLocalRef(id);
    }
  }
};

class RequestCycle : public testjvm::Test {
 protected:
  void SetUp() override {
    testjvm::Test::SetUp();
    ASSERT_NO_FATAL_FAILURE(initialize());
    ASSERT_EQ("", testjvm::run(R"(
      count, last, bad, total, quiet = {}, {}, 0, 0, 0
      torvanel.register('cycle', function(t, s)
        s = tonumber(s)
        if last[t] ~= nil and s <= last[t] then bad = bad + 1 end
        last[t] = s
        count[t] = (count[t] or 0) + 1
        total = total + 1
      end)
      torvanel.register('quiet', function() quiet = quiet + 1 end)
      torvanel.init()
    )"));
  }

  long luaNumber(const char* expression) {
    EXPECT_EQ("", testjvm::run(std::string("result = ") + expression));
    return luaGlobalNumber("result");
  }

  void frame() { EXPECT_EQ(0, vantrix_stepFrame()) << vantrix_lastError(); }

  void request(int r) { ASSERT_EQ(0, vantrix_sendRequest(r, nullptr)) << vantrix_lastError(); }

  // The test's own call on the Lua thread.
  void queueQuiet() { EXPECT_EQ("", queueCall("quiet", "0#")); }
};

TEST_F(RequestCycle, CyclesWhileJavaThreadsQueueDeliverInOrderAndDropOnlyEarlierCalls) {
  Producers producers;
  ASSERT_NE(nullptr, nativeCallLuaMethod(testjvm::env()));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.push_back(attachedThread([&producers, t](JNIEnv* env) { producers.run(env, t); }));
  const auto started = std::chrono::steady_clock::now() + kProgressBound;
  for (int t = 0; t < kThreads; ++t) {
    while (producers.made[t].load() == 0 && std::chrono::steady_clock::now() < started)
      std::this_thread::yield();
    EXPECT_LT(0, producers.made[t].load()) << "thread " << t << " made no call";
  }

  for (int cycle = 0; cycle < kCycles && !HasFatalFailure(); ++cycle) {
    for (int f = 0; f < kFramesPerCycle; ++f) frame();
    request(1);
    if (cycle % 2 == 1) frame();  // a pass between the requests, over calls queued since
    request(0);
  }

  // Every thread still gets its calls through after the last cycle.
  std::vector<long> before(kThreads);
  for (int t = 0; t < kThreads; ++t)
    before[t] = luaNumber(("count[" + std::to_string(t) + "] or 0").c_str());
  const auto deadline = std::chrono::steady_clock::now() + kProgressBound;
  bool progressed = false;
  while (!progressed && std::chrono::steady_clock::now() < deadline) {
    frame();
    progressed = true;
    for (int t = 0; t < kThreads; ++t) {
      if (luaNumber(("count[" + std::to_string(t) + "] or 0").c_str()) <= before[t])
        progressed = false;
    }
  }
  EXPECT_TRUE(progressed) << "a thread's calls stopped arriving";

  producers.stop.store(true);
  for (std::thread& thread : threads) thread.join();
  frame();  // what the threads queued last

  for (const std::string& error : producers.errors) ADD_FAILURE() << error;
  EXPECT_EQ(0, luaNumber("bad")) << "a thread's calls arrived out of order or twice";
  long made = 0;
  for (int t = 0; t < kThreads; ++t) made += producers.made[t].load();
  const long delivered = luaNumber("total");
  EXPECT_GT(delivered, 0);
  EXPECT_LE(delivered, made);

  // Quiescent: calls queued before shutdown are dropped, calls queued after it delivered.
  for (int i = 0; i < 5; ++i) queueQuiet();
  request(1);
  for (int i = 0; i < 2; ++i) queueQuiet();
  request(0);
  frame();
  EXPECT_EQ(2, luaNumber("quiet"));
  queueQuiet();
  frame();
  EXPECT_EQ(3, luaNumber("quiet"));
  EXPECT_EQ(delivered, luaNumber("total")) << "calls arrived after the threads stopped";
  testjvm::expectClean();
}

}  // namespace
