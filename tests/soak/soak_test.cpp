// Soak: a million callJava round trips and a million calls that four Java threads queue through
// Torvanel.nativeCallLua, delivered by the frames of the host, all in one process with a real
// JVM under -Xcheck:jni. The Java heap is fixed and touched in advance (-Xms = -Xmx,
// -XX:+AlwaysPreTouch), so the resident size follows native memory.
//
// The work goes in rounds: in each, every thread may queue its share of calls, the Lua thread
// makes its share of round trips (the threads queue meanwhile, between the round trips) and
// then steps one frame, whose listener runs _update. Checked: every call arrives exactly once
// and each thread's in order, every round trip returns what it sent, the plug-in's live local
// references end where they started, and the resident size grows by less than 1% over the
// second half of the run.
#include <gtest/gtest.h>
#include <jni.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jni_faults.h"
#include "native_test_helpers.h"
#include "test_jvm.h"
#include "vantrix_host.h"

namespace {

constexpr int kThreads = 4;
constexpr long kQueuedCalls = 1000000;
constexpr long kRoundTrips = 1000000;
constexpr long kRounds = 2000;
constexpr long kCallsPerThreadPerRound = kQueuedCalls / kThreads / kRounds;
constexpr long kRoundTripsPerRound = kRoundTrips / kRounds;

// Calls a thread may still queue; the Lua thread grants them round by round.
class Credits {
 public:
  void grant(long n) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      available_ += n;
    }
    changed_.notify_one();
  }
  void take() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return available_ > 0; });
    --available_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  long available_ = 0;
};

long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

double mib(long bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

std::string block(int t, long s) {
  const std::string a = std::to_string(t), b = std::to_string(s);
  return "2#N" + std::to_string(a.size()) + "*" + a + "#N" + std::to_string(b.size()) + "*" + b +
         "#";
}

const char kScript[] = R"(
require "torvanel"
soak = { delivered = 0, outOfOrder = 0, roundTrips = 0, badEchoes = 0, last = {} }
for t = 0, 3 do soak.last[t] = -1 end
torvanel.register("soak", function(t, s)
  if s ~= soak.last[t] + 1 then soak.outOfOrder = soak.outOfOrder + 1 end
  soak.last[t] = s
  soak.delivered = soak.delivered + 1
end)
torvanel.init()

function soakRound(n)
  local callJava = torvanel.callJava
  for i = 1, n do
    local a, b, c, extra = callJava("test.echo", i, "soak", true)
    if a ~= i or b ~= "soak" or c ~= true or extra ~= nil then
      soak.badEchoes = soak.badEchoes + 1
    end
  end
  soak.roundTrips = soak.roundTrips + n
end
)";

long luaSoakField(const char* field) {
  testjvm::run(std::string("soakField = soak.") + field);
  return nativetest::luaGlobalNumber("soakField");
}

class Soak : public testjvm::Test {};

TEST_F(Soak, MillionRoundTripsAndMillionQueuedCallsKeepMemoryFlat) {
  nativetest::initialize();
  nativetest::installFixtures();
  ASSERT_EQ("", testjvm::run(kScript));
  const long localRefsAtStart = jnifaults::liveLocalRefs();
  const long residentAtStart = residentBytes();
  const auto started = std::chrono::steady_clock::now();

  std::vector<Credits> credits(kThreads);
  std::atomic<long> threadFailures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.push_back(nativetest::attachedThread([t, &credits, &threadFailures](JNIEnv* env) {
      jstring id = env->NewStringUTF("soak");
      for (long s = 0; s < kQueuedCalls / kThreads; ++s) {
        credits[t].take();
        const std::string thrown = nativetest::nativeCallLua(env, id, block(t, s));
        if (!thrown.empty() && threadFailures.fetch_add(1) == 0) {
          ADD_FAILURE() << "thread " << t << ", call " << s << ": " << thrown;
        }
      }
      env->DeleteLocalRef(id);
    }));
  }

  long residentAtHalf = 0;
  for (long round = 0; round < kRounds; ++round) {
    for (Credits& c : credits) c.grant(kCallsPerThreadPerRound);
    ASSERT_EQ("", testjvm::run("soakRound(" + std::to_string(kRoundTripsPerRound) + ")"));
    ASSERT_EQ(0, vantrix_stepFrame()) << vantrix_lastError();
    if (round + 1 == kRounds / 2) residentAtHalf = residentBytes();
  }
  // The threads may still be behind: frames until everything has arrived (bounded by the
  // test's time-out).
  long frames = kRounds;
  while (luaSoakField("delivered") < kQueuedCalls) {
    std::this_thread::yield();
    ASSERT_EQ(0, vantrix_stepFrame()) << vantrix_lastError();
    ++frames;
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(0, vantrix_stepFrame()) << vantrix_lastError();
  const long residentAtEnd = residentBytes();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::printf(
      "soak: %ld round trips and %ld queued calls from %d threads in %ld frames, %.1f s; "
      "resident %.1f MiB at the start, %.1f at half, %.1f at the end (%+.2f%% over the second "
      "half)\n",
      luaSoakField("roundTrips"), luaSoakField("delivered"), kThreads, frames, seconds,
      mib(residentAtStart), mib(residentAtHalf), mib(residentAtEnd),
      100.0 * static_cast<double>(residentAtEnd - residentAtHalf) /
          static_cast<double>(residentAtHalf));

  EXPECT_EQ(0, threadFailures.load());
  EXPECT_EQ(kQueuedCalls, luaSoakField("delivered")) << "calls lost or duplicated";
  EXPECT_EQ(0, luaSoakField("outOfOrder")) << "calls of a thread out of order, lost or duplicated";
  EXPECT_EQ(kRoundTrips, luaSoakField("roundTrips"));
  EXPECT_EQ(0, luaSoakField("badEchoes"));
  EXPECT_EQ(localRefsAtStart, jnifaults::liveLocalRefs());
  EXPECT_EQ(0, jnifaults::attachedThreads());
  EXPECT_LT(static_cast<double>(residentAtEnd - residentAtHalf),
            0.01 * static_cast<double>(residentAtHalf));
  nativetest::deinitialize();
}

}  // namespace

int main(int argc, char** argv) {
  // A fixed heap, touched in advance: the Java heap's pages are resident from the start.
  testjvm::addVmOption("-Xms256m");
  testjvm::addVmOption("-Xmx256m");
  testjvm::addVmOption("-XX:+AlwaysPreTouch");
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new testjvm::Environment);
  return RUN_ALL_TESTS();
}
