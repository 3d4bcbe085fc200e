// Torvanel.nativeCallLua when the plug-in's own memory runs out while it appends to the queue.
// This program replaces the global operator new with one that can be armed to throw
// std::bad_alloc at the n-th allocation made on the arming thread; the test arms it around the
// JNI call of nativeCallLua alone, for n = 1, 2, ... until the call is queued. Every run in which
// the armed allocation was reached throws exactly one RuntimeException with the queue's memory
// error, leaves the queue as it was (the next pass delivers the calls queued before it, in
// order, and nothing of the failed one, and finds an empty queue empty) and leaves the monitor
// free: another thread enters it, and its call is queued and delivered.
//
// The queue's allocations are the room for a block (a chunk of its own for a block larger than
// a chunk) and the entries' storage, which grows by one node every so many calls; the rows
// reach the first with a large block and the second with small blocks behind a growing number
// of queued calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "jni_faults.h"
#include "native_test_helpers.h"
#include "test_jvm.h"

namespace {

thread_local long t_allocations = 0;
thread_local long t_failingAllocation = 0;  // 0: none fails
thread_local bool t_failed = false;

void* allocate(std::size_t size) {
  if (t_failingAllocation > 0 && ++t_allocations == t_failingAllocation) {
    t_failingAllocation = 0;
    t_failed = true;
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size > 0 ? size : 1)) return block;
  throw std::bad_alloc();
}

void* allocateOrNull(std::size_t size) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull(size);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace {

using jnifaults::Call;
using nativetest::Delivered;

const char kQueueMemoryError[] =
    "java.lang.RuntimeException: "
    "Torvanel -> Memory error queuing the call in nativeCallLua(...) method!";

// The call under test, made on the Lua thread with the n-th allocation of the JNI call armed to
// fail (0: none). Returns what it threw; `reached` tells whether the armed allocation was made.
std::string armedCall(const std::string& block, long n, bool& reached) {
  JNIEnv* env = testjvm::env();
  jmethodID method = nativetest::nativeCallLuaMethod(env);
  EXPECT_EQ(JNI_OK, env->PushLocalFrame(4));
  jstring id = env->NewStringUTF("cb");
  jbyteArray array = env->NewByteArray(static_cast<jsize>(block.size()));
  env->SetByteArrayRegion(array, 0, static_cast<jsize>(block.size()),
                          reinterpret_cast<const jbyte*>(block.data()));
  t_allocations = 0;
  t_failed = false;
  t_failingAllocation = n;
  env->CallStaticVoidMethod(testjvm::companionClass(), method, id, array);
  t_failingAllocation = 0;
  reached = t_failed;
  const std::string thrown = nativetest::takePending(env);
  env->PopLocalFrame(nullptr);
  return thrown;
}

std::string payloadOf(size_t size, int k) {
  return std::string(size, static_cast<char>('a' + k % 26));
}
std::string blockOf(const std::string& payload) {
  return "1#S" + std::to_string(payload.size()) + "*" + payload + "#";
}

struct Row {
  const char* name;
  size_t payloadSize;  // of the call under test
  int mostQueuedBefore;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const Row kRows[] = {
    // A chunk of its own: the room for the block is the first allocation.
    {"BlockLargerThanAChunk", 20000, 3},
    // Room in the chunk already there: only the entries' storage allocates, when it grows.
    {"SmallBlock", 5, 40},
};

class NativeCallLuaOutOfMemory : public testjvm::Test, public ::testing::WithParamInterface<Row> {};

TEST_P(NativeCallLuaOutOfMemory, ThrowsTheMemoryErrorLeavesTheQueueAndFreesTheMonitor) {
#if TORVANEL_PLUGIN_OWN_OPERATOR_NEW
  GTEST_SKIP() << "the plug-in links its C++ library in and allocates through its own operator "
                  "new, which this program cannot replace; tests/internal/lua_calls_test.cpp "
                  "fails the queue's allocations through the same objects";
#endif
  const Row& row = GetParam();
  nativetest::initialize();
  nativetest::registerRecorders({"cb", "before", "other"});
  const std::string payload = payloadOf(row.payloadSize, 0);
  int failedRuns = 0;
  for (int before = 0; before <= row.mostQueuedBefore; ++before) {
    SCOPED_TRACE(std::to_string(before) + " calls queued before");
    bool queued = false;
    for (long n = 1; !queued; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
      ASSERT_LT(n, 20) << "the call is never queued";
      Delivered expected;
      for (int k = 0; k < before; ++k) {
        const std::string value = "b" + std::to_string(k);
        ASSERT_EQ("", nativetest::queueCall("before", blockOf(value)));
        expected.push_back("before(s:" + value + ")");
      }
      jnifaults::resetCounts();
      bool reached = false;
      const std::string thrown = armedCall(blockOf(payload), n, reached);
      if (reached) {
        ++failedRuns;
        EXPECT_EQ(kQueueMemoryError, thrown);
        EXPECT_EQ(1, jnifaults::count(Call::ThrowNew)) << "exactly one exception";
        testjvm::expectClean();  // the monitor is free, nothing pending or left
        ASSERT_FALSE(HasFailure());
      } else {
        // No allocation left to fail: the call is queued.
        EXPECT_EQ("", thrown);
        queued = true;
        expected.push_back("cb(s:" + payload + ")");
      }
      // The next pass finds the queue as the call left it; an empty one costs no JNI call.
      jnifaults::resetCounts();
      ASSERT_EQ(expected, nativetest::update());
      if (expected.empty()) {
        EXPECT_EQ(0, nativetest::totalPluginCalls()) << "an empty queue costs no JNI call";
      }
      // Another thread enters the monitor, and its call is queued and delivered.
      std::string otherThrown = "(not run)";
      nativetest::onAttachedThread([&](JNIEnv* env) {
        otherThrown = nativetest::nativeCallLua(env, std::string("other"), blockOf("o"));
      });
      EXPECT_EQ("", otherThrown);
      ASSERT_EQ(Delivered({"other(s:o)"}), nativetest::update());
    }
  }
  // The queue's memory error was met, not only calls that allocated nothing.
  RecordProperty("failedRuns", failedRuns);
  EXPECT_GE(failedRuns, 1);
  testjvm::expectClean();
}

INSTANTIATE_TEST_SUITE_P(EachAllocation, NativeCallLuaOutOfMemory, ::testing::ValuesIn(kRows),
                         nativetest::ParamName());

}  // namespace
