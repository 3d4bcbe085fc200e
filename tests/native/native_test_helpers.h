// Helpers shared by the native tests (tests/native/*_test.cpp): driving the plug-in's requests
// and the host's VM and environment, calling Torvanel.nativeCallLua through JNI, reading the
// pending exception, threads attached to the real VM, the Java fixtures, Lua callbacks that
// count or record their calls, globals of the host's Lua state, and a print sink that collects
// what torvanel.print hands Java.
//
// Everything runs on the Lua thread (testjvm::start()'s thread) unless it takes a JNIEnv.
#ifndef TORVANEL_TESTS_NATIVE_NATIVE_TEST_HELPERS_H
#define TORVANEL_TESTS_NATIVE_NATIVE_TEST_HELPERS_H

#include <gtest/gtest.h>
#include <jni.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "jni_faults.h"

namespace nativetest {

// What recording callbacks took, one "id(arguments)" per call (see registerRecorders).
using Delivered = std::vector<std::string>;

// Texts a print sink took, as Java's UTF-16.
using Texts = std::vector<std::u16string>;

// --- Requests, the host's VM and environment ------------------------------------------------

// Initialisation, then require 'torvanel'. Failures are fatal.
void initialize();

// Shutdown. Failures are fatal.
void deinitialize();

// The host reports no VM / the VM again: the fault layer's wrappedVM(), as the harness set it.
void noVM();
void hostVM();

// The host reports no JNI environment / the Lua thread's environment again.
void noEnv();
void hostEnv();

// Does nothing: the arm or restore step of a table row that needs none.
void nothing();

// jnifaults::failNext(c), as a function to put in a table of cases.
template <jnifaults::Call c>
void failNextOf() {
  jnifaults::failNext(c);
}

// Plug-in JNI calls of every kind since the last jnifaults::resetCounts().
long totalPluginCalls();

// --- Exceptions and nativeCallLua ---------------------------------------------------------

// "test:1: " + message: an error raised by a chunk that testjvm::run ran, on its line 1.
std::string raised(const std::string& message);

// The exception pending on env's thread as Java's toString() gives it, cleared; "" when none
// is pending. Works on any attached thread.
std::string takePending(JNIEnv* env);

// The method id of Torvanel.nativeCallLua(String, byte[]), looked up once.
jmethodID nativeCallLuaMethod(JNIEnv* env);

// Torvanel.nativeCallLua(id, block) on env's thread, with nullopt for a null argument. Returns
// what it threw ("" for nothing). Every local reference made here is deleted.
std::string nativeCallLua(JNIEnv* env, const std::optional<std::string>& id,
                          const std::optional<std::string>& block);

// The same with an id string that the caller made (and deletes).
std::string nativeCallLua(JNIEnv* env, jstring id, const std::optional<std::string>& block);

// nativeCallLua(id, block) made by the test on the Lua thread.
std::string queueCall(const std::string& id, const std::string& block);

// --- Threads attached to the real VM ------------------------------------------------------

// A new thread that attaches to the real VM, runs body(env) and detaches. A failed attach
// fails the test, and body does not run.
std::thread attachedThread(std::function<void(JNIEnv*)> body);

// Runs body(env) on such a thread and waits for it.
void onAttachedThread(const std::function<void(JNIEnv*)>& body);

// --- Java fixtures and Lua callbacks ------------------------------------------------------

// torvanel.fixtures.Fixtures.setup(): the handlers test.* and a recording print sink; or the
// setup() of another fixture class, by its JNI name. Failures are fatal.
void installFixtures(const char* fixtureClass = "torvanel/fixtures/Fixtures");

// Registers a callback "cb" that counts its calls in the global `delivered` (after require).
void registerCounter();

// Callbacks under `ids` that record "id(arguments)" in the global list `delivered`, each
// argument as its type's first letter, ":" and its value.
void registerRecorders(const std::vector<std::string>& ids);

// What the recorders took since the last call, exact bytes; empties the list.
Delivered takeDelivered();

// One dispatch pass, which must succeed; returns what it delivered.
Delivered update();

// The integer value of a global of the host's Lua state (-1 when it is not a number).
long luaGlobalNumber(const char* name);

// The value of a global as a string, exact bytes ("(" and its type's name and ")" when it is
// neither a string nor a number).
std::string luaGlobalString(const char* name);

// Registry values under light userdata keys that are userdata or strings longer than
// callJava's stack buffer: the copy of a large result, which callJava and call keep there only
// while they run.
int keptLargeResults();

// --- A finalizer that raises ---------------------------------------------------------------

// One line of Lua that defines the local function finalizerRaisesAt(n): from its call on, the
// collector runs a full cycle at every allocation check and finalizes one planted object each
// time, so the n-th allocation check after the call runs a finalizer that raises
// "raised by a finalizer" (with the position "test:1: " in a chunk run by testjvm::run) and
// puts the collector back to its defaults. Put a call after it on the same line.
#define NATIVETEST_RAISING_FINALIZER                                                       \
  "local function finalizerRaisesAt(n) "                                                   \
  "chain = {} local mine = chain "                                                         \
  "local function plant() local p = newproxy(true) getmetatable(p).__gc = function() "     \
  "if chain ~= mine then return end plant() "                                              \
  "if countdown then countdown = countdown - 1 if countdown == 0 then countdown = nil "    \
  "collectgarbage('setpause', 200) collectgarbage('setstepmul', 200) "                     \
  "error('raised by a finalizer') end end end end "                                        \
  "countdown = nil plant() collectgarbage('setpause', 0) collectgarbage('setstepmul', 0) " \
  "collectgarbage('collect') countdown = n end"

// --- Print sink ---------------------------------------------------------------------------

// The print sink: a torvanel.testsupport.PrintCollector that collects the texts. Once closed,
// a collector throws IllegalStateException from print, which makes it a throwing sink as well.
class PrintSink {
 public:
  // Installs a fresh collecting sink.
  void collect();

  // Installs a sink whose accept throws.
  void throwing();

  // The texts the collecting sink took; installs a fresh one.
  Texts take();

 private:
  jobject collector_ = nullptr;
};

// --- Parameterised tests ------------------------------------------------------------------

// Names each case of INSTANTIATE_TEST_SUITE_P by its parameter's `name`.
struct ParamName {
  template <typename T>
  std::string operator()(const ::testing::TestParamInfo<T>& info) const {
    return std::string(info.param.name);
  }
};

}  // namespace nativetest

#endif
