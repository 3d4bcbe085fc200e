// vantrix-run: runs a game script the way the engine does on a device, without one.
//
//   vantrix-run [--frames N] [--frame-ms MS] [--classpath PATH] [--setup CLASS] [--check-jni]
//               [--trace FILE.json] [--stats] SCRIPT.lua
//
// Creates a Java VM (the companion jar plus PATH on the class path), loads libvantrix.so and
// then libtorvanel.so through System.load so that their JNI_OnLoad runs as on a device, calls
// CLASS.setup() when asked, initialises the plug-in, runs SCRIPT, steps N frames MS milliseconds
// apart, shuts it down and exits 0. A bad command line or a script it cannot read: exit 2. A
// JVM or library that cannot be had, a setup class or method missing or throwing, a Lua error
// in initialisation, in the script (the plug-in is then shut down all the same) or in
// shutdown: exit 1. Calls from Java still queued at the end are counted on standard error,
// before shutdown drops them and reports it to the error listener. With --trace, the
// companion class's tracer records the run's sections from before initialisation to the end of
// shutdown, and FILE.json gets them as trace-event JSON (host/java/.../TraceFile.java); a file
// that cannot be written: exit 1. With --stats, the companion class's statistics are turned on
// before initialisation and printed on standard output as a table after shutdown, also after a
// script error (host/java/.../StatsTable.java).
#include "vantrix_host.h"

#include <jni.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kUsage =
    "usage: vantrix-run [--frames N] [--frame-ms MS] [--classpath PATH] [--setup CLASS] "
    "[--check-jni] [--trace FILE.json] [--stats] SCRIPT.lua\n";

struct Options {
  long frames = 1;
  long frameMs = 0;
  std::string classpath;
  std::string setupClass;
  bool checkJni = false;
  std::string traceFile;
  bool stats = false;
  std::string script;
};

int usage(const char* problem) {
  if (problem != nullptr) std::fprintf(stderr, "vantrix-run: %s\n", problem);
  std::fputs(kUsage, stderr);
  return 2;
}

bool parseCount(const char* text, long& value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  long parsed = std::strtol(text, &end, 10);
  if (*end != '\0' || errno != 0 || parsed < 0 || parsed > INT_MAX) return false;
  value = parsed;
  return true;
}

// Returns -1 when the options are good, otherwise the exit status.
int parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--frames") {
      if (!parseCount(next, options.frames)) return usage("--frames takes a whole number");
      ++i;
    } else if (arg == "--frame-ms") {
      if (!parseCount(next, options.frameMs)) return usage("--frame-ms takes a whole number");
      ++i;
    } else if (arg == "--classpath") {
      if (next == nullptr) return usage("--classpath takes a path");
      options.classpath = next;
      ++i;
    } else if (arg == "--setup") {
      if (next == nullptr || *next == '\0') return usage("--setup takes a class name");
      options.setupClass = next;
      ++i;
    } else if (arg == "--trace") {
      if (next == nullptr || *next == '\0') return usage("--trace takes a file name");
      options.traceFile = next;
      ++i;
    } else if (arg == "--stats") {
      options.stats = true;
    } else if (arg == "--check-jni") {
      options.checkJni = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage(("unknown option " + arg).c_str());
    } else if (options.script.empty()) {
      options.script = arg;
    } else {
      return usage("only one script can be run");
    }
  }
  if (options.script.empty()) return usage("no script given");
  return -1;
}

// The folder of libtorvanel.so, libvantrix.so and torvanel.jar: ../lib next to this program.
std::string libraryDir() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "lib";
  path[length] = '\0';
  std::string exe(path);
  std::string dir = exe.substr(0, exe.rfind('/'));
  return dir.substr(0, dir.rfind('/')) + "/lib";
}

// Prints and clears a pending Java exception. Returns true when there was one.
bool reportException(JNIEnv* env, const char* what) {
  if (!env->ExceptionCheck()) return false;
  std::fprintf(stderr, "vantrix-run: %s failed with a Java exception:\n", what);
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

// A static method of a class the runner calls, found by its JNI names: the class as a local
// reference, which the caller deletes, with `method` set; or null, nothing left to delete, the
// failure reported as finding `classWhat` or `methodWhat`.
jclass findStatic(JNIEnv* env, const char* className, const char* classWhat, const char* name,
                  const char* signature, const char* methodWhat, jmethodID& method) {
  jclass cls = env->FindClass(className);
  if (reportException(env, classWhat) || cls == nullptr) return nullptr;
  method = env->GetStaticMethodID(cls, name, signature);
  if (reportException(env, methodWhat) || method == nullptr) {
    env->DeleteLocalRef(cls);
    return nullptr;
  }
  return cls;
}

// Loads a native library through System.load, called from the host's NativeLibraries class so
// that the library belongs to the application class loader (see NativeLibraries.java).
bool systemLoad(JNIEnv* env, const std::string& path) {
  jmethodID load = nullptr;
  jclass system = findStatic(env, "com/vantrixstudio/vantrix/NativeLibraries",
                             "finding the host's NativeLibraries class", "load",
                             "(Ljava/lang/String;)V", "finding NativeLibraries.load", load);
  if (system == nullptr) return false;
  jstring jpath = env->NewStringUTF(path.c_str());
  if (reportException(env, "making a Java string") || jpath == nullptr) {
    env->DeleteLocalRef(system);
    return false;
  }
  env->CallStaticVoidMethod(system, load, jpath);
  bool failed = reportException(env, ("loading " + path).c_str());
  env->DeleteLocalRef(jpath);
  env->DeleteLocalRef(system);
  return !failed;
}

bool callSetup(JNIEnv* env, std::string className) {
  for (char& c : className) {
    if (c == '.') c = '/';
  }
  jmethodID setup = nullptr;
  jclass cls = findStatic(env, className.c_str(), "finding the setup class", "setup", "()V",
                          "finding public static void setup()", setup);
  if (cls == nullptr) return false;
  env->CallStaticVoidMethod(cls, setup);
  bool failed = reportException(env, "setup()");
  env->DeleteLocalRef(cls);
  return !failed;
}

// The calls (and replies to requests) from Java that are queued and not delivered, as the
// companion class counts them (Torvanel.getQueuedCallCount()): read, not taken out of the
// queue, so that shutdown still finds them and reports what it drops. 0 when the class or the
// method cannot be reached.
long queuedCalls(JNIEnv* env) {
  jclass cls = env->FindClass("com/vantrixstudio/android/plugins/torvanel/Torvanel");
  if (cls == nullptr) {
    env->ExceptionClear();
    return 0;
  }
  long count = 0;
  jmethodID method = env->GetStaticMethodID(cls, "getQueuedCallCount", "()I");
  if (method == nullptr) {
    env->ExceptionClear();
  } else {
    const jint queued = env->CallStaticIntMethod(cls, method);
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
    } else {
      count = queued;
    }
  }
  env->DeleteLocalRef(cls);
  return count;
}

void reportQueuedCalls(JNIEnv* env) {
  const long count = queuedCalls(env);
  if (count > 0) {
    std::fprintf(stderr, "vantrix-run: %ld %s still queued at exit\n", count,
                 count == 1 ? "call" : "calls");
  }
}

// Counts what is still queued, then shuts the plug-in down, which drops it and tells the error
// listener what it dropped. Returns false when shutdown raised an error (reported here).
bool shutDown(JNIEnv* env) {
  reportQueuedCalls(env);
  if (vantrix_sendRequest(1, nullptr) != 0) {
    std::fprintf(stderr, "%s\n", vantrix_lastError());
    return false;
  }
  return true;
}

// Calls the static method of the host's TraceFile class, with the path when there is one.
bool callTraceFile(JNIEnv* env, const char* method, const std::string* path) {
  jmethodID id = nullptr;
  jclass cls =
      findStatic(env, "com/vantrixstudio/vantrix/TraceFile", "finding the host's TraceFile class",
                 method, path ? "(Ljava/lang/String;)V" : "()V", method, id);
  if (cls == nullptr) return false;
  bool failed = false;
  if (path == nullptr) {
    env->CallStaticVoidMethod(cls, id);
    failed = reportException(env, "starting the trace");
  } else {
    jstring text = env->NewStringUTF(path->c_str());
    failed = reportException(env, "making a Java string") || text == nullptr;
    if (!failed) {
      env->CallStaticVoidMethod(cls, id, text);
      failed = reportException(env, ("writing " + *path).c_str());
      env->DeleteLocalRef(text);
    }
  }
  env->DeleteLocalRef(cls);
  return !failed;
}

// Calls StatsTable.start(): the statistics are counted from now on.
bool startStats(JNIEnv* env) {
  jmethodID start = nullptr;
  jclass cls =
      findStatic(env, "com/vantrixstudio/vantrix/StatsTable", "finding the host's StatsTable class",
                 "start", "()V", "finding StatsTable.start", start);
  if (cls == nullptr) return false;
  env->CallStaticVoidMethod(cls, start);
  const bool failed = reportException(env, "turning the statistics on");
  env->DeleteLocalRef(cls);
  return !failed;
}

// Prints the table of StatsTable.format() on standard output.
bool printStats(JNIEnv* env) {
  jmethodID format = nullptr;
  jclass cls =
      findStatic(env, "com/vantrixstudio/vantrix/StatsTable", "finding the host's StatsTable class",
                 "format", "()[B", "finding StatsTable.format", format);
  if (cls == nullptr) return false;
  jbyteArray table = static_cast<jbyteArray>(env->CallStaticObjectMethod(cls, format));
  bool failed = reportException(env, "reading the statistics") || table == nullptr;
  if (!failed) {
    std::vector<char> text(static_cast<size_t>(env->GetArrayLength(table)));
    env->GetByteArrayRegion(table, 0, static_cast<jsize>(text.size()),
                            reinterpret_cast<jbyte*>(text.data()));
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  if (table != nullptr) env->DeleteLocalRef(table);
  env->DeleteLocalRef(cls);
  return !failed;
}

void printFrameError(const char* message, void* userData) {
  long frame = *static_cast<long*>(userData);
  std::fprintf(stderr, "frame %ld: %s\n", frame, message);
}

int run(const Options& options) {
  const std::string lib = libraryDir();
  std::string classpath = "-Djava.class.path=" + lib + "/torvanel.jar:" + lib + "/vantrix-host.jar";
  if (!options.classpath.empty()) classpath += ":" + options.classpath;
  std::vector<JavaVMOption> vmOptions;
  vmOptions.push_back({const_cast<char*>(classpath.c_str()), nullptr});
  char checkJni[] = "-Xcheck:jni";
  if (options.checkJni) vmOptions.push_back({checkJni, nullptr});

  JavaVMInitArgs args;
  args.version = JNI_VERSION_1_6;
  args.nOptions = static_cast<jint>(vmOptions.size());
  args.options = vmOptions.data();
  args.ignoreUnrecognized = JNI_FALSE;
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) {
    std::fputs("vantrix-run: cannot create the Java VM\n", stderr);
    return 1;
  }
  if (!systemLoad(env, lib + "/libvantrix.so") || !systemLoad(env, lib + "/libtorvanel.so")) {
    return 1;
  }
  if (vantrix_open(vm, env) != 0) {
    std::fprintf(stderr, "vantrix-run: %s\n", vantrix_lastError());
    return 1;
  }
  if (!options.setupClass.empty() && !callSetup(env, options.setupClass)) return 1;
  const bool tracing = !options.traceFile.empty();
  if (tracing && !callTraceFile(env, "start", nullptr)) return 1;
  if (options.stats && !startStats(env)) return 1;

  if (vantrix_sendRequest(0, nullptr) != 0) {
    std::fprintf(stderr, "%s\n", vantrix_lastError());
    return 1;
  }
  if (vantrix_runFile(options.script.c_str()) != 0) {
    std::fprintf(stderr, "%s\n", vantrix_lastError());
    shutDown(env);
    if (options.stats) printStats(env);
    return 1;
  }

  long frame = 0;
  vantrix_setErrorSink(printFrameError, &frame);
  for (frame = 1; frame <= options.frames; ++frame) {
    if (frame > 1 && options.frameMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(options.frameMs));
    }
    vantrix_stepFrame();
  }

  const bool shut = shutDown(env);
  if (options.stats && !printStats(env)) return 1;
  if (tracing && !callTraceFile(env, "write", &options.traceFile)) return 1;
  return shut ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Lua's print and the Java side write to the same standard output: keep them in order.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  Options options;
  int status = parseOptions(argc, argv, options);
  if (status >= 0) return status;
  if (access(options.script.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "vantrix-run: cannot read %s\n", options.script.c_str());
    return 2;
  }
  status = run(options);
  std::fflush(stdout);
  std::fflush(stderr);
  // Java threads that the game started may still be running and calling into the plug-in:
  // leave at once, without waiting for them or running static destructors under them.
  _exit(status);
}
