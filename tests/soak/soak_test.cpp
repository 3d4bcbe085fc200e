// Soak: a million callJava round trips and a million calls that four Java threads queue through
// Torvanel.nativeCallLua, delivered by the frames of the host, all in one process with a real
// JVM under -Xcheck:jni. The Java heap is fixed and touched in advance (-Xms = -Xmx,
// -XX:+AlwaysPreTouch), so the resident size follows native memory.
//
// The work goes in rounds: in each, every Java thread may queue its share of calls, the Lua thread
// makes its share of round trips (the threads queue meanwhile, between the round trips) and
// then steps one frame, whose listener runs _update. Checked: every call arrives exactly once
// and each thread's in order, every round trip returns what it sent, the plug-in's live local
// references end where they started, and the resident size grows by less than 1% over the
// second half of the run.
#include <gtest/gtest.h>
#include <jni.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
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

// torvanel.soak.SoakDriver (tests/soak/java): the Java threads, which queue their calls as the
// test grants them.
class Driver {
 public:
  explicit Driver(JNIEnv* env) : env_(env) {
    jclass local = env->FindClass("torvanel/soak/SoakDriver");
    if (local == nullptr) return;
    cls_ = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    start_ = env->GetStaticMethodID(cls_, "start", "(II)V");
    grant_ = env->GetStaticMethodID(cls_, "grant", "(I)V");
    join_ = env->GetStaticMethodID(cls_, "join", "(J)Z");
    errors_ = env->GetStaticMethodID(cls_, "errors", "()Ljava/lang/String;");
  }
  ~Driver() {
    if (cls_ != nullptr) env_->DeleteGlobalRef(cls_);
  }
  bool ready() const { return cls_ && start_ && grant_ && join_ && errors_; }
  // Each returns "" or what the Java method threw.
  std::string start(int threads, long calls) {
    env_->CallStaticVoidMethod(cls_, start_, jint{threads}, static_cast<jint>(calls));
    return testjvm::takeException();
  }
  std::string grant(long calls) {
    env_->CallStaticVoidMethod(cls_, grant_, static_cast<jint>(calls));
    return testjvm::takeException();
  }
  // Whether the threads have finished (waiting up to `seconds` for them).
  bool join(long seconds) {
    const bool joined =
        env_->CallStaticBooleanMethod(cls_, join_, static_cast<jlong>(seconds)) == JNI_TRUE;
    return testjvm::takeException().empty() && joined;
  }
  // What the threads threw, one line each, or "".
  std::string errors() {
    jstring text = static_cast<jstring>(env_->CallStaticObjectMethod(cls_, errors_));
    const std::string thrown = testjvm::takeException();
    if (text == nullptr) return "errors() failed: " + thrown;
    const char* chars = env_->GetStringUTFChars(text, nullptr);
    std::string result = chars ? chars : "";
    if (chars) env_->ReleaseStringUTFChars(text, chars);
    env_->DeleteLocalRef(text);
    return result;
  }

 private:
  JNIEnv* env_;
  jclass cls_ = nullptr;
  jmethodID start_ = nullptr, grant_ = nullptr, join_ = nullptr, errors_ = nullptr;
};

long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

double mib(long bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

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
  Driver driver(testjvm::env());
  ASSERT_TRUE(driver.ready()) << testjvm::takeException();
  const long localRefsAtStart = jnifaults::liveLocalRefs();
  const long residentAtStart = residentBytes();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ("", driver.start(kThreads, kQueuedCalls / kThreads));

  long residentAtHalf = 0;
  for (long round = 0; round < kRounds; ++round) {
    ASSERT_EQ("", driver.grant(kCallsPerThreadPerRound));
    ASSERT_EQ("", testjvm::run("soakRound(" + std::to_string(kRoundTripsPerRound) + ")"));
    ASSERT_EQ(0, vantrix_stepFrame()) << vantrix_lastError();
    if (round + 1 == kRounds / 2) residentAtHalf = residentBytes();
  }
  // The threads may still be behind: frames until everything has arrived or the threads have
  // finished and a last frame has run.
  long frames = kRounds;
  bool finished = false;
  while (luaSoakField("delivered") < kQueuedCalls && !finished) {
    finished = driver.join(0);
    std::this_thread::yield();
    ASSERT_EQ(0, vantrix_stepFrame()) << vantrix_lastError();
    ++frames;
  }
  ASSERT_TRUE(driver.join(60)) << driver.errors();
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

  EXPECT_EQ("", driver.errors());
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
  // The harness's class path and the soak's Java threads (the last -Djava.class.path holds).
  testjvm::addVmOption(std::string("-Djava.class.path=") + TORVANEL_TEST_CLASSPATH + ":" +
                       TORVANEL_SOAK_JAR);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new testjvm::Environment);
  return RUN_ALL_TESTS();
}
