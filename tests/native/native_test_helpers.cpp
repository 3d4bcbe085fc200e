/*
 * Drives the plug-in from outside for the tests: through the host's requests, through JNI calls on
 * the Java class, and through chunks and direct stack access on the host's Lua state. Java
 * exceptions come back as text, with "" meaning that nothing was thrown, so a test can compare the
 * outcome in one line. The Lua callbacks and their readers share the global `delivered`, which is
 * a number for the counter and a list for the recorders, so a test uses one kind at a time.
 * Helpers that push a local frame or Lua values take them off again before they return.
 */
#include "native_test_helpers.h"

#include <utility>

#include "outbound/call_java.h"
#include "test_jvm.h"
#include "vantrix_host.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace nativetest {

namespace {

// Fails the test with the exception that the test's own JNI call left pending.
void expectNoException() {
  const std::string pending = testjvm::takeException();
  EXPECT_EQ("", pending) << "thrown by the test's own JNI call";
}

}  // namespace

// --- Requests, the host's VM and environment ------------------------------------------------

void initialize() {
  // Request 0 initialises and request 1 shuts down. A fatal failure only returns from this
  // function, so a caller that must stop as well wraps the call in ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(0, vantrix_sendRequest(0, nullptr)) << vantrix_lastError();
  ASSERT_EQ("", testjvm::run("require 'torvanel'"));
}

void deinitialize() { ASSERT_EQ(0, vantrix_sendRequest(1, nullptr)) << vantrix_lastError(); }

void noVM() { vantrix_setJavaVM(nullptr); }
void hostVM() { vantrix_setJavaVM(jnifaults::wrappedVM()); }
void noEnv() { vantrix_setJNIEnv(nullptr); }
void hostEnv() { vantrix_setJNIEnv(testjvm::env()); }
void nothing() {}

long totalPluginCalls() {
  long total = 0;
  // Count_ stands after the last call kind, so it serves as the loop's bound and is not counted
  // itself.
  for (int i = 0; i < static_cast<int>(jnifaults::Call::Count_); ++i)
    total += jnifaults::count(static_cast<jnifaults::Call>(i));
  return total;
}

// --- Exceptions and nativeCallLua ---------------------------------------------------------

std::string raised(const std::string& message) { return "test:1: " + message; }

// The exception is cleared before toString() is looked up, because JNI allows few calls while one
// is pending. Its reference is taken before the frame is pushed, so popping the frame does not
// free it and it is deleted by hand.
std::string takePending(JNIEnv* env) {
  if (!env->ExceptionCheck()) return std::string();
  jthrowable thrown = env->ExceptionOccurred();
  env->ExceptionClear();
  // Stays the result when toString() throws or gives null, so the caller still sees a non-empty
  // text and knows that something was thrown.
  std::string text = "(no text)";
  if (env->PushLocalFrame(4) == JNI_OK) {
    jclass object = env->FindClass("java/lang/Object");
    jmethodID toString = env->GetMethodID(object, "toString", "()Ljava/lang/String;");
    jstring s = static_cast<jstring>(env->CallObjectMethod(thrown, toString));
    if (!env->ExceptionCheck() && s != nullptr) {
      const char* chars = env->GetStringUTFChars(s, nullptr);
      if (chars != nullptr) text = chars;
      if (chars != nullptr) env->ReleaseStringUTFChars(s, chars);
    }
    env->ExceptionClear();
    env->PopLocalFrame(nullptr);
  }
  env->DeleteLocalRef(thrown);
  return text;
}

jmethodID nativeCallLuaMethod(JNIEnv* env) {
  // A method id holds for all threads, and C++ initialises a local static once even when threads
  // race to it, so the env of whichever caller comes first is enough.
  static const jmethodID method =
      env->GetStaticMethodID(testjvm::companionClass(), "nativeCallLua", "(Ljava/lang/String;[B)V");
  return method;
}

std::string nativeCallLua(JNIEnv* env, const std::optional<std::string>& id,
                          const std::optional<std::string>& block) {
  if (env->PushLocalFrame(4) != JNI_OK) return "PushLocalFrame failed";
  jstring jid = id ? env->NewStringUTF(id->c_str()) : nullptr;
  // A null jid has two meanings: with an id given, NewStringUTF failed and its exception is the
  // result; without one, null is the argument under test and is passed on.
  const std::string thrown =
      id && jid == nullptr ? takePending(env) : nativeCallLua(env, jid, block);
  env->PopLocalFrame(nullptr);
  return thrown;
}

std::string nativeCallLua(JNIEnv* env, jstring id, const std::optional<std::string>& block) {
  jmethodID method = nativeCallLuaMethod(env);
  jbyteArray array = nullptr;
  // nullopt leaves the array null, while an empty string makes a byte array of length 0; Java sees
  // two different arguments.
  if (block) {
    array = env->NewByteArray(static_cast<jsize>(block->size()));
    if (array == nullptr) return takePending(env);
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(block->size()),
                            reinterpret_cast<const jbyte*>(block->data()));
  }
  env->CallStaticVoidMethod(testjvm::companionClass(), method, id, array);
  std::string thrown = takePending(env);
  // A thread attached from native code has no Java caller whose return would free its local
  // references, so a loop of calls would pile up one array per call.
  if (array != nullptr) env->DeleteLocalRef(array);
  return thrown;
}

std::string queueCall(const std::string& id, const std::string& block) {
  return nativeCallLua(testjvm::env(), id, block);
}

// --- Threads attached to the real VM ------------------------------------------------------

std::thread attachedThread(std::function<void(JNIEnv*)> body) {
  // The thread owns its copy of body, but what body captured by reference must live until the
  // thread is joined.
  return std::thread([body = std::move(body)] {
    JNIEnv* env = nullptr;
    if (testjvm::vm()->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) {
      ADD_FAILURE() << "AttachCurrentThread failed";
      return;
    }
    body(env);
    testjvm::vm()->DetachCurrentThread();
  });
}

void onAttachedThread(const std::function<void(JNIEnv*)>& body) { attachedThread(body).join(); }

// --- Java fixtures and Lua callbacks ------------------------------------------------------

void installFixtures(const char* fixtureClass) {
  JNIEnv* env = testjvm::env();
  // The frame is popped before the later assertions, since a failing ASSERT returns at once and
  // would leave it pushed. A missing class or method skips the call, and the text of its exception
  // goes into the message.
  ASSERT_EQ(JNI_OK, env->PushLocalFrame(4));
  jclass fixtures = env->FindClass(fixtureClass);
  jmethodID setup = fixtures ? env->GetStaticMethodID(fixtures, "setup", "()V") : nullptr;
  if (setup != nullptr) env->CallStaticVoidMethod(fixtures, setup);
  const std::string thrown = testjvm::takeException();
  env->PopLocalFrame(nullptr);
  ASSERT_NE(nullptr, setup) << thrown;
  ASSERT_EQ("", thrown);
}

void registerCounter() {
  // Read this count with luaGlobalNumber: takeDelivered would put a table in its place, and the
  // next callback would fail to add 1 to it.
  ASSERT_EQ("", testjvm::run("delivered = 0 torvanel.register('cb', function() "
                             "delivered = delivered + 1 end)"));
}

void registerRecorders(const std::vector<std::string>& ids) {
  // A call cb(1, 'a', nil) on the id "cb" is recorded as "cb(n:1,s:a,n:nil)"; select('#', ...)
  // keeps trailing nils. The recorders look up `delivered` at each call, so they go on working
  // after takeDelivered has swapped in a new list.
  std::string chunk =
      "delivered = delivered or {} "
      "local function recorder(id) return function(...) local parts = {} "
      "for i = 1, select('#', ...) do local v = select(i, ...) "
      "parts[i] = type(v):sub(1, 1) .. ':' .. tostring(v) end "
      "delivered[#delivered + 1] = id .. '(' .. table.concat(parts, ',') .. ')' end end ";
  // The ids are pasted between single quotes, so they must hold no quote, backslash or line break.
  for (const std::string& id : ids)
    chunk += "torvanel.register('" + id + "', recorder('" + id + "')) ";
  ASSERT_EQ("", testjvm::run(chunk));
}

Delivered takeDelivered() {
  lua_State* L = testjvm::L();
  Delivered taken;
  lua_getglobal(L, "delivered");
  if (lua_istable(L, -1)) {
    // The list ends at the first entry that is not a string or number, normally the nil after the
    // last record. Each text is copied before its pop, after which Lua may collect it.
    for (int i = 1;; ++i) {
      lua_rawgeti(L, -1, i);
      size_t length = 0;
      const char* text = lua_tolstring(L, -1, &length);
      if (text == nullptr) {
        lua_pop(L, 1);
        break;
      }
      taken.emplace_back(text, length);
      lua_pop(L, 1);
    }
  }
  lua_pop(L, 1);
  lua_newtable(L);
  lua_setglobal(L, "delivered");
  return taken;
}

Delivered update() {
  EXPECT_EQ("", testjvm::run("torvanel._update()"));
  return takeDelivered();
}

long luaGlobalNumber(const char* name) {
  lua_State* L = testjvm::L();
  lua_getglobal(L, name);
  // lua_isnumber also accepts a numeric string, so '12' gives 12, and the cast cuts off a
  // fraction. A global that really is -1 looks the same as a missing one.
  const long value = lua_isnumber(L, -1) ? static_cast<long>(lua_tonumber(L, -1)) : -1;
  lua_pop(L, 1);
  return value;
}

std::string luaGlobalString(const char* name) {
  lua_State* L = testjvm::L();
  lua_getglobal(L, name);
  size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  const char* type = luaL_typename(L, -1);
  std::string value = text != nullptr ? std::string(text, length) : "(" + std::string(type) + ")";
  lua_pop(L, 1);
  return value;
}

int keptLargeResults() {
  lua_State* L = testjvm::L();
  int kept = 0;
  lua_pushnil(L);
  while (lua_next(L, LUA_REGISTRYINDEX) != 0) {
    const int type = lua_type(L, -1);
    // The type is tested before lua_objlen, which in Lua 5.1 turns a number into a string in
    // place. Only the value is popped afterwards, as lua_next needs the key to go on.
    if (lua_type(L, -2) == LUA_TLIGHTUSERDATA && (type == LUA_TUSERDATA || type == LUA_TSTRING) &&
        lua_objlen(L, -1) > torvanel::kSmallResult) {
      ++kept;
    }
    lua_pop(L, 1);
  }
  return kept;
}

// --- Print sink ---------------------------------------------------------------------------

namespace {

// Returns a local reference, so the caller must hold a frame and read the texts before popping it.
jobject closeCollector(JNIEnv* env, jobject collector) {
  jclass collectorClass = env->FindClass("torvanel/testsupport/PrintCollector");
  jmethodID close = env->GetMethodID(collectorClass, "close", "()[Ljava/lang/Object;");
  jobject texts = env->CallObjectMethod(collector, close);
  expectNoException();
  return texts;
}

void installSink(JNIEnv* env, jobject sink) {
  jclass torvanel = testjvm::companionClass();
  jmethodID setSink =
      env->GetStaticMethodID(torvanel, "setPrintSink",
                             "(Lcom/vantrixstudio/android/plugins/torvanel/Torvanel$PrintSink;)V");
  env->CallStaticVoidMethod(torvanel, setSink, sink);
  expectNoException();
}

}  // namespace

void PrintSink::collect() {
  JNIEnv* env = testjvm::env();
  ASSERT_EQ(JNI_OK, env->PushLocalFrame(8));
  jclass collectorClass = env->FindClass("torvanel/testsupport/PrintCollector");
  jmethodID init = env->GetMethodID(collectorClass, "<init>", "()V");
  jobject sink = env->NewObject(collectorClass, init);
  expectNoException();
  installSink(env, sink);
  // The old collector is released only after the new sink is installed. The new one needs a global
  // reference to outlive the frame and serve later calls.
  if (collector_ != nullptr) env->DeleteGlobalRef(collector_);
  collector_ = env->NewGlobalRef(sink);
  env->PopLocalFrame(nullptr);
}

// Needs an earlier collect(), whose collector it closes and installs again. Texts not yet taken
// are dropped.
void PrintSink::throwing() {
  JNIEnv* env = testjvm::env();
  ASSERT_EQ(JNI_OK, env->PushLocalFrame(8));
  jobject sink = env->NewLocalRef(collector_);
  closeCollector(env, sink);
  installSink(env, sink);
  env->PopLocalFrame(nullptr);
}

Texts PrintSink::take() {
  Texts texts;
  JNIEnv* env = testjvm::env();
  EXPECT_EQ(JNI_OK, env->PushLocalFrame(8));
  jobjectArray all = static_cast<jobjectArray>(closeCollector(env, collector_));
  const jsize n = all != nullptr ? env->GetArrayLength(all) : 0;
  for (jsize i = 0; i < n; ++i) {
    jstring s = static_cast<jstring>(env->GetObjectArrayElement(all, i));
    const jsize length = env->GetStringLength(s);
    // GetStringRegion copies the UTF-16 units as they are, so NULs and lone surrogates would show
    // up, which Java's modified UTF-8 would encode differently.
    std::u16string text(static_cast<size_t>(length), u'\0');
    env->GetStringRegion(s, 0, length, reinterpret_cast<jchar*>(&text[0]));
    texts.push_back(text);
    // Deleted in each round, so that the frame of 8 is enough for any number of texts.
    env->DeleteLocalRef(s);
  }
  env->PopLocalFrame(nullptr);
  // Closing made the old collector throw from print, so a fresh one must be in place before the
  // next torvanel.print.
  collect();
  return texts;
}

}  // namespace nativetest
