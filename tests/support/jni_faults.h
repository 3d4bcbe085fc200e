// Fault injection over the real JNI function tables of a running HotSpot VM.
//
// install() replaces entries of the VM's JNI function table (through JVMTI) with wrappers that
// delegate to the table the VM had before; under -Xcheck:jni that is the checked table, so
// every call still goes through the VM's checks. wrappedVM() is a JavaVM whose invocation
// interface delegates to the real VM with GetEnv, AttachCurrentThread and DetachCurrentThread
// wrapped; the host hands it to the plug-in.
//
// Only calls made from code inside the plug-in's loaded image are counted and can be made to
// fail: a wrapper looks at its return address. Calls from the tests, the host or the VM pass
// straight through. The plug-in is found by the path given to setPluginLibrary (by default any
// loaded object named libtorvanel.so), also when it is loaded after install().
//
// A call made as a tail call (a plug-in function whose last act is a JNI call, compiled to a
// jump) returns to the plug-in's caller and is not seen as a plug-in call: the code under test
// is built with -fno-optimize-sibling-calls (src/CMakeLists.txt builds the plug-in so, always).
//
// Everything here is thread-safe and costs a few atomic operations per call.
#ifndef TORVANEL_TESTS_SUPPORT_JNI_FAULTS_H
#define TORVANEL_TESTS_SUPPORT_JNI_FAULTS_H

#include <jni.h>

namespace jnifaults {

// The wrapped calls, and how each behaves when made to fail. "OOM" means: the VM's own
// ThrowNew makes a java/lang/OutOfMemoryError pending, and the call returns null.
enum class Call {
  FindClass,                 // the real FindClass of a class that does not exist: null with a
                             // NoClassDefFoundError pending
  NewGlobalRef,              // OOM, null
  DeleteGlobalRef,           // cannot fail (counted only)
  NewLocalRef,               // OOM, null
  DeleteLocalRef,            // cannot fail (counted only)
  MonitorEnter,              // JNI_ERR, the monitor is not entered
  MonitorExit,               // the real exit is made (the monitor is free afterwards), then JNI_ERR
  GetStaticMethodID,         // the real look-up of a method that does not exist: null with a
                             // NoSuchMethodError pending
  GetMethodID,               // as GetStaticMethodID
  NewStringUTF,              // OOM, null
  GetStringUTFChars,         // OOM, null; *isCopy is not written
  ReleaseStringUTFChars,     // cannot fail (counted only)
  GetStringUTFLength,        // cannot fail (counted only)
  GetStringLength,           // cannot fail (counted only)
  GetStringUTFRegion,        // nothing is copied; StringIndexOutOfBoundsException pending
  NewByteArray,              // OOM, null
  SetByteArrayRegion,        // nothing is copied; ArrayIndexOutOfBoundsException pending
  GetByteArrayRegion,        // nothing is copied; ArrayIndexOutOfBoundsException pending
  GetArrayLength,            // cannot fail (counted only)
  GetByteArrayElements,      // OOM, null; *isCopy is not written
  ReleaseByteArrayElements,  // cannot fail (counted only)
  CallStaticVoidMethod,      // the variadic, V and A forms together. The Java method is not run;
                             // a java/lang/RuntimeException is pending, as if it had thrown
  CallStaticObjectMethod,    // the variadic, V and A forms together; as above, result null
  CallStaticBooleanMethod,   // the variadic, V and A forms together; as above, result JNI_FALSE
  ThrowNew,                  // the requested exception is not thrown; an OutOfMemoryError is
                             // pending instead and the result is JNI_ERR
  ExceptionCheck,            // cannot fail (counted only)
  ExceptionOccurred,         // cannot fail (counted only)
  ExceptionClear,            // cannot fail (counted only)
  ExceptionDescribe,         // cannot fail (counted only)
  GetObjectClass,            // cannot fail (counted only)
  RegisterNatives,           // the real registration of a native that does not exist: JNI_ERR
                             // with a NoSuchMethodError pending, nothing registered
  UnregisterNatives,         // cannot fail (counted only)
  GetStaticFieldID,          // the real look-up of a field that does not exist: null with a
                             // NoSuchFieldError pending
  GetStaticObjectField,      // cannot fail (counted only)
  // Invocation interface of wrappedVM():
  GetEnv,               // JNI_EDETACHED, *env set to null
  AttachCurrentThread,  // JNI_ERR, *env set to null, nothing attached
  DetachCurrentThread,  // the detach is made as without the fault, then JNI_ERR
  Count_                // number of entries, not a call
};

// The call's name as JNI spells it ("FindClass").
const char* name(Call c);

// Whether failNext and failAlways have any effect on the call.
bool canFail(Call c);

// Installs the wrappers into the VM's JNI function table. Idempotent; false (with a message on
// stderr) when JVMTI or the table is not available. Call it on a thread attached to vm.
bool install(JavaVM* vm);
bool installed();

// The real VM given to install(), and the wrapping one to hand to the plug-in.
// wrappedVM() is null before install().
JavaVM* realVM();
JavaVM* wrappedVM();

// The JNI function table as it was before install(): calls through it are never counted or
// failed.
const JNINativeInterface_* originalFunctions();

// Calls from the shared object at `path` are the plug-in's. May be given before the object is
// loaded; null restores the default (any object named libtorvanel.so).
void setPluginLibrary(const char* path);

// Whether the plug-in's image is loaded; looks for it among the loaded objects while it has not
// been found.
bool pluginFound();

// The (skip+1)-th plug-in call of c from now on fails, once. Replaces an earlier failNext of
// the same call. Returns false, doing nothing, for a call that cannot fail.
bool failNext(Call c, int skip = 0);

// Every plug-in call of c fails until clearFaults().
bool failAlways(Call c);

// Removes every fault set by failNext and failAlways.
void clearFaults();

// Plug-in calls of c since the last resetCounts() (or install), failed ones included.
long count(Call c);
void resetCounts();

// Local references that plug-in calls created (FindClass, NewLocalRef, NewStringUTF,
// NewByteArray, CallStaticObjectMethod, ExceptionOccurred, GetObjectClass and
// GetStaticObjectField when they return non-null) minus the non-null references the plug-in passed
// to DeleteLocalRef, on all threads. Not changed by resetCounts(). Goes negative when the plug-in
// deletes references it did not create, such as the arguments of its native methods.
long liveLocalRefs();

// Global references that plug-in calls of NewGlobalRef created minus the non-null ones it
// passed to DeleteGlobalRef, on all threads. Not changed by resetCounts().
long liveGlobalRefs();

// Threads that the plug-in attached through wrappedVM() and has not detached since. Not changed
// by resetCounts().
//
// The plug-in's AttachCurrentThread on a thread the VM already knows returns that thread's
// environment and still counts as an attachment by the plug-in; its DetachCurrentThread then
// ends the count but leaves the thread attached (the real VM would detach the test's main
// thread, while a device's engine thread, running Java code, cannot be detached). A
// DetachCurrentThread of a thread the plug-in did not attach detaches nothing and returns
// JNI_ERR.
long attachedThreads();

// Array elements that plug-in calls pinned (GetByteArrayElements, GetPrimitiveArrayCritical,
// when they return non-null) minus the ones it gave back (the matching release with mode 0 or
// JNI_ABORT; JNI_COMMIT keeps them pinned), on all threads. The critical calls are counted
// here only: they are neither listed in Call nor ever failed. Not changed by resetCounts().
long pinnedArrayElements();

// UTF chars that plug-in calls of GetStringUTFChars returned (non-null) minus the ones passed
// to ReleaseStringUTFChars, on all threads. Not changed by resetCounts().
long pinnedUTFChars();

}  // namespace jnifaults

#endif
