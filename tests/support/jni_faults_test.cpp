// The fault layer against the real VM: which calls it counts, how failed calls behave, and
// that the VM's own checks still see every call. Most cases drive a stand-in plug-in
// (fake_plugin.h); the last ones drive the real plug-in.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fake_plugin.h"
#include "jni_faults.h"
#include "test_jvm.h"

#ifndef TORVANEL_FAKE_PLUGIN_LIBRARY
#error "TORVANEL_FAKE_PLUGIN_LIBRARY must name the stand-in plug-in"
#endif

namespace {

using jnifaults::Call;

// compare() clamps to the text's length, so a text shorter than head simply does not match. An
// empty head matches every text, so a caller that expects "nothing" has to check emptiness
// separately.
bool startsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

class FaultLayer : public testjvm::Test {
 protected:
  void SetUp() override {
    testjvm::Test::SetUp();
    jnifaults::setPluginLibrary(TORVANEL_FAKE_PLUGIN_LIBRARY);
    ASSERT_TRUE(jnifaults::pluginFound());
    ctx_ = FakeContext{
        testjvm::env(), jnifaults::wrappedVM(), jnifaults::realVM(), testjvm::probeClass(), 0, 0};
  }

  // Reads the probe class's static counter from test code, so reading it does not disturb the
  // plug-in's counts. The tests compare it with an earlier reading instead of a fixed number.
  int touches() {
    JNIEnv* env = testjvm::env();
    jfieldID field = env->GetStaticFieldID(testjvm::probeClass(), "touches", "I");
    return env->GetStaticIntField(testjvm::probeClass(), field);
  }

  FakeContext ctx_{};
};

TEST_F(FaultLayer, CountsEveryWrappedCallOfThePluginOnce) {
  struct Expected {
    Call call;
    long count;
  };
  // What fakeExerciseAll makes. ExceptionDescribe prints "Exception in thread", which fails
  // every test, so it is not made.
  const Expected expected[] = {
      {Call::FindClass, 2},
      {Call::NewGlobalRef, 1},
      {Call::DeleteGlobalRef, 1},
      {Call::NewLocalRef, 1},
      {Call::DeleteLocalRef, 11},
      {Call::MonitorEnter, 1},
      {Call::MonitorExit, 1},
      {Call::GetStaticMethodID, 3},
      {Call::GetMethodID, 1},
      {Call::NewStringUTF, 1},
      {Call::GetStringUTFChars, 1},
      {Call::ReleaseStringUTFChars, 1},
      {Call::GetStringUTFLength, 1},
      {Call::GetStringLength, 1},
      {Call::GetStringUTFRegion, 1},
      {Call::NewByteArray, 1},
      {Call::SetByteArrayRegion, 1},
      {Call::GetByteArrayRegion, 1},
      {Call::GetArrayLength, 1},
      {Call::GetByteArrayElements, 1},
      {Call::ReleaseByteArrayElements, 1},
      {Call::CallStaticVoidMethod, 3},
      {Call::CallStaticObjectMethod, 3},
      {Call::CallStaticBooleanMethod, 3},
      {Call::ThrowNew, 1},
      {Call::ExceptionCheck, 9},
      {Call::ExceptionOccurred, 1},
      {Call::ExceptionClear, 1},
      {Call::ExceptionDescribe, 0},
      {Call::GetObjectClass, 1},
      {Call::RegisterNatives, 1},
      {Call::UnregisterNatives, 1},
      {Call::GetStaticFieldID, 2},
      {Call::GetStaticObjectField, 1},
      {Call::GetEnv, 1},
      {Call::AttachCurrentThread, 1},
      {Call::DetachCurrentThread, 1},
  };
  static_assert(sizeof expected / sizeof expected[0] == static_cast<int>(Call::Count_),
                "every call is listed");
  const int before = touches();

  ASSERT_TRUE(fakeExerciseAll(&ctx_));

  for (const Expected& e : expected)
    EXPECT_EQ(e.count, jnifaults::count(e.call)) << jnifaults::name(e.call);
  EXPECT_EQ(before + 6, touches());
  testjvm::expectClean();
}

TEST_F(FaultLayer, NeitherCountsNorFailsCallsFromOtherCode) {
  // Sets a fault on every call that accepts one. The result is ignored because failAlways returns
  // false, and does nothing, for the calls that cannot fail.
  for (int i = 0; i < static_cast<int>(Call::Count_); ++i)
    jnifaults::failAlways(static_cast<Call>(i));
  // The test's own calls, then the stand-in's while another object is the plug-in.
  JNIEnv* env = testjvm::env();
  jstring s = env->NewStringUTF("mine");
  // NewStringUTF is set to fail at this point, but the return address lies in the test's image, so
  // the real call is made and gives a string.
  ASSERT_NE(nullptr, s);
  env->DeleteLocalRef(s);
  jnifaults::setPluginLibrary(TORVANEL_TEST_PLUGIN_LIBRARY);
  EXPECT_TRUE(fakeExerciseAll(&ctx_));

  for (int i = 0; i < static_cast<int>(Call::Count_); ++i)
    EXPECT_EQ(0, jnifaults::count(static_cast<Call>(i))) << jnifaults::name(static_cast<Call>(i));
  testjvm::expectClean();
}

// How each failable call fails, made by the stand-in.
struct FailureCase {
  Call call;
  // Makes the call once through the given context and returns whether it succeeded.
  FakeAttempt attempt;
  const char* exceptionOnFailure;  // toString() prefix of the pending exception, "" for none
  // Full text expected after a successful attempt, compared for equality and not as a prefix. Only
  // ThrowNew has one, since its success is itself a pending exception.
  const char* exceptionOnSuccess;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the type's namespace;
// without it a failing case would be shown as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << jnifaults::name(c.call); }

const FailureCase kFailureCases[] = {
    {Call::FindClass, fakeFindClass, "java.lang.NoClassDefFoundError", ""},
    {Call::NewGlobalRef, fakeNewGlobalRef, "java.lang.OutOfMemoryError", ""},
    {Call::NewLocalRef, fakeNewLocalRef, "java.lang.OutOfMemoryError", ""},
    {Call::MonitorEnter, fakeMonitorEnter, "", ""},
    {Call::MonitorExit, fakeMonitorExit, "", ""},
    {Call::GetStaticMethodID, fakeGetStaticMethodID, "java.lang.NoSuchMethodError", ""},
    {Call::GetMethodID, fakeGetMethodID, "java.lang.NoSuchMethodError", ""},
    {Call::NewStringUTF, fakeNewStringUTF, "java.lang.OutOfMemoryError", ""},
    {Call::GetStringUTFChars, fakeGetStringUTFChars, "java.lang.OutOfMemoryError", ""},
    {Call::GetStringUTFRegion, fakeGetStringUTFRegion, "java.lang.StringIndexOutOfBoundsException",
     ""},
    {Call::NewByteArray, fakeNewByteArray, "java.lang.OutOfMemoryError", ""},
    {Call::SetByteArrayRegion, fakeSetByteArrayRegion, "java.lang.ArrayIndexOutOfBoundsException",
     ""},
    {Call::GetByteArrayRegion, fakeGetByteArrayRegion, "java.lang.ArrayIndexOutOfBoundsException",
     ""},
    {Call::GetByteArrayElements, fakeGetByteArrayElements, "java.lang.OutOfMemoryError", ""},
    {Call::CallStaticVoidMethod, fakeCallStaticVoidMethod, "java.lang.RuntimeException", ""},
    {Call::CallStaticObjectMethod, fakeCallStaticObjectMethod, "java.lang.RuntimeException", ""},
    {Call::CallStaticBooleanMethod, fakeCallStaticBooleanMethod, "java.lang.RuntimeException", ""},
    {Call::ThrowNew, fakeThrowNew, "java.lang.OutOfMemoryError",
     "java.lang.IllegalStateException: wanted"},
    {Call::RegisterNatives, fakeRegisterNatives, "java.lang.NoSuchMethodError", ""},
    {Call::GetStaticFieldID, fakeGetStaticFieldID, "java.lang.NoSuchFieldError", ""},
    {Call::GetEnv, fakeGetEnv, "", ""},
    {Call::AttachCurrentThread, fakeAttachCurrentThread, "", ""},
    {Call::DetachCurrentThread, fakeDetachCurrentThread, "", ""},
};

class FailedCall : public FaultLayer, public ::testing::WithParamInterface<FailureCase> {};

// Runs the same attempt twice around one failNext with skip 0: the first fails and brings the
// count to 1, the second succeeds and brings it to 2. Between them the state must be as if the
// failed call had been handled completely.
TEST_P(FailedCall, FailsOnceAsTheVMWouldAndLeavesNothingBehind) {
  const FailureCase& c = GetParam();
  ASSERT_TRUE(jnifaults::canFail(c.call));
  const int before = touches();
  ASSERT_TRUE(jnifaults::failNext(c.call));

  EXPECT_FALSE(c.attempt(&ctx_));
  // Takes the exception away as well as reading it; one left pending would spoil the checks below
  // and the second attempt.
  std::string pending = testjvm::takeException();
  EXPECT_TRUE(startsWith(pending, c.exceptionOnFailure)) << pending;
  // Needed beside the prefix check, which any text passes when the prefix is empty: for
  // MonitorEnter, say, this line is what demands that nothing is pending.
  EXPECT_EQ(c.exceptionOnFailure[0] == '\0', pending.empty()) << pending;
  EXPECT_EQ(1, jnifaults::count(c.call));
  EXPECT_EQ(before, touches()) << "a failed call ran the Java method";
  if (c.call == Call::AttachCurrentThread) {
    EXPECT_EQ(JNI_EDETACHED, ctx_.realEnvAfterAttach) << "a failed attach attached the thread";
  }
  // The fault changes only the result of the detach. The thread was attached before it and must be
  // gone from the VM after it, or each failed detach would leave a thread behind.
  if (c.call == Call::DetachCurrentThread) {
    EXPECT_EQ(JNI_OK, ctx_.realEnvAfterAttach);
    EXPECT_EQ(JNI_EDETACHED, ctx_.realEnvAfterDetach) << "a failed detach left it attached";
  }
  testjvm::expectClean();
  // Matters most for MonitorExit, whose failure still makes the real exit. If the wrapper only
  // returned JNI_ERR, the probe class's monitor would stay held and block later users.
  EXPECT_TRUE(testjvm::monitorFreeWithin(testjvm::kMonitorBoundMs, testjvm::probeClass()));

  // The fault was used up: the same attempt now succeeds.
  EXPECT_TRUE(c.attempt(&ctx_));
  EXPECT_EQ(c.exceptionOnSuccess, testjvm::takeException());
  EXPECT_EQ(2, jnifaults::count(c.call));
  testjvm::expectClean();
}

INSTANTIATE_TEST_SUITE_P(EachCall, FailedCall, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique within the suite; the JNI names meet both as long as each call
                           // has one row.
                           return std::string(jnifaults::name(info.param.call));
                         });

TEST_F(FaultLayer, FailNextSkipsTheGivenNumberOfCallsAndFailAlwaysLastsUntilCleared) {
  // Skip 2 lets the first and second calls through and fails the third. The fault is then used up,
  // so the fourth succeeds again: true, true, false, true.
  ASSERT_TRUE(jnifaults::failNext(Call::NewStringUTF, 2));
  std::vector<bool> results;
  for (int i = 0; i < 4; ++i) {
    results.push_back(fakeNewStringUTF(&ctx_));
    // Clears the OutOfMemoryError of the failed round so that the next attempt does not start with
    // an exception pending.
    testjvm::takeException();
  }
  EXPECT_EQ((std::vector<bool>{true, true, false, true}), results);

  ASSERT_TRUE(jnifaults::failAlways(Call::NewStringUTF));
  EXPECT_FALSE(fakeNewStringUTF(&ctx_));
  testjvm::takeException();
  EXPECT_FALSE(fakeNewStringUTF(&ctx_));
  testjvm::takeException();
  jnifaults::clearFaults();
  EXPECT_TRUE(fakeNewStringUTF(&ctx_));
  // Four calls in the loop, two under failAlways and one after clearFaults() make 7; failed and
  // skipped calls count like the others.
  EXPECT_EQ(7, jnifaults::count(Call::NewStringUTF));
  testjvm::expectClean();
}

TEST_F(FaultLayer, CallsThatCannotFailRefuseFaults) {
  const Call counted[] = {
      Call::DeleteGlobalRef,          Call::DeleteLocalRef,      Call::ReleaseStringUTFChars,
      Call::GetStringUTFLength,       Call::GetStringLength,     Call::GetArrayLength,
      Call::ReleaseByteArrayElements, Call::ExceptionCheck,      Call::ExceptionOccurred,
      Call::ExceptionClear,           Call::ExceptionDescribe,   Call::GetObjectClass,
      Call::UnregisterNatives,        Call::GetStaticObjectField};
  for (Call c : counted) {
    EXPECT_FALSE(jnifaults::canFail(c)) << jnifaults::name(c);
    EXPECT_FALSE(jnifaults::failNext(c)) << jnifaults::name(c);
    EXPECT_FALSE(jnifaults::failAlways(c)) << jnifaults::name(c);
  }
  EXPECT_TRUE(fakeExerciseAll(&ctx_));
}

TEST_F(FaultLayer, CountsCallsFromManyThreads) {
  constexpr int kThreads = 4;
  constexpr int kCallsEach = 200;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, &failures] {
      JavaVM* vm = jnifaults::realVM();
      // A copy for each thread, because a JNIEnv belongs to one thread and the attach below
      // overwrites ctx.env. Writing to the shared ctx_ would be a race and would hand threads each
      // other's environment.
      FakeContext ctx = ctx_;
      if (vm->AttachCurrentThread(reinterpret_cast<void**>(&ctx.env), nullptr) != JNI_OK) {
        // Failures are gathered in an atomic and checked after the joins, on the test's own
        // thread.
        failures++;
        return;
      }
      for (int i = 0; i < kCallsEach; ++i) {
        if (!fakeNewStringUTF(&ctx)) failures++;
      }
      // A native thread that attached itself has to detach before it ends.
      vm->DetachCurrentThread();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
  // 4 threads with 200 calls each must give exactly 800; an update lost between threads would show
  // as a smaller number.
  EXPECT_EQ(kThreads * kCallsEach, jnifaults::count(Call::NewStringUTF));
  // Each attempt drops the string it made, so creations and deletions on all threads cancel out.
  EXPECT_EQ(0, jnifaults::liveLocalRefs());
}

TEST_F(FaultLayer, ExpectCleanReportsALeakedLocalReference) {
  jobject leaked = fakeLeakLocalRef(&ctx_);
  EXPECT_EQ(1, jnifaults::liveLocalRefs());
  // Catches the failure that expectClean() is meant to raise and passes only if there is exactly
  // one, with this text in its message. A second kind of leak here would therefore fail the test.
  EXPECT_NONFATAL_FAILURE(testjvm::expectClean(), "local references made by the plug-in");
  // The live count is not reset by resetCounts(), so the reference has to be given back here or it
  // would still show in later tests.
  fakeDeleteLocalRef(&ctx_, leaked);
  EXPECT_EQ(0, jnifaults::liveLocalRefs());
}

TEST_F(FaultLayer, ExpectCleanReportsAThreadLeftAttached) {
  // On the Lua thread, which the VM already knows: counted as the plug-in's attachment.
  fakeLeakAttachment(&ctx_);
  EXPECT_EQ(1, jnifaults::attachedThreads());
  EXPECT_NONFATAL_FAILURE(testjvm::expectClean(), "threads attached by the plug-in");
  fakeDetach(&ctx_);
  EXPECT_EQ(0, jnifaults::attachedThreads());
  // The thread was known before, so it is still attached.
  void* env = nullptr;
  // Asks the real VM directly: the plug-in's detach ended the count but must not have detached the
  // thread the tests run on.
  EXPECT_EQ(JNI_OK, jnifaults::realVM()->GetEnv(&env, JNI_VERSION_1_6));
}

// What is pinned and how it is given back. A release with JNI_COMMIT copies back and keeps
// the elements pinned; only the later release with `finalMode` gives them back.
enum class Pinned { Elements, Critical, UTFChars };

struct PinCase {
  const char* name;
  Pinned what;
  // Usable only with Pinned::Elements, as the commit is made with fakeReleaseElements.
  bool commitFirst;
  // Mode of the release that ends the pin: 0 copies back and frees, JNI_ABORT frees without
  // copying. It is not used for UTFChars, whose release takes no mode.
  jint finalMode;
  const char* report;  // what expectNothingPinned says while it is pinned
};

void PrintTo(const PinCase& c, std::ostream* os) { *os << c.name; }

class FaultLayerPin : public FaultLayer, public ::testing::WithParamInterface<PinCase> {};

TEST_P(FaultLayerPin, ExpectCleanReportsWhatIsLeftPinnedUntilItIsReleased) {
  const PinCase& c = GetParam();
  JNIEnv* env = testjvm::env();
  // Both objects are made before anything is pinned, since no other JNI call may be made while a
  // critical region is open.
  jbyteArray array = env->NewByteArray(4);
  jstring text = env->NewStringUTF("pinned");
  ASSERT_TRUE(array && text);
  auto pinnedOfItsKind = [&c] {
    return c.what == Pinned::UTFChars ? jnifaults::pinnedUTFChars()
                                      : jnifaults::pinnedArrayElements();
  };
  auto pinnedOfTheOtherKind = [&c] {
    return c.what == Pinned::UTFChars ? jnifaults::pinnedArrayElements()
                                      : jnifaults::pinnedUTFChars();
  };

  const void* pin = nullptr;
  switch (c.what) {
    case Pinned::Elements: pin = fakePinElements(&ctx_, array); break;
    case Pinned::Critical: pin = fakePinCritical(&ctx_, array); break;
    case Pinned::UTFChars: pin = fakePinUTFChars(&ctx_, text); break;
  }
  ASSERT_NE(nullptr, pin);
  // The count must not move here. In ElementsCommittedThenReleased it goes 1 on pinning, stays 1
  // after JNI_COMMIT, and drops to 0 with the final JNI_ABORT.
  if (c.commitFirst) fakeReleaseElements(&ctx_, array, const_cast<void*>(pin), JNI_COMMIT);
  // No JNI call on this thread while a critical region is open: only the counts.
  EXPECT_EQ(1, pinnedOfItsKind());
  // Array elements and UTF chars have separate counters; a pin booked under the wrong one would
  // show here.
  EXPECT_EQ(0, pinnedOfTheOtherKind());
  // Uses the narrower expectNothingPinned() and not expectClean(), because in the Critical case
  // the region is still open.
  EXPECT_NONFATAL_FAILURE(testjvm::expectNothingPinned(), c.report);

  switch (c.what) {
    case Pinned::Elements:
      fakeReleaseElements(&ctx_, array, const_cast<void*>(pin), c.finalMode);
      break;
    case Pinned::Critical:
      fakeReleaseCritical(&ctx_, array, const_cast<void*>(pin), c.finalMode);
      break;
    case Pinned::UTFChars: fakeReleaseUTFChars(&ctx_, text, static_cast<const char*>(pin)); break;
  }
  EXPECT_EQ(0, pinnedOfItsKind());
  // Only after the release, which still needs the string or the array the pin was taken from.
  env->DeleteLocalRef(text);
  env->DeleteLocalRef(array);
  testjvm::expectClean();
}

INSTANTIATE_TEST_SUITE_P(
    EachKind, FaultLayerPin,
    ::testing::Values(
        PinCase{"ElementsReleasedWithCopyBack", Pinned::Elements, false, 0, "array elements"},
        PinCase{"ElementsReleasedWithAbort", Pinned::Elements, false, JNI_ABORT, "array elements"},
        PinCase{"ElementsCommittedThenReleased", Pinned::Elements, true, JNI_ABORT,
                "array elements"},
        PinCase{"CriticalRegion", Pinned::Critical, false, 0, "array elements"},
        PinCase{"UTFChars", Pinned::UTFChars, false, 0, "UTF chars"}),
    [](const ::testing::TestParamInfo<PinCase>& info) { return std::string(info.param.name); });

TEST_F(FaultLayer, PinsOfOtherCodeAreNotCounted) {
  JNIEnv* env = testjvm::env();
  jbyteArray array = env->NewByteArray(4);
  jstring text = env->NewStringUTF("mine");
  jbyte* elements = env->GetByteArrayElements(array, nullptr);
  const char* chars = env->GetStringUTFChars(text, nullptr);
  ASSERT_TRUE(elements && chars);
  // Checked while both pins are held and again after their release: a layer that counted only the
  // test's releases would pass here and go to -1 below.
  EXPECT_EQ(0, jnifaults::pinnedArrayElements());
  EXPECT_EQ(0, jnifaults::pinnedUTFChars());
  env->ReleaseStringUTFChars(text, chars);
  env->ReleaseByteArrayElements(array, elements, JNI_ABORT);
  EXPECT_EQ(0, jnifaults::pinnedArrayElements());
  EXPECT_EQ(0, jnifaults::pinnedUTFChars());
  env->DeleteLocalRef(text);
  env->DeleteLocalRef(array);
}

TEST_F(FaultLayer, MonitorProbeSeesAHeldMonitor) {
  fakeEnterMonitor(&ctx_);
  // This wait is expected to run out, so its bound is short; the check after the exit may take up
  // to kMonitorBoundMs but returns as soon as the monitor is free.
  EXPECT_FALSE(testjvm::monitorFreeWithin(200, testjvm::probeClass()));
  fakeExitMonitor(&ctx_);
  EXPECT_TRUE(testjvm::monitorFreeWithin(testjvm::kMonitorBoundMs, testjvm::probeClass()));
}

// Run on its own by a test that expects the VM's warning: calls through the replaced table
// are still checked by -Xcheck:jni.
TEST_F(FaultLayer, DISABLED_CheckedCallsStillWarn) {
  fakeCallWithExceptionPending(&ctx_);
  // Both look-ups are counted, including one made with an exception pending, so the wrapper was in
  // the path when the VM gave its warning.
  EXPECT_EQ(2, jnifaults::count(Call::FindClass));
}

// --- The real plug-in --------------------------------------------------------------------

class RealPlugin : public testjvm::Test {};

TEST_F(RealPlugin, IsLoadedThroughTheVMAndRegistered) {
  EXPECT_TRUE(jnifaults::pluginFound());
  EXPECT_EQ(1, vantrix_pluginCount());
}

TEST_F(RealPlugin, CountsTheCallsOfInitialisationOnly) {
  JNIEnv* env = testjvm::env();
  jclass mine = env->FindClass("java/lang/String");
  env->DeleteLocalRef(mine);
  EXPECT_EQ(0, jnifaults::count(Call::FindClass));

  ASSERT_EQ(0, vantrix_sendRequest(0, nullptr)) << vantrix_lastError();
  EXPECT_EQ(1, jnifaults::count(Call::FindClass));
  EXPECT_EQ(1, jnifaults::count(Call::NewGlobalRef));
  EXPECT_EQ(2, jnifaults::count(Call::DeleteLocalRef)) << "the class and its LIBRARY_VERSION";
  testjvm::expectClean();
}

// Calls from Java into the plug-in's native method: the JNI calls of its failure reports are
// the plug-in's too, down to the DeleteLocalRef of the exception class that ends them.
struct NativeFailure {
  const char* name;
  bool nullId;
  bool failMonitorEnter;
};

void PrintTo(const NativeFailure& f, std::ostream* os) { *os << f.name; }

class RealPluginNativeFailure : public testjvm::Test,
                                public ::testing::WithParamInterface<NativeFailure> {};

// Provokes a failure inside the native method in one of two ways, and expects it to reach Java as
// a RuntimeException with the plug-in's prefix, raised by a single ThrowNew.
TEST_P(RealPluginNativeFailure, IsReportedWithEveryCallCounted) {
  ASSERT_EQ(0, vantrix_sendRequest(0, nullptr)) << vantrix_lastError();
  JNIEnv* env = testjvm::env();
  jclass companion = testjvm::companionClass();
  ASSERT_NE(nullptr, companion);
  jmethodID nativeCallLua =
      env->GetStaticMethodID(companion, "nativeCallLua", "(Ljava/lang/String;[B)V");
  ASSERT_NE(nullptr, nativeCallLua);
  jstring id = GetParam().nullId ? nullptr : env->NewStringUTF("id");
  jbyteArray block = env->NewByteArray(2);
  const jbyte bytes[2] = {'0', '#'};
  env->SetByteArrayRegion(block, 0, 2, bytes);

  // Drops the calls made by the initialising request; its DeleteLocalRef would otherwise be added
  // to the one expected below.
  jnifaults::resetCounts();
  // Set just before the call, so that the next MonitorEnter of the plug-in is the one made by the
  // native method.
  if (GetParam().failMonitorEnter) jnifaults::failNext(Call::MonitorEnter);
  env->CallStaticVoidMethod(companion, nativeCallLua, id, block);
  std::string thrown = testjvm::takeException();
  EXPECT_TRUE(startsWith(thrown, "java.lang.RuntimeException: Torvanel -> ")) << thrown;
  EXPECT_EQ(1, jnifaults::count(Call::ThrowNew));
  EXPECT_EQ(1, jnifaults::count(Call::DeleteLocalRef));
  env->DeleteLocalRef(block);
  if (id != nullptr) env->DeleteLocalRef(id);
  testjvm::expectClean();
}

INSTANTIATE_TEST_SUITE_P(Reports, RealPluginNativeFailure,
                         ::testing::Values(NativeFailure{"MonitorEnterFailed", false, true},
                                           NativeFailure{"NullId", true, false}),
                         [](const ::testing::TestParamInfo<NativeFailure>& info) {
                           return std::string(info.param.name);
                         });

struct InitFailure {
  Call call;
  // Looked for anywhere in vantrix_lastError(), so text around it does not matter.
  const char* message;
};

void PrintTo(const InitFailure& f, std::ostream* os) { *os << jnifaults::name(f.call); }

class RealPluginInitFailure : public RealPlugin,
                              public ::testing::WithParamInterface<InitFailure> {};

TEST_P(RealPluginInitFailure, IsReportedOnceAndTheNextInitialisationSucceeds) {
  jnifaults::failNext(GetParam().call);
  ASSERT_NE(0, vantrix_sendRequest(0, nullptr));
  EXPECT_NE(std::string::npos, std::string(vantrix_lastError()).find(GetParam().message))
      << vantrix_lastError();
  testjvm::expectClean();
  EXPECT_EQ(0, vantrix_sendRequest(0, nullptr)) << vantrix_lastError();
  testjvm::expectClean();
}

INSTANTIATE_TEST_SUITE_P(
    EachBindingCall, RealPluginInitFailure,
    ::testing::Values(
        InitFailure{Call::FindClass,
                    "Torvanel -> Error finding Java class in g_initializePlugin(...)!"},
        InitFailure{Call::NewGlobalRef,
                    "Torvanel -> Error creating global Java class "
                    "reference in g_initializePlugin(...)!"}),
    [](const ::testing::TestParamInfo<InitFailure>& info) {
      return std::string(jnifaults::name(info.param.call));
    });

}  // namespace
