// The statistics and the trace sections with the JNI calls they make failing (the JNI fault
// layer): torvanel.getStats() raises its text when the native counts cannot be made into an
// array or the luaStats() upcall fails or throws, Java's Torvanel.getStats() throws its own,
// and nothing is left behind (monitor, local references, pending exception, pinned arrays, the
// copy of a large block); a pass whose traceBegin upcall cannot be made delivers every call
// with the sections it could begin ended, in order, and the next pass is traced in full.
#include <gtest/gtest.h>
#include <jni.h>

#include <ostream>
#include <string>
#include <vector>

#include "jni_faults.h"
#include "native_test_helpers.h"
#include "test_jvm.h"

namespace {

using jnifaults::Call;
using nativetest::initialize;
using nativetest::installFixtures;
using nativetest::luaGlobalNumber;
using nativetest::luaGlobalString;
using nativetest::ParamName;
using nativetest::raised;

const char kNoBlock[] = "Torvanel -> Error in byte array from Java in getStats()!";

class StatsAndTraceFaults : public testjvm::Test {
 protected:
  void SetUp() override {
    testjvm::Test::SetUp();
    ASSERT_NO_FATAL_FAILURE(initialize());
    installFixtures();
    // Something counted on both sides: a call of Java and a delivery of Java's call.
    ASSERT_EQ("",
              testjvm::run("torvanel.callJava('counting.on', true) "
                           "torvanel.register('ping', function() pinged = pinged + 1 end) "
                           "pinged = 0 torvanel.callJava('test.echo', 1) "
                           "torvanel.callJava('test.callLua', 'ping', '0#') torvanel._update()"));
    jnifaults::resetCounts();
  }

  void TearDown() override {
    jnifaults::clearFaults();
    testjvm::run("torvanel.callJava('counting.on', false)");
    testjvm::Test::TearDown();
  }

  // torvanel.getStats() works and shows the counts of the setup.
  static void expectStatsRead() {
    EXPECT_EQ("", testjvm::run(R"(
      local stats = torvanel.getStats()
      local seen = {}
      for _, each in ipairs(stats.ids) do seen[each.kind .. ' ' .. each.id] = each.count end
      assert(seen['callJava test.echo'] == 1, 'callJava test.echo: ' .. tostring(seen['callJava test.echo']))
      assert(seen['callLua ping'] == 1, 'callLua ping: ' .. tostring(seen['callLua ping']))
      assert(stats.frames >= 1, 'frames')
    )"));
  }
};

struct StatsFault {
  const char* name;
  Call call;
  bool large;           // the block is larger than getStats keeps on its stack
  const char* message;  // what torvanel.getStats() raises
  int handed;           // nativeStats's arrays handed to Java: its results, which the VM frees
};

void PrintTo(const StatsFault& f, std::ostream* os) { *os << f.name; }

// clang-format off
const StatsFault kStatsFaults[] = {
  {"NativeCountsArray", Call::NewByteArray, false, kNoBlock, 0},
  {"NativeCountsCopy", Call::SetByteArrayRegion, false, kNoBlock, 0},
  {"Upcall", Call::CallStaticObjectMethod, false, kNoBlock, 0},
  {"Monitor", Call::MonitorEnter, false,
   "Torvanel -> Error synchronizing thread (enter) in getStats() method!", 0},
  {"MonitorExit", Call::MonitorExit, false,
   "Torvanel -> Error synchronizing thread (exit) in getStats() method!", 1},
  {"BlockCopy", Call::GetByteArrayRegion, false, kNoBlock, 1},
  {"LargeNativeCountsArray", Call::NewByteArray, true, kNoBlock, 0},
  {"LargeBlockCopy", Call::GetByteArrayRegion, true, kNoBlock, 1},
};
// clang-format on

class StatsFaultCase : public StatsAndTraceFaults,
                       public ::testing::WithParamInterface<StatsFault> {};

TEST_P(StatsFaultCase, RaisesItsTextInLuaAndLeavesNothingBehind) {
  const StatsFault& f = GetParam();
  if (f.large) {
    // Forty ids more, whose counts make a block of some kilobytes.
    ASSERT_EQ("", testjvm::run("for i = 1, 40 do local id = 'stats.id.' .. i "
                               "torvanel.register(id, function() end) "
                               "torvanel.callJava('test.callLua', id, '0#') end torvanel._update() "
                               "local n = #torvanel.getStats().ids "
                               "assert(n >= 42, 'ids: ' .. n)"));
    jnifaults::resetCounts();
  }
  const long refsBefore = jnifaults::liveLocalRefs();
  ASSERT_TRUE(jnifaults::failNext(f.call)) << jnifaults::name(f.call);
  EXPECT_EQ(raised(f.message), testjvm::run("torvanel.getStats()"));
  EXPECT_EQ(1, jnifaults::count(f.call)) << jnifaults::name(f.call);
  EXPECT_EQ(0, nativetest::keptLargeResults()) << "a large block is left in the registry";
  // testjvm::expectClean, but for the array nativeStats returned to Java (a native's result,
  // freed by the VM, which the fault layer counts as made and not deleted).
  EXPECT_EQ(f.handed, jnifaults::liveLocalRefs() - refsBefore)
      << "local references made by the plug-in and not deleted";
  EXPECT_EQ("", testjvm::takeException()) << "a Java exception was left pending";
  EXPECT_TRUE(testjvm::monitorFreeWithin(testjvm::kMonitorBoundMs)) << "the monitor is held";
  EXPECT_EQ(0, jnifaults::attachedThreads());
  testjvm::expectNothingPinned();
  jnifaults::clearFaults();
  expectStatsRead();
}

INSTANTIATE_TEST_SUITE_P(EachCall, StatsFaultCase, ::testing::ValuesIn(kStatsFaults), ParamName());

// Java's getStats() when the native counts cannot be made into an array: the native's
// RuntimeException, with its text, reaches the caller; nothing is left behind.
TEST_F(StatsAndTraceFaults, JavaGetStatsThrowsWhenTheNativeCountsCannotCross) {
  JNIEnv* env = testjvm::env();
  jclass cls = testjvm::companionClass();
  jmethodID getStats = env->GetStaticMethodID(
      cls, "getStats", "()Lcom/vantrixstudio/android/plugins/torvanel/Torvanel$Stats;");
  ASSERT_NE(nullptr, getStats);
  for (Call c : {Call::NewByteArray, Call::SetByteArrayRegion}) {
    ASSERT_TRUE(jnifaults::failNext(c)) << jnifaults::name(c);
    jobject stats = env->CallStaticObjectMethod(cls, getStats);
    EXPECT_EQ(nullptr, stats) << jnifaults::name(c);
    EXPECT_EQ(
        "java.lang.RuntimeException: Torvanel -> Memory error reading the statistics in "
        "getStats()!",
        testjvm::takeException())
        << jnifaults::name(c);
    if (stats != nullptr) env->DeleteLocalRef(stats);
    testjvm::expectClean();
  }
  jnifaults::clearFaults();
  jobject stats = env->CallStaticObjectMethod(cls, getStats);
  EXPECT_NE(nullptr, stats);
  EXPECT_EQ("", testjvm::takeException());
  env->DeleteLocalRef(stats);
  expectStatsRead();
}

struct TraceFault {
  const char* name;
  Call call;
  int skip;              // plug-in calls of it to let pass first
  const char* sections;  // what the tracer got from the pass, "#" for its number
};

void PrintTo(const TraceFault& f, std::ostream* os) { *os << f.name; }

// The pass delivers two calls of ping; the tracer's record of it, begins "B name" and ends "E".
const char kTracedPass[] = "B torvanel pass #|B callLua ping|E|B callLua ping|E|E";

// clang-format off
const TraceFault kTraceFaults[] = {
  {"PassBegin", Call::CallStaticBooleanMethod, 0, "B callLua ping|E|B callLua ping|E"},
  {"FirstDeliveryBegin", Call::CallStaticBooleanMethod, 1, "B torvanel pass #|B callLua ping|E|E"},
  {"PassName", Call::NewStringUTF, 0, "B callLua ping|E|B callLua ping|E"},
  {"FirstDeliveryName", Call::NewStringUTF, 1, "B torvanel pass #|B callLua ping|E|E"},
  {"SecondDeliveryName", Call::NewStringUTF, 2, "B torvanel pass #|B callLua ping|E|E"},
};
// clang-format on

class TraceFaultCase : public StatsAndTraceFaults,
                       public ::testing::WithParamInterface<TraceFault> {};

// Runs one traced pass of two calls of ping with the fault armed; the tracer's record of the
// pass in the global `record`.
void tracedPass(const TraceFault* f) {
  ASSERT_EQ("", testjvm::run("pinged = 0 torvanel.callJava('test.callLua', 'ping', '0#') "
                             "torvanel.callJava('test.callLua', 'ping', '0#') "
                             "torvanel.callJava('sections.start')"));
  jnifaults::resetCounts();
  if (f != nullptr) {
    ASSERT_TRUE(jnifaults::failNext(f->call, f->skip)) << jnifaults::name(f->call);
  }
  EXPECT_EQ("", testjvm::run("torvanel._update()"));
  if (f != nullptr) {
    EXPECT_LE(f->skip + 1, jnifaults::count(f->call)) << jnifaults::name(f->call);
  }
  jnifaults::clearFaults();
  EXPECT_EQ(2, luaGlobalNumber("pinged")) << "the pass delivered every call";
  ASSERT_EQ("", testjvm::run(R"(
    local text = torvanel.callJava('sections.take')
    text = text:gsub('torvanel pass %d+', 'torvanel pass #'):gsub('\n', '|')
    record = text:gsub('|?B callJava sections.take$', '')
  )"));
}

TEST_P(TraceFaultCase, DeliversEveryCallWithTheSectionsItBeganEnded) {
  const TraceFault& f = GetParam();
  tracedPass(&f);
  EXPECT_EQ(f.sections, luaGlobalString("record"));
  testjvm::expectClean();
  tracedPass(nullptr);
  EXPECT_EQ(kTracedPass, luaGlobalString("record")) << "the pass after it";
  testjvm::expectClean();
}

INSTANTIATE_TEST_SUITE_P(EachCall, TraceFaultCase, ::testing::ValuesIn(kTraceFaults), ParamName());

}  // namespace
