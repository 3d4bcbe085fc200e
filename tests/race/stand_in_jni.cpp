/*
 * Runs a plug-in's JNI calls with no Java virtual machine behind them and checks, call by call,
 * that the plug-in keeps the JNI rules. A thread attaches to get its environment, whose function
 * table leads to the functions here; these turn each reference back into a Handle, check it, and
 * work on the Object behind it. Local references, frames, held monitors and lent buffers are
 * tracked per thread, while process-wide totals let a harness see what was left unreleased. A
 * broken rule is printed and counted and the run goes on, but a call to a table entry that is not
 * provided aborts the process. The harness defines classes and sets hooks first, then attaches,
 * makes arguments and calls the registered natives.
 */
#include "stand_in_jni.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// No lock of the stand-in's own is taken on the paths the plug-in's threads share: a lock here
// would order their accesses for ThreadSanitizer and hide the races it is meant to find. Counts
// are relaxed atomics (no ordering); the class table is filled before any thread starts; the
// monitors are the only synchronisation the plug-in gets.

namespace standin {

namespace {

// A jobject handed to the plug-in is really the address of a Handle; this mark is what deref looks
// for before it reads any other field.
constexpr uint32_t kHandleMagic = 0x4a4e4948;  // "JNIH"

// What a reference finally leads to. The kind decides whether text or bytes holds the value.
// Several handles may share one Object, and deleting a reference leaves the Object in place; only
// dropArgument frees one. The size of bytes is fixed once the array has been made.
struct Object {
  enum class Kind { Class, String, ByteArray, Throwable };
  Object(Kind k, std::string t) : kind(k), text(std::move(t)) {}
  Kind kind;
  std::string text;          // class name, string characters, throwable message
  std::vector<jbyte> bytes;  // byte array elements
  // Recursive because a Java monitor may be entered again by the thread that holds it. It sits in
  // the Object, so any two references to that object contend for the same lock.
  std::recursive_mutex monitor;
};

// One JNI reference. Deleting it sets a flag and keeps the memory, so a later use is recognised as
// a use of a deleted reference and the address is not given to a newer one in the meantime.
struct Handle {
  uint32_t magic = kHandleMagic;
  bool global = false;
  // Set on references the harness makes for a native's parameters. They are in neither locals nor
  // the live count, so they do not look like leaks of the plug-in.
  bool argument = false;
  bool deleted = false;  // plain on purpose: a use racing with the deletion is a data race
  Object* object = nullptr;
  // Filled in for locals and arguments, which deref accepts on this thread only. It stays unset in
  // a global reference, where it is not looked at.
  std::thread::id owner;
};

// What a jmethodID points to. The end of the signature decides what callStatic returns, and the
// name is what the static void hook receives.
struct Method {
  std::string name;
  std::string signature;
};

struct StandInEnv;

// Bookkeeping of one thread. Because it is thread-local it needs no lock, and a buffer or monitor
// has to be given back on the thread that took it.
struct ThreadState {
  StandInEnv* env = nullptr;
  bool attached = false;
  std::vector<Handle*> locals;  // the plug-in's live local references, oldest first
  std::vector<size_t> frames;   // PushLocalFrame marks into locals
  // Entries of this thread per object. An entry is erased when it reaches zero, so an empty map
  // means no monitor is held, which DetachCurrentThread relies on.
  std::unordered_map<Object*, int> monitors;
  std::unordered_set<const void*> loans;
};

// Extends the JNI environment so that the JNIEnv pointer the plug-in passes back can be cast to
// reach the exception state. A pending exception is just the flag and its text; a Throwable object
// is made only when ExceptionOccurred asks for one.
struct StandInEnv : JNIEnv_ {
  ThreadState* state = nullptr;
  bool pending = false;
  std::string message;
};

// Totals over all threads. The first four go up on acquiring and down on releasing, so a balanced
// run brings them back to zero; g_problems only goes up.
std::atomic<long> g_liveGlobals{0};
std::atomic<long> g_liveLocals{0};
std::atomic<long> g_loans{0};
std::atomic<long> g_heldMonitors{0};
std::atomic<long> g_problems{0};
// The table is built on first use, so it is ready however early defineClass is called. Look-ups
// without a lock are sound only while nobody inserts.
std::map<std::string, Object*>& classes() {
  static std::map<std::string, Object*> table;
  return table;
}
// Both hooks are plain objects read without a lock, so they have to be set before the threads that
// may call them start. An empty hook is skipped.
std::function<void()> g_monitorReleaseHook;
std::function<void(const std::string&, const jvalue*)> g_staticVoidHook;

// The totals outlive this state, so a local reference left behind by a finished thread still shows
// in liveLocalRefs.
thread_local ThreadState t_state;

// The attribute has the compiler check the arguments against the format, as it does for printf.
void problem(const char* format, ...) __attribute__((format(printf, 1, 2)));
void problem(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 511 characters and a terminator, so the buffer cannot overflow.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fprintf(stderr, "stand-in JNI: %s\n", text);
  g_problems.fetch_add(1, std::memory_order_relaxed);
}

StandInEnv* self(JNIEnv* env) { return static_cast<StandInEnv*>(env); }

// Checks a call that JNI does not allow while an exception is pending.
void noPending(JNIEnv* env, const char* call) {
  // Only a report: the calling function carries on as if nothing were pending. Functions that JNI
  // allows during an exception, such as the release and delete calls, do not come through here.
  if (self(env)->pending) problem("%s called with an exception pending", call);
}

// The object behind a reference, or null (recorded as a problem) when it cannot be used here.
Object* deref(jobject ref, const char* call, bool nullAllowed = false) {
  if (ref == nullptr) {
    if (!nullAllowed) problem("%s given a null reference", call);
    return nullptr;
  }
  Handle* handle = reinterpret_cast<Handle*>(ref);
  if (handle->magic != kHandleMagic) {
    problem("%s given something that is no reference", call);
    return nullptr;
  }
  // This comes before the ownership test, so a deleted local used on another thread is reported as
  // deleted.
  if (handle->deleted) {
    problem("%s given a deleted %s reference", call, handle->global ? "global" : "local");
    return nullptr;
  }
  if (!handle->global && handle->owner != std::this_thread::get_id()) {
    problem("%s given a local reference of another thread", call);
    return nullptr;
  }
  return handle->object;
}

// Adds a kind check to deref. An unusable reference has already been reported there, so one bad
// argument counts as one problem, not two. Null is not accepted here.
Object* derefKind(jobject ref, Object::Kind kind, const char* call) {
  Object* object = deref(ref, call);
  if (object != nullptr && object->kind != kind) {
    problem("%s given an object of the wrong kind", call);
    return nullptr;
  }
  return object;
}

// A new local reference made by one of the plug-in's calls.
jobject newLocal(Object* object) {
  Handle* handle = new Handle;
  handle->object = object;
  handle->owner = std::this_thread::get_id();
  // Appending keeps the list in order of creation, which lets a frame be described by the list's
  // length alone.
  t_state.locals.push_back(handle);
  g_liveLocals.fetch_add(1, std::memory_order_relaxed);
  return reinterpret_cast<jobject>(handle);
}

void deleteLocal(Handle* handle) {
  handle->deleted = true;
  g_liveLocals.fetch_sub(1, std::memory_order_relaxed);
  auto& locals = t_state.locals;
  // Searches from the newest end, so PopLocalFrame, which deletes the last entry, finds it at the
  // first comparison. The test runs before the decrement, so the unsigned index stops at zero and
  // an empty list is skipped.
  for (size_t i = locals.size(); i-- > 0;) {
    if (locals[i] == handle) {
      locals.erase(locals.begin() + static_cast<long>(i));
      return;
    }
  }
}

// Characters of a modified UTF-8 string that begin a UTF-16 unit (every byte but the
// continuation bytes 10xxxxxx).
bool startsUnit(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

void lend(const void* p) {
  t_state.loans.insert(p);
  g_loans.fetch_add(1, std::memory_order_relaxed);
}

// The erase is both the check and the removal: a second release of the same buffer finds nothing,
// is reported and returns false, and the caller must then not free it again.
bool giveBack(const void* p, const char* call) {
  if (t_state.loans.erase(p) == 0) {
    problem("%s given a buffer this thread was not lent", call);
    return false;
  }
  g_loans.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

// --- The provided functions ---

jint JNICALL GetVersion(JNIEnv*) { return JNI_VERSION_1_6; }

// An unknown name raises a Java exception and is not counted as a problem, since a failed look-up
// is something the plug-in may handle. Each success adds a local reference that the plug-in has to
// release.
jclass JNICALL FindClass(JNIEnv* env, const char* name) {
  noPending(env, "FindClass");
  auto found = classes().find(name == nullptr ? "" : name);
  if (found == classes().end()) {
    self(env)->pending = true;
    self(env)->message = std::string("java.lang.NoClassDefFoundError: ") + (name ? name : "");
    return nullptr;
  }
  return reinterpret_cast<jclass>(newLocal(found->second));
}

jint JNICALL ThrowNew(JNIEnv* env, jclass cls, const char* message) {
  noPending(env, "ThrowNew");
  Object* object = derefKind(cls, Object::Kind::Class, "ThrowNew");
  if (object == nullptr) return JNI_ERR;
  self(env)->pending = true;
  // The class name appears as defineClass was given it: java/lang/IllegalStateException thrown
  // with "closed" gives "java/lang/IllegalStateException: closed".
  self(env)->message = object->text + ": " + (message ? message : "");
  return JNI_OK;
}

jint JNICALL Throw(JNIEnv* env, jthrowable throwable) {
  noPending(env, "Throw");
  Object* object = derefKind(throwable, Object::Kind::Throwable, "Throw");
  if (object == nullptr) return JNI_ERR;
  self(env)->pending = true;
  self(env)->message = object->text;
  return JNI_OK;
}

// The exception stays pending afterwards; the returned Throwable carries a copy of its text, so it
// can be thrown again with Throw after ExceptionClear.
jthrowable JNICALL ExceptionOccurred(JNIEnv* env) {
  if (!self(env)->pending) return nullptr;
  return reinterpret_cast<jthrowable>(
      newLocal(new Object(Object::Kind::Throwable, self(env)->message)));
}

// Printing also clears the exception, as the JNI function of this name does.
void JNICALL ExceptionDescribe(JNIEnv* env) {
  if (!self(env)->pending) return;
  std::fprintf(stderr, "Exception in stand-in thread: %s\n", self(env)->message.c_str());
  self(env)->pending = false;
  self(env)->message.clear();
}

void JNICALL ExceptionClear(JNIEnv* env) {
  self(env)->pending = false;
  self(env)->message.clear();
}

jboolean JNICALL ExceptionCheck(JNIEnv* env) { return self(env)->pending ? JNI_TRUE : JNI_FALSE; }

jint JNICALL PushLocalFrame(JNIEnv* env, jint) {
  noPending(env, "PushLocalFrame");
  // The requested capacity is ignored because the list grows as needed. With three live locals the
  // mark is 3, and the matching pop deletes whatever was added after the third.
  t_state.frames.push_back(t_state.locals.size());
  return JNI_OK;
}

jobject JNICALL PopLocalFrame(JNIEnv*, jobject result) {
  if (t_state.frames.empty()) {
    problem("PopLocalFrame without a frame");
    return nullptr;
  }
  // The result has to be resolved before the deletions, because it is usually a local of the frame
  // being popped and deref would then refuse it. Null is a valid result.
  Object* kept = deref(result, "PopLocalFrame", true);
  const size_t mark = t_state.frames.back();
  t_state.frames.pop_back();
  while (t_state.locals.size() > mark) deleteLocal(t_state.locals.back());
  // Made after the frame is gone, so it belongs to the outer frame. With a mark of 3 and five
  // locals, the fourth and fifth are deleted and the result becomes the new fourth.
  return kept == nullptr ? nullptr : newLocal(kept);
}

jobject JNICALL NewGlobalRef(JNIEnv* env, jobject ref) {
  noPending(env, "NewGlobalRef");
  Object* object = deref(ref, "NewGlobalRef", true);
  if (object == nullptr) return nullptr;
  // Not added to the thread's locals, so popping a frame leaves it alone and any thread may use or
  // delete it.
  Handle* handle = new Handle;
  handle->global = true;
  handle->object = object;
  g_liveGlobals.fetch_add(1, std::memory_order_relaxed);
  return reinterpret_cast<jobject>(handle);
}

void JNICALL DeleteGlobalRef(JNIEnv*, jobject ref) {
  if (ref == nullptr) return;
  Handle* handle = reinterpret_cast<Handle*>(ref);
  // The handle is read only after deref has accepted it. A second deletion ends here with a
  // report, so the live count is lowered once per reference.
  if (deref(ref, "DeleteGlobalRef") == nullptr) return;
  if (!handle->global) {
    problem("DeleteGlobalRef given a local reference");
    return;
  }
  handle->deleted = true;
  g_liveGlobals.fetch_sub(1, std::memory_order_relaxed);
}

void JNICALL DeleteLocalRef(JNIEnv*, jobject ref) {
  if (ref == nullptr) return;
  Handle* handle = reinterpret_cast<Handle*>(ref);
  if (deref(ref, "DeleteLocalRef") == nullptr) return;
  if (handle->global) {
    problem("DeleteLocalRef given a global reference");
    return;
  }
  // Arguments were not added to the live count when made, so passing them to deleteLocal would
  // push the count too low.
  if (handle->argument) {
    handle->deleted = true;  // an argument of a native method: not one of the plug-in's
    return;
  }
  deleteLocal(handle);
}

jboolean JNICALL IsSameObject(JNIEnv* env, jobject a, jobject b) {
  noPending(env, "IsSameObject");
  Object* x = deref(a, "IsSameObject", true);
  Object* y = deref(b, "IsSameObject", true);
  // Compares the objects, not the handles, so a global and a local reference to one object are the
  // same, and so are two nulls.
  return x == y ? JNI_TRUE : JNI_FALSE;
}

jobject JNICALL NewLocalRef(JNIEnv* env, jobject ref) {
  noPending(env, "NewLocalRef");
  Object* object = deref(ref, "NewLocalRef", true);
  return object == nullptr ? nullptr : newLocal(object);
}

jint JNICALL EnsureLocalCapacity(JNIEnv* env, jint) {
  noPending(env, "EnsureLocalCapacity");
  return JNI_OK;
}

jclass JNICALL GetObjectClass(JNIEnv* env, jobject ref) {
  noPending(env, "GetObjectClass");
  Object* object = deref(ref, "GetObjectClass");
  if (object == nullptr) return nullptr;
  const char* name = object->kind == Object::Kind::String      ? "java/lang/String"
                     : object->kind == Object::Kind::ByteArray ? "[B"
                     : object->kind == Object::Kind::Class     ? "java/lang/Class"
                                                               : "java/lang/RuntimeException";
  // The class must have been defined by the harness; if it was not, the result is null with no
  // exception pending. Any Throwable answers as RuntimeException, whatever class it was thrown
  // with.
  auto found = classes().find(name);
  return found == classes().end() ? nullptr : reinterpret_cast<jclass>(newLocal(found->second));
}

jmethodID JNICALL GetStaticMethodID(JNIEnv* env, jclass cls, const char* name, const char* sig) {
  noPending(env, "GetStaticMethodID");
  if (derefKind(cls, Object::Kind::Class, "GetStaticMethodID") == nullptr) return nullptr;
  // Method ids live as long as the process; looked up on the engine's thread only.
  static std::mutex lock;
  static std::map<std::pair<std::string, std::string>, Method*> methods;
  std::lock_guard<std::mutex> guard(lock);
  // The key is name and signature without the class, so the same pair asked of two classes gives
  // one id. The reference points into the map, so the assignment below fills the entry for later
  // look-ups.
  Method*& method = methods[{name ? name : "", sig ? sig : ""}];
  if (method == nullptr) method = new Method{name ? name : "", sig ? sig : ""};
  return reinterpret_cast<jmethodID>(method);
}

// Static methods do nothing; one that returns a byte array returns the empty block "0#".
jobject callStatic(JNIEnv* env, jclass cls, jmethodID id, const char* call) {
  noPending(env, call);
  if (derefKind(cls, Object::Kind::Class, call) == nullptr || id == nullptr) return nullptr;
  const Method* method = reinterpret_cast<const Method*>(id);
  const std::string& sig = method->signature;
  // A signature ends with its return type: "(I)[B" ends in "[B" and yields an array, while "([B)V"
  // only takes one and yields null.
  if (sig.size() < 2 || sig.compare(sig.size() - 2, 2, "[B") != 0) return nullptr;
  Object* array = new Object(Object::Kind::ByteArray, "");
  array->bytes = {'0', '#'};
  return newLocal(array);
}

jobject JNICALL CallStaticObjectMethod(JNIEnv* env, jclass cls, jmethodID id, ...) {
  return callStatic(env, cls, id, "CallStaticObjectMethod");
}
jobject JNICALL CallStaticObjectMethodV(JNIEnv* env, jclass cls, jmethodID id, va_list) {
  return callStatic(env, cls, id, "CallStaticObjectMethodV");
}
jobject JNICALL CallStaticObjectMethodA(JNIEnv* env, jclass cls, jmethodID id, const jvalue*) {
  return callStatic(env, cls, id, "CallStaticObjectMethodA");
}
void JNICALL CallStaticVoidMethod(JNIEnv* env, jclass cls, jmethodID id, ...) {
  callStatic(env, cls, id, "CallStaticVoidMethod");
  // Variable arguments are not unpacked, so the hook gets null in their place; only the form that
  // takes a jvalue array can pass values on.
  if (g_staticVoidHook && id != nullptr) {
    g_staticVoidHook(reinterpret_cast<const Method*>(id)->name, nullptr);
  }
}
void JNICALL CallStaticVoidMethodV(JNIEnv* env, jclass cls, jmethodID id, va_list) {
  callStatic(env, cls, id, "CallStaticVoidMethodV");
  if (g_staticVoidHook && id != nullptr) {
    g_staticVoidHook(reinterpret_cast<const Method*>(id)->name, nullptr);
  }
}
void JNICALL CallStaticVoidMethodA(JNIEnv* env, jclass cls, jmethodID id, const jvalue* args) {
  callStatic(env, cls, id, "CallStaticVoidMethodA");
  if (g_staticVoidHook && id != nullptr) {
    // The array belongs to the caller, so the hook should read it during the call and not keep the
    // pointer.
    g_staticVoidHook(reinterpret_cast<const Method*>(id)->name, args);
  }
}

jstring JNICALL NewStringUTF(JNIEnv* env, const char* chars) {
  noPending(env, "NewStringUTF");
  if (chars == nullptr) return nullptr;
  return reinterpret_cast<jstring>(newLocal(new Object(Object::Kind::String, chars)));
}

jsize JNICALL GetStringLength(JNIEnv* env, jstring str) {
  noPending(env, "GetStringLength");
  Object* object = derefKind(str, Object::Kind::String, "GetStringLength");
  if (object == nullptr) return 0;
  // Counts UTF-16 units, not bytes. For "aé", stored as 61 C3 A9, the bytes 61 and C3 count and A9
  // does not, giving 2, while GetStringUTFLength gives 3.
  jsize units = 0;
  for (char c : object->text) units += startsUnit(c) ? 1 : 0;
  return units;
}

jsize JNICALL GetStringUTFLength(JNIEnv* env, jstring str) {
  noPending(env, "GetStringUTFLength");
  Object* object = derefKind(str, Object::Kind::String, "GetStringUTFLength");
  return object == nullptr ? 0 : static_cast<jsize>(object->text.size());
}

const char* JNICALL GetStringUTFChars(JNIEnv* env, jstring str, jboolean* isCopy) {
  noPending(env, "GetStringUTFChars");
  Object* object = derefKind(str, Object::Kind::String, "GetStringUTFChars");
  if (object == nullptr) return nullptr;
  // A fresh copy per call, terminator included, gives each loan its own address: two calls on one
  // string need two releases.
  char* copy = static_cast<char*>(std::malloc(object->text.size() + 1));
  std::memcpy(copy, object->text.c_str(), object->text.size() + 1);
  if (isCopy != nullptr) *isCopy = JNI_TRUE;
  lend(copy);
  return copy;
}

void JNICALL ReleaseStringUTFChars(JNIEnv*, jstring str, const char* chars) {
  // Called only for its report; the buffer is freed even if the string reference is bad, as long
  // as it was lent to this thread.
  derefKind(str, Object::Kind::String, "ReleaseStringUTFChars");
  if (giveBack(chars, "ReleaseStringUTFChars")) std::free(const_cast<char*>(chars));
}

void JNICALL GetStringUTFRegion(JNIEnv* env, jstring str, jsize start, jsize length, char* buf) {
  noPending(env, "GetStringUTFRegion");
  Object* object = derefKind(str, Object::Kind::String, "GetStringUTFRegion");
  if (object == nullptr) return;
  const std::string& text = object->text;
  size_t begin = text.size(), end = text.size();
  jsize unit = -1;
  // Start and length count UTF-16 units while the copy is in bytes, so the loop turns one into the
  // other. For 61 C3 A9 62 with start 1 and length 1, unit 1 begins at byte 1 and unit 2 at byte
  // 3, so C3 A9 is copied. The loop also visits the position just past the text, so that a region
  // may end there.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || startsUnit(text[i])) {
      ++unit;
      if (unit == start) begin = i;
      if (unit == start + length) {
        end = i;
        break;
      }
    }
  }
  if (start < 0 || length < 0 || (begin == text.size() && length > 0) || end < begin) {
    self(env)->pending = true;
    self(env)->message = "java.lang.StringIndexOutOfBoundsException";
    return;
  }
  std::memcpy(buf, text.data() + begin, end - begin);
  // The caller's buffer needs room for this terminator on top of the region's bytes.
  buf[end - begin] = '\0';
}

jsize JNICALL GetArrayLength(JNIEnv* env, jarray array) {
  noPending(env, "GetArrayLength");
  Object* object = derefKind(array, Object::Kind::ByteArray, "GetArrayLength");
  return object == nullptr ? 0 : static_cast<jsize>(object->bytes.size());
}

jbyteArray JNICALL NewByteArray(JNIEnv* env, jsize length) {
  noPending(env, "NewByteArray");
  if (length < 0) return nullptr;
  Object* array = new Object(Object::Kind::ByteArray, "");
  array->bytes.assign(static_cast<size_t>(length), 0);
  return reinterpret_cast<jbyteArray>(newLocal(array));
}

jbyte* JNICALL GetByteArrayElements(JNIEnv* env, jbyteArray array, jboolean* isCopy) {
  noPending(env, "GetByteArrayElements");
  Object* object = derefKind(array, Object::Kind::ByteArray, "GetByteArrayElements");
  if (object == nullptr) return nullptr;
  // The extra byte keeps the request above zero, so even an empty array gets an address of its own
  // to lend.
  jbyte* copy = static_cast<jbyte*>(std::malloc(object->bytes.size() + 1));
  if (!object->bytes.empty()) std::memcpy(copy, object->bytes.data(), object->bytes.size());
  if (isCopy != nullptr) *isCopy = JNI_TRUE;
  lend(copy);
  return copy;
}

// Mode 0 copies the elements back and frees the buffer, JNI_ABORT frees it without copying, and
// JNI_COMMIT copies but leaves the loan open, so another release has to follow.
void JNICALL ReleaseByteArrayElements(JNIEnv*, jbyteArray array, jbyte* elements, jint mode) {
  Object* object = derefKind(array, Object::Kind::ByteArray, "ReleaseByteArrayElements");
  // Checked before the copy, so memory that was never lent is not read into the array. The loan is
  // only looked up here because JNI_COMMIT must not end it.
  if (!t_state.loans.count(elements)) {
    problem("ReleaseByteArrayElements given elements this thread was not lent");
    return;
  }
  if (object != nullptr && mode != JNI_ABORT && !object->bytes.empty()) {
    std::memcpy(object->bytes.data(), elements, object->bytes.size());
  }
  if (mode != JNI_COMMIT && giveBack(elements, "ReleaseByteArrayElements")) std::free(elements);
}

void JNICALL GetByteArrayRegion(JNIEnv* env, jbyteArray array, jsize start, jsize length,
                                jbyte* buf) {
  noPending(env, "GetByteArrayRegion");
  Object* object = derefKind(array, Object::Kind::ByteArray, "GetByteArrayRegion");
  if (object == nullptr) return;
  // The sum is formed in size_t, where two non-negative jsize values cannot overflow. For 8 bytes,
  // start 5 with length 3 gives 8 and passes, while length 4 gives 9 and raises the exception.
  if (start < 0 || length < 0 || static_cast<size_t>(start) + length > object->bytes.size()) {
    self(env)->pending = true;
    self(env)->message = "java.lang.ArrayIndexOutOfBoundsException";
    return;
  }
  if (length > 0) std::memcpy(buf, object->bytes.data() + start, static_cast<size_t>(length));
}

void JNICALL SetByteArrayRegion(JNIEnv* env, jbyteArray array, jsize start, jsize length,
                                const jbyte* buf) {
  noPending(env, "SetByteArrayRegion");
  Object* object = derefKind(array, Object::Kind::ByteArray, "SetByteArrayRegion");
  if (object == nullptr) return;
  if (start < 0 || length < 0 || static_cast<size_t>(start) + length > object->bytes.size()) {
    self(env)->pending = true;
    self(env)->message = "java.lang.ArrayIndexOutOfBoundsException";
    return;
  }
  // Writes straight into the shared bytes with no lock, so unsynchronised use of one array by two
  // threads is visible to ThreadSanitizer.
  if (length > 0) std::memcpy(object->bytes.data() + start, buf, static_cast<size_t>(length));
}

jint JNICALL MonitorEnter(JNIEnv* env, jobject ref) {
  noPending(env, "MonitorEnter");
  Object* object = deref(ref, "MonitorEnter");
  if (object == nullptr) return JNI_ERR;
  // A real lock: it may block, and it orders this thread after the previous holder. The
  // bookkeeping follows it so that a waiting thread is not counted as a holder.
  object->monitor.lock();
  ++t_state.monitors[object];
  g_heldMonitors.fetch_add(1, std::memory_order_relaxed);
  return JNI_OK;
}

jint JNICALL MonitorExit(JNIEnv*, jobject ref) {
  Object* object = deref(ref, "MonitorExit");
  if (object == nullptr) return JNI_ERR;
  auto held = t_state.monitors.find(object);
  // Has to come before the unlock, because unlocking a recursive mutex the thread does not own is
  // undefined behaviour.
  if (held == t_state.monitors.end() || held->second == 0) {
    problem("MonitorExit of a monitor this thread does not hold");
    return JNI_ERR;
  }
  // Runs on the outermost exit only, with the monitor still locked. After two entries, the first
  // exit takes the count from 2 to 1 without the hook and the second one calls it.
  if (held->second == 1 && g_monitorReleaseHook) g_monitorReleaseHook();
  if (--held->second == 0) t_state.monitors.erase(held);
  g_heldMonitors.fetch_sub(1, std::memory_order_relaxed);
  object->monitor.unlock();
  return JNI_OK;
}

// The natives bound by name; registeredNative gives them to the harness. Registering happens
// while the plug-in binds the class, which its own lock serialises.
std::mutex g_nativesLock;
// Callers hold g_nativesLock for as long as they use the map.
std::map<std::string, void*>& natives() {
  static std::map<std::string, void*> bound;
  return bound;
}

// Binds the natives. The class has two static fields: the queue limit, which reads 0, and
// LIBRARY_VERSION, which reads the library's version (TORVANEL_VERSION).
jint JNICALL RegisterNatives(JNIEnv* env, jclass cls, const JNINativeMethod* methods, jint count) {
  noPending(env, "RegisterNatives");
  if (derefKind(cls, Object::Kind::Class, "RegisterNatives") == nullptr) return JNI_ERR;
  if (count < 0) return JNI_ERR;
  std::lock_guard<std::mutex> guard(g_nativesLock);
  // Keyed by name alone; a name registered again takes the newer function.
  for (jint i = 0; i < count; ++i) natives()[methods[i].name] = methods[i].fnPtr;
  return JNI_OK;
}

// The static fields of the companion class that the plug-in reads when it binds the class,
// each with its signature; a look-up of any other is a problem. The boolean fields read what
// setStaticBooleanField set (false until then).
struct StaticField {
  const char* name;
  const char* signature;
  // Atomic so that the harness may switch a flag while plug-in threads are reading it. Only fields
  // with signature Z use it.
  std::atomic<bool> boolean;
};
// A jfieldID is the address of one of these entries, so the table must not move while ids are in
// use.
StaticField g_fields[] = {
    {"LIBRARY_VERSION", "Ljava/lang/String;", {false}},
    {"queueLimit", "I", {false}},
    {"statsEnabled", "Z", {false}},
    {"tracing", "Z", {false}},
};

StaticField* findField(const char* name) {
  for (StaticField& field : g_fields) {
    if (name != nullptr && std::strcmp(field.name, name) == 0) return &field;
  }
  return nullptr;
}

// The field of an id, checked against the signature its Get...Field reads.
StaticField* fieldOf(jfieldID id, const char* signature, const char* call) {
  StaticField* field = reinterpret_cast<StaticField*>(id);
  // A null id from a failed look-up is caught here too, so using it is one more reported problem
  // and not a crash.
  if (field == nullptr || std::strcmp(field->signature, signature) != 0) {
    problem("%s of a field that holds no %s", call, signature);
    return nullptr;
  }
  return field;
}

jfieldID JNICALL GetStaticFieldID(JNIEnv* env, jclass cls, const char* name, const char* sig) {
  noPending(env, "GetStaticFieldID");
  if (derefKind(cls, Object::Kind::Class, "GetStaticFieldID") == nullptr) return nullptr;
  StaticField* field = findField(name);
  if (field == nullptr || sig == nullptr || std::strcmp(field->signature, sig) != 0) {
    problem("GetStaticFieldID of a field the class does not have: %s %s", name ? name : "(null)",
            sig ? sig : "(null)");
    return nullptr;
  }
  return reinterpret_cast<jfieldID>(field);
}

jobject JNICALL GetStaticObjectField(JNIEnv* env, jclass cls, jfieldID field) {
  noPending(env, "GetStaticObjectField");
  derefKind(cls, Object::Kind::Class, "GetStaticObjectField");
  if (fieldOf(field, "Ljava/lang/String;", "GetStaticObjectField") == nullptr) return nullptr;
  return newLocal(new Object(Object::Kind::String, TORVANEL_VERSION));
}

jint JNICALL GetStaticIntField(JNIEnv* env, jclass cls, jfieldID field) {
  noPending(env, "GetStaticIntField");
  derefKind(cls, Object::Kind::Class, "GetStaticIntField");
  // Only the report matters: the result is 0 whether or not the id fits.
  fieldOf(field, "I", "GetStaticIntField");
  return 0;
}

jboolean JNICALL GetStaticBooleanField(JNIEnv* env, jclass cls, jfieldID id) {
  noPending(env, "GetStaticBooleanField");
  derefKind(cls, Object::Kind::Class, "GetStaticBooleanField");
  const StaticField* field = fieldOf(id, "Z", "GetStaticBooleanField");
  return field != nullptr && field->boolean.load() ? JNI_TRUE : JNI_FALSE;
}

jint JNICALL GetJavaVM(JNIEnv*, JavaVM** out) {
  *out = vm();
  return JNI_OK;
}

// --- Traps for everything else ---

template <size_t N>
void JNICALL trap() {
  // Each slot has its own instantiation, so the number printed is the index of the missing
  // function in the JNI table.
  std::fprintf(stderr, "stand-in JNI: function table entry %zu is not provided\n", N);
  std::abort();
}

template <size_t... N>
void fillTraps(void** slots, std::index_sequence<N...>) {
  ((slots[N] = reinterpret_cast<void*>(&trap<N>)), ...);
}

// The tables consist of pointer-sized entries, reserved ones included, so dividing the sizes gives
// the number of slots to fill.
constexpr size_t kEnvSlots = sizeof(JNINativeInterface_) / sizeof(void*);
constexpr size_t kVmSlots = sizeof(JNIInvokeInterface_) / sizeof(void*);

const JNINativeInterface_* envTable() {
  static const JNINativeInterface_ table = [] {
    JNINativeInterface_ t;
    void* slots[kEnvSlots];
    fillTraps(slots, std::make_index_sequence<kEnvSlots>());
    // The traps must go in first, since this overwrites the whole table; the assignments after it
    // then replace the provided entries. A new function needs its own assignment here, or calls to
    // it abort.
    std::memcpy(&t, slots, sizeof t);
    t.GetVersion = GetVersion;
    t.FindClass = FindClass;
    t.Throw = Throw;
    t.ThrowNew = ThrowNew;
    t.ExceptionOccurred = ExceptionOccurred;
    t.ExceptionDescribe = ExceptionDescribe;
    t.ExceptionClear = ExceptionClear;
    t.ExceptionCheck = ExceptionCheck;
    t.PushLocalFrame = PushLocalFrame;
    t.PopLocalFrame = PopLocalFrame;
    t.NewGlobalRef = NewGlobalRef;
    t.DeleteGlobalRef = DeleteGlobalRef;
    t.DeleteLocalRef = DeleteLocalRef;
    t.IsSameObject = IsSameObject;
    t.NewLocalRef = NewLocalRef;
    t.EnsureLocalCapacity = EnsureLocalCapacity;
    t.GetObjectClass = GetObjectClass;
    t.GetStaticMethodID = GetStaticMethodID;
    t.CallStaticObjectMethod = CallStaticObjectMethod;
    t.CallStaticObjectMethodV = CallStaticObjectMethodV;
    t.CallStaticObjectMethodA = CallStaticObjectMethodA;
    t.CallStaticVoidMethod = CallStaticVoidMethod;
    t.CallStaticVoidMethodV = CallStaticVoidMethodV;
    t.CallStaticVoidMethodA = CallStaticVoidMethodA;
    t.NewStringUTF = NewStringUTF;
    t.GetStringLength = GetStringLength;
    t.GetStringUTFLength = GetStringUTFLength;
    t.GetStringUTFChars = GetStringUTFChars;
    t.ReleaseStringUTFChars = ReleaseStringUTFChars;
    t.GetStringUTFRegion = GetStringUTFRegion;
    t.GetArrayLength = GetArrayLength;
    t.NewByteArray = NewByteArray;
    t.GetByteArrayElements = GetByteArrayElements;
    t.ReleaseByteArrayElements = ReleaseByteArrayElements;
    t.GetByteArrayRegion = GetByteArrayRegion;
    t.SetByteArrayRegion = SetByteArrayRegion;
    t.MonitorEnter = MonitorEnter;
    t.MonitorExit = MonitorExit;
    t.RegisterNatives = RegisterNatives;
    t.GetStaticFieldID = GetStaticFieldID;
    t.GetStaticIntField = GetStaticIntField;
    t.GetStaticBooleanField = GetStaticBooleanField;
    t.GetStaticObjectField = GetStaticObjectField;
    t.GetJavaVM = GetJavaVM;
    return t;
  }();
  return &table;
}

// The environment is made at a thread's first attach and kept through a detach, so attaching again
// returns the same pointer. Attaching while attached changes nothing and is not counted, so one
// detach undoes any number of attaches.
JNIEnv* attachedEnv() {
  if (!t_state.attached) {
    if (t_state.env == nullptr) {
      t_state.env = new StandInEnv;
      t_state.env->functions = envTable();
      t_state.env->state = &t_state;
    }
    t_state.attached = true;
  }
  return t_state.env;
}

jint JNICALL GetEnv(JavaVM*, void** out, jint version) {
  // Accepts the whole numeric range, ends included, so a request for 1.6 passes while one for
  // version 9 or later is refused.
  if (version < JNI_VERSION_1_1 || version > JNI_VERSION_1_8) {
    *out = nullptr;
    return JNI_EVERSION;
  }
  if (!t_state.attached) {
    *out = nullptr;
    return JNI_EDETACHED;
  }
  *out = t_state.env;
  return JNI_OK;
}

jint JNICALL AttachCurrentThread(JavaVM*, void** out, void*) {
  *out = attachedEnv();
  return JNI_OK;
}

jint JNICALL DetachCurrentThread(JavaVM*) {
  if (!t_state.attached) return JNI_ERR;
  if (!t_state.monitors.empty()) problem("DetachCurrentThread while holding a monitor");
  t_state.attached = false;
  return JNI_OK;
}

}  // namespace

// One VM for the process, built on first use. Entries not assigned below, such as DestroyJavaVM,
// stay traps.
JavaVM* vm() {
  static const JNIInvokeInterface_ table = [] {
    JNIInvokeInterface_ t;
    void* slots[kVmSlots];
    fillTraps(slots, std::make_index_sequence<kVmSlots>());
    std::memcpy(&t, slots, sizeof t);
    t.GetEnv = GetEnv;
    t.AttachCurrentThread = AttachCurrentThread;
    t.AttachCurrentThreadAsDaemon = AttachCurrentThread;
    t.DetachCurrentThread = DetachCurrentThread;
    return t;
  }();
  static JavaVM theVM{&table};
  return &theVM;
}

JNIEnv* attach() { return attachedEnv(); }
void detach() { DetachCurrentThread(vm()); }

void defineClass(const char* name) {
  // Defining a name twice keeps the first Object, so references to it stay valid. The insertion
  // takes no lock and belongs before any thread starts.
  Object*& cls = classes()[name];
  if (cls == nullptr) cls = new Object(Object::Kind::Class, name);
}

namespace {
jobject newArgument(Object* object) {
  Handle* handle = new Handle;
  handle->argument = true;
  handle->object = object;
  // Ties the argument to the calling thread, so the native has to be called on the thread that
  // made its arguments.
  handle->owner = std::this_thread::get_id();
  return reinterpret_cast<jobject>(handle);
}
}  // namespace

jstring newStringArgument(JNIEnv*, const std::string& modifiedUtf8) {
  return reinterpret_cast<jstring>(newArgument(new Object(Object::Kind::String, modifiedUtf8)));
}

jbyteArray newByteArrayArgument(JNIEnv*, const std::string& bytes) {
  Object* array = new Object(Object::Kind::ByteArray, "");
  array->bytes.assign(bytes.begin(), bytes.end());
  return reinterpret_cast<jbyteArray>(newArgument(array));
}

void setStaticBooleanField(const char* name, bool value) {
  StaticField* field = findField(name);
  if (field == nullptr || std::strcmp(field->signature, "Z") != 0) {
    problem("setStaticBooleanField of a field the class does not have: %s", name);
    return;
  }
  field->boolean.store(value);
}

std::string byteArrayBytes(jbyteArray array) {
  // The usual reference checks apply, so a result made on another thread or already deleted is
  // counted as a problem and reads as empty.
  Object* object = derefKind(array, Object::Kind::ByteArray, "byteArrayBytes");
  return object == nullptr ? std::string()
                           : std::string(object->bytes.begin(), object->bytes.end());
}

// Frees the object along with the handle, so no other reference to it may be used afterwards. An
// argument the plug-in has passed to DeleteLocalRef can still be dropped, as that only marked it.
void dropArgument(JNIEnv*, jobject argument) {
  Handle* handle = reinterpret_cast<Handle*>(argument);
  delete handle->object;
  delete handle;
}

bool exceptionPending(JNIEnv* env) { return self(env)->pending; }

std::string takeException(JNIEnv* env) {
  // Copied before ExceptionClear empties it. With nothing pending the result is an empty string.
  std::string message = self(env)->pending ? self(env)->message : "";
  ExceptionClear(env);
  return message;
}

void setMonitorReleaseHook(std::function<void()> hook) { g_monitorReleaseHook = std::move(hook); }

void setStaticVoidHook(std::function<void(const std::string&, const jvalue*)> hook) {
  g_staticVoidHook = std::move(hook);
}

void* registeredNative(const char* name) {
  std::lock_guard<std::mutex> guard(g_nativesLock);
  auto found = natives().find(name);
  return found == natives().end() ? nullptr : found->second;
}

jclass findClassArgument(JNIEnv*, const char* name) {
  auto found = classes().find(name);
  // The argument refers to the class table's own Object, not to a copy.
  return found == classes().end() ? nullptr : reinterpret_cast<jclass>(newArgument(found->second));
}

// Relaxed reads give no ordering, so these totals are final only once the plug-in's threads have
// been joined.
long liveGlobalRefs() { return g_liveGlobals.load(std::memory_order_relaxed); }
long liveLocalRefs() { return g_liveLocals.load(std::memory_order_relaxed); }
long outstandingLoans() { return g_loans.load(std::memory_order_relaxed); }
long heldMonitors() { return g_heldMonitors.load(std::memory_order_relaxed); }
long problems() { return g_problems.load(std::memory_order_relaxed); }

}  // namespace standin
