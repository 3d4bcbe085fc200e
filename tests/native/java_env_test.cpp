// The Java call scope as its three users (print, callJava, _update) take it in the real VM:
// the cached VM and class, the environment of the calling thread (attaching a thread that is
// not attached, and detaching it again, also on errors), binding the class again after
// deinitialisation, the monitor, and each user's texts for the scope's failures.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <tuple>
#include <utility>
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

// The statics that the binding checks are called with the ids it kept: a traced pass looks no
// method up, also after the class was bound again.
TEST_F(ScopeFixture, TracedPassesUseTheIdsOfTheBinding) {
  for (int binding = 0; binding < 2; ++binding) {
    SCOPED_TRACE(binding == 0 ? "first binding" : "bound again");
    ASSERT_EQ("", testjvm::run("torvanel.callJava('sections.start')"));
    ASSERT_EQ("", queueCall("cb", "0#"));
    jnifaults::resetCounts();
    EXPECT_EQ("", testjvm::run("torvanel._update()"));
    EXPECT_EQ(0, jnifaults::count(Call::GetStaticMethodID));
    EXPECT_EQ("", testjvm::run("record = torvanel.callJava('sections.take')"));
    EXPECT_EQ(0u, nativetest::luaGlobalString("record").find("B torvanel pass "))
        << nativetest::luaGlobalString("record");
    testjvm::expectClean();
    ASSERT_NO_FATAL_FAILURE(nativetest::deinitialize());
    ASSERT_NO_FATAL_FAILURE(initialize());
    registerCounter();
  }
}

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

// --- A class that does not match the library ----------------------------------------------

// The binding refuses a class that does not match the library, naming what is missing (or both
// versions), and leaves nothing half-bound: no class reference kept, no native registered, no
// exception pending; the next binding of a matching class works. The class's LIBRARY_VERSION is
// changed by the test itself (SetStaticObjectField) for a mismatch; what a real VM cannot make
// go missing goes missing through the fault layer.

const char kRefused[] = "Torvanel -> Error binding Java class, ";

// "... in g_initializePlugin(...)!": the refusal as initialisation raises it.
std::string atInitialisation(const std::string& what) {
  return std::string(kRefused) + what + " in g_initializePlugin(...)!";
}

// The companion class's LIBRARY_VERSION, set and read by the test.
jfieldID versionField() {
  JNIEnv* env = testjvm::env();
  static const jfieldID field =
      env->GetStaticFieldID(testjvm::companionClass(), "LIBRARY_VERSION", "Ljava/lang/String;");
  return field;
}

void setVersion(const char* version) {
  JNIEnv* env = testjvm::env();
  jstring text = version != nullptr ? env->NewStringUTF(version) : nullptr;
  env->SetStaticObjectField(testjvm::companionClass(), versionField(), text);
  if (text != nullptr) env->DeleteLocalRef(text);
}

// Torvanel.nativeQueuedCallCount() called by the test: its count, or what it threw.
std::string queuedCallCount() {
  JNIEnv* env = testjvm::env();
  jmethodID method =
      env->GetStaticMethodID(testjvm::companionClass(), "nativeQueuedCallCount", "()I");
  const jint count = env->CallStaticIntMethod(testjvm::companionClass(), method);
  const std::string thrown = nativetest::takePending(env);
  return thrown.empty() ? std::to_string(count) : thrown;
}

const char kUnbound[] =
    "java.lang.UnsatisfiedLinkError: 'int "
    "com.vantrixstudio.android.plugins.torvanel.Torvanel.nativeQueuedCallCount()'";

class ClassRefusal : public testjvm::Test {
 protected:
  void SetUp() override {
    testjvm::Test::SetUp();
    ASSERT_NE(nullptr, versionField());
    JNIEnv* env = testjvm::env();
    jobject version = env->GetStaticObjectField(testjvm::companionClass(), versionField());
    ASSERT_NE(nullptr, version);
    version_ = static_cast<jstring>(env->NewGlobalRef(version));
    env->DeleteLocalRef(version);
  }

  void TearDown() override {
    jnifaults::clearFaults();
    restoreVersion();
    testjvm::env()->DeleteGlobalRef(version_);
    testjvm::Test::TearDown();
  }

  void restoreVersion() {
    testjvm::env()->SetStaticObjectField(testjvm::companionClass(), versionField(), version_);
  }

  // After a refusal: nothing is bound, and a binding of the class as it is now works.
  void expectRefusedThenBound() {
    EXPECT_EQ(0, jnifaults::liveGlobalRefs()) << "a class reference was kept";
    EXPECT_EQ(kUnbound, queuedCallCount()) << "a native stayed registered";
    testjvm::expectClean();
    jnifaults::clearFaults();
    restoreVersion();
    jnifaults::resetCounts();
    ASSERT_NO_FATAL_FAILURE(initialize());
    EXPECT_EQ(1, jnifaults::count(Call::FindClass)) << "the class is bound now";
    EXPECT_EQ("0", queuedCallCount());
    installFixtures();
    EXPECT_EQ("", testjvm::run("assert(torvanel.callJava('test.echo', 'v') == 'v')"));
    testjvm::expectClean();
  }

  jstring version_ = nullptr;
};

struct Refusal {
  const char* name;
  bool changeVersion;  // LIBRARY_VERSION is set to `version` for the binding
  const char* version;
  std::vector<std::pair<Call, int>> faults;  // failNext(call, skip) of each
  std::string text;                          // what is missing, or both versions
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// The binding's JNI calls, in order: FindClass, NewGlobalRef, GetStaticFieldID(LIBRARY_VERSION),
// GetStaticObjectField, GetStringUTFChars, GetStaticMethodID of shutdownReport, luaAnswered,
// luaAsksClosed, luaStats, traceBegin and traceEnd, GetStaticFieldID of queueLimit,
// statsEnabled and tracing, RegisterNatives (when it fails, GetStaticMethodID of each native in
// turn; its refusal unregisters what the registration left).
const Refusal kRefusals[] = {
    {"OtherVersion",
     true,
     "0.9.1",
     {},
     "the jar is version 0.9.1 and the library " TORVANEL_VERSION},
    {"LongVersion",
     true,
     "1.0.4-and-a-long-tail-that-no-refusal-shows-whole",
     {},
     "the jar is version 1.0.4-and-a-long-tail-that-no-refusal-sh... and the "
     "library " TORVANEL_VERSION},
    {"VersionWithOtherCharacters",
     true,
     "1.0.4\xc3\xa9\t",
     {},
     "the jar is version 1.0.4??? and the library " TORVANEL_VERSION},
    {"NullVersion",
     true,
     nullptr,
     {},
     "the jar has no LIBRARY_VERSION (the library is " TORVANEL_VERSION ")"},
    {"NoVersion",
     false,
     nullptr,
     {{Call::GetStaticFieldID, 0}},
     "the jar has no LIBRARY_VERSION (the library is " TORVANEL_VERSION ")"},
    {"VersionUnreadable",
     false,
     nullptr,
     {{Call::GetStringUTFChars, 0}},
     "the jar's LIBRARY_VERSION cannot be read"},
    {"NoShutdownReport",
     false,
     nullptr,
     {{Call::GetStaticMethodID, 0}},
     "the jar has no method shutdownReport(III)V"},
    {"NoLuaAnswered",
     false,
     nullptr,
     {{Call::GetStaticMethodID, 1}},
     "the jar has no method luaAnswered(JZ[B)V"},
    {"NoLuaAsksClosed",
     false,
     nullptr,
     {{Call::GetStaticMethodID, 2}},
     "the jar has no method luaAsksClosed()V"},
    {"NoLuaStats",
     false,
     nullptr,
     {{Call::GetStaticMethodID, 3}},
     "the jar has no method luaStats()[B"},
    {"NoTraceBegin",
     false,
     nullptr,
     {{Call::GetStaticMethodID, 4}},
     "the jar has no method traceBegin(Ljava/lang/String;)Z"},
    {"NoTraceEnd",
     false,
     nullptr,
     {{Call::GetStaticMethodID, 5}},
     "the jar has no method traceEnd()V"},
    {"NoQueueLimit",
     false,
     nullptr,
     {{Call::GetStaticFieldID, 1}},
     "the jar has no field queueLimit"},
    {"NoStatsEnabled",
     false,
     nullptr,
     {{Call::GetStaticFieldID, 2}},
     "the jar has no field statsEnabled"},
    {"NoTracing", false, nullptr, {{Call::GetStaticFieldID, 3}}, "the jar has no field tracing"},
    {"NativesRefused",
     false,
     nullptr,
     {{Call::RegisterNatives, 0}},
     "its natives cannot be registered"},
    {"NoNativeReply",
     false,
     nullptr,
     {{Call::RegisterNatives, 0}, {Call::GetStaticMethodID, 6}},
     "the jar has no native nativeReply(JZ[B)Z"},
    {"NoNativeIsOpen",
     false,
     nullptr,
     {{Call::RegisterNatives, 0}, {Call::GetStaticMethodID, 7}},
     "the jar has no native nativeIsOpen(J)Z"},
    {"NoNativeQueuedCallCount",
     false,
     nullptr,
     {{Call::RegisterNatives, 0}, {Call::GetStaticMethodID, 8}},
     "the jar has no native nativeQueuedCallCount()I"},
    {"NoNativeSetQueueLimit",
     false,
     nullptr,
     {{Call::RegisterNatives, 0}, {Call::GetStaticMethodID, 9}},
     "the jar has no native nativeSetQueueLimit(I)V"},
    {"NoNativeSetTracing",
     false,
     nullptr,
     {{Call::RegisterNatives, 0}, {Call::GetStaticMethodID, 10}},
     "the jar has no native nativeSetTracing(Z)V"},
    {"NoNativeSetStatsEnabled",
     false,
     nullptr,
     {{Call::RegisterNatives, 0}, {Call::GetStaticMethodID, 14}},
     "the jar has no native nativeSetStatsEnabled(Z)V"},
    {"NoNativeResetStats",
     false,
     nullptr,
     {{Call::RegisterNatives, 0}, {Call::GetStaticMethodID, 15}},
     "the jar has no native nativeResetStats()V"},
    {"NoNativeStats",
     false,
     nullptr,
     {{Call::RegisterNatives, 0}, {Call::GetStaticMethodID, 16}},
     "the jar has no native nativeStats()[B"},
};

class ClassRefusalAtInitialisation : public ClassRefusal,
                                     public ::testing::WithParamInterface<Refusal> {};

TEST_P(ClassRefusalAtInitialisation, RaisesWhatIsMissingAndBindsNothing) {
  const Refusal& r = GetParam();
  if (r.changeVersion) setVersion(r.version);
  for (const auto& [call, skip] : r.faults) ASSERT_TRUE(jnifaults::failNext(call, skip));
  EXPECT_NE(0, vantrix_sendRequest(0, nullptr));
  EXPECT_EQ(atInitialisation(r.text), vantrix_lastError());
  expectRefusedThenBound();
}

INSTANTIATE_TEST_SUITE_P(EachMismatch, ClassRefusalAtInitialisation, ::testing::ValuesIn(kRefusals),
                         ParamName());

// Each binder refuses the class with its own site: initialisation (above), a Java call scope
// after deinitialisation, and nativeCallLua on a Java thread. The natives that the first
// binding registered stay registered on the class (the same class, which the library binds
// again), so the later bindings' refusals leave them as they were. A mismatch that the fault
// layer makes is made again before each binder's attempt.
const Refusal kBinderRefusals[] = {
    {"OtherVersion",
     true,
     "0.9.1",
     {},
     "the jar is version 0.9.1 and the library " TORVANEL_VERSION},
    {"NoTraceBegin",
     false,
     nullptr,
     {{Call::GetStaticMethodID, 4}},
     "the jar has no method traceBegin(Ljava/lang/String;)Z"},
    {"NoStatsEnabled",
     false,
     nullptr,
     {{Call::GetStaticFieldID, 2}},
     "the jar has no field statsEnabled"},
    {"NoTracing", false, nullptr, {{Call::GetStaticFieldID, 3}}, "the jar has no field tracing"},
};

class ClassRefusalByEveryBinder : public ClassRefusal,
                                  public ::testing::WithParamInterface<Refusal> {
 protected:
  void armFaults() {
    for (const auto& [call, skip] : GetParam().faults) ASSERT_TRUE(jnifaults::failNext(call, skip));
  }
};

TEST_P(ClassRefusalByEveryBinder, EveryBinderRefusesTheClassWithItsSite) {
  const Refusal& r = GetParam();
  ASSERT_NO_FATAL_FAILURE(initialize());
  installFixtures();
  registerCounter();
  ASSERT_NO_FATAL_FAILURE(nativetest::deinitialize());
  if (r.changeVersion) setVersion(r.version);
  const std::string refused = std::string(kRefused) + r.text;
  const std::string thrownText = "java.lang.RuntimeException: " + refused;

  ASSERT_NO_FATAL_FAILURE(armFaults());
  EXPECT_EQ(raised(refused + " in callJava(id, ...) method!"),
            testjvm::run("torvanel.callJava('test.echo', 'v')"));
  ASSERT_NO_FATAL_FAILURE(armFaults());
  EXPECT_EQ(raised(refused + " in print(text) method!"), testjvm::run("torvanel.print('p')"));
  ASSERT_NO_FATAL_FAILURE(armFaults());
  EXPECT_EQ(thrownText + " in nativeCallLua(...) method!", queueCall("cb", "0#"));
  ASSERT_NO_FATAL_FAILURE(armFaults());
  std::string thrown;
  nativetest::onAttachedThread(
      [&thrown](JNIEnv* env) { thrown = nativetest::nativeCallLua(env, "cb", "0#"); });
  EXPECT_EQ(thrownText + " in nativeCallLua(...) method!", thrown);
  EXPECT_EQ(0, jnifaults::liveGlobalRefs()) << "a class reference was kept";
  testjvm::expectClean();

  jnifaults::clearFaults();
  restoreVersion();
  jnifaults::resetCounts();
  EXPECT_EQ("", testjvm::run("assert(torvanel.callJava('test.echo', 'v') == 'v')"));
  EXPECT_EQ(1, jnifaults::count(Call::FindClass)) << "bound by the call";
  EXPECT_EQ("", queueCall("cb", "0#"));
  EXPECT_EQ("", testjvm::run("torvanel._update()"));
  EXPECT_EQ(1, nativetest::luaGlobalNumber("delivered"));
  testjvm::expectClean();
}

INSTANTIATE_TEST_SUITE_P(EachMismatch, ClassRefusalByEveryBinder,
                         ::testing::ValuesIn(kBinderRefusals), ParamName());

}  // namespace
