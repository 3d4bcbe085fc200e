// The pending-call queue when memory runs out while a call is appended: the operator new of
// this test program fails at the n-th allocation from the moment it is armed, for n = 1, 2, ...
// until the append succeeds. A failed append changes neither sequence: the queue keeps its
// length, and every call appended afterwards keeps its own id and its own block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "plugin/lua_calls.h"

namespace {

long g_allocations = 0;
long g_failingAllocation = 0;  // 0: none fails

void armAllocationFailure(long n) {
  g_allocations = 0;
  g_failingAllocation = n;
}

void* allocate(std::size_t size) {
  if (g_failingAllocation > 0 && ++g_allocations == g_failingAllocation) {
    g_failingAllocation = 0;
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size > 0 ? size : 1)) return block;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

// Longer than any short-string buffer, so that every copy allocates.
std::string idOf(int i) { return "callback id number " + std::to_string(i) + " of the queue"; }
std::string blockOf(int i) {
  return "1#S40*block of call " + std::to_string(i) + " .........................#";
}

void append(torvanel::CLuaCalls& calls, int i) {
  const std::string id = idOf(i), block = blockOf(i);
  calls.addCall(id.data(), id.size(), block.data(), block.size());
}

// What the queue holds, as the dispatcher reads it.
std::vector<std::string> contents(const torvanel::CLuaCalls& calls) {
  std::vector<std::string> held;
  for (size_t i = 0; const torvanel::CLuaCalls::Call* call = calls.getCall(i); ++i) {
    held.push_back(call->id + " | " + call->params);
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
  // The two copies allocate: the first append that succeeds is at allocation 3 or later.
  EXPECT_GE(n - 1, 3);
}

INSTANTIATE_TEST_SUITE_P(QueuedBefore, QueueAppendOutOfMemory, ::testing::Values(0, 1, 2, 3, 4));

}  // namespace
