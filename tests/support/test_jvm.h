// One real HotSpot VM per test process, with the host engine and the plug-in loaded into it
// the way a device loads them.
//
// start() creates the VM (-Xcheck:jni, class path: the companion class's jar, the test
// fixtures and this folder's own test-support jar), installs the JNI fault layer
// (jni_faults.h), loads libvantrix.so and then libtorvanel.so through java.lang.System.load, so
// that JNI_OnLoad runs, opens the host on the calling thread (which becomes the engine's Lua
// thread) and makes the host hand the plug-in jnifaults::wrappedVM(). It does not initialise
// the plug-in: tests do that themselves (vantrix_sendRequest).
//
// Test executables made with torvanel_add_jvm_test get a main() from this library that
// registers testjvm::Environment, so the VM is up before the first test runs; an executable
// with a main() of its own keeps it and calls start() (or registers the Environment) itself.
// Do not link GTest::gtest_main as well. Tests may derive their fixtures from testjvm::Test.
//
// Everything here runs on the Lua thread (the thread that called start()), except where noted.
#ifndef TORVANEL_TESTS_SUPPORT_TEST_JVM_H
#define TORVANEL_TESTS_SUPPORT_TEST_JVM_H

#include <gtest/gtest.h>
#include <jni.h>

#include <string>

#include "jni_faults.h"
#include "vantrix_host.h"

namespace testjvm {

// Bound used by expectClean() for the monitor probe. A probe that has not got the monitor by
// then means the monitor is held (the plug-in left it entered), not that the machine is slow.
constexpr int kMonitorBoundMs = 10000;

// An option added after the harness's own when start() creates the VM (a later -Xmx or -Xms
// overrides the harness's). Only before start().
void addVmOption(const std::string& option);

// Idempotent. Returns the Lua thread's JNI environment. Any failure to set up is fatal: the
// reason goes to stderr and the process aborts.
JNIEnv* start();

// The Lua thread's environment and the real VM (start() first).
JNIEnv* env();
JavaVM* vm();

// Global reference to the companion class com.vantrixstudio.android.plugins.torvanel.Torvanel
// (null when it is not on the class path). Looked up by the harness, not initialised by it.
jclass companionClass();

// Global reference to torvanel.testsupport.Probe, this folder's small Java helper: static
// void touch() counts its calls in the static int field `touches`; static String
// echo(String) returns its argument; static void load(String) is System.load.
jclass probeClass();

// The host's Lua state.
lua_State* L();

// Runs a chunk in protected mode (vantrix_runString, chunk name "=test"). "" on success,
// otherwise the error text.
std::string run(const std::string& lua);

// Whether another thread, attached to the real VM for the purpose, can enter and leave the
// monitor of `object`, a global reference (the companion class when null), within `ms`
// milliseconds. On false the probe thread is left waiting for the monitor. Makes no JNI call
// on the calling thread, so it may be called from any thread and with an exception pending.
bool monitorFreeWithin(int ms, jobject object = nullptr);

// The exception pending on the Lua thread as Java's toString() gives it
// ("java.lang.RuntimeException: text"), cleared; "" when none is pending.
std::string takeException();

// Expectations after a failure case: no Java exception pending on the Lua thread (it is
// cleared and reported), the companion class's monitor free within kMonitorBoundMs, no thread
// left attached by the plug-in, no local reference made by the plug-in left undeleted, and
// expectNothingPinned().
void expectClean();

// No array elements and no UTF chars that the plug-in got and has not released.
void expectNothingPinned();

// gtest environment whose SetUp calls start().
class Environment : public ::testing::Environment {
 public:
  void SetUp() override;
};

// Fixture: SetUp starts the VM (if needed), clears all faults and resets the call counts;
// TearDown clears all faults and checks expectNothingPinned(), after every test.
class Test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace testjvm

#endif
