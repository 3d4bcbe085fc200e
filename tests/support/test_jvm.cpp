/*
 * Creates the process's Java VM once, loads the host and the plug-in into it, and checks what the
 * plug-in leaves behind. start() fills the file-level pointers that the accessors hand out and the
 * helpers read; a non-null g_env marks the VM as created, which makes a second start() a plain
 * return and closes addVmOption(). Set-up errors end the process through fatal(), whereas the
 * expectations compare the jnifaults counters with zero and report through gtest. Test::SetUp
 * resets those counters, so what is counted afterwards belongs to the running test.
 */
#include "test_jvm.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Paths given by the build.
#ifndef TORVANEL_TEST_CLASSPATH
#error "TORVANEL_TEST_CLASSPATH must name the class path of the test VM"
#endif
#ifndef TORVANEL_TEST_LIBRARY_DIR
#error "TORVANEL_TEST_LIBRARY_DIR must name the folder of the built libraries"
#endif
#ifndef TORVANEL_TEST_HOST_LIBRARY
#error "TORVANEL_TEST_HOST_LIBRARY must name libvantrix.so"
#endif
#ifndef TORVANEL_TEST_PLUGIN_LIBRARY
#error "TORVANEL_TEST_PLUGIN_LIBRARY must name libtorvanel.so"
#endif

namespace testjvm {
namespace {

const char* const kCompanionClass = "com/vantrixstudio/android/plugins/torvanel/Torvanel";
const char* const kProbeClass = "torvanel/testsupport/Probe";

JavaVM* g_vm = nullptr;
JNIEnv* g_env = nullptr;
jclass g_companion = nullptr;
jclass g_probe = nullptr;

// `detail` must not be null: its first character decides whether the ": " separator is printed.
[[noreturn]] void fatal(const char* what, const char* detail = "") {
  std::fprintf(stderr, "testjvm: %s%s%s\n", what, detail[0] ? ": " : "", detail);
  std::fflush(stderr);
  std::abort();
}

// Turns the local reference from FindClass into a global one, which stays valid across calls and
// on other threads such as the monitor probe's. A failed lookup has its Java exception cleared and
// gives null, so the caller decides whether that is fatal.
jclass globalClass(JNIEnv* env, const char* name) {
  jclass local = env->FindClass(name);
  if (local == nullptr) {
    env->ExceptionClear();
    return nullptr;
  }
  jclass global = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  return global;
}

// System.load of `path`, made from the probe class so that the library belongs to the
// application class loader, the loader of the companion class.
void loadLibrary(JNIEnv* env, const char* path) {
  // Needs g_probe and g_env set: the call goes through the probe class, and takeException() reads
  // g_env to find out whether the load threw.
  jmethodID load = env->GetStaticMethodID(g_probe, "load", "(Ljava/lang/String;)V");
  if (load == nullptr) fatal("torvanel.testsupport.Probe.load not found");
  jstring jpath = env->NewStringUTF(path);
  if (jpath == nullptr) fatal("NewStringUTF failed for", path);
  env->CallStaticVoidMethod(g_probe, load, jpath);
  env->DeleteLocalRef(jpath);
  std::string pending = takeException();
  if (!pending.empty()) fatal(pending.c_str(), path);
}

std::vector<std::string>& extraOptions() {
  // Built on first use, so options can be added even from another file's static initialiser.
  static std::vector<std::string> options;
  return options;
}

}  // namespace

void addVmOption(const std::string& option) {
  if (g_env != nullptr) fatal("addVmOption after start()", option.c_str());
  extraOptions().push_back(option);
}

JNIEnv* start() {
  if (g_env != nullptr) return g_env;

  // `options` keeps bare pointers into these strings, so they must live until JNI_CreateJavaVM has
  // returned.
  std::string classPath = std::string("-Djava.class.path=") + TORVANEL_TEST_CLASSPATH;
  std::string libraryPath = std::string("-Djava.library.path=") + TORVANEL_TEST_LIBRARY_DIR;
  std::vector<const char*> options = {
      "-Xcheck:jni", classPath.c_str(),  libraryPath.c_str(),
      "-Xmx256m",    "-XX:+UseSerialGC", "-XX:-UsePerfData",
      "-Xrs",
  };
  for (const std::string& option : extraOptions()) options.push_back(option.c_str());
  std::vector<JavaVMOption> vmOptions(options.size());
  for (size_t i = 0; i < options.size(); ++i) {
    vmOptions[i].optionString = const_cast<char*>(options[i]);
    vmOptions[i].extraInfo = nullptr;
  }
  JavaVMInitArgs args;
  args.version = JNI_VERSION_1_8;
  args.nOptions = static_cast<jint>(vmOptions.size());
  args.options = vmOptions.data();
  // An option the VM does not know makes creation fail, and so ends in fatal(), instead of being
  // skipped.
  args.ignoreUnrecognized = JNI_FALSE;
  JNIEnv* env = nullptr;
  if (JNI_CreateJavaVM(&g_vm, reinterpret_cast<void**>(&env), &args) != JNI_OK)
    fatal("JNI_CreateJavaVM failed");

  if (!jnifaults::install(g_vm)) fatal("the JNI fault layer could not be installed");
  jnifaults::setPluginLibrary(TORVANEL_TEST_PLUGIN_LIBRARY);

  g_env = env;  // takeException() needs it from here on
  g_probe = globalClass(env, kProbeClass);
  if (g_probe == nullptr) fatal("class not on the class path", kProbeClass);
  // Unlike the probe class, a missing companion class is tolerated here; g_companion then stays
  // null.
  g_companion = globalClass(env, kCompanionClass);

  loadLibrary(env, TORVANEL_TEST_HOST_LIBRARY);
  loadLibrary(env, TORVANEL_TEST_PLUGIN_LIBRARY);
  if (!jnifaults::pluginFound())
    fatal("plug-in image not found after loading", TORVANEL_TEST_PLUGIN_LIBRARY);

  // The host is opened with the real VM and only then given the wrapped one.
  if (vantrix_open(g_vm, env) != 0) fatal("vantrix_open failed", vantrix_lastError());
  vantrix_setJavaVM(jnifaults::wrappedVM());
  return g_env;
}

JNIEnv* env() { return g_env; }

JavaVM* vm() { return g_vm; }

jclass companionClass() { return g_companion; }

jclass probeClass() { return g_probe; }

lua_State* L() { return vantrix_luaState(); }

std::string run(const std::string& lua) {
  // An error without text gets a placeholder, because an empty result means success.
  if (vantrix_runString(lua.c_str(), "=test") == 0) return std::string();
  const char* error = vantrix_lastError();
  return error && error[0] ? std::string(error) : std::string("(error without a message)");
}

bool monitorFreeWithin(int ms, jobject object) {
  if (object == nullptr) object = g_companion;
  if (g_vm == nullptr || object == nullptr) {
    std::fprintf(stderr, "testjvm: no VM or no object for the monitor probe\n");
    return false;
  }
  struct Probe {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool entered = false;
  };
  // Shared with the detached thread: after a timeout this function returns while the thread may
  // still be blocked in MonitorEnter, and it later writes its result here.
  auto probe = std::make_shared<Probe>();
  JavaVM* vm = g_vm;
  std::thread([probe, vm, object] {
    JNIEnv* env = nullptr;
    bool entered = false;
    if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) == JNI_OK) {
      if (env->MonitorEnter(object) == JNI_OK) entered = env->MonitorExit(object) == JNI_OK;
      // Detaching comes before the result is published, so a probe that reports in time is no
      // longer attached to the VM.
      vm->DetachCurrentThread();
    }
    std::lock_guard<std::mutex> lock(probe->mutex);
    probe->finished = true;
    probe->entered = entered;
    probe->done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(probe->mutex);
  // The predicate covers a thread that finishes before the wait begins as well as spurious
  // wake-ups. A failed attach also finishes, with `entered` false.
  probe->done.wait_for(lock, std::chrono::milliseconds(ms), [&] { return probe->finished; });
  return probe->finished && probe->entered;
}

std::string takeException() {
  JNIEnv* env = g_env;
  if (env == nullptr || !env->ExceptionCheck()) return std::string();
  jthrowable thrown = env->ExceptionOccurred();
  // Cleared before the lookups below, since JNI forbids calls such as FindClass while an exception
  // is pending; `thrown` keeps the object reachable.
  env->ExceptionClear();
  // Never empty, so callers that test for "" still notice an exception whose text could not be
  // read.
  std::string text = "(exception without a text)";
  jclass objectClass = env->FindClass("java/lang/Object");
  jmethodID toString =
      objectClass ? env->GetMethodID(objectClass, "toString", "()Ljava/lang/String;") : nullptr;
  if (toString != nullptr) {
    jstring s = static_cast<jstring>(env->CallObjectMethod(thrown, toString));
    // toString() may itself throw; that second exception is dropped and the fallback text stays.
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
    } else if (s != nullptr) {
      const char* chars = env->GetStringUTFChars(s, nullptr);
      if (chars != nullptr) {
        text = chars;
        env->ReleaseStringUTFChars(s, chars);
      } else {
        env->ExceptionClear();
      }
    }
    if (s != nullptr) env->DeleteLocalRef(s);
  } else {
    // A failed FindClass or GetMethodID leaves an exception of its own pending.
    env->ExceptionClear();
  }
  if (objectClass != nullptr) env->DeleteLocalRef(objectClass);
  env->DeleteLocalRef(thrown);
  return text;
}

void expectClean() {
  // Taking the exception first also clears it, so it cannot leak into later JNI calls. The checks
  // are non-fatal, so one failure does not hide the others.
  EXPECT_EQ("", takeException()) << "a Java exception was left pending on the Lua thread";
  EXPECT_TRUE(monitorFreeWithin(kMonitorBoundMs)) << "the companion class's monitor is still held";
  EXPECT_EQ(0, jnifaults::attachedThreads()) << "threads attached by the plug-in and not detached";
  EXPECT_EQ(0, jnifaults::liveLocalRefs())
      << "local references made by the plug-in and not deleted";
  expectNothingPinned();
}

void expectNothingPinned() {
  EXPECT_EQ(0, jnifaults::pinnedArrayElements())
      << "array elements pinned by the plug-in and not released";
  EXPECT_EQ(0, jnifaults::pinnedUTFChars()) << "UTF chars got by the plug-in and not released";
}

void Environment::SetUp() { start(); }

void Test::SetUp() {
  start();
  jnifaults::clearFaults();
  jnifaults::resetCounts();
}

void Test::TearDown() {
  jnifaults::clearFaults();
  expectNothingPinned();
}

}  // namespace testjvm
