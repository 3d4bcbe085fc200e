// nativeCallLua racing deinitialisation, with the interleavings forced through the class
// retirement's seam: a call that read the class reference before shutdown cleared it, and a
// call that starts while shutdown waits for the users of the old reference. Either way the
// call is queued (for the next initialisation), no exception is thrown and shutdown ends.
//
// The plug-in's code runs here from the internal library linked into the test (its own copy
// of the plug-in's state, driven through its g_pluginMain and its nativeCallLua symbol), in
// the real VM, next to the loaded plug-in, which is not used.
#include <gtest/gtest.h>
#include <jni.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "native_test_helpers.h"
#include "state/class_retirement.h"
#include "state/global_state.h"
#include "test_jvm.h"

extern "C" {
#include <lauxlib.h>
void* g_pluginMain(lua_State* L, int request);
JNIEXPORT void JNICALL Java_com_vantrixstudio_android_plugins_torvanel_Torvanel_nativeCallLua(
    JNIEnv* env, jobject receiver, jstring id, jbyteArray params);
}

namespace {

using torvanel::ClassRetirement;

constexpr auto kBound = std::chrono::seconds(10);

// Sends a request to the internal copy in protected mode; "" or the error raised.
std::string request(int code) {
  lua_State* L = testjvm::L();
  struct Request {
    int code;
  } r{code};
  const int status = lua_cpcall(
      L,
      [](lua_State* S) {
        g_pluginMain(S, static_cast<Request*>(lua_touserdata(S, 1))->code);
        return 0;
      },
      &r);
  if (status == 0) return "";
  std::string error = lua_tostring(L, -1);
  lua_pop(L, 1);
  return error;
}

// nativeCallLua("late", "1#N1*7#") of the internal copy on env's thread; what it threw.
std::string queueLate(JNIEnv* env) {
  jstring id = env->NewStringUTF("late");
  jbyteArray block = env->NewByteArray(7);
  env->SetByteArrayRegion(block, 0, 7, reinterpret_cast<const jbyte*>("1#N1*7#"));
  Java_com_vantrixstudio_android_plugins_torvanel_Torvanel_nativeCallLua(env, nullptr, id, block);
  std::string thrown = nativetest::takePending(env);
  env->DeleteLocalRef(block);
  env->DeleteLocalRef(id);
  return thrown;
}

bool waitFor(const std::atomic<bool>& flag) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

std::atomic<bool> g_userRead{false};
std::atomic<bool> g_retirerWaiting{false};
std::atomic<bool> g_timedOut{false};
std::string g_thrown = "(not run)";

enum class Order {
  UserReadBeforeTheClear,   // the user holds the bound reference when shutdown clears it
  UserEntersWhileRetiring,  // the user starts after the clear, while shutdown waits
};

struct Race {
  const char* name;
  Order order;
};

void PrintTo(const Race& r, std::ostream* os) { *os << r.name; }

// The user stops after its read until shutdown waits for it.
void holdUserUntilTheRetirerWaits(ClassRetirement::Event event) {
  if (event == ClassRetirement::Event::UserRead) {
    g_userRead.store(true);
    if (!waitFor(g_retirerWaiting)) g_timedOut.store(true);
  } else {
    g_retirerWaiting.store(true);
  }
}

// Shutdown, once it waits, runs a whole nativeCallLua on another thread.
void queueWhileTheRetirerWaits(ClassRetirement::Event event) {
  if (event != ClassRetirement::Event::RetirerWaiting) return;
  g_retirerWaiting.store(true);
  nativetest::onAttachedThread([](JNIEnv* env) { g_thrown = queueLate(env); });
}

class RetirementRace : public testjvm::Test, public ::testing::WithParamInterface<Race> {
 protected:
  void TearDown() override {
    torvanel::g_classRetirement.setSeam(nullptr);
    testjvm::Test::TearDown();
  }
};

TEST_P(RetirementRace, CallIsQueuedForTheNextInitialisation) {
  ASSERT_EQ("", request(0));
  ASSERT_NE(nullptr, torvanel::g_javaClass.load());

  if (GetParam().order == Order::UserReadBeforeTheClear) {
    torvanel::g_classRetirement.setSeam(holdUserUntilTheRetirerWaits);
    std::thread user = nativetest::attachedThread([](JNIEnv* env) { g_thrown = queueLate(env); });
    ASSERT_TRUE(waitFor(g_userRead)) << "the call never read the class";
    EXPECT_EQ("", request(1));
    user.join();
  } else {
    torvanel::g_classRetirement.setSeam(queueWhileTheRetirerWaits);
    EXPECT_EQ("", request(1));
  }
  torvanel::g_classRetirement.setSeam(nullptr);

  EXPECT_FALSE(g_timedOut.load());
  EXPECT_TRUE(g_retirerWaiting.load());
  EXPECT_EQ("", g_thrown) << "the call throws nothing";
  EXPECT_EQ(1u, torvanel::g_luaCalls.getNumCalls()) << "the call is queued, not dropped";
  EXPECT_TRUE(testjvm::monitorFreeWithin(testjvm::kMonitorBoundMs, testjvm::companionClass()));

  // The next initialisation delivers it.
  ASSERT_EQ("", request(0));
  EXPECT_EQ("", testjvm::run("require 'torvanel' "
                             "torvanel.register('late', function(n) lateArgument = n end) "
                             "torvanel._update()"));
  EXPECT_EQ(7, nativetest::luaGlobalNumber("lateArgument"));
  EXPECT_EQ(0u, torvanel::g_luaCalls.getNumCalls());
  EXPECT_EQ("", request(1));
}

const Race kRaces[] = {
    {"UserReadBeforeTheClear", Order::UserReadBeforeTheClear},
    {"UserEntersWhileRetiring", Order::UserEntersWhileRetiring},
};

INSTANTIATE_TEST_SUITE_P(EachOrder, RetirementRace, ::testing::ValuesIn(kRaces),
                         nativetest::ParamName());

}  // namespace
