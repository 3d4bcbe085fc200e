// torvanel.callJava in the real VM: every way it can fail, made to happen through the JNI fault
// layer or through the test fixtures' handlers, each with its exact text and nothing left
// behind (monitor, attachment, local references, pending exception), once and a few thousand
// times; the setup it makes before it looks at its arguments; re-entry from luaCalling into
// nativeCallLua; long runs of calls; results around the size of callJava's stack buffer; and
// calls from a thread the VM does not know.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "jni_faults.h"
#include "native_test_helpers.h"
#include "outbound/call_java.h"
#include "test_jvm.h"
#include "vantrix_host.h"

namespace {

using jnifaults::Call;
using nativetest::deinitialize;
using nativetest::hostVM;
using nativetest::initialize;
using nativetest::installFixtures;
using nativetest::luaGlobalNumber;
using nativetest::luaGlobalString;
using nativetest::noVM;
using nativetest::ParamName;
using nativetest::raised;

using torvanel::kSmallResult;

// A Lua long-bracket literal of `text` (none of the texts contains "]==]").
std::string quoted(const std::string& text) { return "[==[" + text + "]==]"; }

// A block of exactly `size` bytes (at least 6) holding one string of "x"s: "1#S<n>*x...x#".
std::string stringBlockOfSize(size_t size) {
  for (size_t n = size;; --n) {
    std::string block = "1#S" + std::to_string(n) + "*" + std::string(n, 'x') + "#";
    if (block.size() == size) return block;
  }
}

class CallJava : public testjvm::Test {
 protected:
  void SetUp() override {
    testjvm::Test::SetUp();
    ASSERT_NO_FATAL_FAILURE(initialize());
    installFixtures();
    jnifaults::resetCounts();
  }

  void TearDown() override {
    hostVM();
    testjvm::Test::TearDown();
  }

  // The next call works: values go to Java and come back.
  static void expectWorkingCall() {
    EXPECT_EQ("", testjvm::run("local a, b = torvanel.callJava('test.echo', 7, 'x') "
                               "assert(a == 7 and b == 'x', 'echo gave ' .. tostring(a))"));
  }
};

// --- Every failure, once and repeatedly -------------------------------------------------

enum class Setup {
  Bound,    // after initialisation: class bound, method not looked up yet
  Unbound,  // after shutdown: the call binds the class itself
  NoVM,     // after shutdown, the host reports no VM
};

struct Failure {
  const char* name;
  Setup setup;
  std::vector<Call> faults;  // made to fail together
  const char* call;          // one line of Lua
  const char* message;
  bool reachesJava;  // luaCalling is called before the failure
};

void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

const char kEcho[] = "torvanel.callJava('test.echo', 1, 'a', true)";

// A result too long for the stack buffer: its head is read from its first bytes, then it is
// copied whole into a Lua userdata.
const std::string kLargeBlock = stringBlockOfSize(kSmallResult + 1);
const std::string kLargeResult = "torvanel.callJava('test.reply', '" + kLargeBlock + "')";

// The same block after white space that takes its head past the first bytes read for it: the
// result is read through its pinned elements.
const std::string kLongHeadBlock = std::string(100, ' ') + kLargeBlock;
const std::string kLongHeadResult = "torvanel.callJava('test.reply', '" + kLongHeadBlock + "')";

// The first allocation check after arming is that of the userdata a large result is copied
// into, made in protected mode.
const std::string kLargeResultCopyRaises =
    NATIVETEST_RAISING_FINALIZER " finalizerRaisesAt(1) " + kLargeResult;
const std::string kLongHeadResultCopyRaises =
    NATIVETEST_RAISING_FINALIZER " finalizerRaisesAt(1) " + kLongHeadResult;

// clang-format off
const Failure kFailures[] = {
    {"NoVM", Setup::NoVM, {}, kEcho,
     "Torvanel -> Error initializing Java VM in callJava(id, ...) method!", false},
    {"NoEnvAndAttachFails", Setup::Bound, {Call::GetEnv, Call::AttachCurrentThread}, kEcho,
     "Torvanel -> Error initializing Java Environment in callJava(id, ...) method!", false},
    {"FindClass", Setup::Unbound, {Call::FindClass}, kEcho,
     "Torvanel -> Error finding Java class in callJava(id, ...) method!", false},
    {"NewGlobalRef", Setup::Unbound, {Call::NewGlobalRef}, kEcho,
     "Torvanel -> Error creating global Java class reference in callJava(id, ...) method!", false},
    {"MonitorEnter", Setup::Bound, {Call::MonitorEnter}, kEcho,
     "Torvanel -> Error synchronizing thread (enter) in callJava(id, ...) method!", false},
    {"GetStaticMethodID", Setup::Bound, {Call::GetStaticMethodID}, kEcho,
     "Torvanel -> Error getting luaCalling(...) method!", false},
    {"MissingId", Setup::Bound, {}, "torvanel.callJava()",
     "Torvanel -> Missing 'id' parameter in callJava(id, ...)!", false},
    {"NilId", Setup::Bound, {}, "torvanel.callJava(nil, 1)",
     "Torvanel -> 'id' parameter in callJava(id, ...) must be a string!", false},
    {"NumberId", Setup::Bound, {}, "torvanel.callJava(5)",
     "Torvanel -> 'id' parameter in callJava(id, ...) must be a string!", false},
    {"TableId", Setup::Bound, {}, "torvanel.callJava({})",
     "Torvanel -> 'id' parameter in callJava(id, ...) must be a string!", false},
    {"TableParameter", Setup::Bound, {}, "torvanel.callJava('test.echo', 1, {})",
     "Torvanel -> Only 'boolean', 'number' and 'string' types are accepted parameters in "
     "callJava(id, ...)!", false},
    {"FunctionParameter", Setup::Bound, {}, "torvanel.callJava('test.echo', print, 1)",
     "Torvanel -> Only 'boolean', 'number' and 'string' types are accepted parameters in "
     "callJava(id, ...)!", false},
    {"NewByteArray", Setup::Bound, {Call::NewByteArray}, kEcho,
     "Torvanel -> Memory error, parameters size too big in callJava(id, ...)!", false},
    {"SetByteArrayRegion", Setup::Bound, {Call::SetByteArrayRegion}, kEcho,
     "Torvanel -> Memory error, parameters size too big in callJava(id, ...)!", false},
    {"NewStringUTF", Setup::Bound, {Call::NewStringUTF}, kEcho,
     "Torvanel -> Memory error creating the id string in callJava(id, ...) method!", false},
    {"LuaCallingThrowsInTheVM", Setup::Bound, {Call::CallStaticObjectMethod}, kEcho,
     "Torvanel -> Error in byte array object from Java in callJava(id, ...)!", true},
    {"ReturnsNull", Setup::Bound, {}, "torvanel.callJava('test.replyNull')",
     "Torvanel -> Error in byte array object from Java in callJava(id, ...)!", true},
    {"NoHandler", Setup::Bound, {}, "torvanel.callJava('no.such.handler', 1)",
     "Torvanel -> Error in byte array object from Java in callJava(id, ...)!", true},
    {"Throws", Setup::Bound, {}, "torvanel.callJava('test.throw', 'x')",
     "Torvanel -> Error in byte array object from Java in callJava(id, ...)!", true},
    {"ReturnsEmptyArray", Setup::Bound, {}, "torvanel.callJava('test.replyEmpty')",
     "Torvanel -> Error in byte array size from Java in callJava(id, ...)!", true},
    {"GetByteArrayRegion", Setup::Bound, {Call::GetByteArrayRegion}, kEcho,
     "Torvanel -> Error in byte array from Java in callJava(id, ...)!", true},
    {"GetByteArrayRegionOfALargeResultsHead", Setup::Bound, {Call::GetByteArrayRegion},
     kLargeResult.c_str(), "Torvanel -> Error in byte array from Java in callJava(id, ...)!", true},
    {"GetByteArrayElementsOfALargeResultWithALongHead", Setup::Bound,
     {Call::GetByteArrayElements}, kLongHeadResult.c_str(),
     "Torvanel -> Error in byte array from Java in callJava(id, ...)!", true},
    {"StackOverflow", Setup::Bound, {}, "torvanel.callJava('test.reply', '9000#')",
     "Torvanel -> Stack overflow in callJava(), callback in Java with ID ='test.reply' has "
     "too many parameters!", true},
    {"MonitorExit", Setup::Bound, {Call::MonitorExit}, kEcho,
     "Torvanel -> Error synchronizing thread (exit) in callJava(id, ...) method!", true},
    // The third allocation check after arming comes while the three strings are pushed.
    {"FinalizerRaisesInThePushes", Setup::Bound, {},
     NATIVETEST_RAISING_FINALIZER
     " finalizerRaisesAt(3) torvanel.callJava('test.reply', '3#S1*a#S1*b#S1*c#')",
     "raised by a finalizer", true},
    {"FinalizerRaisesInTheCopyOfALargeResult", Setup::Bound, {}, kLargeResultCopyRaises.c_str(),
     "raised by a finalizer", true},
    {"FinalizerRaisesInTheCopyOfALargeResultWithALongHead", Setup::Bound, {},
     kLongHeadResultCopyRaises.c_str(), "raised by a finalizer", true},
};
// clang-format on

class CallJavaFailure : public CallJava, public ::testing::WithParamInterface<Failure> {
 protected:
  // Shutdown (the class reference, the VM and the method ids are released) where the row
  // wants the class unbound.
  void prepare() {
    if (GetParam().setup != Setup::Bound) deinitialize();
    jnifaults::resetCounts();
  }

  // Arms the failure; `always` keeps it until disarm().
  void arm(bool always) {
    if (GetParam().setup == Setup::NoVM) noVM();
    for (Call c : GetParam().faults) {
      ASSERT_TRUE(always ? jnifaults::failAlways(c) : jnifaults::failNext(c)) << jnifaults::name(c);
    }
  }

  void disarm() {
    jnifaults::clearFaults();
    hostVM();
  }
};

TEST_P(CallJavaFailure, RaisesItsTextAndLeavesNothingBehind) {
  const Failure& f = GetParam();
  prepare();
  arm(false);
  EXPECT_EQ(raised(f.message), testjvm::run(f.call));
  for (Call c : f.faults) EXPECT_EQ(1, jnifaults::count(c)) << jnifaults::name(c);
  EXPECT_EQ(f.reachesJava ? 1 : 0, jnifaults::count(Call::CallStaticObjectMethod));
  EXPECT_EQ(0, nativetest::keptLargeResults()) << "a large result is left in the registry";
  testjvm::expectClean();
  disarm();
  expectWorkingCall();
  testjvm::expectClean();
}

TEST_P(CallJavaFailure, RepeatedThousandsOfTimesLeavesNothingBehind) {
  const Failure& f = GetParam();
  constexpr int kCalls = 3000;
  prepare();
  arm(true);
  const long refsBefore = jnifaults::liveLocalRefs();
  const std::string expected = quoted(raised(f.message));
  const std::string loop = "failures = 0 for i = 1, " + std::to_string(kCalls) +
                           " do local ok, e = pcall(function() " + f.call +
                           " end) if not ok and e == " + expected +
                           " then failures = failures + 1 else lastOutcome = tostring(e) end end";
  ASSERT_EQ("", testjvm::run(loop));
  EXPECT_EQ(kCalls, luaGlobalNumber("failures")) << luaGlobalString("lastOutcome");
  EXPECT_EQ(refsBefore, jnifaults::liveLocalRefs());
  EXPECT_EQ(0, nativetest::keptLargeResults()) << "a large result is left in the registry";
  testjvm::expectClean();
  disarm();
  expectWorkingCall();
  testjvm::expectClean();
}

INSTANTIATE_TEST_SUITE_P(EachFailure, CallJavaFailure, ::testing::ValuesIn(kFailures), ParamName());

// --- Setup, look-up and caching ---------------------------------------------------------

TEST_F(CallJava, SetupComesBeforeTheArgumentChecks) {
  deinitialize();
  jnifaults::resetCounts();
  const long vmRequests = vantrix_javaVMRequests();

  EXPECT_EQ("test:1: Torvanel -> Missing 'id' parameter in callJava(id, ...)!",
            testjvm::run("torvanel.callJava()"));
  EXPECT_EQ(vmRequests + 1, vantrix_javaVMRequests()) << "the VM is fetched";
  EXPECT_EQ(1, jnifaults::count(Call::GetEnv));
  EXPECT_EQ(1, jnifaults::count(Call::FindClass)) << "the class is bound";
  EXPECT_EQ(1, jnifaults::count(Call::NewGlobalRef));
  EXPECT_EQ(1, jnifaults::count(Call::MonitorEnter)) << "the monitor is taken";
  EXPECT_EQ(7, jnifaults::count(Call::GetStaticMethodID))
      << "shutdownReport, luaAnswered, luaAsksClosed, luaStats, traceBegin and traceEnd, checked "
         "by the binding, and the method are looked up";
  EXPECT_EQ(1, jnifaults::count(Call::MonitorExit)) << "and the monitor left";
  EXPECT_EQ(0, jnifaults::count(Call::NewByteArray));
  EXPECT_EQ(0, jnifaults::count(Call::CallStaticObjectMethod));
  testjvm::expectClean();

  // Everything stays cached: the next calls look nothing up.
  jnifaults::resetCounts();
  expectWorkingCall();
  expectWorkingCall();
  EXPECT_EQ(vmRequests + 1, vantrix_javaVMRequests());
  EXPECT_EQ(0, jnifaults::count(Call::FindClass));
  EXPECT_EQ(0, jnifaults::count(Call::GetStaticMethodID));
  EXPECT_EQ(2, jnifaults::count(Call::CallStaticObjectMethod));
  testjvm::expectClean();
}

TEST_F(CallJava, FailedMethodLookupIsRetriedByTheNextCallOnly) {
  ASSERT_TRUE(jnifaults::failNext(Call::GetStaticMethodID));
  EXPECT_EQ("test:1: Torvanel -> Error getting luaCalling(...) method!", testjvm::run(kEcho));
  EXPECT_EQ(1, jnifaults::count(Call::GetStaticMethodID));
  EXPECT_EQ(1, jnifaults::count(Call::MonitorExit));
  testjvm::expectClean();

  expectWorkingCall();
  EXPECT_EQ(2, jnifaults::count(Call::GetStaticMethodID)) << "looked up again";
  expectWorkingCall();
  EXPECT_EQ(2, jnifaults::count(Call::GetStaticMethodID)) << "then cached";
  testjvm::expectClean();
}

TEST_F(CallJava, ClassBindingFailureLeavesTheClassUnboundForTheNextCall) {
  struct Case {
    Call call;
    long newGlobalRefAfterRetry;  // the failed call's, and the retry's for the class and its id
  };
  for (const Case& c : {Case{Call::FindClass, 2}, Case{Call::NewGlobalRef, 3}}) {
    SCOPED_TRACE(jnifaults::name(c.call));
    deinitialize();
    jnifaults::resetCounts();
    ASSERT_TRUE(jnifaults::failNext(c.call));
    EXPECT_NE("", testjvm::run(kEcho));
    EXPECT_EQ(0, jnifaults::count(Call::MonitorEnter)) << "no class, no monitor";
    testjvm::expectClean();
    expectWorkingCall();
    EXPECT_EQ(2, jnifaults::count(Call::FindClass)) << "bound by the retry";
    EXPECT_EQ(c.newGlobalRefAfterRetry, jnifaults::count(Call::NewGlobalRef));
    jnifaults::resetCounts();
    expectWorkingCall();
    EXPECT_EQ(0, jnifaults::count(Call::FindClass)) << "and kept";
    testjvm::expectClean();
  }
}

// --- Re-entry, long runs, other threads -------------------------------------------------

// luaCalling's handler calls nativeCallLua on the Lua thread, inside callJava's monitor: the
// monitor is entered again, the call returns, and the queued call waits for _update.
TEST_F(CallJava, HandlerQueuesACallOnTheSameThreadWithoutBlocking) {
  ASSERT_EQ("", testjvm::run("got = {} "
                             "torvanel.register('cb', function(s) got[#got + 1] = s end)"));
  EXPECT_EQ("", testjvm::run("queued = torvanel.callJava('test.callLua', 'cb', '1#S5*ab\\0cd#')"));
  EXPECT_EQ("", luaGlobalString("queued")) << "nativeCallLua threw";
  EXPECT_EQ(2, jnifaults::count(Call::MonitorEnter)) << "callJava, then nativeCallLua inside it";
  EXPECT_EQ(2, jnifaults::count(Call::MonitorExit));
  EXPECT_EQ(0, jnifaults::count(Call::ThrowNew)) << "nothing thrown";
  testjvm::expectClean();

  ASSERT_EQ("", testjvm::run("assert(#got == 0) torvanel._update() "
                             "delivered = got[1] count = #got"));
  EXPECT_EQ(1, luaGlobalNumber("count"));
  EXPECT_EQ(std::string("ab\0cd", 5), luaGlobalString("delivered"));
  testjvm::expectClean();
}

TEST_F(CallJava, HundredThousandCallsLeaveNoLocalReference) {
  constexpr long kCalls = 100000;
  expectWorkingCall();  // looks the method up
  jnifaults::resetCounts();
  const long refsBefore = jnifaults::liveLocalRefs();
  ASSERT_EQ("", testjvm::run("local call = torvanel.callJava for i = 1, " + std::to_string(kCalls) +
                             " do local n, s, b = call('test.echo', i, 'text', i % 2 == 0) "
                             "if n ~= i or s ~= 'text' or b ~= (i % 2 == 0) then "
                             "error('call ' .. i .. ' gave ' .. tostring(n)) end end"));
  EXPECT_EQ(refsBefore, jnifaults::liveLocalRefs());
  EXPECT_EQ(kCalls, jnifaults::count(Call::GetEnv));
  EXPECT_EQ(0, jnifaults::count(Call::AttachCurrentThread));
  EXPECT_EQ(kCalls, jnifaults::count(Call::MonitorEnter));
  EXPECT_EQ(kCalls, jnifaults::count(Call::MonitorExit));
  EXPECT_EQ(kCalls, jnifaults::count(Call::NewByteArray));
  EXPECT_EQ(kCalls, jnifaults::count(Call::GetByteArrayRegion)) << "small results are copied";
  EXPECT_EQ(0, jnifaults::count(Call::GetByteArrayElements));
  EXPECT_EQ(0, jnifaults::count(Call::NewStringUTF)) << "the id's string is kept";
  EXPECT_EQ(0, jnifaults::count(Call::GetStaticMethodID));
  testjvm::expectClean();
}

// Results one byte shorter than callJava's stack buffer, of its size and one byte longer: those
// that fit are copied into it with GetByteArrayRegion; a longer one has its head copied first,
// then itself whole; one whose head runs past the first bytes (white space before its count)
// is read through its pinned elements after those first bytes. Each comes back whole (its last
// byte, the string's closing "#", included), and nothing of it stays in the registry.
TEST_F(CallJava, ResultsAroundTheStackBufferSizeComeBackWhole) {
  expectWorkingCall();
  struct Size {
    size_t bytes;
    size_t headSpaces;  // white space before the count
    long regionCopies;
    long pinned;
  };
  for (const Size size : {Size{kSmallResult - 1, 0, 1, 0}, Size{kSmallResult, 0, 1, 0},
                          Size{kSmallResult + 1, 0, 2, 0}, Size{kSmallResult + 101, 100, 1, 1},
                          Size{kSmallResult + 1, kSmallResult - 10, 1, 1}}) {
    SCOPED_TRACE(std::to_string(size.bytes) + " bytes, " + std::to_string(size.headSpaces) +
                 " spaces");
    const std::string block =
        std::string(size.headSpaces, ' ') + stringBlockOfSize(size.bytes - size.headSpaces);
    ASSERT_EQ(size.bytes, block.size());
    const size_t star = block.find('*');
    const std::string payload = block.substr(star + 1, block.size() - star - 2);
    jnifaults::resetCounts();
    EXPECT_EQ("", testjvm::run("local r = torvanel.callJava('test.reply', " + quoted(block) +
                               ") assert(r == " + quoted(payload) +
                               ", 'a result of ' .. #tostring(r) .. ' bytes')"));
    EXPECT_EQ(size.regionCopies, jnifaults::count(Call::GetByteArrayRegion));
    EXPECT_EQ(size.pinned, jnifaults::count(Call::GetByteArrayElements));
    EXPECT_EQ(0, nativetest::keptLargeResults());
    testjvm::expectClean();
  }
}

// The copy of a large result into Lua fails after its head was read and its userdata made:
// the error is raised, the userdata dropped from the registry, and the next calls work.
TEST_F(CallJava, LargeResultWhoseCopyFailsKeepsNothing) {
  expectWorkingCall();
  jnifaults::resetCounts();
  ASSERT_TRUE(jnifaults::failNext(Call::GetByteArrayRegion, 1));
  EXPECT_EQ(raised("Torvanel -> Error in byte array from Java in callJava(id, ...)!"),
            testjvm::run(kLargeResult));
  EXPECT_EQ(2, jnifaults::count(Call::GetByteArrayRegion)) << "the head, then the whole";
  EXPECT_EQ(0, nativetest::keptLargeResults()) << "the userdata is left in the registry";
  testjvm::expectClean();
  jnifaults::clearFaults();
  expectWorkingCall();
  const size_t payload = kLargeBlock.size() - kLargeBlock.find('*') - 2;
  EXPECT_EQ("", testjvm::run("assert(" + kLargeResult + " == string.rep('x', " +
                             std::to_string(payload) + "))"));
  testjvm::expectClean();
}

// A large result with more values than the Lua stack takes is refused from its head alone:
// nothing of its size is made in Lua, and it is not copied whole.
TEST_F(CallJava, TooManyValuesInALargeResultAreRefusedBeforeItIsCopied) {
  expectWorkingCall();
  struct Case {
    const char* name;
    std::string head;
    long regionCopies;
    long pinned;
  };
  const Case cases[] = {
      {"a plain head", "9000#", 1, 0},
      {"a head after white space", std::string(80, ' ') + "9000#", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jnifaults::resetCounts();
    EXPECT_EQ("", testjvm::run(
                      "local block = '" + c.head +
                      "' .. string.rep('B1#', 40000) "
                      "collectgarbage('collect') collectgarbage('stop') "
                      "local before = collectgarbage('count') "
                      "local ok, e = pcall(torvanel.callJava, 'test.reply', block) "
                      "local grown = collectgarbage('count') - before "
                      "collectgarbage('restart') "
                      "assert(not ok and e == [[Torvanel -> Stack overflow in callJava(), callback "
                      "in Java with ID ='test.reply' has too many parameters!]], e) "
                      "assert(grown < 16, grown .. ' KiB allocated')"));
    EXPECT_EQ(c.regionCopies, jnifaults::count(Call::GetByteArrayRegion));
    EXPECT_EQ(c.pinned, jnifaults::count(Call::GetByteArrayElements));
    EXPECT_EQ(0, nativetest::keptLargeResults());
    testjvm::expectClean();
  }
}

// The engine's Lua thread is known to the VM; a thread that is not gets attached for the call
// and detached at its end, also when the call fails.
TEST_F(CallJava, AttachesAndDetachesAThreadTheVMDoesNotKnow) {
  expectWorkingCall();
  jnifaults::resetCounts();
  std::string good, bad;
  jint envAfter = JNI_OK;
  std::thread([&] {
    good = testjvm::run("local v = torvanel.callJava('test.echo', 3) assert(v == 3)");
    bad = testjvm::run("torvanel.callJava()");
    void* env = nullptr;
    envAfter = jnifaults::realVM()->GetEnv(&env, JNI_VERSION_1_6);
  }).join();

  EXPECT_EQ("", good);
  EXPECT_EQ("test:1: Torvanel -> Missing 'id' parameter in callJava(id, ...)!", bad);
  EXPECT_EQ(2, jnifaults::count(Call::GetEnv));
  EXPECT_EQ(2, jnifaults::count(Call::AttachCurrentThread));
  EXPECT_EQ(2, jnifaults::count(Call::DetachCurrentThread));
  EXPECT_EQ(JNI_EDETACHED, envAfter) << "the thread was left attached";
  testjvm::expectClean();

  // On the Lua thread, nothing is attached.
  jnifaults::resetCounts();
  expectWorkingCall();
  EXPECT_EQ(0, jnifaults::count(Call::AttachCurrentThread));
  EXPECT_EQ(0, jnifaults::count(Call::DetachCurrentThread));
}

// Only GetEnv fails: the scope attaches the thread itself, the call works, and the attachment
// it made is given back, on success and on failure.
TEST_F(CallJava, AttachesWhenGetEnvFails) {
  ASSERT_TRUE(jnifaults::failNext(Call::GetEnv));
  expectWorkingCall();
  EXPECT_EQ(1, jnifaults::count(Call::AttachCurrentThread));
  EXPECT_EQ(1, jnifaults::count(Call::DetachCurrentThread));
  testjvm::expectClean();

  ASSERT_TRUE(jnifaults::failNext(Call::GetEnv));
  EXPECT_EQ("test:1: Torvanel -> Error in byte array size from Java in callJava(id, ...)!",
            testjvm::run("torvanel.callJava('test.replyEmpty')"));
  EXPECT_EQ(2, jnifaults::count(Call::AttachCurrentThread));
  EXPECT_EQ(2, jnifaults::count(Call::DetachCurrentThread));
  testjvm::expectClean();
}

}  // namespace
