// A stand-in for the Java VM, for a test process that has none: ThreadSanitizer cannot run
// HotSpot, so the race harness hands the plug-in this small JNI of its own.
//
// It provides what the plug-in's queue path and dispatcher use (and a little more): classes
// found by name, strings and byte arrays as plain buffers, local and global references as
// handles that are counted and checked, the monitor of an object as a recursive mutex,
// exceptions as a flag per thread, the static fields the plug-in reads when it binds the class
// (LIBRARY_VERSION reads the library's version, queueLimit 0, statsEnabled and tracing what the
// harness set; a look-up of another field is a problem), static methods that do nothing
// (a static method returning an object returns the parameter block "0#"), and the invocation
// interface (GetEnv, AttachCurrentThread, DetachCurrentThread). Every other function is a trap that
// names itself and aborts.
//
// Misuse that the real VM's -Xcheck:jni would report is recorded as a problem: a call with an
// exception pending that JNI does not allow, a deleted or unknown reference, a local reference
// of another thread, releasing what was not lent, leaving a monitor not entered. Problems are
// printed at once, prefixed "stand-in JNI: ", and counted.
//
// Thread-safe. References and objects are never freed while the process runs, so that a use
// after deletion is seen (and, under ThreadSanitizer, raced against the deletion) rather than
// crashing.
#ifndef TORVANEL_TESTS_RACE_STAND_IN_JNI_H
#define TORVANEL_TESTS_RACE_STAND_IN_JNI_H

#include <jni.h>

#include <functional>
#include <string>

namespace standin {

// The stand-in VM. Its GetEnv answers JNI_EDETACHED on a thread not attached to it.
JavaVM* vm();

// Attaches the calling thread (idempotent) and returns its environment.
JNIEnv* attach();
void detach();

// A class that FindClass finds by its slash-separated name.
void defineClass(const char* name);

// Objects the harness passes to native methods as their arguments: local references of the
// calling thread that are not counted as the plug-in's and that the plug-in must not delete.
// dropArgument deletes one once the native method has returned.
jstring newStringArgument(JNIEnv* env, const std::string& modifiedUtf8);
jbyteArray newByteArrayArgument(JNIEnv* env, const std::string& bytes);
void dropArgument(JNIEnv* env, jobject argument);
// The elements of a byte array the plug-in made (a native's result).
std::string byteArrayBytes(jbyteArray array);
// What the companion class's static boolean field of that name (statsEnabled, tracing) reads
// (false until set).
void setStaticBooleanField(const char* name, bool value);

// The class of that name as an argument of a static native method (dropArgument must not be
// called on it: classes live as long as the process).
jclass findClassArgument(JNIEnv* env, const char* name);

// The function that RegisterNatives bound to the native of that name, or null.
void* registeredNative(const char* name);

// Whether an exception is pending on env, and its message (cleared by takeException).
bool exceptionPending(JNIEnv* env);
std::string takeException(JNIEnv* env);

// Called on the thread that leaves a monitor for the last time (its count goes from 1 to 0),
// while it still holds it.
void setMonitorReleaseHook(std::function<void()> hook);

// Called on the calling thread by the CallStaticVoidMethod forms, with the method's name and
// the arguments of the A form (null for the others).
void setStaticVoidHook(std::function<void(const std::string& method, const jvalue* args)> hook);

// Counts kept by the stand-in.
long liveGlobalRefs();    // NewGlobalRef minus DeleteGlobalRef
long liveLocalRefs();     // local references the plug-in's calls made, not yet deleted
long outstandingLoans();  // string characters and array elements lent, not yet released
long heldMonitors();      // monitor entries not yet left, all threads
long problems();          // misuses recorded

}  // namespace standin

#endif
