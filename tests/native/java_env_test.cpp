// The Java call scope as its three users (print, callJava, _update) take it in the real VM:
// the cached VM and class, the environment of the calling thread (attaching a thread that is
// not attached, and detaching it again, also on errors), binding the class again after
// deinitialisation, the monitor, and each user's texts for the scope's failures.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <tuple>

#include "jni_faults.h"
#include "native_test_helpers.h"
#include "test_jvm.h"
#include "vantrix_host.h"

namespace {

using jnifaults::Call;
using nativetest::hostVM;
using nativetest::initialize;
using nativetest::installFixtures;
using nativetest::noVM;
using nativetest::ParamName;
using nativetest::queueCall;
using nativetest::raised;
using nativetest::registerCounter;

struct RunResult {
  std::string error;
  bool detachedAfter;
};

// Runs a chunk on a new thread that the VM does not know, while this thread waits.
RunResult runOnNewThread(const std::string& chunk) {
  RunResult result{"", false};
  std::thread thread([&result, &chunk] {
    result.error = testjvm::run(chunk);
    void* env = nullptr;
    result.detachedAfter = testjvm::vm()->GetEnv(&env, JNI_VERSION_1_6) == JNI_EDETACHED;
  });
  thread.join();
  return result;
}

// One user of the scope: a chunk that succeeds, one that fails inside the user's own work,
// and the user's texts.
struct ScopeUser {
  const char* name;
  bool needsQueuedCall;  // _update enters the scope only with calls queued
  const char* chunk;
  const char* failingChunk;
  const char* failingMessage;
  const char* site;
  const char* noEnvironment;
  const char* enterFailed;
  const char* exitFailed;
  long idStrings;  // global references the first run of `chunk` keeps (callJava's id strings)
};

void PrintTo(const ScopeUser& u, std::ostream* os) { *os << u.name; }

const ScopeUser kPrint = {
    "print",
    false,
    "torvanel.print('scope')",
    "torvanel.print()",
    "Torvanel -> Missing 'text' parameter in print(text)!",
    " in print(text) method",
    "Torvanel -> Error initializing Java Environment in print(text) method!",
    "Torvanel -> Error synchronizing thread (enter) in print(text) method!",
    "Torvanel -> Error synchronizing thread (exit) in print(text) method!",
    0,
};

const ScopeUser kCallJava = {
    "callJava",
    false,
    "assert(torvanel.callJava('test.echo', 'v') == 'v')",
    "torvanel.callJava()",
    "Torvanel -> Missing 'id' parameter in callJava(id, ...)!",
    " in callJava(id, ...) method",
    "Torvanel -> Error initializing Java Environment in callJava(id, ...) method!",
    "Torvanel -> Error synchronizing thread (enter) in callJava(id, ...) method!",
    "Torvanel -> Error synchronizing thread (exit) in callJava(id, ...) method!",
    1,
};

const ScopeUser kUpdate = {
    "update",
    true,
    "torvanel._update()",
    "torvanel._update(1)",
    "Torvanel -> Parameter error in update()!",
    " in update() method",
    "Torvanel -> Error initializing Java Environment in update() method!",
    "Torvanel -> Error synchronizing thread (enter) in update() method!",
    "Torvanel -> Error synchronizing (exit) thread in update() method!",
    0,
};

// Initialised plug-in, the fixtures' handlers, and a callback "cb" counting its calls in the
// global `delivered`.
class ScopeFixture : public testjvm::Test {
 protected:
  void SetUp() override {
    testjvm::Test::SetUp();
    installFixtures();
    ASSERT_NO_FATAL_FAILURE(initialize());
    registerCounter();
  }
};

class JavaScope : public ScopeFixture, public ::testing::WithParamInterface<ScopeUser> {
 protected:
  // What the user needs before its chunk runs; made before faults are armed and counts reset,
  // since queuing a call makes JNI calls of the plug-in too.
  void prepare() {
    if (GetParam().needsQueuedCall) {
      ASSERT_EQ("", queueCall("cb", "0#"));
    }
  }

  std::string runChunk() { return testjvm::run(GetParam().chunk); }
};

TEST_P(JavaScope, LaterScopesUseTheCachedVMAndClassAndAttachNothingOnTheLuaThread) {
  const long vmRequests = vantrix_javaVMRequests();
  const long envRequests = vantrix_jniEnvRequests();
  for (int i = 0; i < 3; ++i) {
    prepare();
    jnifaults::resetCounts();
    ASSERT_EQ("", runChunk()) << i;
    EXPECT_EQ(1, jnifaults::count(Call::GetEnv)) << i;
    EXPECT_EQ(0, jnifaults::count(Call::AttachCurrentThread)) << i;
    EXPECT_EQ(0, jnifaults::count(Call::DetachCurrentThread)) << i;
    EXPECT_EQ(0, jnifaults::count(Call::FindClass)) << i;
    EXPECT_EQ(i == 0 ? GetParam().idStrings : 0, jnifaults::count(Call::NewGlobalRef)) << i;
    EXPECT_EQ(1, jnifaults::count(Call::MonitorEnter)) << i;
    EXPECT_EQ(1, jnifaults::count(Call::MonitorExit)) << i;
  }
  EXPECT_EQ(vmRequests, vantrix_javaVMRequests()) << "the host was asked for the VM again";
  EXPECT_EQ(envRequests, vantrix_jniEnvRequests()) << "the scope asked the host for an env";
  testjvm::expectClean();
}

TEST_P(JavaScope, AttachesAThreadThatIsNotAttachedAndDetachesItAlsoOnErrors) {
  prepare();
  jnifaults::resetCounts();
  RunResult ok = runOnNewThread(GetParam().chunk);
  EXPECT_EQ("", ok.error);
  EXPECT_TRUE(ok.detachedAfter);
  EXPECT_EQ(1, jnifaults::count(Call::AttachCurrentThread));
  EXPECT_EQ(1, jnifaults::count(Call::DetachCurrentThread));
  EXPECT_EQ(0, jnifaults::attachedThreads());

  prepare();
  jnifaults::resetCounts();
  RunResult failed = runOnNewThread(GetParam().failingChunk);
  EXPECT_EQ(raised(GetParam().failingMessage), failed.error);
  EXPECT_TRUE(failed.detachedAfter);
  EXPECT_EQ(1, jnifaults::count(Call::AttachCurrentThread));
  EXPECT_EQ(1, jnifaults::count(Call::DetachCurrentThread));
  testjvm::expectClean();
}

TEST_P(JavaScope, GetEnvFailingAttachesAndDetachesOnTheLuaThread) {
  prepare();
  jnifaults::resetCounts();
  jnifaults::failNext(Call::GetEnv);
  EXPECT_EQ("", runChunk());
  EXPECT_EQ(1, jnifaults::count(Call::AttachCurrentThread));
  EXPECT_EQ(1, jnifaults::count(Call::DetachCurrentThread));
  testjvm::expectClean();
}

TEST_P(JavaScope, NoEnvironmentRaisesTheUsersText) {
  prepare();
  jnifaults::resetCounts();
  jnifaults::failNext(Call::GetEnv);
  jnifaults::failNext(Call::AttachCurrentThread);
  EXPECT_EQ(raised(GetParam().noEnvironment), runChunk());
  EXPECT_EQ(0, jnifaults::count(Call::MonitorEnter));
  EXPECT_EQ(0, jnifaults::count(Call::DetachCurrentThread));
  testjvm::expectClean();
  if (GetParam().needsQueuedCall) {
    EXPECT_EQ("", runChunk()) << "the call stays queued";
  } else {
    prepare();
    EXPECT_EQ("", runChunk());
  }
  testjvm::expectClean();
}

TEST_P(JavaScope, NoVMAfterDeinitialisationRaisesTheComposedText) {
  ASSERT_EQ(0, vantrix_sendRequest(1, nullptr)) << vantrix_lastError();
  noVM();
  prepare();
  jnifaults::resetCounts();
  const long vmRequests = vantrix_javaVMRequests();
  EXPECT_EQ(raised(std::string("Torvanel -> Error initializing Java VM") + GetParam().site + "!"),
            runChunk());
  EXPECT_EQ(vmRequests + 1, vantrix_javaVMRequests());
  EXPECT_EQ(0, jnifaults::count(Call::GetEnv));
  testjvm::expectClean();

  hostVM();
  if (!GetParam().needsQueuedCall) prepare();
  EXPECT_EQ("", runChunk());
  EXPECT_EQ(vmRequests + 2, vantrix_javaVMRequests());
  testjvm::expectClean();
}

struct MonitorFault {
  Call call;
  const char* ScopeUser::*message;
  bool workDone;  // the user's work ran before the fault
};

TEST_P(JavaScope, MonitorFailuresRaiseTheUsersTextsAndLeaveTheMonitorFree) {
  const MonitorFault faults[] = {
      {Call::MonitorEnter, &ScopeUser::enterFailed, false},
      {Call::MonitorExit, &ScopeUser::exitFailed, true},
  };
  for (const MonitorFault& f : faults) {
    SCOPED_TRACE(jnifaults::name(f.call));
    ASSERT_EQ("", testjvm::run("delivered = 0"));
    prepare();
    jnifaults::resetCounts();
    jnifaults::failNext(f.call);
    EXPECT_EQ(raised(GetParam().*f.message), runChunk());
    EXPECT_EQ(1, jnifaults::count(f.call));
    if (GetParam().needsQueuedCall) {
      EXPECT_EQ("", testjvm::run(std::string("assert(delivered == ") + (f.workDone ? "1" : "0") +
                                 ", delivered)"));
    }
    testjvm::expectClean();
    if (!GetParam().needsQueuedCall || f.workDone) prepare();
    EXPECT_EQ("", runChunk());
    testjvm::expectClean();
  }
}

INSTANTIATE_TEST_SUITE_P(EachUser, JavaScope, ::testing::Values(kPrint, kCallJava, kUpdate),
                         ParamName());

// After deinitialisation the class is unbound, and the next scope binds it with its own
// environment. _update is not among these users: every queued call was queued by
// nativeCallLua, which binds the class itself first, and deinitialisation empties the queue.
struct BindingFault {
  const char* name;
  Call call;
  const char* head;
};

void PrintTo(const BindingFault& f, std::ostream* os) { *os << f.name; }

const BindingFault kBindingFaults[] = {
    {"ClassNotFound", Call::FindClass, "Torvanel -> Error finding Java class"},
    {"NoGlobalRef", Call::NewGlobalRef, "Torvanel -> Error creating global Java class reference"},
};

class ClassBinding : public ScopeFixture,
                     public ::testing::WithParamInterface<std::tuple<ScopeUser, BindingFault>> {
 protected:
  const ScopeUser& user() const { return std::get<0>(GetParam()); }
  const BindingFault& fault() const { return std::get<1>(GetParam()); }
};

TEST_P(ClassBinding, FailureAfterDeinitialisationRaisesTheComposedTextAndTheNextCallBinds) {
  ASSERT_EQ(0, vantrix_sendRequest(1, nullptr)) << vantrix_lastError();
  jnifaults::resetCounts();
  const long envRequests = vantrix_jniEnvRequests();
  jnifaults::failNext(fault().call);
  EXPECT_EQ(raised(std::string(fault().head) + user().site + "!"), testjvm::run(user().chunk));
  EXPECT_EQ(0, jnifaults::count(Call::MonitorEnter));
  testjvm::expectClean();

  jnifaults::resetCounts();
  EXPECT_EQ("", testjvm::run(user().chunk));
  EXPECT_EQ(1, jnifaults::count(Call::FindClass)) << "the class is bound again";
  EXPECT_EQ(1 + user().idStrings, jnifaults::count(Call::NewGlobalRef)) << "class, then id";
  EXPECT_EQ(envRequests, vantrix_jniEnvRequests()) << "the scope's own env is used";

  jnifaults::resetCounts();
  EXPECT_EQ("", testjvm::run(user().chunk));
  EXPECT_EQ(0, jnifaults::count(Call::FindClass)) << "and then kept";
  testjvm::expectClean();
}

INSTANTIATE_TEST_SUITE_P(
    PrintAndCallJava, ClassBinding,
    ::testing::Combine(::testing::Values(kPrint, kCallJava), ::testing::ValuesIn(kBindingFaults)),
    [](const ::testing::TestParamInfo<std::tuple<ScopeUser, BindingFault>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// A callback that _update runs on a thread it attached uses that attachment: the nested
// scopes of print and callJava neither attach nor detach.
TEST_F(ScopeFixture, NestedScopesOnAnAttachedThreadUseItsAttachment) {
  ASSERT_EQ("", testjvm::run("torvanel.register('nested', function() torvanel.print('inner') "
                             "assert(torvanel.callJava('test.echo', 1) == 1) end)"));
  ASSERT_EQ("", queueCall("nested", "0#"));
  jnifaults::resetCounts();
  RunResult result = runOnNewThread("torvanel._update()");
  EXPECT_EQ("", result.error);
  EXPECT_TRUE(result.detachedAfter);
  EXPECT_EQ(3, jnifaults::count(Call::GetEnv));
  EXPECT_EQ(1, jnifaults::count(Call::AttachCurrentThread));
  EXPECT_EQ(1, jnifaults::count(Call::DetachCurrentThread));
  testjvm::expectClean();
}

}  // namespace
