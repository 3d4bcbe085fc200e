// The engine's side of a JNI benchmark: a HotSpot VM embedded in the benchmark program, the
// stand-in host with the plug-in loaded through the Java VM as on a device, initialised, and
// the module required. Everything here runs on the program's main thread, which created the
// VM and is the engine's Lua thread.
#ifndef TORVANEL_BENCH_SUPPORT_BENCH_HOST_H
#define TORVANEL_BENCH_SUPPORT_BENCH_HOST_H

#include <jni.h>

#include <string>

extern "C" {
#include <lua.h>
}

namespace torvanel {
namespace bench {

struct BenchHost {
  JavaVM* vm;
  JNIEnv* env;
  lua_State* L;
};

// Creates the VM (class path: torvanel.jar, vantrix-host.jar, torvanel-bench.jar; a fixed,
// pre-touched heap of 512 MB; no -Xcheck:jni, no agent: the VM as an application has it; the
// environment variable TORVANEL_BENCH_JVM_OPTIONS may add options), loads libvantrix.so and
// libtorvanel.so through
// the host's NativeLibraries class, opens the host, initialises the plug-in and runs
// `require "torvanel"`. Ends the process with a message when any step fails.
BenchHost startBenchHost();

// ../lib next to this program: the libraries and the jars of the build.
std::string libraryDir();

// Ends the process with a message.
[[noreturn]] void die(const std::string& message);

// Ends the process, describing the exception, when one is pending.
void requireNoException(JNIEnv* env, const char* what);

// A global reference to a class, and a static method of it; the process ends when either is
// missing.
jclass globalClass(JNIEnv* env, const char* name);
jmethodID staticMethod(JNIEnv* env, jclass cls, const char* name, const char* signature);

// Global references to a new Java string of `text` and to a new byte array of `length` bytes
// copied from `bytes`; the process ends when one cannot be made.
jstring globalString(JNIEnv* env, const char* text);
jbyteArray globalBytes(JNIEnv* env, const char* bytes, jsize length);

// Runs a Lua chunk that returns a function and keeps that function in the registry; returns
// its reference.
int luaFunctionRef(lua_State* L, const char* source);

// Runs a Lua chunk; the process ends with its error when it fails.
void runLua(lua_State* L, const char* source);

// Calls the function behind `ref` with one integer argument in protected mode. Returns null
// on success, otherwise the error text (valid until the next failure).
const char* callWithCount(lua_State* L, int ref, lua_Integer count);

// Drains the plug-in's queue of calls without delivering them: deinitialises the plug-in and
// initialises it again.
void drainQueue();

// Flushes the standard streams and leaves at once: the VM's threads are not waited for.
[[noreturn]] void finish(int status);

}  // namespace bench
}  // namespace torvanel

#endif
