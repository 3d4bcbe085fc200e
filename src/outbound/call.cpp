// torvanel.call(id, ...): callJava for every value that can cross, tables included. Calls the
// companion class's static luaCall(String, byte[]) with the id and the block of the other
// arguments and returns the values of the block it gives back, tables read as tables. A
// failure on the Java side comes back as a null block and a text that takeCallFailure() gives,
// raised as "Torvanel -> call("<id>") failed: <text>".
//
// The frames follow callJava's: call fetches the VM, makes room on the Lua stack for the table
// writer, raises and pushes; callInScope does the work with every JNI resource in a guard and
// never raises. A text composed from Java's is pushed under lua_cpcall while the guards live,
// and raised by call once they are gone.
#include "outbound/call.h"

#include <cstdint>
#include <string>

#include "base/lua_error.h"
#include "jni/java_env.h"
#include "jni/java_report.h"
#include "jni/java_scope.h"
#include "jni/java_upcall.h"
#include "jni/jni_guards.h"
#include "jni/standard_utf8.h"
#include "marshal/parameter_block.h"
#include "outbound/call_java.h"
#include "outbound/result_copy.h"
#include "state/global_state.h"

namespace torvanel {

namespace {

const JavaUpcallTexts kCallUpcall = {
    {
        kSiteCall,
        "Torvanel -> Error initializing Java Environment in call(id, ...) method!",
        "Torvanel -> Error synchronizing thread (enter) in call(id, ...) method!",
        "Torvanel -> Error synchronizing thread (exit) in call(id, ...) method!",
    },
    &g_luaCallMethod,
    "luaCall",
    "(Ljava/lang/String;[B)[B",
    "Torvanel -> Error getting luaCall(...) method!",
    "Torvanel -> Memory error, parameters size too big in call(id, ...)!",
    "",
    "call",
    "Torvanel -> Memory error creating the id string in call(id, ...) method!",
};

const char kElementsFailed[] = "Torvanel -> Error in byte array from Java in call(id, ...)!";
const char kNoRoom[] = "Torvanel -> Stack overflow in call(id, ...): no room to write tables!";

// call's own frame: the buffer of a small result and of a composed text, trivially destructible.
struct CallFrame {
  char small[kSmallResult];
  UpcallFailureText text;
  ResultCopy result;
};

// "Torvanel -> call("<id>")" and then `tail`, in the frame's text.
Failure composed(CallFrame& frame, const char* id, const char* tail) {
  return composedFailure(frame.text, "call", id, tail);
}

// Whether the result has more values than the Lua stack takes above this frame.
bool tooManyResults(const ResultCopy& result, int top) {
  return result.head.count > 0 &&
         static_cast<int64_t>(result.head.count) + top > static_cast<int64_t>(LUAI_MAXCSTACK);
}

// What raiseJavaFailure composes: the id and Java's text.
struct JavaFailureText {
  const char* id;
  const char* text;
  size_t length;
};

// Under lua_cpcall: raises "Torvanel -> call("<id>") failed: <Java's text>", which lua_cpcall
// leaves on the stack.
int raiseJavaFailure(lua_State* L) {
  const JavaFailureText& failure = *static_cast<const JavaFailureText*>(lua_touserdata(L, 1));
  lua_pushliteral(L, "Torvanel -> call(\"");
  lua_pushstring(L, failure.id);
  lua_pushliteral(L, "\") failed: ");
  lua_pushlstring(L, failure.text, failure.length);
  lua_concat(L, 4);
  return lua_error(L);
}

// The failure luaCall reported: takeCallFailure()'s text, as the error value on the stack.
Failure javaFailure(lua_State* L, JavaCallScope& scope, const char* id) {
  JNIEnv* env = scope.env();
  if (Failure failure =
          scope.staticMethod(g_takeCallFailureMethod, "takeCallFailure", "()Ljava/lang/String;",
                             "Torvanel -> Error getting takeCallFailure(...) method!")) {
    return failure;
  }
  ScopedLocalRef<jstring> text(env, static_cast<jstring>(env->CallStaticObjectMethodA(
                                        scope.cls(), g_takeCallFailureMethod, nullptr)));
  if (clearPendingException(env)) text.reset();
  std::string standard;
  if (text) {
    ScopedUtfChars chars(env, text.get());
    if (chars.c_str() != nullptr) toStandardUtf8(chars.c_str(), standard);
    clearPendingException(env);
  }
  JavaFailureText failure{id, standard.data(), standard.size()};
  lua_cpcall(L, raiseJavaFailure, &failure);
  return Failure::valueOnStack(true);
}

// The work inside the Java call scope. On success the frame's result holds a copy of the
// result block.
Failure callInScope(lua_State* L, JavaVM* vm, int top, CallFrame& frame) {
  JavaUpcall upcall;
  if (Failure failure = upcall.enter(vm, kCallUpcall)) return failure;
  const char* id = lua_tostring(L, 1);  // only the bytes before a NUL count
  if (Failure failure = upcall.tableParameters(L, 2, top, id, frame.text)) return failure;
  if (Failure failure = upcall.idString(id)) return failure;
  ScopedLocalRef<jbyteArray> resultArray = upcall.callForBlock();
  if (!resultArray) return javaFailure(L, upcall.scope(), id);
  JNIEnv* env = upcall.env();
  const jsize length = env->GetArrayLength(resultArray.get());
  if (length < 1) return composed(frame, id, " failed: the result block is empty");
  ResultCopy& result = frame.result;
  result.length = static_cast<size_t>(length);
  // A result is always copied whole, a large one too: its count is checked once it is.
  if (Failure failure =
          copyResult(L, env, resultArray.get(), top, id, result, nullptr, kElementsFailed)) {
    return failure;
  }
  if (tooManyResults(result, top)) {
    return composed(frame, id, " failed: too many results for the Lua stack");
  }
  resultArray.reset();
  return upcall.leave();
}

// Pushes the values of the copied result, tables included, with nothing held.
int pushResults(lua_State* L, CallFrame& frame) {
  const ResultCopy& result = frame.result;
  const char* bytes = result.small;
  if (result.head.count > 0 && !lua_checkstack(L, result.head.count)) {
    if (result.large) forgetLargeResult(L);
    composed(frame, lua_tostring(L, 1), " failed: too many results for the Lua stack");
    raiseLuaError(L, "", frame.text.text, frame.text.length, "");
  }
  if (result.large) bytes = holdLargeResult(L, 1);
  return pushBlockValues(L, bytes, result.length, result.head.headEnd, result.head.count);
}

}  // namespace

int call(lua_State* L) {
  const int top = lua_gettop(L);
  if (top == 0) raiseLuaError(L, "Torvanel -> Missing 'id' parameter in call(id, ...)!");
  if (lua_type(L, 1) != LUA_TSTRING) {
    raiseLuaError(L, "Torvanel -> 'id' parameter in call(id, ...) must be a string!");
  }
  JavaVM* vm = ensureJavaVM(L, kSiteCall);
  // The table writer walks tables on the Lua stack and must not grow it itself; plain values
  // need no room, and go as far as with callJava.
  if (holdsTable(L, 2, top) && !lua_checkstack(L, kTableWriteSlots)) raiseLuaError(L, kNoRoom);
  CallFrame frame;
  frame.text.length = 0;
  frame.result = ResultCopy{frame.small, 0, {}, false, nullptr};
  const Failure failure = callInScope(L, vm, top, frame);
  if (failure) {
    if (frame.result.large) forgetLargeResult(L);
    failure.raise(L);
  }
  return pushResults(L, frame);
}

const luaL_Reg kCallFunctions[] = {
    {"call", call},
    {nullptr, nullptr},
};

}  // namespace torvanel
