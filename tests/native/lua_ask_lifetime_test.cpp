// The life of Java's asks (Torvanel.requestLua) across the plug-in's shutdown and over many
// asks, in the real VM: every asker gets exactly one outcome: an ask still queued at shutdown
// fails with the shutdown's text and counts as a dropped call, a deferred reply still open
// fails its ask with the same text and counts as a closed request, a reply dropped before the
// shutdown fails as dropped; an old reply answers nothing after a restart, and asks queued
// between a shutdown and the next start are delivered after it. A shutdown inside an ask's
// callback fails that ask once. 10^5 asks answered at once and 10^5 deferred replies dropped,
// with the collectors of both sides forced, leave Lua's memory and the Java heap flat.
//
// Memory is measured as the requests' memory tests measure it (request_lifetime_test.cpp):
// after full collections, over three parts after a warm-up, the least growth of a part.
#include <gtest/gtest.h>
#include <jni.h>

#include <string>

#include "jni_faults.h"
#include "native_test_helpers.h"
#include "test_jvm.h"
#include "vantrix_host.h"

extern "C" {
#include <lua.h>
}

namespace {

using nativetest::deinitialize;
using nativetest::initialize;
using nativetest::installFixtures;
using nativetest::luaGlobalNumber;
using nativetest::luaGlobalString;

const char kShutdownText[] = "Torvanel -> shutdown dropped the call before Lua answered";

// The counts of the shutdown reports the recording listener heard since the last call, as
// "calls replies requests" each, and any other error by its text.
std::string takeReports() {
  JNIEnv* env = testjvm::env();
  EXPECT_EQ(JNI_OK, env->PushLocalFrame(16));
  jclass requests = env->FindClass("torvanel/fixtures/Requests");
  jmethodID take = env->GetStaticMethodID(requests, "takeHeardErrors", "()[Ljava/lang/Object;");
  jobjectArray errors = static_cast<jobjectArray>(env->CallStaticObjectMethod(requests, take));
  EXPECT_EQ("", testjvm::takeException());
  jclass report =
      env->FindClass("com/vantrixstudio/android/plugins/torvanel/Torvanel$ShutdownReport");
  std::string text;
  const jsize n = errors == nullptr ? 0 : env->GetArrayLength(errors);
  for (jsize i = 0; i < n; ++i) {
    jobject error = env->GetObjectArrayElement(errors, i);
    if (!text.empty()) text += "; ";
    const bool isReport = env->IsInstanceOf(error, report);
    if (isReport) {
      for (const char* count : {"droppedCalls", "droppedReplies", "closedRequests"}) {
        jmethodID method = env->GetMethodID(report, count, "()I");
        text += std::to_string(env->CallIntMethod(error, method));
        EXPECT_EQ("", testjvm::takeException()) << count;
        if (count[0] != 'c') text += " ";
      }
    } else {
      text += "(not a shutdown report)";
    }
    env->DeleteLocalRef(error);
  }
  EXPECT_EQ("", testjvm::takeException());
  env->PopLocalFrame(nullptr);
  return text;
}

// The fixtures' asks' outcomes since the last call, one line each (ask.outcomes).
std::string outcomes() {
  EXPECT_EQ("", testjvm::run("outcomes = torvanel.callJava('ask.outcomes')"));
  return luaGlobalString("outcomes");
}

int shutDownNow(lua_State* L) {
  lua_pushboolean(L, vantrix_sendRequest(1, nullptr) == 0);
  return 1;
}

class LuaAskLifetime : public testjvm::Test {
 protected:
  void SetUp() override {
    testjvm::Test::SetUp();
    installFixtures();
    globalsBefore_ = jnifaults::liveGlobalRefs();
    ASSERT_NO_FATAL_FAILURE(initialize());
    ASSERT_EQ("", testjvm::run("torvanel.callJava('test.listen')"));
  }
  void TearDown() override {
    testjvm::run("if torvanel then pcall(torvanel.callJava, 'test.unlisten') end");
    testjvm::Test::TearDown();
  }
  long globalsBefore_ = 0;
};

TEST_F(LuaAskLifetime, ShutdownGivesEveryWaitingAskItsOneFailureAndCountsIt) {
  // Answered at once; a deferred reply answered; one open; one dropped and not yet told; two
  // asks queued.
  ASSERT_EQ("", testjvm::run(R"(
    torvanel.register('echo', function(...) return ... end)
    torvanel.register('keep', function() kept = torvanel.reply() end)
    torvanel.register('answered', function() answered = torvanel.reply() end)
    torvanel.register('drop', function() torvanel.reply() end)
    for _, id in ipairs({'echo', 'answered', 'keep', 'drop'}) do
      assert(torvanel.call('ask.request', id, 1) == '')
    end
    torvanel._update()
    assert(answered:send('sent') == true)
    collectgarbage() collectgarbage()
    assert(torvanel.call('ask.request', 'echo', 2) == '')
    assert(torvanel.call('ask.request', 'missing', 3) == '')
  )"));
  EXPECT_EQ("answer [1.0]\nanswer [\"sent\"]", outcomes());
  EXPECT_EQ("", takeReports());

  deinitialize();
  EXPECT_EQ("2 0 1", takeReports()) << "the queued asks and the open deferred reply";
  initialize();
  const std::string shutdown = std::string("failure ") + kShutdownText;
  EXPECT_EQ("failure Torvanel -> requestLua(\"drop\"): the reply was dropped without an answer\n" +
                shutdown + "\n" + shutdown + "\n" + shutdown,
            outcomes());
  ASSERT_EQ("", testjvm::run(R"(
    assert(kept:isOpen() == false, 'an old reply open')
    assert(kept:send('late') == false, 'an old reply answers')
    assert(kept:fail('late') == false, 'an old reply fails')
    torvanel._update()
    assert(torvanel.callJava('ask.waiting') == 0, 'askers waiting')
    assert(torvanel.callJava('ask.twice') == 0, 'askers with two outcomes')
  )"));
  EXPECT_EQ("", outcomes()) << "nothing after the restart";

  // An old reply collected after the restart notes nothing; a shutdown with nothing waiting
  // reports nothing.
  ASSERT_EQ("", testjvm::run("kept = nil collectgarbage() collectgarbage() torvanel._update()"));
  EXPECT_EQ("", outcomes());
  deinitialize();
  EXPECT_EQ("", takeReports());
  EXPECT_EQ(0, jnifaults::liveGlobalRefs() - globalsBefore_) << "left after shutdown";
  testjvm::expectClean();
}

TEST_F(LuaAskLifetime, AsksQueuedWhileThePlugInIsDownAreAnsweredAfterItStarts) {
  ASSERT_EQ("", testjvm::run("torvanel.register('echo', function(...) return ... end)"));
  deinitialize();
  EXPECT_EQ("", takeReports());
  // From a Java thread of its own, with the plug-in down (the fixtures' thread helpers need a
  // running plug-in to be reached, so the ask goes straight through JNI).
  JNIEnv* env = testjvm::env();
  jclass torvanel = env->FindClass("com/vantrixstudio/android/plugins/torvanel/Torvanel");
  jclass asks = env->FindClass("torvanel/fixtures/Asks");
  ASSERT_NE(nullptr, asks) << testjvm::takeException();
  jmethodID askWhileDown = env->GetStaticMethodID(asks, "askWhileDown", "(Ljava/lang/String;)V");
  ASSERT_NE(nullptr, askWhileDown) << testjvm::takeException();
  jstring id = env->NewStringUTF("echo");
  env->CallStaticVoidMethod(asks, askWhileDown, id);
  EXPECT_EQ("", testjvm::takeException());
  env->DeleteLocalRef(id);
  env->DeleteLocalRef(asks);
  env->DeleteLocalRef(torvanel);

  initialize();
  ASSERT_EQ("", testjvm::run("torvanel._update()"));
  EXPECT_EQ("answer [\"while down\"]", outcomes());

  // Asked while down, and the plug-in shut down once more before it started: the ask bound
  // the class, so that shutdown drops it, fails it and counts it.
  deinitialize();
  EXPECT_EQ("", takeReports());
  asks = env->FindClass("torvanel/fixtures/Asks");
  id = env->NewStringUTF("echo");
  env->CallStaticVoidMethod(asks, askWhileDown, id);
  EXPECT_EQ("", testjvm::takeException());
  env->DeleteLocalRef(id);
  env->DeleteLocalRef(asks);
  deinitialize();
  EXPECT_EQ("1 0 0", takeReports());
  initialize();
  ASSERT_EQ("", testjvm::run("torvanel._update()"));
  EXPECT_EQ(std::string("failure ") + kShutdownText, outcomes());
  deinitialize();
  EXPECT_EQ("", takeReports());
  testjvm::expectClean();
}

TEST_F(LuaAskLifetime, ShutdownInsideAnAsksCallbackFailsThatAskOnce) {
  lua_State* L = testjvm::L();
  lua_pushcfunction(L, shutDownNow);
  lua_setglobal(L, "shutDownNow");
  ASSERT_EQ("", testjvm::run(R"(
    torvanel.register('down', function() shut = shutDownNow() return 'after' end)
    torvanel.register('keepDown', function() kept = torvanel.reply() shut = shutDownNow() end)
    torvanel.register('echo', function(...) return ... end)
    assert(torvanel.call('ask.request', 'down') == '')
    assert(torvanel.call('ask.request', 'echo', 1) == '')
  )"));
  EXPECT_EQ("", testjvm::run("torvanel._update()")) << "the pass that shut down";
  EXPECT_EQ("1 0 0", takeReports()) << "the ask after it";
  initialize();
  EXPECT_EQ("", testjvm::run("assert(shut == true) torvanel._update()"));
  const std::string shutdown = std::string("failure ") + kShutdownText;
  EXPECT_EQ(shutdown + "\n" + shutdown, outcomes());

  ASSERT_EQ("", testjvm::run("assert(torvanel.call('ask.request', 'keepDown') == '') "
                             "torvanel._update() assert(kept:isOpen() == false) "
                             "assert(kept:send(1) == false)"));
  EXPECT_EQ("0 0 1", takeReports()) << "the reply taken before the shutdown";
  initialize();
  EXPECT_EQ(shutdown, outcomes());
  EXPECT_EQ("", testjvm::run("assert(torvanel.callJava('ask.waiting') == 0) "
                             "assert(torvanel.callJava('ask.twice') == 0)"));
  testjvm::expectClean();
}

// Lua's memory after full collections, and the Java heap after System.gc() (test.heapUsed).
long luaBytes() {
  EXPECT_EQ("", testjvm::run("collectgarbage('collect') collectgarbage('collect') "
                             "luaBytes = collectgarbage('count') * 1024"));
  return luaGlobalNumber("luaBytes");
}
long javaHeap() {
  EXPECT_EQ("", testjvm::run("javaHeap = torvanel.callJava('test.heapUsed')"));
  return luaGlobalNumber("javaHeap");
}

struct Growth {
  long lua;
  long java;
};
Growth leastGrowth(const std::string& chunk) {
  EXPECT_EQ("", testjvm::run(chunk));
  long luaBefore = luaBytes();
  long javaBefore = javaHeap();
  Growth least{0, 0};
  for (int part = 0; part < 3; ++part) {
    EXPECT_EQ("", testjvm::run(chunk));
    const long luaAfter = luaBytes();
    const long javaAfter = javaHeap();
    if (part == 0 || luaAfter - luaBefore < least.lua) least.lua = luaAfter - luaBefore;
    if (part == 0 || javaAfter - javaBefore < least.java) least.java = javaAfter - javaBefore;
    luaBefore = luaAfter;
    javaBefore = javaAfter;
  }
  return least;
}

// 10^5 asks a part, answered at once, delivered in passes of 10^4.
TEST_F(LuaAskLifetime, HundredThousandAnsweredAsksLeaveMemoryFlat) {
  ASSERT_EQ("", testjvm::run("torvanel.register('echo', function(v) return v end)"));
  const Growth growth = leastGrowth(
      "for part = 1, 10 do torvanel.callJava('ask.many', 10000, 'echo') torvanel._update() end "
      "assert(torvanel.callJava('ask.counts') == '100000 0 0')");
  EXPECT_LT(growth.lua, 32l << 10);
  EXPECT_LT(growth.java, 1l << 20);
  EXPECT_EQ("", testjvm::run("assert(torvanel.callJava('ask.waiting') == 0)"));
  deinitialize();
  EXPECT_EQ("", takeReports());
  EXPECT_EQ(0, jnifaults::liveGlobalRefs() - globalsBefore_) << "left after shutdown";
  testjvm::expectClean();
}

// 10^5 deferred replies a part, dropped and collected by Lua's collector (forced), each failing
// its ask on the next pass; the Java heap after System.gc().
TEST_F(LuaAskLifetime, HundredThousandDroppedRepliesLeaveMemoryFlat) {
  ASSERT_EQ("", testjvm::run("torvanel.register('drop', function() torvanel.reply() end)"));
  const Growth growth = leastGrowth(
      "for part = 1, 10 do torvanel.callJava('ask.many', 10000, 'drop') torvanel._update() "
      "collectgarbage() collectgarbage() torvanel._update() end "
      "assert(torvanel.callJava('ask.counts') == '0 100000 0')");
  EXPECT_LT(growth.lua, 32l << 10);
  EXPECT_LT(growth.java, 1l << 20);
  EXPECT_EQ("", testjvm::run("assert(torvanel.callJava('ask.waiting') == 0) "
                             "assert(torvanel.callJava('ask.twice') == 0)"));
  deinitialize();
  EXPECT_EQ("", takeReports());
  testjvm::expectClean();
}

}  // namespace
