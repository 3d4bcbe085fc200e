/*
 * Makes JNI calls through the environment and VM in a caller's FakeContext and reports how they
 * went. The first group of exported functions sets up what one JNI function needs, calls it,
 * releases what it took and returns whether it worked; fakeExerciseAll runs a long sequence of
 * such calls in one go. The functions after it do half of a pair, such as pinning without
 * releasing, and leave the other half to a later call. ctx->probe is the class that supplies the
 * monitor, methods and fields, and ctx->realVM is asked only about the state of a thread. No state
 * is kept here between calls except what JNI itself holds.
 */
#include "fake_plugin.h"

#include <thread>

// Keeps the functions visible in the shared library's symbol table even when it is built with
// hidden visibility; with extern "C" they can be looked up by their plain names.
#define FAKE_API __attribute__((visibility("default")))

namespace {

jmethodID staticMethod(JNIEnv* env, jclass cls, const char* name, const char* sig) {
  return env->GetStaticMethodID(cls, name, sig);
}

jint JNICALL registered(JNIEnv*, jclass) { return 1; }

// The casts are needed because JNINativeMethod declares its strings as non-const char*. The
// signature "()I" must agree with registered(): no Java arguments and a jint result, the
// environment and class being implicit.
const JNINativeMethod kRegistered = {const_cast<char*>("registered"), const_cast<char*>("()I"),
                                     reinterpret_cast<void*>(registered)};

// Runs `body` on a new native thread and waits for it.
template <typename Body>
void onNewThread(Body body) {
  // Joining before returning lets a body capture the caller's locals by reference and makes its
  // writes visible to the caller.
  std::thread thread(body);
  thread.join();
}

}  // namespace

extern "C" {

// A null result ends the function at once, and nothing here clears an exception, so one that a
// failed call raised is still pending for the caller. The functions below that return early do the
// same.
FAKE_API bool fakeFindClass(FakeContext* ctx) {
  jclass cls = ctx->env->FindClass("java/lang/String");
  if (cls == nullptr) return false;
  ctx->env->DeleteLocalRef(cls);
  return true;
}

FAKE_API bool fakeNewGlobalRef(FakeContext* ctx) {
  jobject ref = ctx->env->NewGlobalRef(ctx->probe);
  if (ref == nullptr) return false;
  ctx->env->DeleteGlobalRef(ref);
  return true;
}

FAKE_API bool fakeNewLocalRef(FakeContext* ctx) {
  jobject ref = ctx->env->NewLocalRef(ctx->probe);
  if (ref == nullptr) return false;
  ctx->env->DeleteLocalRef(ref);
  return true;
}

// Only the entry decides the result; the exit keeps the calling thread from holding the probe's
// monitor afterwards.
FAKE_API bool fakeMonitorEnter(FakeContext* ctx) {
  if (ctx->env->MonitorEnter(ctx->probe) != JNI_OK) return false;
  ctx->env->MonitorExit(ctx->probe);
  return true;
}

// The monitor is entered first because a thread may only leave one it owns. False can therefore
// mean that either step failed.
FAKE_API bool fakeMonitorExit(FakeContext* ctx) {
  if (ctx->env->MonitorEnter(ctx->probe) != JNI_OK) return false;
  return ctx->env->MonitorExit(ctx->probe) == JNI_OK;
}

// A method ID is not a reference, so there is nothing to delete afterwards.
FAKE_API bool fakeGetStaticMethodID(FakeContext* ctx) {
  return ctx->env->GetStaticMethodID(ctx->probe, "touch", "()V") != nullptr;
}

FAKE_API bool fakeGetMethodID(FakeContext* ctx) {
  return ctx->env->GetMethodID(ctx->probe, "toString", "()Ljava/lang/String;") != nullptr;
}

FAKE_API bool fakeNewStringUTF(FakeContext* ctx) {
  jstring s = ctx->env->NewStringUTF("text");
  if (s == nullptr) return false;
  ctx->env->DeleteLocalRef(s);
  return true;
}

FAKE_API bool fakeGetStringUTFChars(FakeContext* ctx) {
  JNIEnv* env = ctx->env;
  jstring s = env->NewStringUTF("text");
  if (s == nullptr) return false;
  const char* chars = env->GetStringUTFChars(s, nullptr);
  if (chars != nullptr) env->ReleaseStringUTFChars(s, chars);
  env->DeleteLocalRef(s);
  // The pointer has been released by now and is only compared with null, not read through.
  return chars != nullptr;
}

FAKE_API bool fakeNewByteArray(FakeContext* ctx) {
  jbyteArray a = ctx->env->NewByteArray(4);
  if (a == nullptr) return false;
  ctx->env->DeleteLocalRef(a);
  return true;
}

FAKE_API bool fakeSetByteArrayRegion(FakeContext* ctx) {
  JNIEnv* env = ctx->env;
  jbyteArray a = env->NewByteArray(4);
  if (a == nullptr) return false;
  const jbyte in[4] = {1, 2, 3, 4};
  env->SetByteArrayRegion(a, 0, 4, in);
  // The region functions return void, so a pending exception is the only sign of failure.
  // DeleteLocalRef may be called while one is pending.
  bool ok = !env->ExceptionCheck();
  env->DeleteLocalRef(a);
  return ok;
}

FAKE_API bool fakeGetStringUTFRegion(FakeContext* ctx) {
  JNIEnv* env = ctx->env;
  jstring s = env->NewStringUTF("text");
  if (s == nullptr) return false;
  // Four characters and a terminating zero. Starting from zeros, 't' at both ends of "text" shows
  // that the copy reached indexes 0 and 3.
  char out[5] = {0, 0, 0, 0, 0};
  env->GetStringUTFRegion(s, 0, 4, out);
  bool ok = !env->ExceptionCheck() && out[0] == 't' && out[3] == 't';
  env->DeleteLocalRef(s);
  return ok;
}

FAKE_API bool fakeGetByteArrayRegion(FakeContext* ctx) {
  JNIEnv* env = ctx->env;
  jbyteArray a = env->NewByteArray(4);
  if (a == nullptr) return false;
  // A new Java array holds zeros, so the buffer starts at 9: reading 0 in out[0] proves that the
  // call wrote to it.
  jbyte out[4] = {9, 9, 9, 9};
  env->GetByteArrayRegion(a, 0, 4, out);
  bool ok = !env->ExceptionCheck() && out[0] == 0;
  env->DeleteLocalRef(a);
  return ok;
}

FAKE_API bool fakeGetByteArrayElements(FakeContext* ctx) {
  JNIEnv* env = ctx->env;
  jbyteArray a = env->NewByteArray(4);
  if (a == nullptr) return false;
  jbyte* bytes = env->GetByteArrayElements(a, nullptr);
  if (bytes != nullptr) env->ReleaseByteArrayElements(a, bytes, 0);
  env->DeleteLocalRef(a);
  return bytes != nullptr;
}

FAKE_API bool fakeCallStaticVoidMethod(FakeContext* ctx) {
  JNIEnv* env = ctx->env;
  jmethodID touch = staticMethod(env, ctx->probe, "touch", "()V");
  if (touch == nullptr) return false;
  env->CallStaticVoidMethod(ctx->probe, touch);
  return !env->ExceptionCheck();
}

FAKE_API bool fakeCallStaticObjectMethod(FakeContext* ctx) {
  JNIEnv* env = ctx->env;
  jmethodID echo = staticMethod(env, ctx->probe, "echo", "(Ljava/lang/String;)Ljava/lang/String;");
  if (echo == nullptr) return false;
  jstring s = env->NewStringUTF("echo");
  if (s == nullptr) return false;
  jobject result = env->CallStaticObjectMethod(ctx->probe, echo, s);
  bool ok = !env->ExceptionCheck() && result != nullptr;
  if (result != nullptr) env->DeleteLocalRef(result);
  env->DeleteLocalRef(s);
  return ok;
}

FAKE_API bool fakeCallStaticBooleanMethod(FakeContext* ctx) {
  JNIEnv* env = ctx->env;
  jmethodID tell = staticMethod(env, ctx->probe, "touchAndTell", "()Z");
  if (tell == nullptr) return false;
  const jboolean told = env->CallStaticBooleanMethod(ctx->probe, tell);
  // The exception check comes first because the returned value means nothing if the method threw.
  return !env->ExceptionCheck() && told == JNI_TRUE;
}

// On success the IllegalStateException is still pending on return, and the caller has to clear it
// before most other JNI calls.
FAKE_API bool fakeThrowNew(FakeContext* ctx) {
  JNIEnv* env = ctx->env;
  jclass type = env->FindClass("java/lang/IllegalStateException");
  if (type == nullptr) return false;
  jint result = env->ThrowNew(type, "wanted");
  env->DeleteLocalRef(type);
  return result == JNI_OK;
}

FAKE_API bool fakeRegisterNatives(FakeContext* ctx) {
  if (ctx->env->RegisterNatives(ctx->probe, &kRegistered, 1) != JNI_OK) return false;
  // Takes the binding off the probe again, so that the class does not keep a pointer to
  // registered().
  ctx->env->UnregisterNatives(ctx->probe);
  return true;
}

FAKE_API bool fakeGetStaticFieldID(FakeContext* ctx) {
  return ctx->env->GetStaticFieldID(ctx->probe, "touches", "I") != nullptr;
}

FAKE_API bool fakeGetEnv(FakeContext* ctx) {
  // A non-null start value that is no environment: if GetEnv reported JNI_OK without storing
  // anything, the comparison with ctx->env would fail.
  void* env = reinterpret_cast<void*>(1);
  jint result = ctx->vm->GetEnv(&env, JNI_VERSION_1_6);
  return result == JNI_OK && env == ctx->env;
}

FAKE_API bool fakeAttachCurrentThread(FakeContext* ctx) {
  bool attached = false;
  onNewThread([ctx, &attached] {
    JNIEnv* env = reinterpret_cast<JNIEnv*>(1);
    attached = ctx->vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) == JNI_OK &&
               env != nullptr;
    void* real = nullptr;
    // Asks the real VM directly whether this thread is attached, and keeps the result code (JNI_OK
    // or JNI_EDETACHED) whatever ctx->vm answered. The caller can compare the two.
    ctx->realEnvAfterAttach = ctx->realVM->GetEnv(&real, JNI_VERSION_1_6);
    // A native thread must detach before it ends, but only if the attachment succeeded.
    if (attached) ctx->vm->DetachCurrentThread();
    ctx->realEnvAfterDetach = ctx->realVM->GetEnv(&real, JNI_VERSION_1_6);
  });
  return attached;
}

FAKE_API bool fakeDetachCurrentThread(FakeContext* ctx) {
  bool detached = false;
  onNewThread([ctx, &detached] {
    JNIEnv* env = nullptr;
    // On this path detached stays false and neither realEnv field is written.
    if (ctx->vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) return;
    void* real = nullptr;
    ctx->realEnvAfterAttach = ctx->realVM->GetEnv(&real, JNI_VERSION_1_6);
    detached = ctx->vm->DetachCurrentThread() == JNI_OK;
    ctx->realEnvAfterDetach = ctx->realVM->GetEnv(&real, JNI_VERSION_1_6);
  });
  return detached;
}

// Runs the whole sequence even after a failure and gathers the outcome in ok. Unlike fakeThrowNew
// it clears the exception it throws, and it deletes its references at the end.
FAKE_API bool fakeExerciseAll(FakeContext* ctx) {
  JNIEnv* env = ctx->env;
  bool ok = true;
  jclass string = env->FindClass("java/lang/String");
  jobject global = env->NewGlobalRef(string);
  jobject local = env->NewLocalRef(string);
  // local refers to the String class object itself, so its class is java.lang.Class.
  jclass classClass = env->GetObjectClass(local);
  ok = ok && string && global && local && classClass;

  // The call stands to the left of "&& ok" so that it is made even when ok is already false; the
  // other way round, short-circuiting would skip it and leave the monitor pair unbalanced.
  ok = env->MonitorEnter(ctx->probe) == JNI_OK && ok;
  ok = env->MonitorExit(ctx->probe) == JNI_OK && ok;
  jmethodID touch = env->GetStaticMethodID(ctx->probe, "touch", "()V");
  jmethodID echo =
      env->GetStaticMethodID(ctx->probe, "echo", "(Ljava/lang/String;)Ljava/lang/String;");
  jmethodID tell = env->GetStaticMethodID(ctx->probe, "touchAndTell", "()Z");
  jmethodID length = env->GetMethodID(string, "length", "()I");
  ok = ok && touch && echo && tell && length;

  jstring text = env->NewStringUTF("abc");
  ok = ok && text && env->GetStringUTFLength(text) == 3 && env->GetStringLength(text) == 3;
  char region[4] = {0, 0, 0, 0};
  // Two characters from index 1 of "abc" give "bc"; the zeros around them keep the buffer
  // terminated.
  if (text) env->GetStringUTFRegion(text, 1, 2, region);
  ok = ok && region[0] == 'b' && region[1] == 'c';
  const char* chars = env->GetStringUTFChars(text, nullptr);
  ok = ok && chars && chars[0] == 'a';
  if (chars) env->ReleaseStringUTFChars(text, chars);

  jbyteArray bytes = env->NewByteArray(3);
  const jbyte in[3] = {1, 2, 3};
  jbyte out[3] = {0, 0, 0};
  env->SetByteArrayRegion(bytes, 0, 3, in);
  env->GetByteArrayRegion(bytes, 0, 3, out);
  ok = ok && out[2] == 3 && env->GetArrayLength(bytes) == 3;
  jbyte* elements = env->GetByteArrayElements(bytes, nullptr);
  ok = ok && elements && elements[1] == 2;
  if (elements) env->ReleaseByteArrayElements(bytes, elements, 0);

  // The variadic member goes through the V entry; the A entry and the variadic entry of the
  // table are called directly. Each call is followed by the exception check JNI wants.
  env->CallStaticVoidMethod(ctx->probe, touch);
  ok = !env->ExceptionCheck() && ok;
  env->CallStaticVoidMethodA(ctx->probe, touch, nullptr);
  ok = !env->ExceptionCheck() && ok;
  env->functions->CallStaticVoidMethod(env, ctx->probe, touch);
  ok = !env->ExceptionCheck() && ok;
  jobject r1 = env->CallStaticObjectMethod(ctx->probe, echo, text);
  ok = !env->ExceptionCheck() && r1 && ok;
  jvalue arg;
  // The A form takes an array of jvalue; echo has a single parameter, so the address of one jvalue
  // is enough.
  arg.l = text;
  jobject r2 = env->CallStaticObjectMethodA(ctx->probe, echo, &arg);
  ok = !env->ExceptionCheck() && r2 && ok;
  jobject r3 = env->functions->CallStaticObjectMethod(env, ctx->probe, echo, text);
  ok = !env->ExceptionCheck() && r3 && ok;
  ok = env->CallStaticBooleanMethod(ctx->probe, tell) == JNI_TRUE && !env->ExceptionCheck() && ok;
  ok = env->CallStaticBooleanMethodA(ctx->probe, tell, nullptr) == JNI_TRUE &&
       !env->ExceptionCheck() && ok;
  ok = env->functions->CallStaticBooleanMethod(env, ctx->probe, tell) == JNI_TRUE &&
       !env->ExceptionCheck() && ok;

  ok = env->RegisterNatives(ctx->probe, &kRegistered, 1) == JNI_OK && ok;
  ok = env->UnregisterNatives(ctx->probe) == JNI_OK && ok;
  jfieldID touches = env->GetStaticFieldID(ctx->probe, "touches", "I");
  jfieldID labelField = env->GetStaticFieldID(ctx->probe, "label", "Ljava/lang/String;");
  jobject label = labelField ? env->GetStaticObjectField(ctx->probe, labelField) : nullptr;
  ok = ok && touches && label;

  jclass state = env->FindClass("java/lang/IllegalStateException");
  ok = state && env->ThrowNew(state, "exercised") == JNI_OK && ok;
  // Returns a new local reference, which is why thrown is in the list deleted below. The exception
  // remains pending until ExceptionClear.
  jthrowable thrown = env->ExceptionOccurred();
  ok = ok && thrown;
  env->ExceptionClear();

  JNIEnv* same = nullptr;
  ok = ctx->vm->GetEnv(reinterpret_cast<void**>(&same), JNI_VERSION_1_6) == JNI_OK && ok;
  ok = ok && same == env;
  onNewThread([ctx, &ok] {
    JNIEnv* other = nullptr;
    bool attached =
        ctx->vm->AttachCurrentThread(reinterpret_cast<void**>(&other), nullptr) == JNI_OK;
    bool detached = attached && ctx->vm->DetachCurrentThread() == JNI_OK;
    // Writing the caller's ok from this thread is no race, since onNewThread joins before the
    // caller reads it again.
    ok = ok && detached;
  });

  // The local references gathered above, including the three echo results. Null entries, left by
  // calls that failed, are skipped; the global reference needs its own delete function.
  jobject locals[] = {string, local, classClass, text, bytes, r1, r2, r3, label, state, thrown};
  for (jobject ref : locals) {
    if (ref) env->DeleteLocalRef(ref);
  }
  if (global) env->DeleteGlobalRef(global);
  return ok;
}

FAKE_API void fakeCallWithExceptionPending(FakeContext* ctx) {
  JNIEnv* env = ctx->env;
  jclass state = env->FindClass("java/lang/IllegalStateException");
  env->ThrowNew(state, "pending");
  // Made between ThrowNew and ExceptionClear, so this look-up runs with the exception pending.
  // Clearing it afterwards leaves none for the caller.
  jclass string = env->FindClass("java/lang/String");
  env->ExceptionClear();
  env->DeleteLocalRef(string);
  env->DeleteLocalRef(state);
}

// The caller receives the local reference undeleted and can pass it to fakeDeleteLocalRef, on the
// same thread because local references belong to one thread.
FAKE_API jobject fakeLeakLocalRef(FakeContext* ctx) { return ctx->env->NewStringUTF("leaked"); }

FAKE_API void fakeDeleteLocalRef(FakeContext* ctx, jobject ref) { ctx->env->DeleteLocalRef(ref); }

// Leaves the calling thread attached on return; fakeDetach undoes it and must run on that same
// thread.
FAKE_API void fakeLeakAttachment(FakeContext* ctx) {
  JNIEnv* env = nullptr;
  ctx->vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr);
}

FAKE_API void fakeDetach(FakeContext* ctx) { ctx->vm->DetachCurrentThread(); }

// The calling thread still owns the monitor on return. Monitors are recursive, so two entries need
// two calls of fakeExitMonitor from this thread.
FAKE_API void fakeEnterMonitor(FakeContext* ctx) { ctx->env->MonitorEnter(ctx->probe); }

FAKE_API void fakeExitMonitor(FakeContext* ctx) { ctx->env->MonitorExit(ctx->probe); }

// The elements stay lent until fakeReleaseElements gets the same array and pointer.
FAKE_API void* fakePinElements(FakeContext* ctx, jbyteArray array) {
  return ctx->env->GetByteArrayElements(array, nullptr);
}

// The mode is passed straight on: 0 copies back and frees the buffer, JNI_COMMIT copies back but
// keeps it lent, JNI_ABORT frees it without copying back.
FAKE_API void fakeReleaseElements(FakeContext* ctx, jbyteArray array, void* elements, jint mode) {
  ctx->env->ReleaseByteArrayElements(array, static_cast<jbyte*>(elements), mode);
}

// Opens a critical region: until fakeReleaseCritical, the thread must not make other JNI calls,
// apart from nested critical ones, or block waiting for another Java thread.
FAKE_API void* fakePinCritical(FakeContext* ctx, jbyteArray array) {
  return ctx->env->GetPrimitiveArrayCritical(array, nullptr);
}

FAKE_API void fakeReleaseCritical(FakeContext* ctx, jbyteArray array, void* elements, jint mode) {
  ctx->env->ReleasePrimitiveArrayCritical(array, elements, mode);
}

// The characters are zero-terminated modified UTF-8 and stay lent until fakeReleaseUTFChars gets
// the same string and pointer.
FAKE_API const char* fakePinUTFChars(FakeContext* ctx, jstring text) {
  return ctx->env->GetStringUTFChars(text, nullptr);
}

FAKE_API void fakeReleaseUTFChars(FakeContext* ctx, jstring text, const char* chars) {
  ctx->env->ReleaseStringUTFChars(text, chars);
}
}
