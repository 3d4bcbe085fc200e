// torvanel.callJava(id, ...): calls the companion class's static luaCalling(String, byte[])
// with the id and the parameter block of the other arguments, and returns the values of the
// block it gives back.
//
// callJava itself fetches the VM, raises and pushes the results; callJavaInScope does the work
// with every JNI resource in a guard and never raises. Pushing a value can raise (it may
// allocate, and so run a finalizer that raises), so the result block is copied out of the Java
// array first, and its values are pushed once the array, the references and the monitor have
// been given back. A small result is read straight into a buffer on callJava's stack; a larger
// one, its head checked first, straight into a Lua userdata of its size.
#include <cstdint>
#include <cstring>

#include "base/lua_error.h"
#include "jni/java_env.h"
#include "jni/java_upcall.h"
#include "jni/jni_guards.h"
#include "marshal/parameter_block.h"
#include "outbound/call_java.h"
#include "outbound/result_copy.h"
#include "state/global_state.h"

namespace torvanel {

namespace {

// Error texts, here and below, are a contract: verbatim, slips kept ("ID ='" with no blank).
const JavaUpcallTexts kCallJavaUpcall = {
    {
        kSiteCallJava,
        "Torvanel -> Error initializing Java Environment in callJava(id, ...) method!",
        "Torvanel -> Error synchronizing thread (enter) in callJava(id, ...) method!",
        "Torvanel -> Error synchronizing thread (exit) in callJava(id, ...) method!",
    },
    &g_luaCallingMethod,
    "luaCalling",
    "(Ljava/lang/String;[B)[B",
    "Torvanel -> Error getting luaCalling(...) method!",
    "Torvanel -> Memory error, parameters size too big in callJava(id, ...)!",
    "Torvanel -> Only 'boolean', 'number' and 'string' types are accepted parameters in "
    "callJava(id, ...)!",
    "callJava",
    "Torvanel -> Memory error creating the id string in callJava(id, ...) method!",
};

// The text for a result with more values than the Lua stack takes: head, the id, tail.
const char kTooManyHead[] = "Torvanel -> Stack overflow in callJava(), callback in Java with ID ='";
const char kTooManyTail[] = "' has too many parameters!";

const char kElementsFailed[] = "Torvanel -> Error in byte array from Java in callJava(id, ...)!";

// The Lua stack bound, as lua_checkstack applies it to this frame; the room itself is made once
// nothing is held.
Failure checkResultCount(const ResultCopy& result, int top, const char* id) {
  if (result.head.count > 0 &&
      static_cast<int64_t>(result.head.count) + top > static_cast<int64_t>(LUAI_MAXCSTACK)) {
    return Failure::composed(kTooManyHead, id, std::strlen(id), kTooManyTail);
  }
  return Failure();
}

// The work inside the Java call scope. On success `result` holds a copy of the result block.
Failure callJavaInScope(lua_State* L, JavaVM* vm, int top, ResultCopy& result) {
  JavaUpcall upcall;
  if (Failure failure = upcall.enter(vm, kCallJavaUpcall)) return failure;
  if (top == 0) return Failure::text("Torvanel -> Missing 'id' parameter in callJava(id, ...)!");
  if (lua_type(L, 1) != LUA_TSTRING) {
    return Failure::text("Torvanel -> 'id' parameter in callJava(id, ...) must be a string!");
  }
  const char* id = lua_tostring(L, 1);  // only the bytes before a NUL count
  if (Failure failure = upcall.plainParameters(L, 2, top)) return failure;
  if (Failure failure = upcall.idString(id)) return failure;
  // A Java exception thrown by luaCalling is reported as its null result.
  ScopedLocalRef<jbyteArray> resultArray = upcall.callForBlock();
  if (!resultArray) {
    return Failure::text("Torvanel -> Error in byte array object from Java in callJava(id, ...)!");
  }
  JNIEnv* env = upcall.env();
  const jsize length = env->GetArrayLength(resultArray.get());
  if (length < 1) {
    return Failure::text("Torvanel -> Error in byte array size from Java in callJava(id, ...)!");
  }
  result.length = static_cast<size_t>(length);
  if (Failure failure = copyResult(L, env, resultArray.get(), top, id, result, checkResultCount,
                                   kElementsFailed)) {
    return failure;
  }
  resultArray.reset();
  return upcall.leave();
}

// Pushes the values of the copied result, with nothing held. The bytes of a large result are
// kept alive on the stack, in the id's slot, while the values are pushed.
int pushResults(lua_State* L, const ResultCopy& result) {
  const char* bytes = result.small;
  if (result.head.count > 0 && !lua_checkstack(L, result.head.count)) {
    if (result.large) forgetLargeResult(L);
    const char* id = lua_tostring(L, 1);
    raiseLuaError(L, kTooManyHead, id, std::strlen(id), kTooManyTail);
  }
  if (result.large) bytes = holdLargeResult(L, 1);
  return pushParameterValues(L, bytes, result.length, result.head.headEnd, result.head.count);
}

}  // namespace

int callJava(lua_State* L) {
  JavaVM* vm = ensureJavaVM(L, kSiteCallJava);
  char small[kSmallResult];
  ResultCopy result{small, 0, {}, false, nullptr};
  const Failure failure = callJavaInScope(L, vm, lua_gettop(L), result);
  if (failure) {
    if (result.large) forgetLargeResult(L);
    failure.raise(L);
  }
  return pushResults(L, result);
}

const luaL_Reg kCallJavaFunctions[] = {
    {"callJava", callJava},
    {nullptr, nullptr},
};

}  // namespace torvanel
