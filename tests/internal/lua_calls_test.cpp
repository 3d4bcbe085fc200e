// The pending-call queue when memory runs out while a call is appended: the operator new of
// this test program fails at the n-th allocation from the moment it is armed, for n = 1, 2, ...
// until the append succeeds. A failed append changes neither sequence: the queue keeps its
// length, and every call appended afterwards keeps its own id and its own block.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "state/lua_calls.h"

extern std::atomic<long> g_operatorNewCalls;

namespace {

long g_allocations = 0;
long g_failingAllocation = 0;  // 0: none fails

void armAllocationFailure(long n) {
  g_allocations = 0;
  g_failingAllocation = n;
}

void* allocate(std::size_t size) {
  g_operatorNewCalls.fetch_add(1, std::memory_order_relaxed);
  if (g_failingAllocation > 0 && ++g_allocations == g_failingAllocation) {
    g_failingAllocation = 0;
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size > 0 ? size : 1)) return block;
  throw std::bad_alloc();
}

}  // namespace

// Every call of the operator new of this test binary (its tests of other parts read it too).
std::atomic<long> g_operatorNewCalls{0};

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

using torvanel::CLuaCalls;

std::string idOf(int i) { return "callback id number " + std::to_string(i) + " of the queue"; }
// More than half a chunk, so that every append needs a chunk of its own.
std::string blockOf(int i) {
  const std::string payload =
      "block of call " + std::to_string(i) + std::string(CLuaCalls::kChunkSize / 2, '.');
  return "1#S" + std::to_string(payload.size()) + "*" + payload + "#";
}

void append(torvanel::CLuaCalls& calls, int i) {
  const std::string id = idOf(i), block = blockOf(i);
  calls.addCall(id.data(), id.size(), block.data(), block.size());
}

// What the queue holds, as the dispatcher reads it.
std::vector<std::string> contents(const torvanel::CLuaCalls& calls) {
  std::vector<std::string> held;
  for (size_t i = 0; const torvanel::CLuaCalls::Call* call = calls.call(i); ++i) {
    held.push_back(std::string(call->id(), call->idLength) + " | " +
                   std::string(call->params(), call->paramsLength));
  }
  return held;
}

// The queue already holds `before` calls (0 to 4: the sequences' capacities 0, 1, 2 and 4 are
// met on the way) when the append of call 100 runs out of memory.
class QueueAppendOutOfMemory : public ::testing::TestWithParam<int> {};

TEST_P(QueueAppendOutOfMemory, LeavesBothSequencesAsTheyWereAndLaterCallsWhole) {
  const int before = GetParam();
  long n = 1;
  for (bool appended = false; !appended; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    torvanel::CLuaCalls calls;
    std::vector<std::string> expected;
    for (int i = 0; i < before; ++i) {
      append(calls, i);
      expected.push_back(idOf(i) + " | " + blockOf(i));
    }
    const std::string id = idOf(100), block = blockOf(100);

    armAllocationFailure(n);
    try {
      calls.addCall(id.data(), id.size(), block.data(), block.size());
      appended = true;
    } catch (const std::bad_alloc&) {
    }
    armAllocationFailure(0);

    if (appended) expected.push_back(id + " | " + block);
    ASSERT_EQ(expected.size(), calls.getNumCalls());
    ASSERT_EQ(expected, contents(calls));
    // The calls after it each keep their own values, at the next positions.
    for (int i = 200; i < 203; ++i) {
      append(calls, i);
      expected.push_back(idOf(i) + " | " + blockOf(i));
    }
    ASSERT_EQ(expected.size(), calls.getNumCalls());
    ASSERT_EQ(expected, contents(calls));
    calls.removeFirstCalls(1);
    expected.erase(expected.begin());
    ASSERT_EQ(expected, contents(calls));
    ASSERT_LT(n, 100) << "the append never succeeds";
  }
  // The append allocates: at least its first attempt ran out of memory.
  EXPECT_GE(n - 1, 2);
}

INSTANTIATE_TEST_SUITE_P(QueuedBefore, QueueAppendOutOfMemory, ::testing::Values(0, 1, 2, 3, 4));

std::string heldId(const CLuaCalls::Call& call) { return std::string(call.id(), call.idLength); }
std::string heldBlock(const CLuaCalls::Call& call) {
  return std::string(call.params(), call.paramsLength);
}

// A pass reads its calls in place: what it holds stays where it is and unchanged while calls
// of every size are appended behind it, also calls larger than a chunk.
TEST(QueueInPlace, CallsStayWhereTheyAreWhileMoreAreAppended) {
  CLuaCalls calls;
  calls.addCall("first", 5, "1#B1#", 5);
  const CLuaCalls::Call* first = calls.call(0);
  const char* firstBytes = first->id();
  for (int i = 0; i < 5000; ++i) {
    const std::string id = "id" + std::to_string(i);
    const std::string block((i % 97 == 0 ? CLuaCalls::kChunkSize + 3 : i % 50) + 1, 'x');
    calls.addCall(id.data(), id.size(), block.data(), block.size());
  }
  ASSERT_EQ(5001u, calls.getNumCalls());
  EXPECT_EQ(first, calls.call(0));
  EXPECT_EQ(firstBytes, calls.call(0)->id());
  EXPECT_EQ("first", heldId(*first));
  EXPECT_EQ("1#B1#", heldBlock(*first));
  EXPECT_EQ("id4999", heldId(*calls.call(5000)));
  EXPECT_EQ(nullptr, calls.call(5001));
}

// A call written in place: the room it is given holds nothing until it is committed, and a
// reservation that is given up leaves the queue as it was, its room taken by the next call.
TEST(QueueInPlace, ReservedRoomIsQueuedOnlyOnceCommitted) {
  struct Case {
    const char* name;
    size_t blockLength;
  };
  const Case cases[] = {
      {"small", 19},
      {"filling the rest of the chunk", CLuaCalls::kChunkSize - 5 - 2},
      {"larger than a chunk", CLuaCalls::kChunkSize + 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CLuaCalls calls;
    calls.addCall("first", 5, "0#", 2);
    const std::string block(c.blockLength, 'q');

    const CLuaCalls::Reservation abandoned = calls.reserveCall(2, block.size());
    std::memcpy(abandoned.id(), "no", 2);
    std::memcpy(abandoned.params(), block.data(), block.size());
    EXPECT_EQ(1u, calls.getNumCalls());
    EXPECT_EQ((std::vector<std::string>{"first | 0#"}), contents(calls));

    const CLuaCalls::Reservation room = calls.reserveCall(2, block.size());
    EXPECT_EQ(abandoned.id(), room.id()) << "the room given up is given again";
    std::memcpy(room.id(), "cb", 2);
    std::memcpy(room.params(), block.data(), block.size());
    calls.commitCall(room);
    calls.addCall("last", 4, "1#B0#", 5);
    EXPECT_EQ((std::vector<std::string>{"first | 0#", "cb | " + block, "last | 1#B0#"}),
              contents(calls));
    EXPECT_EQ(room.id(), calls.call(1)->id()) << "the call lies where it was written";

    calls.removeFirstCalls(3);
    EXPECT_EQ(0u, calls.getNumCalls());
    EXPECT_LE(calls.chunkBytes(), CLuaCalls::kChunkSize);
  }
}

// Removing the delivered calls gives their chunks back; an empty queue keeps one chunk.
TEST(QueueInPlace, RemovalGivesChunksBackDownToOne) {
  CLuaCalls calls;
  const std::string block(1000, 'b');
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 200; ++i) calls.addCall("id", 2, block.data(), block.size());
    EXPECT_GE(calls.chunkBytes(), 200u * 1002u);
    calls.removeFirstCalls(150);
    EXPECT_EQ(50u, calls.getNumCalls());
    EXPECT_LE(calls.chunkBytes(), 50u * 1002u + 2 * CLuaCalls::kChunkSize);
    EXPECT_EQ(std::string("id"), heldId(*calls.call(49)));
    calls.removeFirstCalls(50);
    EXPECT_EQ(0u, calls.getNumCalls());
    EXPECT_EQ(CLuaCalls::kChunkSize, calls.chunkBytes());
  }
  const std::string large(3 * CLuaCalls::kChunkSize, 'L');
  calls.addCall("big", 3, large.data(), large.size());
  calls.clearCalls();
  EXPECT_EQ(0u, calls.chunkBytes()) << "a chunk larger than the standard one is not kept";
}

// Clearing during a pass hides the pass's calls at once; they are destroyed when the pass ends,
// and the calls appended after the clearing stay queued.
TEST(QueueInPlace, ClearingDuringAPassHidesItsCallsUntilItEnds) {
  CLuaCalls calls;
  calls.addCall("a", 1, "0#", 2);
  calls.addCall("b", 1, "0#", 2);
  const size_t mark = calls.beginPass();
  const CLuaCalls::Call* reading = calls.call(0);
  calls.clearCalls();
  EXPECT_TRUE(calls.clearedSince(mark));
  EXPECT_EQ(0u, calls.getNumCalls());
  EXPECT_EQ(nullptr, calls.call(0));
  EXPECT_EQ("a", heldId(*reading)) << "the call under way is still readable";
  calls.addCall("c", 1, "1#B1#", 5);
  calls.endPass(mark, 1);
  ASSERT_EQ(1u, calls.getNumCalls());
  EXPECT_EQ("c", heldId(*calls.call(0)));

  const size_t next = calls.beginPass();
  EXPECT_FALSE(calls.clearedSince(next));
  calls.addCall("d", 1, "0#", 2);
  calls.endPass(next, 1);
  ASSERT_EQ(1u, calls.getNumCalls());
  EXPECT_EQ("d", heldId(*calls.call(0)));
}

// During a pass the calls whose delivery has started wait no more: neither the count of the
// undelivered nor the limit counts them; replies count in the first only, and a pass that
// ends, or a queue cleared during it, counts as any queue does.
TEST(QueueInPlace, CallsWhoseDeliveryStartedAreNotWaiting) {
  CLuaCalls calls;
  calls.setLimit(2);
  calls.addCall("a", 1, "0#", 2);
  CLuaCalls::Reservation reply = calls.reserveReply(7, false, 2);
  std::memcpy(reply.params(), "0#", 2);
  calls.commitCall(reply);
  calls.addCall("b", 1, "0#", 2);
  EXPECT_TRUE(calls.isFull());
  EXPECT_EQ(3u, calls.undeliveredCount());

  const size_t mark = calls.beginPass();
  calls.noteStarted(1);
  EXPECT_FALSE(calls.isFull()) << "the call being delivered does not wait";
  EXPECT_EQ(2u, calls.undeliveredCount());
  calls.addCall("c", 1, "0#", 2);
  EXPECT_TRUE(calls.isFull());
  calls.noteStarted(2);
  EXPECT_TRUE(calls.isFull()) << "a reply started leaves the calls' count as it was";
  EXPECT_EQ(2u, calls.undeliveredCount());
  calls.noteStarted(3);
  EXPECT_FALSE(calls.isFull());
  EXPECT_EQ(1u, calls.undeliveredCount());
  EXPECT_EQ(4u, calls.getNumCalls()) << "the pass still reads them in place";
  calls.endPass(mark, 3);
  EXPECT_EQ(1u, calls.undeliveredCount());
  EXPECT_EQ(1u, calls.getNumCalls());
  EXPECT_FALSE(calls.isFull());

  calls.addCall("d", 1, "0#", 2);
  const size_t cleared = calls.beginPass();
  calls.noteStarted(1);
  calls.clearCalls();
  EXPECT_EQ(0u, calls.undeliveredCount());
  calls.addCall("e", 1, "0#", 2);
  calls.addCall("f", 1, "0#", 2);
  EXPECT_TRUE(calls.isFull()) << "the calls queued after the clear wait";
  EXPECT_EQ(2u, calls.undeliveredCount());
  calls.endPass(cleared, 1);
  EXPECT_EQ(2u, calls.undeliveredCount());
  EXPECT_TRUE(calls.isFull());
}

void appendAsk(CLuaCalls& calls, uint64_t token) {
  CLuaCalls::Reservation ask = calls.reserveAsk(token, 1, 2);
  std::memcpy(ask.id(), "q", 1);
  std::memcpy(ask.params(), "0#", 2);
  calls.commitCall(ask);
}

// A withdrawn ask stays in place until a pass passes it by, but waits for nothing: neither the
// count of the undelivered nor the limit nor what shutdown would drop counts it, before a
// pass, during one (started or not), after a clear during one, and once removed.
TEST(QueueInPlace, WithdrawnAsksAreNotWaiting) {
  CLuaCalls calls;
  calls.setLimit(2);
  appendAsk(calls, 11);
  appendAsk(calls, 12);
  EXPECT_TRUE(calls.isFull());
  EXPECT_TRUE(calls.withdrawAsk(11));
  EXPECT_FALSE(calls.withdrawAsk(11)) << "withdrawn once";
  EXPECT_EQ(2u, calls.getNumCalls()) << "it stays in place";
  EXPECT_EQ(1u, calls.undeliveredCount());
  EXPECT_EQ(1u, calls.waiting().calls);
  EXPECT_FALSE(calls.isFull()) << "a withdrawn ask leaves room";
  calls.addCall("a", 1, "0#", 2);
  EXPECT_TRUE(calls.isFull());
  EXPECT_EQ(2u, calls.undeliveredCount());

  // During a pass: one withdrawn before the pass reaches it, one the pass has passed by.
  size_t mark = calls.beginPass();
  EXPECT_TRUE(calls.withdrawAsk(12));
  EXPECT_EQ(1u, calls.undeliveredCount());
  EXPECT_FALSE(calls.isFull());
  calls.noteStarted(2);
  EXPECT_EQ(1u, calls.undeliveredCount()) << "the withdrawn asks passed by are not counted twice";
  EXPECT_EQ(1u, calls.waiting().calls);
  calls.noteStarted(3);
  EXPECT_EQ(0u, calls.undeliveredCount());
  calls.endPass(mark, 3);
  EXPECT_EQ(0u, calls.getNumCalls());
  EXPECT_EQ(0u, calls.undeliveredCount());

  // Withdrawn and then hidden by a clear during a pass; the asks queued after it count.
  appendAsk(calls, 13);
  mark = calls.beginPass();
  EXPECT_TRUE(calls.withdrawAsk(13));
  calls.clearCalls();
  appendAsk(calls, 14);
  appendAsk(calls, 15);
  EXPECT_EQ(2u, calls.undeliveredCount());
  EXPECT_TRUE(calls.isFull());
  EXPECT_TRUE(calls.withdrawAsk(15));
  EXPECT_EQ(1u, calls.undeliveredCount());
  calls.endPass(mark, 0);
  EXPECT_EQ(2u, calls.getNumCalls());
  EXPECT_EQ(1u, calls.undeliveredCount());
  EXPECT_FALSE(calls.isFull());
  calls.removeFirstCalls(1);
  EXPECT_EQ(1u, calls.getNumCalls());
  EXPECT_EQ(0u, calls.undeliveredCount()) << "the one left is the withdrawn ask";
  calls.clearCalls();
  appendAsk(calls, 16);
  appendAsk(calls, 17);
  EXPECT_EQ(2u, calls.undeliveredCount());
  EXPECT_TRUE(calls.isFull()) << "nothing withdrawn is left after the clear";
}

#if TORVANEL_ASSERTIONS
// Misuse of a reservation, where the invariant checks are on: committing it when it is no
// longer the room at the used end of the last chunk aborts at the check, before the queue
// takes a call whose bytes may have been overwritten.
TEST(QueueInPlaceDeathTest, CommittingARoomThatIsNoLongerTheLastAborts) {
  struct Misuse {
    const char* name;
    void (*between)(CLuaCalls& calls, const CLuaCalls::Reservation& room);
    size_t blockLength;
  };
  const Misuse misuses[] = {
      {"a call appended in between",
       [](CLuaCalls& calls, const CLuaCalls::Reservation&) { calls.addCall("x", 1, "0#", 2); }, 19},
      {"a call appended in between, in a chunk of its own",
       [](CLuaCalls& calls, const CLuaCalls::Reservation&) {
         const std::string large(CLuaCalls::kChunkSize + 1, 'L');
         calls.addCall("x", 1, large.data(), large.size());
       },
       19},
      {"committed twice",
       [](CLuaCalls& calls, const CLuaCalls::Reservation& room) { calls.commitCall(room); }, 19},
      {"the queue cleared in between, its chunk freed",
       [](CLuaCalls& calls, const CLuaCalls::Reservation&) { calls.clearCalls(); },
       CLuaCalls::kChunkSize + 100},
  };
  for (const Misuse& m : misuses) {
    SCOPED_TRACE(m.name);
    EXPECT_DEATH(
        {
          CLuaCalls calls;
          calls.addCall("first", 5, "0#", 2);
          const std::string block(m.blockLength, 'q');
          const CLuaCalls::Reservation room = calls.reserveCall(2, block.size());
          std::memcpy(room.id(), "cb", 2);
          std::memcpy(room.params(), block.data(), block.size());
          m.between(calls, room);
          calls.commitCall(room);
        },
        "invariant broken at .*lua_calls\\.cpp");
  }
}
#endif

}  // namespace
