// torvanel.call, request and cancel with the JNI calls they make failing (the JNI fault layer):
// each failure raises its text (or, for a request, issues nothing) and leaves nothing behind
// (monitor, attachment, local references, pending exception, pinned arrays, an open request,
// the copy of a large result), and the next call works.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "jni_faults.h"
#include "native_test_helpers.h"
#include "test_jvm.h"
#include "vantrix_host.h"

namespace {

using jnifaults::Call;
using nativetest::hostVM;
using nativetest::initialize;
using nativetest::installFixtures;
using nativetest::ParamName;
using nativetest::raised;

class CallAndRequestFaults : public testjvm::Test {
 protected:
  void SetUp() override {
    testjvm::Test::SetUp();
    ASSERT_NO_FATAL_FAILURE(initialize());
    installFixtures();
    jnifaults::resetCounts();
  }

  void TearDown() override {
    jnifaults::clearFaults();
    hostVM();
    testjvm::Test::TearDown();
  }

  // call, request and its delivery, and cancel work, with nothing left open.
  static void expectWorking() {
    EXPECT_EQ("", testjvm::run(R"(
      local t = torvanel.call('test.echo', {1, {x = 'y'}})
      assert(t[2].x == 'y', 'call gave ' .. tostring(t))
      local got
      torvanel.request('req.echo', {2}, function(ok, v) got = ok and v[1] end)
      local h = torvanel.request('req.keep', 3, function() error('cancelled, yet called') end)
      assert(torvanel.cancel(h), 'cancel')
      torvanel._update()
      assert(got == 2, 'request gave ' .. tostring(got))
      assert(torvanel.getNumRequests() == 0, 'requests left open')
    )"));
  }
};

struct Fault {
  const char* name;
  std::vector<Call> faults;  // made to fail together, once
  const char* chunk;         // one line of Lua, run with the faults armed
  const char* message;       // what it raises ("" for none)
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

// clang-format off
const Fault kFaults[] = {
  {"CallParameterArray", {Call::NewByteArray}, "torvanel.call('test.echo', {1})",
   "Torvanel -> Memory error, parameters size too big in call(id, ...)!"},
  {"CallParameterCopy", {Call::SetByteArrayRegion}, "torvanel.call('test.echo', {1})",
   "Torvanel -> Memory error, parameters size too big in call(id, ...)!"},
  {"CallMonitor", {Call::MonitorEnter}, "torvanel.call('test.echo', {1})",
   "Torvanel -> Error synchronizing thread (enter) in call(id, ...) method!"},
  {"CallMonitorExit", {Call::MonitorExit}, "torvanel.call('test.echo', {1})",
   "Torvanel -> Error synchronizing thread (exit) in call(id, ...) method!"},
  {"CallUpcall", {Call::CallStaticObjectMethod}, "torvanel.call('test.echo', {1})",
   "Torvanel -> call(\"test.echo\") failed: "},
  {"CallResultCopy", {Call::GetByteArrayRegion}, "torvanel.call('test.echo', {1})",
   "Torvanel -> Error in byte array from Java in call(id, ...)!"},
  {"CallLargeResultCopy", {Call::GetByteArrayRegion},
   "torvanel.call('test.echo', {string.rep('x', 600)})",
   "Torvanel -> Error in byte array from Java in call(id, ...)!"},
  {"CallFailureText", {Call::GetStringUTFChars}, "torvanel.call('test.throwIO')",
   "Torvanel -> call(\"test.throwIO\") failed: "},
  {"RequestParameterArray", {Call::NewByteArray}, "torvanel.request('req.echo', {1}, print)",
   "Torvanel -> Memory error, parameters size too big in request(id, ..., callback)!"},
  {"RequestMonitor", {Call::MonitorEnter}, "torvanel.request('req.echo', {1}, print)",
   "Torvanel -> Error synchronizing thread (enter) in request(id, ..., callback) method!"},
  {"RequestUpcall", {Call::CallStaticVoidMethod}, "torvanel.request('req.echo', {1}, print)",
   "Torvanel -> request(\"req.echo\") failed: luaRequest(...) threw"},
  {"CancelMonitor", {Call::MonitorEnter},
   "local h = torvanel.request('req.keep', print) torvanel.cancel(h)",
   "Torvanel -> Error synchronizing thread (enter) in cancel(handle) method!"},
};
// clang-format on

class CallAndRequestFault : public CallAndRequestFaults,
                            public ::testing::WithParamInterface<Fault> {};

TEST_P(CallAndRequestFault, RaisesItsTextIssuesNothingAndLeavesNothingBehind) {
  const Fault& f = GetParam();
  // A request that fails is not issued: its callback is dropped, nothing stays open.
  EXPECT_EQ("", testjvm::run("requestsBefore = torvanel.getNumRequests()"));
  // The cancel row makes its request before the fault: the monitor it fails on is cancel's.
  jnifaults::resetCounts();
  for (Call c : f.faults) {
    const int skip = (c == Call::MonitorEnter && std::string(f.name) == "CancelMonitor") ? 1 : 0;
    ASSERT_TRUE(jnifaults::failNext(c, skip)) << jnifaults::name(c);
  }
  EXPECT_EQ(raised(f.message), testjvm::run(f.chunk));
  for (Call c : f.faults) EXPECT_LE(1, jnifaults::count(c)) << jnifaults::name(c);
  EXPECT_EQ(0, nativetest::keptLargeResults()) << "a large result is left in the registry";
  testjvm::expectClean();
  jnifaults::clearFaults();
  if (std::string(f.name) == "CancelMonitor") {
    // The cancel failed: the request stays open until Java answers it or a cancel works.
    EXPECT_EQ("", testjvm::run("assert(torvanel.getNumRequests() == requestsBefore + 1) "
                               "torvanel.callJava('test.sendKept', 1, 'x') torvanel._update() "
                               "assert(torvanel.getNumRequests() == requestsBefore)"));
  } else {
    EXPECT_EQ("", testjvm::run("torvanel._update() "
                               "assert(torvanel.getNumRequests() == requestsBefore, "
                               "'open: ' .. torvanel.getNumRequests())"));
  }
  expectWorking();
  testjvm::expectClean();
}

INSTANTIATE_TEST_SUITE_P(Faults, CallAndRequestFault, ::testing::ValuesIn(kFaults), ParamName());

}  // namespace
