// torvanel.callJava(id, ...): calls the companion class's static luaCalling(String, byte[])
// with the id and the parameter block of the other arguments, and returns the values of the
// block it gives back.
//
// callJava itself only fetches the VM and raises; callJavaInScope does the work with every
// JNI resource in a guard and never raises. The results are pushed while the result array is
// pinned and the monitor held, so they are pushed by pushResults under lua_pcall: an error
// there (out of memory, a finalizer that raises) comes back as a value, and callJava raises it
// once everything has been given back.
#include <climits>
#include <cstdint>
#include <cstring>

#include "java/java_env.h"
#include "java/java_report.h"
#include "java/java_scope.h"
#include "java/java_string.h"
#include "java/jni_guards.h"
#include "marshal/parameter_block.h"
#include "plugin/global_state.h"
#include "plugin/lua_error.h"
#include "plugin/memory_errors.h"
#include "plugin/module_functions.h"
#include "plugin/scratch_string.h"

namespace torvanel {

namespace {

const JavaScopeTexts kCallJavaTexts = {
    kSiteCallJava,
    "Torvanel -> Error initializing Java Environment in callJava(id, ...) method!",
    "Torvanel -> Error synchronizing thread (enter) in callJava(id, ...) method!",
    "Torvanel -> Error synchronizing thread (exit) in callJava(id, ...) method!",
};

const char kParametersTooBig[] =
    "Torvanel -> Memory error, parameters size too big in callJava(id, ...)!";

// What pushResults reads and reports.
struct Results {
  const char* block;
  size_t length;
  ParameterCount head;
  int callerTop;     // values in callJava's frame, the arguments
  bool overflow;     // the stack cannot take the count
  int pushed;
};

// Under lua_pcall, with the Results as its only argument: makes room for the values and
// pushes them, returning them as its results. Room is made for as many values as callJava's
// own frame would need besides its arguments, so the bound is that of callJava's frame.
int pushResults(lua_State* L) {
  Results& results = *static_cast<Results*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  if (results.head.count > 0) {
    const int64_t room = static_cast<int64_t>(results.head.count) + results.callerTop;
    if (room > INT_MAX || !lua_checkstack(L, static_cast<int>(room))) {
      results.overflow = true;
      return 0;
    }
  }
  results.pushed = pushParameterValues(L, results.block, results.length, results.head.headEnd,
                                       results.head.count);
  return results.pushed;
}

// The parameter array: a new Java byte array holding the block of the arguments 2 to top.
// Null, with `failure` set, when a parameter has another type or memory runs out.
jbyteArray newParameterArray(lua_State* L, JNIEnv* env, int top, Failure& failure) {
  ScratchString block(g_blockScratch);
  bool accepted = false;
  if (!grewWithinMemory([&] { accepted = writeParameterBlock(L, 2, top, block.get()); })) {
    failure = Failure::text(kParametersTooBig);
    return nullptr;
  }
  if (!accepted) {
    failure = Failure::text(
        "Torvanel -> Only 'boolean', 'number' and 'string' types are accepted parameters in "
        "callJava(id, ...)!");
    return nullptr;
  }
  const std::string& bytes = block.get();
  ScopedLocalRef<jbyteArray> array(
      env, bytes.size() <= 0x7FFFFFFF ? env->NewByteArray(static_cast<jsize>(bytes.size()))
                                      : nullptr);
  if (!array) {
    failure = Failure::text(kParametersTooBig);
    return nullptr;
  }
  env->SetByteArrayRegion(array.get(), 0, static_cast<jsize>(bytes.size()),
                          reinterpret_cast<const jbyte*>(bytes.data()));
  if (env->ExceptionCheck()) {
    failure = Failure::text(kParametersTooBig);
    return nullptr;
  }
  return array.release();
}

// The work inside the Java call scope; the pusher lies on top of the stack, above the
// arguments. On success leaves the results on top of the stack and sets `pushed`.
Failure callJavaInScope(lua_State* L, JavaVM* vm, int top, int& pushed) {
  JavaCallScope scope;
  if (Failure failure = scope.enter(vm, kCallJavaTexts)) return failure;
  if (Failure failure =
          scope.staticMethod(g_luaCallingMethod, "luaCalling", "(Ljava/lang/String;[B)[B",
                             "Torvanel -> Error getting luaCalling(...) method!")) {
    return failure;
  }
  if (top == 0) return Failure::text("Torvanel -> Missing 'id' parameter in callJava(id, ...)!");
  if (lua_type(L, 1) != LUA_TSTRING) {
    return Failure::text("Torvanel -> 'id' parameter in callJava(id, ...) must be a string!");
  }
  const char* id = lua_tostring(L, 1);  // only the bytes before a NUL count
  JNIEnv* env = scope.env();

  Failure failure;
  ScopedLocalRef<jbyteArray> params(env, newParameterArray(L, env, top, failure));
  if (!params) return failure;
  ScopedLocalRef<jstring> idString(env, newJavaString(env, id));
  if (!idString) {
    return Failure::text(
        "Torvanel -> Memory error creating the id string in callJava(id, ...) method!");
  }
  ScopedLocalRef<jbyteArray> result(
      env, static_cast<jbyteArray>(env->CallStaticObjectMethod(
               scope.cls(), g_luaCallingMethod, idString.get(), params.get())));
  // A Java exception thrown by luaCalling is reported as its null result.
  if (clearPendingException(env)) result.reset();
  idString.reset();
  if (!result) {
    return Failure::text("Torvanel -> Error in byte array object from Java in callJava(id, ...)!");
  }
  const jsize length = env->GetArrayLength(result.get());
  if (length < 1) {
    return Failure::text("Torvanel -> Error in byte array size from Java in callJava(id, ...)!");
  }
  ScopedByteArrayRO bytes(env, result.get());
  if (bytes.get() == nullptr) {
    return Failure::text("Torvanel -> Error in byte array from Java in callJava(id, ...)!");
  }

  Results results{bytes.get(), static_cast<size_t>(length), {}, top, false, 0};
  results.head = readParameterCount(results.block, results.length);
  lua_pushlightuserdata(L, &results);
  if (lua_pcall(L, 1, LUA_MULTRET, 0) != 0) return Failure::valueOnStack(false);
  if (results.overflow) {
    return Failure::composed(
        "Torvanel -> Stack overflow in callJava(), callback in Java with ID ='", id,
        std::strlen(id), "' has too many parameters!");
  }
  bytes.reset();
  result.reset();
  params.reset();
  pushed = results.pushed;
  return scope.leave(kCallJavaTexts);
}

}  // namespace

int callJava(lua_State* L) {
  JavaVM* vm = ensureJavaVM(L, kSiteCallJava);
  const int top = lua_gettop(L);
  lua_pushcfunction(L, pushResults);
  int pushed = 0;
  const Failure failure = callJavaInScope(L, vm, top, pushed);
  if (failure) failure.raise(L);
  return pushed;
}

}  // namespace torvanel
