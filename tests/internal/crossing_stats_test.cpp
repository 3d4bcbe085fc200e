// The native side's statistics of the crossings: exact counts and times of each id, the passes
// and the queue's high-water mark, and no allocation to count an id already seen (the test
// binary's operator new counts its calls).
#include "state/crossing_stats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>

// The calls of this binary's operator new (lua_calls_test.cpp replaces it).
extern std::atomic<long> g_operatorNewCalls;

namespace torvanel {
namespace {

struct Seen {
  std::map<std::string, DeliveryCounts> entries;
};

std::map<std::string, DeliveryCounts> snapshot() {
  Seen seen;
  forEachDelivery(&seen, [](void* context, CrossingKind kind, const std::string& id,
                            const DeliveryCounts& counts) {
    static_cast<Seen*>(context)->entries[std::string(crossingKindName(kind)) + " " + id] = counts;
  });
  return seen.entries;
}

class CrossingStats : public ::testing::Test {
 protected:
  void SetUp() override {
    setStatsEnabled(false);
    setStatsEnabled(true);
  }
  void TearDown() override {
    setStatsEnabled(false);
    resetStats();
  }
};

TEST_F(CrossingStats, CountsEachIdAndKindExactly) {
  const struct {
    CrossingKind kind;
    const char* id;
    bool failed;
    size_t toLua, toJava;
  } deliveries[] = {
      {CrossingKind::callLua, "tick", false, 5, 0},
      {CrossingKind::callLua, "tick", false, 7, 0},
      {CrossingKind::callLua, "tick", true, 3, 0},
      {CrossingKind::requestLua, "tick", false, 2, 11},
      {CrossingKind::callLua, "a\0b", false, 1, 0},
  };
  for (const auto& each : deliveries) {
    const size_t length = each.id[0] == 'a' ? 3 : std::char_traits<char>::length(each.id);
    countDelivery(each.kind, each.id, length, statsNow(), each.failed, each.toLua, each.toJava);
  }
  const auto entries = snapshot();
  ASSERT_EQ(entries.size(), 3u);
  const DeliveryCounts& tick = entries.at("callLua tick");
  EXPECT_EQ(tick.count, 3u);
  EXPECT_EQ(tick.failures, 1u);
  EXPECT_EQ(tick.bytesToLua, 15u);
  EXPECT_EQ(tick.bytesToJava, 0u);
  EXPECT_GE(tick.totalNanos, tick.maxNanos);
  EXPECT_GE(tick.maxNanos, 0);
  const DeliveryCounts& asked = entries.at("requestLua tick");
  EXPECT_EQ(asked.count, 1u);
  EXPECT_EQ(asked.bytesToJava, 11u);
  EXPECT_EQ(entries.at(std::string("callLua a\0b", 11)).count, 1u);
}

TEST_F(CrossingStats, CountsNothingBegunOrEndedWhileOff) {
  countDelivery(CrossingKind::callLua, "x", 1, 0, false, 1, 0);  // begun while off
  const int64_t began = statsNow();
  setStatsEnabled(false);
  countDelivery(CrossingKind::callLua, "x", 1, began, false, 1, 0);  // ended while off
  countPass(began, 3);
  EXPECT_TRUE(snapshot().empty());
  EXPECT_EQ(passCounts().frames, 0u);
}

TEST_F(CrossingStats, PassesAndTheQueueHighWater) {
  countPass(statsNow(), 0);  // delivered nothing: not a frame
  countPass(statsNow(), 4);
  countPass(statsNow(), 2);
  noteQueueLength(5);
  noteQueueLength(3);
  const PassCounts passes = passCounts();
  EXPECT_EQ(passes.frames, 2u);
  EXPECT_EQ(passes.lastPassCalls, 2u);
  EXPECT_GE(passes.longestPassNanos, passes.lastPassNanos);
  EXPECT_EQ(passes.queueHighWater, 5u);
  resetStats();
  EXPECT_EQ(passCounts().frames, 0u);
  EXPECT_EQ(passCounts().queueHighWater, 0u);
}

TEST_F(CrossingStats, AnIdSeenIsCountedWithoutAllocating) {
  // A long id, which a string keeps outside itself.
  const std::string id(200, 'q');
  countDelivery(CrossingKind::callLua, id.data(), id.size(), statsNow(), false, 1, 0);
  const long before = g_operatorNewCalls.load();
  for (int i = 0; i < 10000; ++i) {
    countDelivery(CrossingKind::callLua, id.data(), id.size(), statsNow(), i % 2 == 0, 1, 0);
    countPass(statsNow(), 1);
    noteQueueLength(static_cast<size_t>(i));
  }
  EXPECT_EQ(g_operatorNewCalls.load() - before, 0);
  EXPECT_EQ(snapshot().at("callLua " + id).count, 10001u);
}

TEST_F(CrossingStats, RepliesAndLaterAnswersJoinTheirIdsEntries) {
  countDelivery(CrossingKind::reply, "store.purchase", 14, statsNow(), true, 9, 0);
  countDelivery(CrossingKind::requestLua, "canLeave", 8, statsNow(), false, 2, 4);
  const long before = g_operatorNewCalls.load();
  countDelivery(CrossingKind::reply, "store.purchase", 14, statsNow(), false, 9, 0);
  countLaterAnswer(CrossingKind::requestLua, "canLeave", 8, 6, false);
  countLaterAnswer(CrossingKind::requestLua, "canLeave", 8, 0, true);
  // An id without an entry (forgotten by a reset) gets none.
  countLaterAnswer(CrossingKind::requestLua, "unseen", 6, 5, true);
  EXPECT_EQ(g_operatorNewCalls.load() - before, 0);
  const auto entries = snapshot();
  ASSERT_EQ(entries.size(), 2u);
  const DeliveryCounts& reply = entries.at("reply store.purchase");
  EXPECT_EQ(reply.count, 2u);
  EXPECT_EQ(reply.failures, 1u);
  EXPECT_EQ(reply.bytesToLua, 18u);
  const DeliveryCounts& asked = entries.at("requestLua canLeave");
  EXPECT_EQ(asked.count, 1u);
  EXPECT_EQ(asked.failures, 1u);
  EXPECT_EQ(asked.bytesToJava, 10u);
}

// Binding takes Java's flag without the monitor: turned on from off there, the counts of an
// earlier run are reset by the next function that touches them (each runs holding it), not by
// the binding itself, which a Java thread reading them could meet halfway.
TEST_F(CrossingStats, TurnedOnAtBindingResetsWhenTheCountsAreNextTouched) {
  countDelivery(CrossingKind::callLua, "tick", 4, statsNow(), false, 1, 0);
  noteQueueLength(5);
  setStatsEnabled(false);
  takeStatsEnabled(true);
  EXPECT_TRUE(statsEnabled());
  EXPECT_TRUE(g_statsResetPending.load()) << "reset by the binding itself";
  EXPECT_TRUE(snapshot().empty()) << "the counts of before";
  EXPECT_FALSE(g_statsResetPending.load());
  EXPECT_EQ(0u, passCounts().queueHighWater);
  countDelivery(CrossingKind::callLua, "tick", 4, statsNow(), false, 1, 0);
  EXPECT_EQ(1u, snapshot().at("callLua tick").count) << "counting on";

  // Already on at binding (bound again after a restart): nothing is reset.
  takeStatsEnabled(true);
  EXPECT_FALSE(g_statsResetPending.load());
  EXPECT_EQ(1u, snapshot().at("callLua tick").count);
  // Off at binding: counting stops, the counts stay.
  takeStatsEnabled(false);
  EXPECT_FALSE(statsEnabled());
  EXPECT_EQ(1u, snapshot().at("callLua tick").count);
}

}  // namespace
}  // namespace torvanel
