// The Java strings of callJava's ids are kept between calls as global references, in a table of
// at most kJavaIdSets * kJavaIdWays: a million calls over ten thousand ids keep no more
// references than that, leave the C heap where it was after a first round, reach Java with
// every id exact, and after deinitialisation no global reference of the plug-in remains.
// Memory is measured with mallinfo2 (bytes in use, mapped blocks included).
#include <gtest/gtest.h>
#include <malloc.h>

#include <string>

#include "jni/java_id_cache.h"
#include "jni_faults.h"
#include "native_test_helpers.h"
#include "test_jvm.h"

namespace {

using jnifaults::Call;
using nativetest::deinitialize;
using nativetest::initialize;
using nativetest::installFixtures;
using nativetest::luaGlobalNumber;

using torvanel::kMaxCachedIdLength;

constexpr long kTableBound = torvanel::kJavaIdSets * torvanel::kJavaIdWays;

long heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long>(info.uordblks + info.hblkhd);
}

class CallJavaIds : public testjvm::Test {
 protected:
  void SetUp() override {
    testjvm::Test::SetUp();
    installFixtures();
    globalsBefore_ = jnifaults::liveGlobalRefs();
    ASSERT_NO_FATAL_FAILURE(initialize());
    jnifaults::resetCounts();
  }
  long globalsBefore_ = 0;
};

TEST_F(CallJavaIds, MillionCallsOverTenThousandIdsStayWithinTheTableAndLeaveNothingAtRequestOne) {
  constexpr int kIds = 10000;
  constexpr int kRounds = 100;  // kIds * kRounds calls
  // Each id gets a handler that records it and answers "0#"; the ids vary in length and
  // cover the cut-off of the ids that are kept (kMaxCachedIdLength bytes): "id.", the number
  // and a padding of 0 to kMaxCachedIdLength + 7 bytes.
  const std::string padding = std::to_string(kMaxCachedIdLength + 8);
  ASSERT_EQ("", testjvm::run("ids = {} for i = 1, " + std::to_string(kIds) +
                             " do ids[i] = 'id.' .. i .. string.rep('x', i % " + padding +
                             ") torvanel.callJava('test.recordAs', ids[i]) end"));
  const std::string round =
      "local call, ids = torvanel.callJava, ids "
      "for r = 1, ROUNDS do for i = 1, #ids do call(ids[i], i) end "
      "local last = torvanel.callJava('test.lastId') "
      "if last ~= ids[#ids] then error('Java got ' .. tostring(last)) end end "
      "collectgarbage('collect')";
  auto rounds = [&](int n) {
    std::string chunk = round;
    chunk.replace(chunk.find("ROUNDS"), 6, std::to_string(n));
    return testjvm::run(chunk);
  };

  ASSERT_EQ("", rounds(1));  // warm-up: the table is full, Lua's and the VM's heaps settled
  const long globalsWarm = jnifaults::liveGlobalRefs() - globalsBefore_;
  EXPECT_LE(globalsWarm, 1 + kTableBound) << "the class and the kept ids";
  const long heapWarm = heapInUse();
  jnifaults::resetCounts();

  // The rest in three parts of kIds * kPart calls. Whatever the plug-in kept per call would grow
  // the heap in every part alike; the VM's own C heap (its compilers, late on a loaded machine)
  // grows in bursts. So the part that grew the heap least is the one measured: a byte kept per
  // call would be 330 KB there.
  constexpr int kPart = (kRounds - 1) / 3;
  long heapBefore = heapWarm;
  long leastGrowth = 0;
  for (int part = 0; part < 3; ++part) {
    ASSERT_EQ("", rounds(kPart));
    const long heapAfter = heapInUse();
    if (part == 0 || heapAfter - heapBefore < leastGrowth) leastGrowth = heapAfter - heapBefore;
    heapBefore = heapAfter;
  }
  EXPECT_EQ(globalsWarm, jnifaults::liveGlobalRefs() - globalsBefore_);
  EXPECT_EQ(jnifaults::count(Call::NewGlobalRef), jnifaults::count(Call::DeleteGlobalRef))
      << "each new id replaces one";
  EXPECT_LT(leastGrowth, 256l << 10);
  EXPECT_EQ("", testjvm::run("n = torvanel.callJava('test.recordCount')"));
  EXPECT_EQ(kIds * (1 + 3 * kPart), luaGlobalNumber("n"));
  testjvm::expectClean();

  deinitialize();
  EXPECT_EQ(0, jnifaults::liveGlobalRefs() - globalsBefore_) << "left after shutdown";
  testjvm::expectClean();
}

// A few ids, called over and over, make their strings once; after shutdown they are made
// again.
TEST_F(CallJavaIds, AnIdSeenBeforeMakesNoString) {
  const std::string calls =
      "for i = 1, 50 do for _, id in ipairs({'test.echo', 'test.reply'}) "
      "do torvanel.callJava(id, '0#') end end";
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    jnifaults::resetCounts();
    ASSERT_EQ("", testjvm::run(calls));
    EXPECT_EQ(2, jnifaults::count(Call::NewStringUTF));
    EXPECT_EQ(2, jnifaults::count(Call::NewGlobalRef));
    EXPECT_EQ(0, jnifaults::count(Call::DeleteGlobalRef));
    testjvm::expectClean();
    deinitialize();
    EXPECT_EQ(0, jnifaults::liveGlobalRefs() - globalsBefore_);
    ASSERT_NO_FATAL_FAILURE(initialize());
  }
}

// When the global reference cannot be made, the call goes on with the local string, and the
// id is kept by a later call.
TEST_F(CallJavaIds, AFailedGlobalReferenceOnlyMeansTheIdIsNotKept) {
  const long localsBefore = jnifaults::liveLocalRefs();
  ASSERT_TRUE(jnifaults::failNext(Call::NewGlobalRef));
  EXPECT_EQ("", testjvm::run("assert(torvanel.callJava('test.echo', 'v') == 'v')"));
  EXPECT_EQ(1, jnifaults::count(Call::NewGlobalRef));
  EXPECT_EQ(localsBefore, jnifaults::liveLocalRefs());
  testjvm::expectClean();
  jnifaults::resetCounts();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ("", testjvm::run("assert(torvanel.callJava('test.echo', 'v') == 'v')"));
  }
  EXPECT_EQ(1, jnifaults::count(Call::NewStringUTF)) << "made again, then kept";
  EXPECT_EQ(1, jnifaults::count(Call::NewGlobalRef));
  testjvm::expectClean();
}

}  // namespace
