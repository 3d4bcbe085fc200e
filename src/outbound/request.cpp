// torvanel.request(id, ..., callback), torvanel.cancel(handle), torvanel.getNumRequests().
//
// request stores the callback under a new handle (request_callbacks.h), marks the handle
// answerable (open_requests.h) and calls the companion class's static
// luaRequest(String, byte[], long) with the id, the block of the arguments between the id and
// the callback, and the handle. Java answers through nativeReply, at once or later from any
// thread; the reply is queued like a call, and the frame dispatcher calls the callback with it
// on a later frame. The frames follow callJava's: request raises, requestInScope holds the
// JNI resources and never raises.
#include "outbound/request.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/fixed_text.h"
#include "base/lua_error.h"
#include "base/memory_errors.h"
#include "jni/block_array.h"
#include "jni/java_env.h"
#include "jni/java_id_cache.h"
#include "jni/java_report.h"
#include "jni/java_scope.h"
#include "jni/jni_guards.h"
#include "marshal/parameter_block.h"
#include "state/global_state.h"
#include "state/open_requests.h"
#include "state/request_callbacks.h"

namespace torvanel {

namespace {

const JavaScopeTexts kRequestTexts = {
    kSiteRequest,
    "Torvanel -> Error initializing Java Environment in request(id, ..., callback) method!",
    "Torvanel -> Error synchronizing thread (enter) in request(id, ..., callback) method!",
    "Torvanel -> Error synchronizing thread (exit) in request(id, ..., callback) method!",
};

const JavaScopeTexts kCancelTexts = {
    kSiteCancel,
    "Torvanel -> Error initializing Java Environment in cancel(handle) method!",
    "Torvanel -> Error synchronizing thread (enter) in cancel(handle) method!",
    "Torvanel -> Error synchronizing thread (exit) in cancel(handle) method!",
};

const char kParametersTooBig[] =
    "Torvanel -> Memory error, parameters size too big in request(id, ..., callback)!";
const char kNoRoom[] =
    "Torvanel -> Stack overflow in request(id, ..., callback): no room to write tables!";

constexpr size_t kIdShown = 200;
constexpr size_t kTextCapacity = 512;

// request's own frame: the buffer of a composed text, trivially destructible.
struct RequestFrame {
  char text[kTextCapacity];
  size_t textLength;
};

// "Torvanel -> request("<id>")", then `tail` and `detail`, in the frame's text.
Failure composed(RequestFrame& frame, const char* id, const char* tail, const char* detail = "",
                 size_t detailLength = 0) {
  FixedText text(frame.text, kTextCapacity);
  text.append("Torvanel -> request(\"").appendCut(id, std::strlen(id), kIdShown).append("\")");
  text.append(tail).append(detail, detailLength);
  frame.textLength = text.size();
  return Failure::composed("", frame.text, frame.textLength, "");
}

// The parameter array: the block of the arguments 2 to last, tables included.
jbyteArray newParameterArray(lua_State* L, JNIEnv* env, int last, const char* id,
                             RequestFrame& frame, Failure& failure) {
  BlockWriteError error{};
  jbyteArray array = newTableBlockArray(L, env, 2, last, error);
  if (array != nullptr) return array;
  if (error.kind == BlockWriteError::Kind::kNone) {
    failure = Failure::text(kParametersTooBig);
    return nullptr;
  }
  char detail[kTextCapacity];
  const size_t length = describeBlockWriteError(error, detail, sizeof detail);
  failure = composed(frame, id, ": ", detail, length);
  return nullptr;
}

// The work inside the Java call scope: the request is issued when this returns no failure.
Failure requestInScope(lua_State* L, JavaVM* vm, int last, uint64_t handle, RequestFrame& frame) {
  JavaCallScope scope;
  if (Failure failure = scope.enter(vm, kRequestTexts)) return failure;
  if (Failure failure =
          scope.staticMethod(g_luaRequestMethod, "luaRequest", "(Ljava/lang/String;[BJ)V",
                             "Torvanel -> Error getting luaRequest(...) method!")) {
    return failure;
  }
  const char* id = lua_tostring(L, 1);  // only the bytes before a NUL count
  JNIEnv* env = scope.env();

  Failure failure;
  ScopedLocalRef<jbyteArray> params(env, newParameterArray(L, env, last, id, frame, failure));
  if (!params) return failure;
  ScopedLocalOrBorrowedRef<jstring> idString = javaIdString(env, id);
  if (!idString) {
    return Failure::text(
        "Torvanel -> Memory error creating the id string in request(id, ..., callback) method!");
  }
  if (!grewWithinMemory([&] { openRequest(handle); })) {
    return Failure::text(
        "Torvanel -> Memory error opening the request in request(id, ..., callback) method!");
  }
  jvalue arguments[3];
  arguments[0].l = idString.get();
  arguments[1].l = params.get();
  arguments[2].j = static_cast<jlong>(handle);
  env->CallStaticVoidMethodA(scope.cls(), g_luaRequestMethod, arguments);
  // luaRequest answers every failure itself; what it lets through (the VM in trouble) has
  // answered the request too, unless it could not: then the request is not issued at all.
  if (clearPendingException(env) && closeRequest(handle)) {
    return composed(frame, id, " failed: luaRequest(...) threw");
  }
  idString.reset();
  params.reset();
  return scope.leave(kRequestTexts);
}

// Closes the Java side of a request, inside the monitor.
Failure closeInScope(JavaVM* vm, uint64_t handle) {
  JavaCallScope scope;
  if (Failure failure = scope.enter(vm, kCancelTexts)) return failure;
  closeRequest(handle);
  return scope.leave(kCancelTexts);
}

// The handle a Lua value names, or 0 when it names none: handles are whole numbers from 1.
uint64_t handleOf(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TNUMBER) return 0;
  const double value = lua_tonumber(L, index);
  if (!(value >= 1 && value < 9007199254740992.0) || std::floor(value) != value) return 0;
  return static_cast<uint64_t>(value);
}

}  // namespace

int request(lua_State* L) {
  const int top = lua_gettop(L);
  if (top == 0)
    raiseLuaError(L, "Torvanel -> Missing 'id' parameter in request(id, ..., callback)!");
  if (lua_type(L, top) != LUA_TFUNCTION) {
    raiseLuaError(
        L, "Torvanel -> The last parameter of request(id, ..., callback) must be a function!");
  }
  if (top == 1)
    raiseLuaError(L, "Torvanel -> Missing 'id' parameter in request(id, ..., callback)!");
  if (lua_type(L, 1) != LUA_TSTRING) {
    raiseLuaError(L, "Torvanel -> 'id' parameter in request(id, ..., callback) must be a string!");
  }
  JavaVM* vm = ensureJavaVM(L, kSiteRequest);
  // The table writer walks tables on the Lua stack and must not grow it itself; plain values
  // need no room.
  if (holdsTable(L, 2, top - 1) && !lua_checkstack(L, kTableWriteSlots)) raiseLuaError(L, kNoRoom);
  const uint64_t handle = issueRequestHandle();
  // Stored first, so that no request is issued whose callback could not be kept.
  storeRequestCallback(L, handle, top);
  RequestFrame frame;
  frame.textLength = 0;
  const Failure failure = requestInScope(L, vm, top - 1, handle, frame);
  if (failure) {
    dropRequestCallback(L, handle);
    failure.raise(L);
  }
  lua_pushnumber(L, static_cast<lua_Number>(handle));
  return 1;
}

int cancel(lua_State* L) {
  const uint64_t handle = handleOf(L, 1);
  if (handle == 0 || !hasRequestCallback(L, handle)) {
    lua_pushboolean(L, 0);
    return 1;
  }
  JavaVM* vm = ensureJavaVM(L, kSiteCancel);
  const Failure failure = closeInScope(vm, handle);
  if (failure) failure.raise(L);
  dropRequestCallback(L, handle);
  lua_pushboolean(L, 1);
  return 1;
}

int getNumRequests(lua_State* L) {
  lua_pushnumber(L, static_cast<lua_Number>(requestCallbackCount()));
  return 1;
}

const luaL_Reg kRequestFunctions[] = {
    {"request", request},
    {"cancel", cancel},
    {"getNumRequests", getNumRequests},
    {nullptr, nullptr},
};

}  // namespace torvanel
