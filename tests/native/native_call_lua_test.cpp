// Torvanel.nativeCallLua called through JNI, on the Lua thread and on other threads attached to
// the real VM: each failure, made to happen through the JNI fault layer, throws exactly one
// RuntimeException with its text and leaves the queue as it was (seen through later dispatch
// passes); the monitor is always free afterwards; blocks are queued whole, as copies; the
// class is bound on demand; calls made before any script ran are kept for the first pass.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "inbound/native_call_lua.h"
#include "jni_faults.h"
#include "native_test_helpers.h"
#include "test_jvm.h"
#include "vantrix_host.h"

namespace {

using jnifaults::Call;
using nativetest::attachedThread;
using nativetest::Delivered;
using nativetest::initialize;
using nativetest::nativeCallLua;
using nativetest::nativeCallLuaMethod;
using nativetest::onAttachedThread;
using nativetest::ParamName;
using nativetest::queueCall;
using nativetest::registerRecorders;
using nativetest::takeDelivered;
using nativetest::takePending;
using nativetest::update;
using torvanel::kStackIdUnits;

std::string runtimeException(const std::string& text) {
  return "java.lang.RuntimeException: " + text;
}

class NativeCallLua : public testjvm::Test {
 protected:
  void SetUp() override {
    testjvm::Test::SetUp();
    ASSERT_NE(nullptr, testjvm::companionClass());
  }
};

// --- Every failure ------------------------------------------------------------------------

struct QueueFailure {
  const char* name;
  bool unbound;              // shutdown came before the call: it binds the class itself
  std::vector<Call> faults;  // failNext of each
  std::optional<std::string> id;
  std::optional<std::string> block;
  const char* message;
  bool queued;  // the call is queued all the same
};

void PrintTo(const QueueFailure& f, std::ostream* os) { *os << f.name; }

const char kFailBlock[] = "1#S4*fail#";
// An id too long to be read onto the stack: read through GetStringUTFChars.
const std::string kLongId(200, 'x');

// clang-format off
const QueueFailure kQueueFailures[] = {
    {"FindClass", true, {Call::FindClass}, "cb", kFailBlock,
     "Torvanel -> Error finding Java class in nativeCallLua(...) method!", false},
    {"NewGlobalRef", true, {Call::NewGlobalRef}, "cb", kFailBlock,
     "Torvanel -> Error creating global Java class reference in nativeCallLua(...) method!", false},
    {"MonitorEnter", false, {Call::MonitorEnter}, "cb", kFailBlock,
     "Torvanel -> Error synchronizing (enter) thread in callJava(id, ...) method!", false},
    {"GetStringUTFRegion", false, {Call::GetStringUTFRegion}, "cb", kFailBlock,
     "Torvanel -> Memory error in parameter 'id' in nativeCallLua(...)!", false},
    {"GetStringUTFRegionOfANonAsciiId", false, {Call::GetStringUTFRegion}, "c\xC3\xA9",
     kFailBlock, "Torvanel -> Memory error in parameter 'id' in nativeCallLua(...)!", false},
    {"GetStringUTFRegionAndANullArray", false, {Call::GetStringUTFRegion}, "cb", std::nullopt,
     "Torvanel -> Memory error in parameter 'id' in nativeCallLua(...)!", false},
    {"GetStringUTFCharsOfALongId", false, {Call::GetStringUTFChars}, kLongId, kFailBlock,
     "Torvanel -> Memory error in parameter 'id' in nativeCallLua(...)!", false},
    {"NullId", false, {}, std::nullopt, kFailBlock,
     "Torvanel -> Null 'id' parameter in nativeCallLua(...) method!", false},
    {"NullArray", false, {}, "cb", std::nullopt,
     "Torvanel -> Error in byte array object from Java in nativeCallLua(id, ...)!", false},
    {"EmptyArray", false, {}, "cb", "",
     "Torvanel -> Error in byte array size from Java in nativeCallLua(id, ...)!", false},
    {"GetByteArrayRegion", false, {Call::GetByteArrayRegion}, "cb", kFailBlock,
     "Torvanel -> Error in byte array from Java in nativeCallLua(id, ...)!", false},
    {"GetByteArrayRegionOfABlockEndingInZero", false, {Call::GetByteArrayRegion}, "cb",
     std::string(kFailBlock) + '\0',
     "Torvanel -> Error in byte array from Java in nativeCallLua(id, ...)!", false},
    {"GetByteArrayRegionOfOneZeroByte", false, {Call::GetByteArrayRegion}, "cb",
     std::string(1, '\0'),
     "Torvanel -> Error in byte array from Java in nativeCallLua(id, ...)!", false},
    {"GetByteArrayRegionOfABlockStartingWith0xFF", false, {Call::GetByteArrayRegion}, "cb",
     '\xFF' + std::string(kFailBlock),
     "Torvanel -> Error in byte array from Java in nativeCallLua(id, ...)!", false},
    {"GetByteArrayRegionOfOne0xFFByte", false, {Call::GetByteArrayRegion}, "cb",
     std::string(1, '\xFF'),
     "Torvanel -> Error in byte array from Java in nativeCallLua(id, ...)!", false},
    {"GetByteArrayRegionWithALongId", false, {Call::GetByteArrayRegion}, kLongId, kFailBlock,
     "Torvanel -> Error in byte array from Java in nativeCallLua(id, ...)!", false},
    {"MonitorExitWithALongId", false, {Call::MonitorExit}, kLongId, kFailBlock,
     "Torvanel -> Error synchronizing (exit) thread in callJava(id, ...) method!", true},
    {"MonitorExit", false, {Call::MonitorExit}, "cb", kFailBlock,
     "Torvanel -> Error synchronizing (exit) thread in callJava(id, ...) method!", true},
};
// clang-format on

class NativeCallLuaFailure : public NativeCallLua,
                             public ::testing::WithParamInterface<QueueFailure> {};

TEST_P(NativeCallLuaFailure, ThrowsOneRuntimeExceptionAndLeavesTheQueueAsItWas) {
  const QueueFailure& f = GetParam();
  initialize();
  registerRecorders({"cb", kLongId});
  ASSERT_EQ("", queueCall("cb", "1#S6*before#"));
  if (f.unbound) {
    ASSERT_EQ(0, vantrix_sendRequest(1, nullptr)) << vantrix_lastError();  // drops "before"
  }
  jnifaults::resetCounts();
  for (Call c : f.faults) ASSERT_TRUE(jnifaults::failNext(c)) << jnifaults::name(c);

  EXPECT_EQ(runtimeException(f.message), nativeCallLua(testjvm::env(), f.id, f.block));
  EXPECT_EQ(1, jnifaults::count(Call::ThrowNew)) << "exactly one exception, thrown once";
  testjvm::expectClean();  // the monitor is free, nothing else pending or left

  // The queue: the failed call is in it only where it must be.
  jnifaults::clearFaults();
  ASSERT_EQ("", queueCall("cb", "1#S5*after#"));
  if (f.unbound) {
    ASSERT_EQ(0, vantrix_sendRequest(0, nullptr)) << vantrix_lastError();
  }
  Delivered expected;
  if (!f.unbound) expected.push_back("cb(s:before)");
  if (f.queued) expected.push_back(*f.id + "(s:fail)");
  expected.push_back("cb(s:after)");
  EXPECT_EQ(expected, update());
  EXPECT_EQ(Delivered(), update());
  testjvm::expectClean();
}

INSTANTIATE_TEST_SUITE_P(EachFailure, NativeCallLuaFailure, ::testing::ValuesIn(kQueueFailures),
                         ParamName());

// Failures on a thread other than the Lua thread: the monitor is given back there too, so the
// Lua thread's next pass does not wait.
TEST_F(NativeCallLua, FailuresOnAnotherThreadGiveTheMonitorBack) {
  initialize();
  registerRecorders({"cb"});
  std::vector<std::string> thrown;
  onAttachedThread([&](JNIEnv* env) {
    jnifaults::failNext(Call::GetByteArrayRegion);
    thrown.push_back(nativeCallLua(env, std::string("cb"), std::string(kFailBlock)));
    thrown.push_back(nativeCallLua(env, std::string("cb"), std::nullopt));
    jnifaults::failNext(Call::MonitorExit);
    thrown.push_back(nativeCallLua(env, std::string("cb"), std::string("1#S4*kept#")));
  });
  EXPECT_EQ(
      (std::vector<std::string>{
          runtimeException("Torvanel -> Error in byte array from Java in nativeCallLua(id, ...)!"),
          runtimeException(
              "Torvanel -> Error in byte array object from Java in nativeCallLua(id, ...)!"),
          runtimeException(
              "Torvanel -> Error synchronizing (exit) thread in callJava(id, ...) method!")}),
      thrown);
  testjvm::expectClean();
  EXPECT_EQ(Delivered({"cb(s:kept)"}), update());
}

// --- What is queued -----------------------------------------------------------------------

// Ids take one of two roads in, by their length in UTF-16 units: up to kStackIdUnits onto the
// stack, longer ones through GetStringUTFChars. Around the limit, in characters of every
// width, and with a surrogate pair across it, each id arrives under its standard UTF-8 form.
TEST_F(NativeCallLua, IdsAroundTheStackLimitArriveWhole) {
  struct Unit {
    const char* name;
    std::u16string units;  // one character
    std::string utf8;
  };
  const Unit kUnits[] = {
      {"ASCII", u"a", "a"},
      {"two bytes", u"\u00e9", "\xc3\xa9"},
      {"three bytes", u"\u5b57", "\xe5\xad\x97"},
  };
  struct Case {
    std::string what;
    std::u16string id;
    std::string standard;
  };
  std::vector<Case> cases;
  for (const Unit& unit : kUnits) {
    for (jsize length : {kStackIdUnits - 1, kStackIdUnits, kStackIdUnits + 1}) {
      Case c{std::to_string(length) + " " + unit.name + " units", u"", ""};
      for (jsize i = 0; i < length; ++i) {
        c.id += unit.units;
        c.standard += unit.utf8;
      }
      cases.push_back(c);
    }
  }
  // A pair that ends at the limit, and one whose second unit lies past it.
  for (jsize before : {kStackIdUnits - 2, kStackIdUnits - 1}) {
    cases.push_back({"a pair after " + std::to_string(before) + " units",
                     std::u16string(static_cast<size_t>(before), u'a') + u"\U0001F600",
                     std::string(static_cast<size_t>(before), 'a') + "\xf0\x9f\x98\x80"});
  }

  initialize();
  JNIEnv* env = testjvm::env();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    registerRecorders({c.standard});
    jstring id = env->NewString(reinterpret_cast<const jchar*>(c.id.data()),
                                static_cast<jsize>(c.id.size()));
    ASSERT_NE(nullptr, id);
    EXPECT_EQ("", nativeCallLua(env, id, std::string("1#S2*hi#")));
    env->DeleteLocalRef(id);
    EXPECT_EQ(Delivered({c.standard + "(s:hi)"}), update());
  }
  testjvm::expectClean();
}

TEST_F(NativeCallLua, QueuesEveryByteOfTheBlock) {
  initialize();
  registerRecorders({"cb"});
  const std::string payload("a\0b\xff\x80\x7f\x01z", 8);
  const std::string block = "2#S8*" + payload + "#S1*\xc3#";
  ASSERT_EQ("", queueCall("cb", block));
  EXPECT_EQ(Delivered({"cb(s:" + payload + ",s:\xc3)"}), update());
  testjvm::expectClean();
}

TEST_F(NativeCallLua, QueuesACopyThatJavaMayChangeAtOnce) {
  initialize();
  registerRecorders({"cb"});
  JNIEnv* env = testjvm::env();
  jmethodID method = nativeCallLuaMethod(env);
  ASSERT_EQ(JNI_OK, env->PushLocalFrame(4));
  const std::string before = "1#S3*old#";
  const std::string after = "1#S3*new#";
  jstring id = env->NewStringUTF("cb");
  jbyteArray array = env->NewByteArray(static_cast<jsize>(before.size()));
  env->SetByteArrayRegion(array, 0, static_cast<jsize>(before.size()),
                          reinterpret_cast<const jbyte*>(before.data()));
  env->CallStaticVoidMethod(testjvm::companionClass(), method, id, array);
  const std::string thrown = takePending(env);
  env->SetByteArrayRegion(array, 0, static_cast<jsize>(after.size()),
                          reinterpret_cast<const jbyte*>(after.data()));
  env->CallStaticVoidMethod(testjvm::companionClass(), method, id, array);
  const std::string thrownAgain = takePending(env);
  env->PopLocalFrame(nullptr);
  EXPECT_EQ("", thrown);
  EXPECT_EQ("", thrownAgain);
  EXPECT_EQ(Delivered({"cb(s:old)", "cb(s:new)"}), update());
  testjvm::expectClean();
}

// Two threads queue at the same moment, round after round: each call arrives whole, its id
// with its own block.
TEST_F(NativeCallLua, TwoThreadsEachQueueOneCallWhole) {
  initialize();
  registerRecorders({"one", "two"});
  constexpr int kRounds = 100;
  for (int round = 0; round < kRounds; ++round) {
    const std::string first(4096 + round, static_cast<char>('A' + round % 26));
    const std::string second(3000 + round, static_cast<char>('a' + round % 26));
    std::atomic<int> ready{0};
    std::string thrown[2];
    auto queueFrom = [&](int index, const char* id, const std::string& payload) {
      return [&, index, id](JNIEnv* env) {
        const std::string block = "1#S" + std::to_string(payload.size()) + "*" + payload + "#";
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        thrown[index] = nativeCallLua(env, std::string(id), block);
      };
    };
    std::thread a = attachedThread(queueFrom(0, "one", first));
    std::thread b = attachedThread(queueFrom(1, "two", second));
    a.join();
    b.join();
    ASSERT_EQ("", thrown[0]) << "round " << round;
    ASSERT_EQ("", thrown[1]) << "round " << round;

    Delivered got = update();
    ASSERT_EQ(2u, got.size()) << "round " << round;
    if (got[0].compare(0, 3, "two") == 0) std::swap(got[0], got[1]);
    EXPECT_EQ("one(s:" + first + ")", got[0]) << "round " << round;
    EXPECT_EQ("two(s:" + second + ")", got[1]) << "round " << round;
  }
  testjvm::expectClean();
}

// --- Binding and timing -------------------------------------------------------------------

// After shutdown the class is unbound: the next call binds it on its own thread, is queued
// like any other, and is delivered once a script runs a pass again. Calls from before request
// 1 are gone.
TEST_F(NativeCallLua, BindsTheClassItselfAfterDeinitialisation) {
  initialize();
  registerRecorders({"cb"});
  ASSERT_EQ("", queueCall("cb", "1#S3*old#"));
  ASSERT_EQ(0, vantrix_sendRequest(1, nullptr)) << vantrix_lastError();
  jnifaults::resetCounts();

  std::string thrown = "(not run)";
  onAttachedThread([&](JNIEnv* env) {
    thrown = nativeCallLua(env, std::string("cb"), std::string("1#S3*new#"));
  });
  EXPECT_EQ("", thrown);
  EXPECT_EQ(1, jnifaults::count(Call::FindClass));
  EXPECT_EQ(1, jnifaults::count(Call::NewGlobalRef));
  EXPECT_EQ(1, jnifaults::count(Call::MonitorEnter));

  ASSERT_EQ(0, vantrix_sendRequest(0, nullptr)) << vantrix_lastError();
  EXPECT_EQ(1, jnifaults::count(Call::FindClass)) << "initialisation found the class bound";
  EXPECT_EQ(Delivered({"cb(s:new)"}), update());

  // Bound now: a further call makes no binding calls.
  jnifaults::resetCounts();
  ASSERT_EQ("", queueCall("cb", "1#S4*next#"));
  EXPECT_EQ(0, jnifaults::count(Call::FindClass));
  EXPECT_EQ(Delivered({"cb(s:next)"}), update());
  testjvm::expectClean();
}

// Java may queue calls before the engine has initialised the plug-in and before any script
// has required the module: they wait, in order, for the first frame after init().
TEST_F(NativeCallLua, CallsQueuedBeforeAnyScriptAreDeliveredByTheFirstPass) {
  ASSERT_EQ("", queueCall("a", "1#N1*1#"));
  ASSERT_EQ("", queueCall("b", "2#N1*2#B1#"));
  ASSERT_EQ("", queueCall("a", "0#"));
  EXPECT_EQ(1, jnifaults::count(Call::FindClass)) << "the first call bound the class";

  ASSERT_EQ(0, vantrix_sendRequest(0, nullptr)) << vantrix_lastError();
  ASSERT_EQ("", testjvm::run("require 'torvanel'"));
  registerRecorders({"a", "b"});
  ASSERT_EQ("", queueCall("b", "1#S5*later#"));
  ASSERT_EQ("", testjvm::run("torvanel.init()"));
  EXPECT_EQ(Delivered(), takeDelivered()) << "init() delivers nothing";

  EXPECT_EQ(0, vantrix_stepFrame()) << vantrix_lastError();
  EXPECT_EQ(Delivered({"a(n:1)", "b(n:2,b:true)", "a()", "b(s:later)"}), takeDelivered());
  EXPECT_EQ(0, vantrix_stepFrame()) << vantrix_lastError();
  EXPECT_EQ(Delivered(), takeDelivered());
  testjvm::expectClean();
}

}  // namespace
