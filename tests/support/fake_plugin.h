// A stand-in for the plug-in in the fault layer's own tests: a shared object of its own whose
// JNI calls the layer treats as plug-in calls once it is named with
// jnifaults::setPluginLibrary. Built, like the plug-in must be, without sibling-call
// optimisation, so that every JNI call returns into this object.
#ifndef TORVANEL_TESTS_SUPPORT_FAKE_PLUGIN_H
#define TORVANEL_TESTS_SUPPORT_FAKE_PLUGIN_H

#include <jni.h>

extern "C" {

struct FakeContext {
  JNIEnv* env;     // the calling thread's environment
  JavaVM* vm;      // the VM the plug-in would get from the host (the wrapped one)
  JavaVM* realVM;  // for looking at the outcome without going through the wrapped VM
  jclass probe;    // torvanel.testsupport.Probe (global reference)
  // Filled in by the thread attempts: the real GetEnv result on the new thread after the
  // wrapped AttachCurrentThread, and after the wrapped DetachCurrentThread.
  jint realEnvAfterAttach;
  jint realEnvAfterDetach;
};

// Each attempt makes the named call (and what it needs around it, cleaning up afterwards) and
// returns whether the named call succeeded. A failed call's pending exception is left pending.
typedef bool (*FakeAttempt)(FakeContext* ctx);

bool fakeFindClass(FakeContext* ctx);
bool fakeNewGlobalRef(FakeContext* ctx);
bool fakeNewLocalRef(FakeContext* ctx);
bool fakeMonitorEnter(FakeContext* ctx);
bool fakeMonitorExit(FakeContext* ctx);
bool fakeGetStaticMethodID(FakeContext* ctx);
bool fakeGetMethodID(FakeContext* ctx);
bool fakeNewStringUTF(FakeContext* ctx);
bool fakeGetStringUTFChars(FakeContext* ctx);
bool fakeGetStringUTFRegion(FakeContext* ctx);
bool fakeNewByteArray(FakeContext* ctx);
bool fakeSetByteArrayRegion(FakeContext* ctx);
bool fakeGetByteArrayRegion(FakeContext* ctx);
bool fakeGetByteArrayElements(FakeContext* ctx);
bool fakeCallStaticVoidMethod(FakeContext* ctx);
bool fakeCallStaticObjectMethod(FakeContext* ctx);
bool fakeCallStaticBooleanMethod(FakeContext* ctx);
bool fakeThrowNew(FakeContext* ctx);  // success leaves an IllegalStateException("wanted") pending
bool fakeRegisterNatives(FakeContext* ctx);
bool fakeGetStaticFieldID(FakeContext* ctx);
bool fakeGetEnv(FakeContext* ctx);
bool fakeAttachCurrentThread(FakeContext* ctx);  // on a new thread
bool fakeDetachCurrentThread(FakeContext* ctx);  // on a new thread

// Makes every wrapped call in one valid sequence (the counts are listed in the test), deletes
// every local reference it made and returns whether everything succeeded.
bool fakeExerciseAll(FakeContext* ctx);

// Makes a JNI call with an exception pending, which -Xcheck:jni reports.
void fakeCallWithExceptionPending(FakeContext* ctx);

// Leave something behind: a local reference not deleted (fakeDeleteLocalRef deletes it); an
// attachment of the calling thread not ended (fakeDetach ends it); the probe class's monitor
// entered (fakeExitMonitor leaves it).
jobject fakeLeakLocalRef(FakeContext* ctx);
void fakeDeleteLocalRef(FakeContext* ctx, jobject ref);
void fakeLeakAttachment(FakeContext* ctx);
void fakeDetach(FakeContext* ctx);
void fakeEnterMonitor(FakeContext* ctx);
void fakeExitMonitor(FakeContext* ctx);

// Pin and give back: byte array elements (GetByteArrayElements / ReleaseByteArrayElements with
// the given mode), a critical region of the array (GetPrimitiveArrayCritical /
// ReleasePrimitiveArrayCritical) and a string's UTF chars.
void* fakePinElements(FakeContext* ctx, jbyteArray array);
void fakeReleaseElements(FakeContext* ctx, jbyteArray array, void* elements, jint mode);
void* fakePinCritical(FakeContext* ctx, jbyteArray array);
void fakeReleaseCritical(FakeContext* ctx, jbyteArray array, void* elements, jint mode);
const char* fakePinUTFChars(FakeContext* ctx, jstring text);
void fakeReleaseUTFChars(FakeContext* ctx, jstring text, const char* chars);
}

#endif
