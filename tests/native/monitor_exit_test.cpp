// A failed exit of the companion class's monitor (MonitorExit made to fail by the JNI fault
// layer, after the real exit) is treated the same way by every holder of the monitor: after
// work that succeeded, the holder reports its exit text, the Lua mode ones raised as Lua
// errors, the Java mode ones thrown as a RuntimeException, and the work stays done; after work
// that failed, the work's own failure is reported instead. Either way the monitor is free and
// nothing is left behind, and the holder works again.
#include <gtest/gtest.h>
#include <jni.h>

#include <functional>
#include <string>

#include "jni_faults.h"
#include "native_test_helpers.h"
#include "test_jvm.h"
#include "vantrix_host.h"

namespace {

using jnifaults::Call;
using nativetest::initialize;
using nativetest::installFixtures;
using nativetest::luaGlobalNumber;
using nativetest::luaGlobalString;
using nativetest::ParamName;
using nativetest::queueCall;
using nativetest::raised;
using nativetest::takePending;

std::string runtimeException(const std::string& text) {
  return "java.lang.RuntimeException: " + text;
}

// Torvanel.nativeReply(handle, false, block) or nativeIsOpen(handle), called by the test as
// Java calls them: what they returned ("true" or "false"), or what they threw.
std::string callNative(const char* name, const char* signature, jlong handle,
                       const std::string* block) {
  JNIEnv* env = testjvm::env();
  jmethodID method = env->GetStaticMethodID(testjvm::companionClass(), name, signature);
  if (method == nullptr) return "no " + std::string(name) + ": " + takePending(env);
  jboolean result = JNI_FALSE;
  if (block != nullptr) {
    jbyteArray array = env->NewByteArray(static_cast<jsize>(block->size()));
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(block->size()),
                            reinterpret_cast<const jbyte*>(block->data()));
    result =
        env->CallStaticBooleanMethod(testjvm::companionClass(), method, handle, JNI_FALSE, array);
    env->DeleteLocalRef(array);
  } else {
    result = env->CallStaticBooleanMethod(testjvm::companionClass(), method, handle);
  }
  const std::string thrown = takePending(env);
  if (!thrown.empty()) return thrown;
  return result == JNI_TRUE ? "true" : "false";
}

std::string nativeReply(jlong handle, const std::string& block) {
  return callNative("nativeReply", "(JZ[B)Z", handle, &block);
}

std::string nativeIsOpen(jlong handle) {
  return callNative("nativeIsOpen", "(J)Z", handle, nullptr);
}

// The handle of a request that req.keep keeps unanswered; its callback stores its first value
// in the global `answer`.
jlong keptRequest() {
  EXPECT_EQ("", testjvm::run("answer = nil kept = torvanel.request('req.keep', "
                             "function(ok, v) answer = v end)"));
  return luaGlobalNumber("kept");
}

// One holder of the monitor: what it does (returning what it reported: a Lua chunk's error,
// the exception a native method threw, deinitialisation's error; "" for nothing), and what
// must hold afterwards.
struct Holder {
  const char* name;
  std::function<void()> prepare;  // made before the fault is armed
  std::function<std::string()> act;
  std::string reported;            // what act reports with the exit failing
  std::function<void()> workDone;  // checks, with no fault armed, that the work was done
};

void PrintTo(const Holder& h, std::ostream* os) { *os << h.name; }

std::string run(const char* chunk) { return testjvm::run(chunk); }

void nothing() {}

// clang-format off
const Holder kAfterWork[] = {
    {"Print", nothing, [] { return run("torvanel.print('x')"); },
     raised("Torvanel -> Error synchronizing thread (exit) in print(text) method!"), nothing},
    {"CallJava", nothing, [] { return run("v = torvanel.callJava('test.echo', 'v')"); },
     raised("Torvanel -> Error synchronizing thread (exit) in callJava(id, ...) method!"),
     nothing},
    {"Call", nothing, [] { return run("v = torvanel.call('test.echo', {1})"); },
     raised("Torvanel -> Error synchronizing thread (exit) in call(id, ...) method!"), nothing},
    // req.keep, which sends no reply: a reply would leave the monitor before request does.
    {"Request", nothing, [] { return run("torvanel.request('req.keep', 1, print)"); },
     raised("Torvanel -> Error synchronizing thread (exit) in request(id, ..., callback) method!"),
     [] { EXPECT_EQ("", run("assert(torvanel.getNumRequests() == 0)")); }},
    {"Cancel", [] { keptRequest(); }, [] { return run("torvanel.cancel(kept)"); },
     raised("Torvanel -> Error synchronizing thread (exit) in cancel(handle) method!"),
     [] {
       // Closed on the Java side: the kept reply is refused.
       EXPECT_EQ("false", nativeReply(luaGlobalNumber("kept"), "1#S4*late#"));
     }},
    {"Update", [] { ASSERT_EQ("", queueCall("test.counted", "1#S3*one#")); },
     [] { return run("torvanel._update()"); },
     raised("Torvanel -> Error synchronizing (exit) thread in update() method!"),
     [] { EXPECT_EQ(1, luaGlobalNumber("counted")); }},
    {"NativeCallLua", nothing, [] { return queueCall("test.counted", "1#S3*one#"); },
     runtimeException("Torvanel -> Error synchronizing (exit) thread in callJava(id, ...) method!"),
     [] {
       EXPECT_EQ("", run("torvanel._update()"));
       EXPECT_EQ(1, luaGlobalNumber("counted"));
     }},
    {"NativeReply", [] { keptRequest(); },
     [] { return nativeReply(luaGlobalNumber("kept"), "1#S4*sent#"); },
     runtimeException("Torvanel -> Error synchronizing thread (exit) in nativeReply(...)!"),
     [] {
       EXPECT_EQ("", run("torvanel._update()"));
       EXPECT_EQ("sent", luaGlobalString("answer"));
     }},
    {"NativeIsOpen", [] { keptRequest(); }, [] { return nativeIsOpen(luaGlobalNumber("kept")); },
     runtimeException("Torvanel -> Error synchronizing thread (exit) in nativeReply(...)!"),
     [] { EXPECT_EQ("true", nativeIsOpen(luaGlobalNumber("kept"))); }},
    {"Deinitialisation",
     [] {
       keptRequest();
       ASSERT_EQ("", queueCall("test.counted", "1#S3*one#"));
     },
     [] {
       return vantrix_sendRequest(1, nullptr) == 0 ? std::string()
                                                   : std::string(vantrix_lastError());
     },
     "Torvanel -> Error synchronizing thread (exit) in g_deinitializePlugin(...)!",
     [] {
       // Everything was released: the class is bound again, the call was dropped, the
       // request closed.
       jnifaults::resetCounts();
       initialize();
       EXPECT_EQ(1, jnifaults::count(Call::FindClass));
       EXPECT_EQ("", run("torvanel.register('test.counted', function() counted = counted + 1 "
                         "end) torvanel._update() assert(torvanel.getNumRequests() == 0)"));
       EXPECT_EQ(0, luaGlobalNumber("counted"));
     }},
};

const Holder kAfterAFailure[] = {
    {"Print", nothing, [] { return run("torvanel.print()"); },
     raised("Torvanel -> Missing 'text' parameter in print(text)!"), nothing},
    {"CallJava", nothing, [] { return run("torvanel.callJava('test.echo', print)"); },
     raised("Torvanel -> Only 'boolean', 'number' and 'string' types are accepted parameters in "
            "callJava(id, ...)!"), nothing},
    {"Call", nothing, [] { return run("torvanel.call('test.echo', print)"); },
     raised("Torvanel -> call(\"test.echo\"): argument 2 is a function"), nothing},
    {"Request", nothing, [] { return run("torvanel.request('req.echo', print, print)"); },
     raised("Torvanel -> request(\"req.echo\"): argument 2 is a function"), nothing},
    {"Update", [] { ASSERT_EQ("", queueCall("test.counted", "0#")); },
     [] { return run("torvanel._update(1)"); },
     raised("Torvanel -> Parameter error in update()!"),
     [] {
       EXPECT_EQ("", run("torvanel._update()"));
       EXPECT_EQ(1, luaGlobalNumber("counted"));
     }},
    {"NativeCallLua", nothing, [] { return queueCall("test.counted", ""); },
     runtimeException(
         "Torvanel -> Error in byte array size from Java in nativeCallLua(id, ...)!"),
     nothing},
    {"NativeReply", [] { keptRequest(); }, [] { return nativeReply(luaGlobalNumber("kept"), ""); },
     runtimeException("Torvanel -> Error in byte array from Java in nativeReply(...)!"),
     [] { EXPECT_EQ("true", nativeIsOpen(luaGlobalNumber("kept"))); }},
};
// clang-format on

class MonitorExit : public testjvm::Test {
 protected:
  void SetUp() override {
    testjvm::Test::SetUp();
    ASSERT_NO_FATAL_FAILURE(initialize());
    installFixtures();
    ASSERT_EQ("", run("counted = 0 torvanel.register('test.counted', function() "
                      "counted = counted + 1 end)"));
  }

  void TearDown() override {
    jnifaults::clearFaults();
    testjvm::Test::TearDown();
  }

  // Runs the holder with the next MonitorExit of the plug-in failing.
  void check(const Holder& holder) {
    ASSERT_NO_FATAL_FAILURE(holder.prepare());
    jnifaults::resetCounts();
    ASSERT_TRUE(jnifaults::failNext(Call::MonitorExit));
    EXPECT_EQ(holder.reported, holder.act());
    EXPECT_EQ(1, jnifaults::count(Call::MonitorExit)) << "the monitor was left once";
    jnifaults::clearFaults();
    testjvm::expectClean();
    holder.workDone();
    testjvm::expectClean();
  }
};

class MonitorExitAfterWork : public MonitorExit, public ::testing::WithParamInterface<Holder> {};

TEST_P(MonitorExitAfterWork, IsReportedWithTheHoldersExitTextAndTheWorkStaysDone) {
  check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(EachHolder, MonitorExitAfterWork, ::testing::ValuesIn(kAfterWork),
                         ParamName());

class MonitorExitAfterAFailure : public MonitorExit,
                                 public ::testing::WithParamInterface<Holder> {};

TEST_P(MonitorExitAfterAFailure, LeavesTheFailureReported) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(EachHolder, MonitorExitAfterAFailure, ::testing::ValuesIn(kAfterAFailure),
                         ParamName());

}  // namespace
