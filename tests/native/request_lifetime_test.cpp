// The life of requests across the plug-in's shutdown and over many requests, in the real VM:
// shutdown drops the queued calls and replies, closes the open requests (their replies then
// answer nothing) and tells the error listener once what it dropped and closed; handles are
// never given out twice, also across restarts; requests open at shutdown leave nothing behind
// on either side; a million answered requests, and a hundred thousand never answered and then
// cancelled, leave Lua's memory and the Java heap flat. The queue limit holds from the first
// bind and across restarts.
//
// Memory is measured after full collections (Lua's collectgarbage("count"), the Java heap in
// use after System.gc()) over three parts of the requests, after a warm-up: what the plug-in
// kept per request would grow every part alike, so the part that grew least is the one
// measured, as the VM's own late compiles and the collectors' slack grow in bursts.
#include <gtest/gtest.h>
#include <jni.h>

#include <string>
#include <utility>
#include <vector>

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

const char kShutdownReportClass[] =
    "com/vantrixstudio/android/plugins/torvanel/Torvanel$ShutdownReport";

// The fixtures' Requests class (package-private, reached through JNI).
jclass requestsClass(JNIEnv* env) { return env->FindClass("torvanel/fixtures/Requests"); }

// One error the recording listener heard: its class name and the counts of a ShutdownReport.
struct Heard {
  std::string text;  // toString()
  bool isShutdownReport = false;
  int droppedCalls = -1;
  int droppedReplies = -1;
  int closedRequests = -1;
};

std::string stringOf(JNIEnv* env, jobject object) {
  jclass objectClass = env->FindClass("java/lang/Object");
  jmethodID toString = env->GetMethodID(objectClass, "toString", "()Ljava/lang/String;");
  jstring text = static_cast<jstring>(env->CallObjectMethod(object, toString));
  std::string result;
  if (env->ExceptionCheck()) {
    result = "(toString threw " + testjvm::takeException() + ")";
  } else if (text != nullptr) {
    const char* chars = env->GetStringUTFChars(text, nullptr);
    result = chars;
    env->ReleaseStringUTFChars(text, chars);
    env->DeleteLocalRef(text);
  }
  env->DeleteLocalRef(objectClass);
  return result;
}

int intMethod(JNIEnv* env, jclass cls, jobject object, const char* name) {
  jmethodID method = env->GetMethodID(cls, name, "()I");
  if (method == nullptr) {
    ADD_FAILURE() << "no method " << name << ": " << testjvm::takeException();
    return -1;
  }
  const int value = env->CallIntMethod(object, method);
  EXPECT_EQ("", testjvm::takeException()) << name;
  return value;
}

// What the recording listener heard since the last call (Requests.takeHeardErrors()).
std::vector<Heard> takeHeard() {
  JNIEnv* env = testjvm::env();
  std::vector<Heard> heard;
  EXPECT_EQ(JNI_OK, env->PushLocalFrame(16));
  jclass requests = requestsClass(env);
  jmethodID take = env->GetStaticMethodID(requests, "takeHeardErrors", "()[Ljava/lang/Object;");
  jobjectArray errors = static_cast<jobjectArray>(env->CallStaticObjectMethod(requests, take));
  EXPECT_EQ("", testjvm::takeException());
  jclass report = env->FindClass(kShutdownReportClass);
  EXPECT_EQ("", testjvm::takeException());
  const jsize n = errors == nullptr ? 0 : env->GetArrayLength(errors);
  for (jsize i = 0; i < n; ++i) {
    jobject error = env->GetObjectArrayElement(errors, i);
    Heard h;
    h.text = stringOf(env, error);
    h.isShutdownReport = report != nullptr && env->IsInstanceOf(error, report);
    if (h.isShutdownReport) {
      h.droppedCalls = intMethod(env, report, error, "droppedCalls");
      h.droppedReplies = intMethod(env, report, error, "droppedReplies");
      h.closedRequests = intMethod(env, report, error, "closedRequests");
    }
    heard.push_back(h);
    env->DeleteLocalRef(error);
  }
  EXPECT_EQ("", testjvm::takeException());
  env->PopLocalFrame(nullptr);
  return heard;
}

// Requests.liveWeakReplies(): the replies of req.weak not collected after collections.
int liveWeakReplies() {
  JNIEnv* env = testjvm::env();
  EXPECT_EQ(JNI_OK, env->PushLocalFrame(4));
  jclass requests = requestsClass(env);
  jmethodID live = env->GetStaticMethodID(requests, "liveWeakReplies", "()I");
  const int count = env->CallStaticIntMethod(requests, live);
  EXPECT_EQ("", testjvm::takeException());
  env->PopLocalFrame(nullptr);
  return count;
}

// Lua's memory in use after full collections, in bytes.
long luaBytes() {
  EXPECT_EQ("", testjvm::run("collectgarbage('collect') collectgarbage('collect') "
                             "luaBytes = collectgarbage('count') * 1024"));
  return luaGlobalNumber("luaBytes");
}

// The Java heap in use after collections, in bytes (test.heapUsed, through callJava).
long javaHeap() {
  EXPECT_EQ("", testjvm::run("javaHeap = torvanel.callJava('test.heapUsed')"));
  return luaGlobalNumber("javaHeap");
}

class RequestLifetime : public testjvm::Test {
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

// --- Shutdown -----------------------------------------------------------------------------

TEST_F(RequestLifetime, ShutdownDropsAndClosesEverythingAndReportsItOnce) {
  // 3 calls queued; 4 requests: two kept unanswered, one answered at once and one kept and
  // answered by Java, whose 2 replies are queued. Each is counted once: the answered ones as
  // dropped replies, the unanswered ones as closed requests.
  ASSERT_EQ("", testjvm::run(R"(
    called = 0
    torvanel.register('cb', function() called = called + 1 end)
    for i = 1, 3 do assert(torvanel.callJava('test.callLuaThrown', 'cb', i) == '') end
    local function back() called = called + 1 end
    torvanel.request('req.keep', 1, back)
    torvanel.request('req.keep', 2, back)
    torvanel.request('req.echo', 3, back)
    torvanel.request('req.keep', 4, back)
    assert(torvanel.callJava('test.sendKept', 3, 'answered') == true)
    assert(torvanel.getNumRequests() == 4)
    assert(torvanel.callJava('test.queued') == 5)
  )"));
  ASSERT_TRUE(takeHeard().empty());

  deinitialize();
  const std::vector<Heard> heard = takeHeard();
  ASSERT_EQ(1u, heard.size()) << "the shutdown report, once";
  EXPECT_TRUE(heard[0].isShutdownReport) << heard[0].text;
  EXPECT_EQ(3, heard[0].droppedCalls);
  EXPECT_EQ(2, heard[0].droppedReplies);
  EXPECT_EQ(2, heard[0].closedRequests);
  EXPECT_EQ(std::string("com.vantrixstudio.android.plugins.torvanel.Torvanel$ShutdownReport: ") +
                "Torvanel -> shutdown dropped 3 queued calls and 2 replies, and closed 2 open "
                "requests",
            heard[0].text);
  testjvm::expectClean();

  // After a restart: nothing open, nothing delivered, the kept replies closed.
  initialize();
  ASSERT_EQ("", testjvm::run(R"(
    assert(torvanel.getNumRequests() == 0, 'open requests after the restart')
    assert(torvanel.callJava('test.queued') == 0, 'queued after the restart')
    for i = 1, 3 do
      assert(torvanel.callJava('test.keptOpen', i) == false, 'kept reply ' .. i .. ' open')
      assert(torvanel.callJava('test.sendKept', i, 'late') == false, 'kept reply ' .. i .. ' sent')
      assert(torvanel.callJava('test.failKept', i, 'late') == false, 'kept reply ' .. i .. ' failed')
    end
    assert(torvanel.callJava('test.queued') == 0, 'queued after the late answers')
    torvanel._update()
    assert(called == 0, 'called back after the shutdown: ' .. called)
  )"));

  // A shutdown with nothing to drop or close tells nothing; one with a single thing says so.
  deinitialize();
  EXPECT_TRUE(takeHeard().empty()) << "a report for nothing";
  initialize();
  ASSERT_EQ("", testjvm::run("torvanel.request('req.echo', function() called = called + 1 end)"));
  deinitialize();
  const std::vector<Heard> single = takeHeard();
  ASSERT_EQ(1u, single.size());
  EXPECT_EQ(0, single[0].droppedCalls);
  EXPECT_EQ(1, single[0].droppedReplies);
  EXPECT_EQ(0, single[0].closedRequests);
  EXPECT_NE(std::string::npos,
            single[0].text.find("dropped 0 queued calls and 1 reply, and closed 0 open requests"))
      << single[0].text;
  EXPECT_EQ(0, jnifaults::liveGlobalRefs() - globalsBefore_) << "left after shutdown";
  testjvm::expectClean();
}

// Each kind of thing dropped or closed alone makes the report, with the others' counts 0.
struct AloneAtShutdown {
  const char* name;
  const char* chunk;  // run after initialisation, leaving one kind of thing behind
  int droppedCalls;
  int droppedReplies;
  int closedRequests;
  const char* text;  // what the report's text holds
};

void PrintTo(const AloneAtShutdown& c, std::ostream* os) { *os << c.name; }

// clang-format off
const AloneAtShutdown kAloneAtShutdown[] = {
  {"OneQueuedCall",
   "torvanel.register('cb', function() end) "
   "assert(torvanel.callJava('test.callLuaThrown', 'cb', 1) == '')",
   1, 0, 0, "dropped 1 queued call and 0 replies, and closed 0 open requests"},
  {"OneOpenRequest", "torvanel.request('req.keep', function() end)",
   0, 0, 1, "dropped 0 queued calls and 0 replies, and closed 1 open request"},
  // Answered, its reply queued (cancel refuses it): a dropped reply, not also a closed request.
  {"OneAnsweredRequest",
   "local h = torvanel.request('req.echo', function() end) assert(not torvanel.cancel(h))",
   0, 1, 0, "dropped 0 queued calls and 1 reply, and closed 0 open requests"},
};
// clang-format on

class ShutdownWithOneThing : public RequestLifetime,
                             public ::testing::WithParamInterface<AloneAtShutdown> {};

TEST_P(ShutdownWithOneThing, ReportsItAlone) {
  const AloneAtShutdown& c = GetParam();
  ASSERT_EQ("", testjvm::run(c.chunk));
  ASSERT_TRUE(takeHeard().empty());
  deinitialize();
  const std::vector<Heard> heard = takeHeard();
  ASSERT_EQ(1u, heard.size()) << "the shutdown report, once";
  EXPECT_TRUE(heard[0].isShutdownReport) << heard[0].text;
  EXPECT_EQ(c.droppedCalls, heard[0].droppedCalls);
  EXPECT_EQ(c.droppedReplies, heard[0].droppedReplies);
  EXPECT_EQ(c.closedRequests, heard[0].closedRequests);
  EXPECT_NE(std::string::npos, heard[0].text.find(c.text)) << heard[0].text;
  initialize();
  ASSERT_EQ("", testjvm::run("torvanel._update() assert(torvanel.getNumRequests() == 0) "
                             "assert(torvanel.callJava('test.queued') == 0)"));
  deinitialize();
  EXPECT_TRUE(takeHeard().empty()) << "a report for nothing";
  EXPECT_EQ(0, jnifaults::liveGlobalRefs() - globalsBefore_) << "left after the shutdowns";
  testjvm::expectClean();
}

INSTANTIATE_TEST_SUITE_P(Kinds, ShutdownWithOneThing, ::testing::ValuesIn(kAloneAtShutdown),
                         nativetest::ParamName());

// Shutdown sent by a callback in the middle of a pass: the replies and calls after it are
// dropped, never delivered, and counted; the pass ends without an error.
int shutDownNow(lua_State* L) {
  lua_pushboolean(L, vantrix_sendRequest(1, nullptr) == 0);
  return 1;
}

TEST_F(RequestLifetime, ShutdownDuringAPassDropsWhatComesAfterTheCallback) {
  lua_State* L = testjvm::L();
  lua_pushcfunction(L, shutDownNow);
  lua_setglobal(L, "shutDownNow");
  ASSERT_EQ("", testjvm::run(R"(
    log = {}
    torvanel.register('cb', function(v) log[#log + 1] = 'call ' .. v end)
    torvanel.request('req.echo', 1, function(_, v)
      log[#log + 1] = 'reply ' .. v
      log[#log + 1] = 'shut down ' .. tostring(shutDownNow())
    end)
    assert(torvanel.callJava('test.callLuaThrown', 'cb', 2) == '')
    torvanel.request('req.echo', 3, function(_, v) log[#log + 1] = 'reply ' .. v end)
    torvanel.request('req.keep', function() log[#log + 1] = 'kept' end)
    assert(torvanel.callJava('test.callLuaThrown', 'cb', 4) == '')
  )"));
  EXPECT_EQ("", testjvm::run("torvanel._update()")) << "the pass that shut down";
  EXPECT_EQ("", testjvm::run("text = table.concat(log, ', ')"));
  EXPECT_EQ("reply 1, shut down true", nativetest::luaGlobalString("text"));
  const std::vector<Heard> heard = takeHeard();
  ASSERT_EQ(1u, heard.size());
  EXPECT_EQ(2, heard[0].droppedCalls);
  EXPECT_EQ(1, heard[0].droppedReplies);
  EXPECT_EQ(1, heard[0].closedRequests) << "the kept request; the answered one is a reply";

  initialize();
  ASSERT_EQ("", testjvm::run(R"(
    torvanel._update()
    assert(torvanel.getNumRequests() == 0, 'open requests after the restart')
    assert(torvanel.callJava('test.sendKept', 1, 'late') == false, 'the kept reply answered')
    torvanel._update()
    text = table.concat(log, ', ')
  )"));
  EXPECT_EQ("reply 1, shut down true", nativetest::luaGlobalString("text"));
  testjvm::expectClean();
}

// Handles are integers from 1 on, and none is given out twice: not within a run, not after
// restarts. An old handle cancels nothing after a restart, and an old reply answers nothing.
TEST_F(RequestLifetime, HandlesAreNeverGivenOutTwiceAcrossRestarts) {
  ASSERT_EQ("", testjvm::run(R"(
    seen, oldest, called = {}, nil, 0
    function issue(n)
      for i = 1, n do
        local h = torvanel.request(i % 2 == 0 and 'req.keep' or 'req.echo', i, function()
          called = called + 1 end)
        assert(type(h) == 'number' and h >= 1 and math.floor(h) == h, 'handle ' .. tostring(h))
        assert(not seen[h], 'handle ' .. h .. ' given out twice')
        seen[h] = true
        oldest = oldest or h
      end
    end
    issue(100)
  )"));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    deinitialize();
    initialize();
    ASSERT_EQ("", testjvm::run("assert(torvanel.cancel(oldest) == false, 'old handle cancelled') "
                               "assert(torvanel.callJava('test.sendKept', 1, 'x') == false) "
                               "issue(100) torvanel._update()"));
  }
  EXPECT_EQ(150, luaGlobalNumber("called")) << "the echoes of the rounds after a restart";
  testjvm::expectClean();
}

// Requests.joinSender(): {sends that returned true, false}, or {-1, -1}.
std::pair<int, int> joinSender() {
  JNIEnv* env = testjvm::env();
  EXPECT_EQ(JNI_OK, env->PushLocalFrame(4));
  jclass requests = requestsClass(env);
  jmethodID join = env->GetStaticMethodID(requests, "joinSender", "()[I");
  jintArray counts = static_cast<jintArray>(env->CallStaticObjectMethod(requests, join));
  EXPECT_EQ("", testjvm::takeException());
  std::pair<int, int> result{-1, -1};
  if (counts != nullptr) {
    jint values[2] = {-1, -1};
    env->GetIntArrayRegion(counts, 0, 2, values);
    result = {values[0], values[1]};
  }
  env->PopLocalFrame(nullptr);
  return result;
}

// A Java thread answers open requests while shutdown runs: each answer either was queued
// before the shutdown, and is dropped and counted in the report, or comes after it and
// returns false. No answer is delivered, none is lost from the count, in every round.
TEST_F(RequestLifetime, RepliesRacingTheShutdownAreEachDroppedOrRefused) {
  constexpr int kRequests = 1000;
  ASSERT_EQ("", testjvm::run("called = 0"));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ("", testjvm::run("torvanel.callJava('test.clearKept') for i = 1, " +
                               std::to_string(kRequests) +
                               " do torvanel.request('req.keep', i, function() called = called + "
                               "1 end) end torvanel.callJava('test.sendAllKept')"));
    deinitialize();
    const std::pair<int, int> sends = joinSender();
    const std::vector<Heard> heard = takeHeard();
    ASSERT_EQ(1u, heard.size());
    EXPECT_EQ(0, heard[0].droppedCalls);
    EXPECT_EQ(sends.first, heard[0].droppedReplies) << "sends that returned true";
    EXPECT_EQ(kRequests, sends.first + sends.second) << "sends made";
    EXPECT_EQ(kRequests - sends.first, heard[0].closedRequests) << "the requests unanswered";
    initialize();
    ASSERT_EQ("", testjvm::run("torvanel._update() assert(torvanel.getNumRequests() == 0) "
                               "assert(torvanel.callJava('test.queued') == 0)"));
    EXPECT_EQ(0, luaGlobalNumber("called")) << "answers delivered after the shutdown";
  }
  testjvm::expectClean();
}

// After shutdown and before initialisation, call and request bind the class themselves, as
// callJava does: the request is answered and called back, with a handle never given out
// before, and the replies of the old session stay closed.
TEST_F(RequestLifetime, CallAndRequestAfterShutdownBindTheClassThemselves) {
  ASSERT_EQ("", testjvm::run("called = {} old = torvanel.request('req.keep', function() "
                             "called[#called + 1] = 'old' end)"));
  deinitialize();
  takeHeard();
  ASSERT_EQ("", testjvm::run(R"(
    assert(torvanel.call('test.echo', {1})[1] == 1, 'call after shutdown')
    local h = torvanel.request('req.echo', 'new', function(ok, v) called[#called + 1] = v end)
    assert(h ~= old, 'a handle given out twice')
    assert(torvanel.getNumRequests() == 1, 'open requests')
    assert(torvanel.callJava('test.sendKept', 1, 'late') == false, 'the old reply answered')
    torvanel._update()
    assert(#called == 1 and called[1] == 'new', 'called back: ' .. table.concat(called, ' '))
    assert(torvanel.cancel(old) == false, 'the old request cancelled')
  )"));
  deinitialize();
  EXPECT_TRUE(takeHeard().empty());
  testjvm::expectClean();
}

// --- The queue limit across binds ----------------------------------------------------------

// Torvanel.setQueueLimit(limit) and Torvanel.getQueuedCallCount() through JNI, on the Lua
// thread; what setQueueLimit threw is a failure.
void setQueueLimit(int limit) {
  JNIEnv* env = testjvm::env();
  jmethodID set = env->GetStaticMethodID(testjvm::companionClass(), "setQueueLimit", "(I)V");
  env->CallStaticVoidMethod(testjvm::companionClass(), set, static_cast<jint>(limit));
  EXPECT_EQ("", testjvm::takeException()) << "setQueueLimit(" << limit << ")";
}

int queuedCallCount() {
  JNIEnv* env = testjvm::env();
  jmethodID get = env->GetStaticMethodID(testjvm::companionClass(), "getQueuedCallCount", "()I");
  const int count = env->CallStaticIntMethod(testjvm::companionClass(), get);
  EXPECT_EQ("", testjvm::takeException());
  return count;
}

const char kLimitReached[] = "java.lang.IllegalStateException: Torvanel -> ";

// A limit set before the plug-in first binds the class holds from the bind on; a limit set
// while bound holds across a restart; 0 lifts it. The count is 0 before the first bind.
TEST(QueueLimitAcrossBinds, HoldsFromTheFirstBindAndAcrossRestarts) {
  testjvm::start();
  ASSERT_NO_FATAL_FAILURE(installFixtures());
  EXPECT_EQ(0, queuedCallCount()) << "before the first bind";
  setQueueLimit(2);
  ASSERT_NO_FATAL_FAILURE(initialize());
  ASSERT_NO_FATAL_FAILURE(nativetest::registerCounter());
  EXPECT_EQ("", nativetest::queueCall("cb", "0#"));
  EXPECT_EQ("", nativetest::queueCall("cb", "0#"));
  EXPECT_EQ(0u, nativetest::queueCall("cb", "0#").find(kLimitReached)) << "the third call";
  EXPECT_EQ(2, queuedCallCount());
  EXPECT_EQ("", testjvm::run("torvanel._update()"));
  EXPECT_EQ(2, luaGlobalNumber("delivered"));

  setQueueLimit(1);
  deinitialize();
  initialize();
  ASSERT_NO_FATAL_FAILURE(nativetest::registerCounter());
  EXPECT_EQ("", nativetest::queueCall("cb", "0#"));
  EXPECT_EQ(0u, nativetest::queueCall("cb", "0#").find(kLimitReached)) << "after a restart";

  setQueueLimit(0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ("", nativetest::queueCall("cb", "0#")) << i;
  EXPECT_EQ(6, queuedCallCount());
  EXPECT_EQ("", testjvm::run("torvanel._update()"));
  EXPECT_EQ(6, luaGlobalNumber("delivered"));
  deinitialize();
  testjvm::expectClean();
}

// A limit below 0, which setQueueLimit refuses but the field and the native take as they are
// given, is no bound: read from the field when the class is bound, and given to the native
// while it is bound.
TEST(QueueLimitAcrossBinds, ANegativeLimitIsNoBoundFromTheFieldAndFromTheNative) {
  testjvm::start();
  ASSERT_NO_FATAL_FAILURE(installFixtures());
  JNIEnv* env = testjvm::env();
  jclass cls = testjvm::companionClass();
  env->SetStaticIntField(cls, env->GetStaticFieldID(cls, "queueLimit", "I"), -3);
  ASSERT_NO_FATAL_FAILURE(initialize());
  ASSERT_NO_FATAL_FAILURE(nativetest::registerCounter());
  for (int i = 0; i < 4; ++i) EXPECT_EQ("", nativetest::queueCall("cb", "0#")) << i;

  jmethodID native = env->GetStaticMethodID(cls, "nativeSetQueueLimit", "(I)V");
  env->CallStaticVoidMethod(cls, native, static_cast<jint>(4));
  EXPECT_EQ("", testjvm::takeException());
  EXPECT_EQ(0u, nativetest::queueCall("cb", "0#").find(kLimitReached)) << "a limit of 4";
  env->CallStaticVoidMethod(cls, native, static_cast<jint>(-1));
  EXPECT_EQ("", testjvm::takeException());
  EXPECT_EQ("", nativetest::queueCall("cb", "0#")) << "no bound again";
  EXPECT_EQ(5, queuedCallCount());
  EXPECT_EQ("", testjvm::run("torvanel._update()"));
  EXPECT_EQ(5, luaGlobalNumber("delivered"));
  deinitialize();
  testjvm::expectClean();
}

// --- Memory -------------------------------------------------------------------------------

// 10^5 requests open at shutdown: the callbacks (each holding a table of its own) are released
// in Lua, no global reference is left, and every reply is collectable in Java. Their replies
// are dropped by Java: each request is counted once, as closed or, when the collector found
// its reply before the shutdown, as its failure's reply.
TEST_F(RequestLifetime, HundredThousandOpenAtShutdownAreReleasedOnBothSides) {
  constexpr int kRequests = 100000;
  const long luaBefore = luaBytes();
  ASSERT_EQ("", testjvm::run("for i = 1, " + std::to_string(kRequests) +
                             " do local own = { i } torvanel.request('req.weak', i, "
                             "function() own[2] = true end) end"));
  EXPECT_EQ("", testjvm::run("open = torvanel.getNumRequests()"));
  EXPECT_EQ(kRequests, luaGlobalNumber("open"));
  const long luaOpen = luaBytes();
  EXPECT_GT(luaOpen - luaBefore, 40l * kRequests) << "the callbacks and their tables";
  EXPECT_LT(jnifaults::liveGlobalRefs() - globalsBefore_, 100) << "a reference per request";

  deinitialize();
  const std::vector<Heard> heard = takeHeard();
  ASSERT_EQ(1u, heard.size());
  EXPECT_EQ(kRequests, heard[0].closedRequests + heard[0].droppedReplies);
  EXPECT_EQ(0, liveWeakReplies()) << "replies kept from collection";
  const long luaAfter = luaBytes();
  EXPECT_LT(luaAfter - luaBefore, 256l << 10)
      << "Lua bytes before " << luaBefore << ", open " << luaOpen << ", after " << luaAfter;
  EXPECT_EQ(0, jnifaults::liveGlobalRefs() - globalsBefore_) << "left after shutdown";
  testjvm::expectClean();
}

// Runs `chunk` (which issues and settles `perPart` requests) once as a warm-up and then in
// three parts, and returns the least growth of Lua's memory and of the Java heap over a part.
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

// 10^6 requests answered at once and delivered (a warm-up of 2.5 * 10^5, then three parts of as
// many): a byte kept per request would be 250 KB in a part.
TEST_F(RequestLifetime, MillionAnsweredRequestsLeaveMemoryFlat) {
  ASSERT_EQ("", testjvm::run("answered = 0 function count(ok) if ok then answered = answered + 1 "
                             "end end"));
  const Growth growth = leastGrowth(
      "local request, update, count = torvanel.request, torvanel._update, count "
      "for chunk = 1, 250 do for i = 1, 1000 do local own = { i } "
      "request('req.echo', i, 'x', function(ok) own[2] = ok count(ok) end) end update() end "
      "assert(torvanel.getNumRequests() == 0)");
  EXPECT_EQ(1000000, luaGlobalNumber("answered"));
  EXPECT_LT(growth.lua, 64l << 10);
  EXPECT_LT(growth.java, 1l << 20);
  EXPECT_EQ(0, static_cast<long>(takeHeard().size()));
  deinitialize();
  EXPECT_TRUE(takeHeard().empty()) << "nothing to drop or close";
  EXPECT_EQ(0, jnifaults::liveGlobalRefs() - globalsBefore_) << "left after shutdown";
  testjvm::expectClean();
}

// Lua's allocations, counted by an allocator put over the host's for the length of a test.
struct LuaAllocations {
  lua_Alloc inner;
  void* innerData;
  long count;

  static void* counting(void* data, void* block, size_t oldSize, size_t newSize) {
    LuaAllocations& self = *static_cast<LuaAllocations*>(data);
    if (newSize > oldSize) ++self.count;
    return self.inner(self.innerData, block, oldSize, newSize);
  }
};

// Lua's allocations of `rounds` requests answered at once and delivered, one at a time, after
// as many rounds to warm up.
long allocationsOfRounds(LuaAllocations& allocations, int rounds) {
  const std::string loop =
      "local request, update = torvanel.request, torvanel._update "
      "for i = 1, " +
      std::to_string(rounds) + " do request('req.echo', 'x', back) update() end";
  EXPECT_EQ("", testjvm::run(loop));
  const long before = allocations.count;
  EXPECT_EQ("", testjvm::run(loop));
  return allocations.count - before;
}

// Counting a request's reply under the request's id keeps the id, a string the script already
// made: with counting on, a request and its reply make no more allocations in Lua than with it
// off.
TEST_F(RequestLifetime, CountedRepliesAllocateNothingMoreInLua) {
  ASSERT_EQ("", testjvm::run("answered = 0 function back(ok) if ok then answered = answered + 1 "
                             "end end"));
  lua_State* L = testjvm::L();
  LuaAllocations allocations{nullptr, nullptr, 0};
  allocations.inner = lua_getallocf(L, &allocations.innerData);
  lua_setallocf(L, LuaAllocations::counting, &allocations);
  const int rounds = 20000;
  const long off = allocationsOfRounds(allocations, rounds);
  ASSERT_EQ("", testjvm::run("torvanel.callJava('counting.on', true)"));
  const long on = allocationsOfRounds(allocations, rounds);
  ASSERT_EQ("", testjvm::run("torvanel.callJava('counting.on', false)"));
  lua_setallocf(L, allocations.inner, allocations.innerData);
  EXPECT_EQ(4 * rounds, luaGlobalNumber("answered"));
  EXPECT_LE(on, off) << "with counting off: " << off;
  ASSERT_EQ("",
            testjvm::run("for _, each in ipairs(torvanel.getStats().ids) do "
                         "if each.kind == 'reply' then assert(each.id == 'req.echo' and "
                         "each.count == 2 * " +
                         std::to_string(rounds) + ") return end end error('no reply counted')"));
}

// 10^5 requests never answered, their replies kept by Java, then cancelled and the replies let
// go (a warm-up of 2.5 * 10^4, then three parts).
TEST_F(RequestLifetime, HundredThousandCancelledRequestsLeaveMemoryFlat) {
  const Growth growth = leastGrowth(
      "local request, cancel = torvanel.request, torvanel.cancel "
      "for chunk = 1, 25 do local handles = {} for i = 1, 1000 do local own = { i } "
      "handles[i] = request('req.keep', i, function() own[2] = true end) end "
      "for i = 1, 1000 do assert(cancel(handles[i])) end torvanel.callJava('test.clearKept') end "
      "assert(torvanel.getNumRequests() == 0)");
  EXPECT_LT(growth.lua, 32l << 10);
  EXPECT_LT(growth.java, 1l << 20);
  deinitialize();
  EXPECT_TRUE(takeHeard().empty()) << "nothing to drop or close";
  EXPECT_EQ(0, jnifaults::liveGlobalRefs() - globalsBefore_) << "left after shutdown";
  testjvm::expectClean();
}

// 10^5 requests whose replies Java drops unanswered, each failed once the collectors ran (a
// warm-up of 2.5 * 10^4, then three parts): nothing kept on either side.
TEST_F(RequestLifetime, HundredThousandDroppedRepliesLeaveMemoryFlat) {
  ASSERT_EQ("", testjvm::run("failed = 0 function dropped(ok, text) if not ok and text == "
                             "'Torvanel -> request(\"req.never\") failed: the reply was dropped "
                             "without an answer' then failed = failed + 1 end end"));
  const Growth growth = leastGrowth(
      "local request, update, dropped = torvanel.request, torvanel._update, dropped "
      "for chunk = 1, 25 do for i = 1, 1000 do local own = { i } "
      "request('req.never', i, function(...) own[2] = true dropped(...) end) end "
      "while torvanel.getNumRequests() > 0 do collectgarbage('collect') "
      "torvanel.callJava('test.heapUsed') update() end end");
  EXPECT_EQ(100000, luaGlobalNumber("failed"));
  EXPECT_LT(growth.lua, 32l << 10);
  EXPECT_LT(growth.java, 1l << 20);
  deinitialize();
  EXPECT_TRUE(takeHeard().empty()) << "nothing to drop or close";
  EXPECT_EQ(0, jnifaults::liveGlobalRefs() - globalsBefore_) << "left after shutdown";
  testjvm::expectClean();
}

// 10^5 requests timed out (a warm-up of 2.5 * 10^4, then three parts): their limits, callbacks
// and Java's replies leave nothing behind; the replies, dropped after the time-out, answer
// nothing.
TEST_F(RequestLifetime, HundredThousandTimedOutRequestsLeaveMemoryFlat) {
  ASSERT_EQ("", testjvm::run("timedOut = 0 function late(ok, text) if not ok and text == "
                             "'Torvanel -> request(\"req.keep\") timed out after 1e-09 s' "
                             "then timedOut = timedOut + 1 end end"));
  const Growth growth = leastGrowth(
      "local within, update, late = torvanel.requestWithin, torvanel._update, late "
      "for chunk = 1, 25 do for i = 1, 1000 do local own = { i } "
      "within(1e-9, 'req.keep', i, function(...) own[2] = true late(...) end) end "
      "while torvanel.getNumRequests() > 0 do update() end "
      "assert(torvanel.callJava('test.sendKept', 1, 'late') == false) "
      "torvanel.callJava('test.clearKept') end");
  EXPECT_EQ(100000, luaGlobalNumber("timedOut"));
  EXPECT_LT(growth.lua, 32l << 10);
  EXPECT_LT(growth.java, 1l << 20);
  deinitialize();
  EXPECT_TRUE(takeHeard().empty()) << "nothing to drop or close";
  EXPECT_EQ(0, jnifaults::liveGlobalRefs() - globalsBefore_) << "left after shutdown";
  testjvm::expectClean();
}

// Shutdown with timed requests, one of them past its limit before any frame: each is closed
// and counted once, none is called back after a restart, and the limits are gone.
TEST_F(RequestLifetime, ShutdownClosesTimedRequestsAndTheirLimits) {
  ASSERT_EQ("", testjvm::run(R"(
    called = 0
    local function back() called = called + 1 end
    torvanel.requestWithin(1000, 'req.keep', back)
    torvanel.requestWithin(1e-9, 'req.keep', back)
    torvanel.requestWithin(0.05, 'req.keep', back)
    assert(torvanel.getNumRequests() == 3)
  )"));
  deinitialize();
  const std::vector<Heard> heard = takeHeard();
  ASSERT_EQ(1u, heard.size());
  EXPECT_EQ(0, heard[0].droppedReplies) << heard[0].text;
  EXPECT_EQ(3, heard[0].closedRequests) << heard[0].text;
  initialize();
  ASSERT_EQ("", testjvm::run(R"(
    local start = os.clock() while os.clock() - start < 0.06 do end
    for _ = 1, 3 do torvanel._update() end
    assert(called == 0, 'called back after the shutdown: ' .. called)
    assert(torvanel.getNumRequests() == 0)
    assert(torvanel.callJava('test.queued') == 0)
  )"));
  testjvm::expectClean();
}

}  // namespace
