// The plug-in's lifecycle in the real VM: the load hook, the plug-in main's codes, the module
// made available to scripts, and what initialisation and deinitialisation fetch, bind, keep and
// release, with their failures.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "jni_faults.h"
#include "native_test_helpers.h"
#include "test_jvm.h"
#include "vantrix_host.h"

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

namespace {

using jnifaults::Call;
using nativetest::failNextOf;
using nativetest::hostEnv;
using nativetest::hostVM;
using nativetest::initialize;
using nativetest::luaGlobalNumber;
using nativetest::noEnv;
using nativetest::nothing;
using nativetest::noVM;
using nativetest::ParamName;
using nativetest::PrintSink;
using nativetest::queueCall;
using nativetest::registerCounter;
using nativetest::totalPluginCalls;

using JniOnLoad = jint (*)(JavaVM*, void*);
using PluginMain = void* (*)(lua_State*, int);

// The plug-in's own exports, from its loaded image (the host exports a JNI_OnLoad too).
void* pluginSymbol(const char* name) {
  // RTLD_NOLOAD makes dlopen answer only for an image that is already in the process, so a wrong
  // path gives null here instead of loading a second copy with state of its own. A successful call
  // still adds a reference to the image, which the dlclose below gives back; the symbol stays
  // valid because the earlier load holds its own reference.
  void* image = dlopen(TORVANEL_TEST_PLUGIN_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  if (image == nullptr) return nullptr;
  void* symbol = dlsym(image, name);
  dlclose(image);
  return symbol;
}

// The symbol's address is the function itself, so it is cast, not dereferenced. Null means that
// the image is not loaded or lacks the export, which is why the tests assert on the result before
// they call it.
PluginMain pluginMain() { return reinterpret_cast<PluginMain>(pluginSymbol("g_pluginMain")); }

class Lifecycle : public testjvm::Test {};

// --- Load hook --------------------------------------------------------------------------

TEST_F(Lifecycle, LoadHookReturnsVersion16AndRegistersThePluginMainOncePerCall) {
  JniOnLoad onLoad = reinterpret_cast<JniOnLoad>(pluginSymbol("JNI_OnLoad"));
  ASSERT_NE(nullptr, onLoad);
  PluginMain main = pluginMain();
  ASSERT_NE(nullptr, main);
  ASSERT_EQ(1, vantrix_pluginCount()) << "the VM's load of the library registered it once";
  EXPECT_EQ(main, vantrix_plugin(0));

  struct Arguments {
    JavaVM* vm;
    void* reserved;
  };
  // The last row's pointers lead to no object, so a hook that read through either argument would
  // crash here. The answer and the registration have to be the same for all four rows.
  const Arguments arguments[] = {
      {nullptr, nullptr},
      {testjvm::vm(), nullptr},
      {jnifaults::wrappedVM(), reinterpret_cast<void*>(0x1)},
      {reinterpret_cast<JavaVM*>(0x10), reinterpret_cast<void*>(0x20)},
  };
  // Starts at the one registration asserted above. Each row adds one even though the function is
  // the same, so after the four rows the count is 5 and the newest entry is at index 4.
  int expectedCount = 1;
  for (const Arguments& a : arguments) {
    const long vmRequests = vantrix_javaVMRequests();
    EXPECT_EQ(0x00010006, onLoad(a.vm, a.reserved));
    ++expectedCount;
    EXPECT_EQ(expectedCount, vantrix_pluginCount());
    EXPECT_EQ(main, vantrix_plugin(expectedCount - 1));
    // Checked against the value read just before the call: the hook must leave fetching the VM
    // from the host to initialisation, also when it is handed a usable VM.
    EXPECT_EQ(vmRequests, vantrix_javaVMRequests());
  }
  EXPECT_EQ(0, totalPluginCalls()) << "the load hook made a JNI call";
}

// --- Name, version and unknown codes ----------------------------------------------------

TEST_F(Lifecycle, NameAndVersionCodesAnswerForAnyState) {
  PluginMain main = pluginMain();
  ASSERT_NE(nullptr, main);
  lua_State* fresh = luaL_newstate();
  ASSERT_NE(nullptr, fresh);
  // The null state and the 0x1 state cannot be used by any Lua function, so codes 2 and 3 have to
  // answer without touching the state at all.
  lua_State* const states[] = {nullptr, testjvm::L(), fresh, reinterpret_cast<lua_State*>(0x1)};
  const void* name = nullptr;
  const void* version = nullptr;
  for (lua_State* L : states) {
    const void* n = main(L, 2);
    const void* v = main(L, 3);
    ASSERT_NE(nullptr, n);
    ASSERT_NE(nullptr, v);
    EXPECT_STREQ("torvanel", static_cast<const char*>(n));
    EXPECT_STREQ(TORVANEL_VERSION, static_cast<const char*>(v));
    // From the second state on, the addresses are compared as well as the texts, so a buffer made
    // afresh for each call would fail even with the right characters in it.
    if (name != nullptr) {
      EXPECT_EQ(name, n) << "the name is one static text";
      EXPECT_EQ(version, v) << "the version is one static text";
    }
    name = n;
    version = v;
  }
  // The fresh state began with an empty stack, so anything pushed by the two codes would show
  // here.
  EXPECT_EQ(0, lua_gettop(fresh));
  lua_close(fresh);

  // The same two codes, now sent through the host. The pointers must come back unchanged, equal to
  // those from the direct calls.
  void* result = nullptr;
  ASSERT_EQ(0, vantrix_sendRequest(2, &result));
  EXPECT_EQ(name, result);
  ASSERT_EQ(0, vantrix_sendRequest(3, &result));
  EXPECT_EQ(version, result);
  EXPECT_EQ(0, totalPluginCalls());
  EXPECT_EQ(0, vantrix_javaVMRequests());
  EXPECT_EQ(0, vantrix_jniEnvRequests());
}

TEST_F(Lifecycle, UnknownCodesAnswerNullAndChangeNothing) {
  PluginMain main = pluginMain();
  ASSERT_NE(nullptr, main);
  lua_State* L = testjvm::L();
  // The values on either side of the codes used in these tests: 0 starts, 1 shuts down, 2 gives
  // the name and 3 the version.
  const int unknown[] = {4, -1};

  // Before initialisation: still nothing to require.
  for (int code : unknown) {
    const int top = lua_gettop(L);
    EXPECT_EQ(nullptr, main(L, code)) << code;
    EXPECT_EQ(top, lua_gettop(L));
  }
  EXPECT_EQ("", testjvm::run("assert(package.preload.torvanel == nil)"));

  // After it: the caches, the loader and the queue are as they were.
  initialize();
  // The call is queued before the counts are reset, so the zero checked after the loop covers the
  // unknown codes alone and not the JNI work of queueing.
  registerCounter();
  ASSERT_EQ("", queueCall("cb", "0#"));
  ASSERT_EQ("", testjvm::run("loader = package.preload.torvanel assert(loader)"));
  jnifaults::resetCounts();
  const long vmRequests = vantrix_javaVMRequests();
  const long envRequests = vantrix_jniEnvRequests();
  for (int code : unknown) {
    const int top = lua_gettop(L);
    EXPECT_EQ(nullptr, main(L, code)) << code;
    EXPECT_EQ(top, lua_gettop(L));
    // Preset to a non-null value, so that the null expected below proves the request wrote its
    // answer and did not just leave the variable alone.
    void* result = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(0, vantrix_sendRequest(code, &result));
    EXPECT_EQ(nullptr, result);
  }
  EXPECT_EQ(0, totalPluginCalls());
  EXPECT_EQ(vmRequests, vantrix_javaVMRequests());
  EXPECT_EQ(envRequests, vantrix_jniEnvRequests());
  EXPECT_EQ("", testjvm::run("assert(package.preload.torvanel == loader)"));
  // Delivering the call queued before the loop shows that the unknown codes did not empty the
  // queue. That no FindClass and no VM request follow shows that both caches survived too.
  EXPECT_EQ("", testjvm::run("torvanel._update()"));
  EXPECT_EQ(1, luaGlobalNumber("delivered"));
  EXPECT_EQ(0, jnifaults::count(Call::FindClass));
  EXPECT_EQ(vmRequests, vantrix_javaVMRequests());
  testjvm::expectClean();
}

// --- Initialisation ---------------------------------------------------------------------

TEST_F(Lifecycle, ModuleIsOnlyPreloadedByInitialisation) {
  EXPECT_EQ("", testjvm::run("assert(package.preload.torvanel == nil)"));
  EXPECT_NE("", testjvm::run("require 'torvanel'"));
  EXPECT_EQ("", testjvm::run("assert(torvanel == nil and package.loaded.torvanel == nil)"));

  lua_State* L = testjvm::L();
  const int top = lua_gettop(L);
  // Sent directly and not through initialize(), after which the module is already a global: here
  // the step between the preload and the first require has to be seen.
  ASSERT_EQ(0, vantrix_sendRequest(0, nullptr)) << vantrix_lastError();
  EXPECT_EQ(top, lua_gettop(L));
  EXPECT_EQ("", testjvm::run("assert(type(package.preload.torvanel) == 'function')"));
  EXPECT_EQ("", testjvm::run("assert(torvanel == nil) local m = require 'torvanel' "
                             "assert(m == torvanel and m == package.loaded.torvanel)"));
  testjvm::expectClean();
}

TEST_F(Lifecycle, RequiredModuleIsTheGlobalTableWithTheModuleFunctionsAndItsVersion) {
  initialize();
  // The version line is a literal of its own because a macro is not expanded inside a raw string;
  // the compiler joins the two into one chunk. The chunk checks the table both ways: each listed
  // name must be a function, and each entry must be listed. With 19 names and _VERSION the count
  // must be 20.
  EXPECT_EQ("", testjvm::run("local VERSION = 'Torvanel " TORVANEL_VERSION "'\n"
                             R"(
    assert(type(torvanel) == 'table', 'no global table')
    assert(torvanel == package.loaded.torvanel, 'package.loaded differs')
    local names = {'getNumCallbacks', 'hasId', 'getId', 'getIndexOfId', 'getCallback',
                   'register', 'remove', 'removeAll', 'callJava', 'print', 'init', '_update',
                   'call', 'request', 'cancel', 'getNumRequests', 'requestWithin', 'reply',
                   'getStats'}
    local wanted = {}
    for _, name in ipairs(names) do
      assert(type(torvanel[name]) == 'function', name .. ' missing')
      wanted[name] = true
    end
    assert(torvanel._VERSION == VERSION, '_VERSION: ' .. tostring(torvanel._VERSION))
    wanted._VERSION = true
    local count = 0
    for key, value in pairs(torvanel) do
      assert(wanted[key], 'unexpected entry ' .. tostring(key))
      count = count + 1
    end
    assert(count == #names + 1, 'entries: ' .. count)
    assert(require 'torvanel' == torvanel, 'a second require differs')
  )"));
}

// A failing initialisation or shutdown: how to make it fail, how to undo that, and the text it
// raises.
struct LifecycleFailure {
  const char* name;
  // Called right before the request that is to fail, since a fault set for the next call of a kind
  // is used up by the first such call.
  void (*arm)();
  // Puts the host's VM or environment back. Rows that fail a single JNI call have nothing to undo,
  // as that fault is spent once it has struck.
  void (*restore)();
  const char* message;
};

// GoogleTest finds this overload by the argument's type and prints the row's name in its messages
// instead of the bytes of the struct.
void PrintTo(const LifecycleFailure& f, std::ostream* os) { *os << f.name; }

// One row for each thing a start depends on, from the VM to the global class reference. The
// messages are compared whole, so a change to a single character of the plug-in's text has to be
// made here as well.
const LifecycleFailure kInitFailures[] = {
    {"NoVM", noVM, hostVM, "Torvanel -> Error initializing Java VM in g_initializePlugin(...)!"},
    {"NoEnv", noEnv, hostEnv,
     "Torvanel -> Error initializating Java environment in g_initializePlugin(...)!"},
    {"ClassNotFound", failNextOf<Call::FindClass>, nothing,
     "Torvanel -> Error finding Java class in g_initializePlugin(...)!"},
    {"NoGlobalRef", failNextOf<Call::NewGlobalRef>, nothing,
     "Torvanel -> Error creating global Java class reference in g_initializePlugin(...)!"},
};

class InitialisationFailure : public Lifecycle,
                              public ::testing::WithParamInterface<LifecycleFailure> {};

TEST_P(InitialisationFailure, RaisesItsTextPreloadsNothingAndALaterInitialisationSucceeds) {
  GetParam().arm();
  EXPECT_NE(0, vantrix_sendRequest(0, nullptr));
  EXPECT_EQ(GetParam().message, std::string(vantrix_lastError()));
  EXPECT_EQ("", testjvm::run("assert(package.preload.torvanel == nil)"));
  testjvm::expectClean();

  GetParam().restore();
  // Leaves the failed attempt's calls out of the counts. Exactly one FindClass and one
  // NewGlobalRef must follow: none would mean that the failed start had left a class cached.
  jnifaults::resetCounts();
  initialize();
  EXPECT_EQ(1, jnifaults::count(Call::FindClass));
  EXPECT_EQ(1, jnifaults::count(Call::NewGlobalRef));
  EXPECT_EQ("", testjvm::run("torvanel.print('bound')"));
  testjvm::expectClean();
}

INSTANTIATE_TEST_SUITE_P(EachRow, InitialisationFailure, ::testing::ValuesIn(kInitFailures),
                         ParamName());

TEST_F(Lifecycle, SecondInitialisationFindsVMAndClassCachedAndPreloadsAgain) {
  initialize();
  // The first start's loader is removed, so the function found at the end can only have been put
  // there by the second start.
  ASSERT_EQ("", testjvm::run("package.preload.torvanel = nil"));
  jnifaults::resetCounts();
  const long vmRequests = vantrix_javaVMRequests();
  const long envRequests = vantrix_jniEnvRequests();

  ASSERT_EQ(0, vantrix_sendRequest(0, nullptr)) << vantrix_lastError();
  EXPECT_EQ(vmRequests, vantrix_javaVMRequests());
  EXPECT_EQ(envRequests, vantrix_jniEnvRequests());
  EXPECT_EQ(0, totalPluginCalls()) << "no FindClass, no NewGlobalRef, nothing";
  EXPECT_EQ("", testjvm::run("assert(type(package.preload.torvanel) == 'function')"));
  testjvm::expectClean();
}

// --- Shutdown ---------------------------------------------------------------------------

TEST_F(Lifecycle, DeinitialisationWithTheClassNeverBoundMakesNoJNICall) {
  // Nothing has been started in this test yet. With no class reference to release, shutdown has to
  // succeed without even asking the host for an environment.
  const long envRequests = vantrix_jniEnvRequests();
  EXPECT_EQ(0, vantrix_sendRequest(1, nullptr)) << vantrix_lastError();
  EXPECT_EQ(0, totalPluginCalls());
  EXPECT_EQ(envRequests, vantrix_jniEnvRequests());

  // Initialisation that fetched the VM but could not bind the class: the VM is forgotten too.
  jnifaults::failNext(Call::FindClass);
  ASSERT_NE(0, vantrix_sendRequest(0, nullptr));
  jnifaults::resetCounts();
  // Read after the failed start, so that start's own VM request is not counted. The later start
  // must add exactly one; with the VM still cached the number would stay the same.
  const long vmRequests = vantrix_javaVMRequests();
  EXPECT_EQ(0, vantrix_sendRequest(1, nullptr)) << vantrix_lastError();
  EXPECT_EQ(0, totalPluginCalls());
  initialize();
  EXPECT_EQ(vmRequests + 1, vantrix_javaVMRequests()) << "the VM cache was not reset";
  testjvm::expectClean();
}

TEST_F(Lifecycle, DeinitialisationReleasesTheClassAndInitialisationFetchesAndBindsAgain) {
  initialize();
  jnifaults::resetCounts();
  long vmRequests = vantrix_javaVMRequests();
  EXPECT_EQ(0, vantrix_sendRequest(1, nullptr)) << vantrix_lastError();
  EXPECT_EQ(1, jnifaults::count(Call::DeleteGlobalRef));
  EXPECT_EQ(vmRequests, vantrix_javaVMRequests());
  testjvm::expectClean();

  // The first round starts from the shutdown above, the second from the shutdown that ends the
  // first. Each round must show one NewGlobalRef and one DeleteGlobalRef, so references cannot
  // pile up over restarts.
  for (int round = 0; round < 2; ++round) {
    jnifaults::resetCounts();
    vmRequests = vantrix_javaVMRequests();
    const long envRequests = vantrix_jniEnvRequests();
    ASSERT_EQ(0, vantrix_sendRequest(0, nullptr)) << vantrix_lastError();
    EXPECT_EQ(vmRequests + 1, vantrix_javaVMRequests()) << round;
    EXPECT_EQ(envRequests + 1, vantrix_jniEnvRequests()) << round;
    EXPECT_EQ(1, jnifaults::count(Call::FindClass)) << round;
    EXPECT_EQ(1, jnifaults::count(Call::NewGlobalRef)) << round;
    // In the second round this runs after a shutdown that followed an earlier print, so it also
    // covers a method id that was cached for the class reference since released.
    EXPECT_EQ("", testjvm::run("torvanel.print('again')"));
    ASSERT_EQ(0, vantrix_sendRequest(1, nullptr)) << vantrix_lastError();
    EXPECT_EQ(1, jnifaults::count(Call::DeleteGlobalRef)) << round;
  }
  testjvm::expectClean();
}

TEST_F(Lifecycle, DeinitialisationDropsQueuedCalls) {
  initialize();
  registerCounter();
  for (int i = 0; i < 3; ++i) ASSERT_EQ("", queueCall("cb", "0#"));
  ASSERT_EQ(0, vantrix_sendRequest(1, nullptr)) << vantrix_lastError();

  // The next pass finds nothing: no JNI call at all, before and after initialisation.
  jnifaults::resetCounts();
  // The module's functions stay in the Lua state after a shutdown, so a script can still call
  // _update. With an empty queue it has to return without any JNI call, which also means without
  // entering the monitor.
  EXPECT_EQ("", testjvm::run("torvanel._update()"));
  EXPECT_EQ(0, totalPluginCalls());
  initialize();
  jnifaults::resetCounts();
  EXPECT_EQ("", testjvm::run("torvanel._update()"));
  EXPECT_EQ(0, totalPluginCalls());
  EXPECT_EQ(0, luaGlobalNumber("delivered"));

  // Calls queued afterwards are delivered.
  ASSERT_EQ("", queueCall("cb", "0#"));
  // The counter is not registered again after the restart: shutdown drops the queued calls but
  // keeps the callbacks registered in Lua.
  EXPECT_EQ("", testjvm::run("torvanel._update()"));
  EXPECT_EQ(1, luaGlobalNumber("delivered"));
  testjvm::expectClean();
}

// A failed shutdown releases and resets nothing: the VM and class stay cached, the print
// method id stays cached, and the queued calls are still delivered.
const LifecycleFailure kDeinitFailures[] = {
    {"NoEnv", noEnv, hostEnv,
     "Torvanel -> Error initializating Java environment in g_deinitializePlugin(...)!"},
    {"MonitorEnterFailed", failNextOf<Call::MonitorEnter>, nothing,
     "Torvanel -> Error synchronizing thread (enter) in g_deinitializePlugin(...)!"},
};

class DeinitialisationFailure : public Lifecycle,
                                public ::testing::WithParamInterface<LifecycleFailure> {};

TEST_P(DeinitialisationFailure, RaisesItsTextAndReleasesNothing) {
  initialize();
  registerCounter();
  PrintSink sink;
  sink.collect();
  ASSERT_EQ("", testjvm::run("torvanel.print('before')"));  // caches the print method id
  // take() also empties the sink, so the check after the failed shutdown expects 1 again, for
  // 'after' alone, and not 2.
  ASSERT_EQ(1u, sink.take().size());
  for (int i = 0; i < 2; ++i) ASSERT_EQ("", queueCall("cb", "0#"));

  // Armed after the print and the queueing, because both enter the monitor too and would use up
  // the MonitorEnter fault meant for the shutdown.
  GetParam().arm();
  EXPECT_NE(0, vantrix_sendRequest(1, nullptr));
  EXPECT_EQ(GetParam().message, std::string(vantrix_lastError()));
  EXPECT_EQ(0, jnifaults::count(Call::DeleteGlobalRef));
  testjvm::expectClean();
  // Has to come before the checks below, since print and _update need the environment that the
  // NoEnv row takes away.
  GetParam().restore();

  jnifaults::resetCounts();
  const long vmRequests = vantrix_javaVMRequests();
  EXPECT_EQ("", testjvm::run("torvanel.print('after')"));
  EXPECT_EQ(1u, sink.take().size());
  EXPECT_EQ("", testjvm::run("torvanel._update()"));
  EXPECT_EQ(2, luaGlobalNumber("delivered")) << "the queued calls were dropped";
  EXPECT_EQ(vmRequests, vantrix_javaVMRequests()) << "the VM cache was reset";
  EXPECT_EQ(0, jnifaults::count(Call::FindClass)) << "the class was released";
  EXPECT_EQ(0, jnifaults::count(Call::GetStaticMethodID)) << "the method id was reset";
  testjvm::expectClean();

  // Once the host can serve it, shutdown does its work.
  EXPECT_EQ(0, vantrix_sendRequest(1, nullptr)) << vantrix_lastError();
  // Counted since the reset after the failed attempt, so the one release belongs to this second
  // shutdown. The class reference kept until now is given back once.
  EXPECT_EQ(1, jnifaults::count(Call::DeleteGlobalRef));
  testjvm::expectClean();
}

INSTANTIATE_TEST_SUITE_P(EachRow, DeinitialisationFailure, ::testing::ValuesIn(kDeinitFailures),
                         ParamName());

}  // namespace
