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

#include "jni_faults.h"
#include "test_jvm.h"
#include "vantrix_host.h"

extern "C" {
#include <lauxlib.h>
}

namespace {

using jnifaults::Call;

// The pending exception as Java's toString() gives it, cleared; "" when none is pending.
// Works on any attached thread.
std::string takePending(JNIEnv* env) {
  if (!env->ExceptionCheck()) return std::string();
  jthrowable thrown = env->ExceptionOccurred();
  env->ExceptionClear();
  std::string text = "(no text)";
  if (env->PushLocalFrame(4) == JNI_OK) {
    jclass object = env->FindClass("java/lang/Object");
    jmethodID toString = env->GetMethodID(object, "toString", "()Ljava/lang/String;");
    jstring s = static_cast<jstring>(env->CallObjectMethod(thrown, toString));
    if (!env->ExceptionCheck() && s != nullptr) {
      const char* chars = env->GetStringUTFChars(s, nullptr);
      if (chars != nullptr) text = chars;
      if (chars != nullptr) env->ReleaseStringUTFChars(s, chars);
    }
    env->ExceptionClear();
    env->PopLocalFrame(nullptr);
  }
  env->DeleteLocalRef(thrown);
  return text;
}

jmethodID nativeCallLuaMethod(JNIEnv* env) {
  return env->GetStaticMethodID(testjvm::companionClass(), "nativeCallLua",
                                "(Ljava/lang/String;[B)V");
}

// Torvanel.nativeCallLua(id, block) on env's thread, with nullopt for a null argument. Returns
// what it threw ("" for nothing). Every local reference made here is deleted.
std::string nativeCallLua(JNIEnv* env, const std::optional<std::string>& id,
                          const std::optional<std::string>& block) {
  static jmethodID method = nativeCallLuaMethod(env);
  if (env->PushLocalFrame(4) != JNI_OK) return "PushLocalFrame failed";
  jstring jid = id ? env->NewStringUTF(id->c_str()) : nullptr;
  jbyteArray array = nullptr;
  if (block) {
    array = env->NewByteArray(static_cast<jsize>(block->size()));
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(block->size()),
                            reinterpret_cast<const jbyte*>(block->data()));
  }
  env->CallStaticVoidMethod(testjvm::companionClass(), method, jid, array);
  std::string thrown = takePending(env);
  env->PopLocalFrame(nullptr);
  return thrown;
}

std::string runtimeException(const std::string& text) {
  return "java.lang.RuntimeException: " + text;
}

// Runs `body(env)` on a new thread attached to the real VM, and waits for it.
template <typename Body>
void onAttachedThread(Body body) {
  std::thread([&body] {
    JNIEnv* env = nullptr;
    if (testjvm::vm()->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) {
      ADD_FAILURE() << "AttachCurrentThread failed";
      return;
    }
    body(env);
    testjvm::vm()->DetachCurrentThread();
  }).join();
}

class NativeCallLua : public testjvm::Test {
 protected:
  void SetUp() override {
    testjvm::Test::SetUp();
    ASSERT_NE(nullptr, testjvm::companionClass());
  }

  static void initialize() {
    ASSERT_EQ(0, vantrix_sendRequest(0, nullptr)) << vantrix_lastError();
    ASSERT_EQ("", testjvm::run("require 'torvanel'"));
  }

  // Callbacks under `ids` that record "id(arguments)" in the global list `delivered`, each
  // argument as its type's first letter, ":" and its value.
  static void registerRecorders(const std::vector<std::string>& ids) {
    std::string chunk =
        "delivered = delivered or {} "
        "local function recorder(id) return function(...) local parts = {} "
        "for i = 1, select('#', ...) do local v = select(i, ...) "
        "parts[i] = type(v):sub(1, 1) .. ':' .. tostring(v) end "
        "delivered[#delivered + 1] = id .. '(' .. table.concat(parts, ',') .. ')' end end ";
    for (const std::string& id : ids)
      chunk += "torvanel.register('" + id + "', recorder('" + id + "')) ";
    ASSERT_EQ("", testjvm::run(chunk));
  }

  // What the recorders took since the last call, exact bytes.
  static std::vector<std::string> takeDelivered() {
    lua_State* L = testjvm::L();
    std::vector<std::string> taken;
    lua_getglobal(L, "delivered");
    if (lua_istable(L, -1)) {
      for (int i = 1;; ++i) {
        lua_rawgeti(L, -1, i);
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        if (text == nullptr) {
          lua_pop(L, 1);
          break;
        }
        taken.emplace_back(text, length);
        lua_pop(L, 1);
      }
    }
    lua_pop(L, 1);
    lua_newtable(L);
    lua_setglobal(L, "delivered");
    return taken;
  }

  // One dispatch pass; returns what it delivered.
  static std::vector<std::string> update() {
    EXPECT_EQ("", testjvm::run("torvanel._update()"));
    return takeDelivered();
  }

  static std::string queue(const std::string& id, const std::string& block) {
    return nativeCallLua(testjvm::env(), id, block);
  }
};

using Delivered = std::vector<std::string>;

// --- Every failure ------------------------------------------------------------------------

struct QueueFailure {
  const char* name;
  bool unbound;              // request 1 came before the call: it binds the class itself
  std::vector<Call> faults;  // failNext of each
  std::optional<std::string> id;
  std::optional<std::string> block;
  const char* message;
  bool queued;  // the call is queued all the same
};

void PrintTo(const QueueFailure& f, std::ostream* os) { *os << f.name; }

const char kFailBlock[] = "1#S4*fail#";

const QueueFailure kQueueFailures[] = {
    {"FindClass", true, {Call::FindClass}, "cb", kFailBlock,
     "Torvanel -> Error finding Java class in nativeCallLua(...) method!", false},
    {"NewGlobalRef", true, {Call::NewGlobalRef}, "cb", kFailBlock,
     "Torvanel -> Error creating global Java class reference in nativeCallLua(...) method!", false},
    {"MonitorEnter", false, {Call::MonitorEnter}, "cb", kFailBlock,
     "Torvanel -> Error synchronizing (enter) thread in callJava(id, ...) method!", false},
    {"GetStringUTFChars", false, {Call::GetStringUTFChars}, "cb", kFailBlock,
     "Torvanel -> Memory error in parameter 'id' in nativeCallLua(...)!", false},
    {"NullId", false, {}, std::nullopt, kFailBlock,
     "Torvanel -> Null 'id' parameter in nativeCallLua(...) method!", false},
    {"NullArray", false, {}, "cb", std::nullopt,
     "Torvanel -> Error in byte array object from Java in nativeCallLua(id, ...)!", false},
    {"EmptyArray", false, {}, "cb", "",
     "Torvanel -> Error in byte array size from Java in nativeCallLua(id, ...)!", false},
    {"GetByteArrayElements", false, {Call::GetByteArrayElements}, "cb", kFailBlock,
     "Torvanel -> Error in byte array from Java in nativeCallLua(id, ...)!", false},
    {"MonitorExit", false, {Call::MonitorExit}, "cb", kFailBlock,
     "Torvanel -> Error synchronizing (exit) thread in callJava(id, ...) method!", true},
};

class NativeCallLuaFailure : public NativeCallLua,
                             public ::testing::WithParamInterface<QueueFailure> {};

TEST_P(NativeCallLuaFailure, ThrowsOneRuntimeExceptionAndLeavesTheQueueAsItWas) {
  const QueueFailure& f = GetParam();
  initialize();
  registerRecorders({"cb"});
  ASSERT_EQ("", queue("cb", "1#S6*before#"));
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
  ASSERT_EQ("", queue("cb", "1#S5*after#"));
  if (f.unbound) {
    ASSERT_EQ(0, vantrix_sendRequest(0, nullptr)) << vantrix_lastError();
  }
  Delivered expected;
  if (!f.unbound) expected.push_back("cb(s:before)");
  if (f.queued) expected.push_back("cb(s:fail)");
  expected.push_back("cb(s:after)");
  EXPECT_EQ(expected, update());
  EXPECT_EQ(Delivered(), update());
  testjvm::expectClean();
}

INSTANTIATE_TEST_SUITE_P(EachFailure, NativeCallLuaFailure, ::testing::ValuesIn(kQueueFailures),
                         [](const ::testing::TestParamInfo<QueueFailure>& info) {
                           return std::string(info.param.name);
                         });

// Failures on a thread other than the Lua thread: the monitor is given back there too, so the
// Lua thread's next pass does not wait.
TEST_F(NativeCallLua, FailuresOnAnotherThreadGiveTheMonitorBack) {
  initialize();
  registerRecorders({"cb"});
  std::vector<std::string> thrown;
  onAttachedThread([&](JNIEnv* env) {
    jnifaults::failNext(Call::GetByteArrayElements);
    thrown.push_back(nativeCallLua(env, std::string("cb"), std::string(kFailBlock)));
    thrown.push_back(nativeCallLua(env, std::string("cb"), std::nullopt));
    jnifaults::failNext(Call::MonitorExit);
    thrown.push_back(nativeCallLua(env, std::string("cb"), std::string("1#S4*kept#")));
  });
  EXPECT_EQ((std::vector<std::string>{
                runtimeException(
                    "Torvanel -> Error in byte array from Java in nativeCallLua(id, ...)!"),
                runtimeException(
                    "Torvanel -> Error in byte array object from Java in nativeCallLua(id, ...)!"),
                runtimeException(
                    "Torvanel -> Error synchronizing (exit) thread in callJava(id, ...) method!")}),
            thrown);
  testjvm::expectClean();
  EXPECT_EQ(Delivered({"cb(s:kept)"}), update());
}

// --- What is queued -----------------------------------------------------------------------

TEST_F(NativeCallLua, QueuesEveryByteOfTheBlock) {
  initialize();
  registerRecorders({"cb"});
  const std::string payload("a\0b\xff\x80\x7f\x01z", 8);
  const std::string block = "2#S8*" + payload + "#S1*\xc3#";
  ASSERT_EQ("", queue("cb", block));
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
      return [&, index, id] {
        JNIEnv* env = nullptr;
        if (testjvm::vm()->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) {
          thrown[index] = "not attached";
          return;
        }
        const std::string block = "1#S" + std::to_string(payload.size()) + "*" + payload + "#";
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        thrown[index] = nativeCallLua(env, std::string(id), block);
        testjvm::vm()->DetachCurrentThread();
      };
    };
    std::thread a(queueFrom(0, "one", first));
    std::thread b(queueFrom(1, "two", second));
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

// After request 1 the class is unbound: the next call binds it on its own thread, is queued
// like any other, and is delivered once a script runs a pass again. Calls from before request
// 1 are gone.
TEST_F(NativeCallLua, BindsTheClassItselfAfterDeinitialisation) {
  initialize();
  registerRecorders({"cb"});
  ASSERT_EQ("", queue("cb", "1#S3*old#"));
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
  EXPECT_EQ(1, jnifaults::count(Call::FindClass)) << "request 0 found the class bound";
  EXPECT_EQ(Delivered({"cb(s:new)"}), update());

  // Bound now: a further call makes no binding calls.
  jnifaults::resetCounts();
  ASSERT_EQ("", queue("cb", "1#S4*next#"));
  EXPECT_EQ(0, jnifaults::count(Call::FindClass));
  EXPECT_EQ(Delivered({"cb(s:next)"}), update());
  testjvm::expectClean();
}

// Java may queue calls before the engine has initialised the plug-in and before any script
// has required the module: they wait, in order, for the first frame after init().
TEST_F(NativeCallLua, CallsQueuedBeforeAnyScriptAreDeliveredByTheFirstPass) {
  ASSERT_EQ("", queue("a", "1#N1*1#"));
  ASSERT_EQ("", queue("b", "2#N1*2#B1#"));
  ASSERT_EQ("", queue("a", "0#"));
  EXPECT_EQ(1, jnifaults::count(Call::FindClass)) << "the first call bound the class";

  ASSERT_EQ(0, vantrix_sendRequest(0, nullptr)) << vantrix_lastError();
  ASSERT_EQ("", testjvm::run("require 'torvanel'"));
  registerRecorders({"a", "b"});
  ASSERT_EQ("", queue("b", "1#S5*later#"));
  ASSERT_EQ("", testjvm::run("torvanel.init()"));
  EXPECT_EQ(Delivered(), takeDelivered()) << "init() delivers nothing";

  EXPECT_EQ(0, vantrix_stepFrame()) << vantrix_lastError();
  EXPECT_EQ(Delivered({"a(n:1)", "b(n:2,b:true)", "a()", "b(s:later)"}), takeDelivered());
  EXPECT_EQ(0, vantrix_stepFrame()) << vantrix_lastError();
  EXPECT_EQ(Delivered(), takeDelivered());
  testjvm::expectClean();
}

}  // namespace
