#include "bench_host.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "vantrix_host.h"

extern "C" {
#include <lauxlib.h>
}

namespace torvanel {
namespace bench {

std::string libraryDir() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) die("cannot find the program's own path");
  path[length] = '\0';
  std::string dir(path);
  dir = dir.substr(0, dir.rfind('/'));
  return dir.substr(0, dir.rfind('/')) + "/lib";
}

namespace {

// System.load called from the host's NativeLibraries class, so that the library belongs to the
// application class loader and the VM binds the plug-in's native method to it.
void loadLibrary(JNIEnv* env, const std::string& path) {
  jclass loader = globalClass(env, "com/vantrixstudio/vantrix/NativeLibraries");
  jmethodID load = staticMethod(env, loader, "load", "(Ljava/lang/String;)V");
  jstring jpath = env->NewStringUTF(path.c_str());
  requireNoException(env, "NewStringUTF");
  env->CallStaticVoidMethod(loader, load, jpath);
  requireNoException(env, ("loading " + path).c_str());
  env->DeleteLocalRef(jpath);
  env->DeleteGlobalRef(loader);
}

}  // namespace

void die(const std::string& message) {
  std::fprintf(stderr, "benchmark: %s\n", message.c_str());
  finish(1);
}

void finish(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

void requireNoException(JNIEnv* env, const char* what) {
  if (!env->ExceptionCheck()) return;
  std::fprintf(stderr, "benchmark: %s failed with a Java exception:\n", what);
  env->ExceptionDescribe();
  finish(1);
}

jclass globalClass(JNIEnv* env, const char* name) {
  jclass local = env->FindClass(name);
  requireNoException(env, name);
  if (local == nullptr) die(std::string("class not found: ") + name);
  jclass global = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  if (global == nullptr) die(std::string("no global reference to ") + name);
  return global;
}

jmethodID staticMethod(JNIEnv* env, jclass cls, const char* name, const char* signature) {
  jmethodID method = env->GetStaticMethodID(cls, name, signature);
  requireNoException(env, name);
  if (method == nullptr) die(std::string("method not found: ") + name);
  return method;
}

jstring globalString(JNIEnv* env, const char* text) {
  jstring local = env->NewStringUTF(text);
  requireNoException(env, "NewStringUTF");
  jstring global = static_cast<jstring>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  if (global == nullptr) die(std::string("no global reference to the string ") + text);
  return global;
}

jbyteArray globalBytes(JNIEnv* env, const char* bytes, jsize length) {
  jbyteArray local = env->NewByteArray(length);
  requireNoException(env, "NewByteArray");
  env->SetByteArrayRegion(local, 0, length, reinterpret_cast<const jbyte*>(bytes));
  requireNoException(env, "SetByteArrayRegion");
  jbyteArray global = static_cast<jbyteArray>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  if (global == nullptr) die("no global reference to a byte array");
  return global;
}

BenchHost startBenchHost() {
  const std::string lib = libraryDir();
  std::string classpath = "-Djava.class.path=" + lib + "/torvanel.jar:" + lib +
                          "/vantrix-host.jar:" + lib + "/torvanel-bench.jar";
  // A fixed heap, touched at start-up: otherwise the first benchmarks pay for the page faults
  // of a growing heap and the later ones do not.
  static char heapMin[] = "-Xms512m";
  static char heapMax[] = "-Xmx512m";
  static char preTouch[] = "-XX:+AlwaysPreTouch";
  // Every compiler thread started with the VM: one started later by the Lua thread would
  // inherit the single CPU that thread may be kept on (runBenchProgram).
  static char compilerThreads[] = "-XX:-UseDynamicNumberOfCompilerThreads";
  std::vector<JavaVMOption> options;
  options.push_back({const_cast<char*>(classpath.c_str()), nullptr});
  options.push_back({heapMin, nullptr});
  options.push_back({heapMax, nullptr});
  options.push_back({preTouch, nullptr});
  options.push_back({compilerThreads, nullptr});
  // TORVANEL_BENCH_JVM_OPTIONS: further options, separated by spaces, for experiments (for
  // example -Xcheck:jni or -XX:TieredStopAtLevel=1, to see what each does to the timings).
  std::vector<std::string> extra;
  if (const char* text = std::getenv("TORVANEL_BENCH_JVM_OPTIONS")) {
    std::istringstream words(text);
    for (std::string word; words >> word;) extra.push_back(word);
  }
  for (std::string& option : extra) options.push_back({&option[0], nullptr});

  // The VM reads these itself: an agent or a check flag in them would change every timing.
  for (const char* variable : {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS"}) {
    if (const char* value = std::getenv(variable)) {
      std::fprintf(stderr,
                   "benchmark: warning: %s=%s is set; the timings are not those of an "
                   "application\n",
                   variable, value);
    }
  }

  JavaVMInitArgs args;
  args.version = JNI_VERSION_1_6;
  args.nOptions = static_cast<jint>(options.size());
  args.options = options.data();
  args.ignoreUnrecognized = JNI_FALSE;
  BenchHost host{nullptr, nullptr, nullptr};
  if (JNI_CreateJavaVM(&host.vm, reinterpret_cast<void**>(&host.env), &args) != JNI_OK) {
    die("cannot create the Java VM");
  }
  loadLibrary(host.env, lib + "/libvantrix.so");
  loadLibrary(host.env, lib + "/libtorvanel.so");
  if (vantrix_open(host.vm, host.env) != 0) die(vantrix_lastError());
  if (vantrix_sendRequest(0, nullptr) != 0) die(vantrix_lastError());
  if (vantrix_runString("require \"torvanel\"", "=bench") != 0) die(vantrix_lastError());
  host.L = vantrix_luaState();
  return host;
}

int luaFunctionRef(lua_State* L, const char* source) {
  if (luaL_loadstring(L, source) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
    die(std::string("Lua: ") + lua_tostring(L, -1));
  }
  if (lua_type(L, -1) != LUA_TFUNCTION) die("the Lua chunk returned no function");
  return luaL_ref(L, LUA_REGISTRYINDEX);
}

void runLua(lua_State* L, const char* source) {
  if (luaL_dostring(L, source) != 0) die(std::string("Lua: ") + lua_tostring(L, -1));
}

const char* callWithCount(lua_State* L, int ref, lua_Integer count) {
  static std::string failure;
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  lua_pushinteger(L, count);
  if (lua_pcall(L, 1, 0, 0) == 0) return nullptr;
  const char* text = lua_tostring(L, -1);
  failure = text != nullptr ? text : "(error without text)";
  lua_pop(L, 1);
  return failure.c_str();
}

void drainQueue() {
  if (vantrix_sendRequest(1, nullptr) != 0 || vantrix_sendRequest(0, nullptr) != 0) {
    die(vantrix_lastError());
  }
}

}  // namespace bench
}  // namespace torvanel
