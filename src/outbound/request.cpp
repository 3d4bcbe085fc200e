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

#include "base/lua_error.h"
#include "base/memory_errors.h"
#include "jni/crossing_sections.h"
#include "jni/java_env.h"
#include "jni/java_scope.h"
#include "jni/java_upcall.h"
#include "marshal/parameter_block.h"
#include "state/crossing_stats.h"
#include "state/global_state.h"
#include "state/open_requests.h"
#include "state/request_callbacks.h"

namespace torvanel {

namespace {

const JavaUpcallTexts kRequestUpcall = {
    {
        kSiteRequest,
        "Torvanel -> Error initializing Java Environment in request(id, ..., callback) method!",
        "Torvanel -> Error synchronizing thread (enter) in request(id, ..., callback) method!",
        "Torvanel -> Error synchronizing thread (exit) in request(id, ..., callback) method!",
    },
    &g_luaRequestMethod,
    "luaRequest",
    "(Ljava/lang/String;[BJ)V",
    "Torvanel -> Error getting luaRequest(...) method!",
    "Torvanel -> Memory error, parameters size too big in request(id, ..., callback)!",
    "",
    "request",
    "Torvanel -> Memory error creating the id string in request(id, ..., callback) method!",
};

const JavaScopeTexts kCancelTexts = {
    kSiteCancel,
    "Torvanel -> Error initializing Java Environment in cancel(handle) method!",
    "Torvanel -> Error synchronizing thread (enter) in cancel(handle) method!",
    "Torvanel -> Error synchronizing thread (exit) in cancel(handle) method!",
};

const char kNoRoom[] =
    "Torvanel -> Stack overflow in request(id, ..., callback): no room to write tables!";

// The work inside the Java call scope: the request is issued when this returns no failure.
Failure requestInScope(lua_State* L, JavaVM* vm, int last, uint64_t handle,
                       UpcallFailureText& text) {
  JavaUpcall upcall;
  if (Failure failure = upcall.enter(vm, kRequestUpcall)) return failure;
  const char* id = lua_tostring(L, 1);  // only the bytes before a NUL count
  if (Failure failure = upcall.tableParameters(L, 2, last, id, text)) return failure;
  if (Failure failure = upcall.idString(id)) return failure;
  if (!grewWithinMemory([&] { openRequest(handle); })) {
    return Failure::text(
        "Torvanel -> Memory error opening the request in request(id, ..., callback) method!");
  }
  // luaRequest answers every failure itself; what it lets through (the VM in trouble) has
  // answered the request too, unless it could not: then the request is not issued at all.
  if (upcall.callVoid(static_cast<jlong>(handle)) && closeRequest(handle)) {
    return composedFailure(text, "request", id, " failed: luaRequest(...) threw");
  }
  return upcall.leave();
}

// Closes the Java side of a request, inside the monitor; `closed` tells whether it was still
// unanswered. A request Java has answered (its reply queued) is not closed: it is answered.
Failure closeInScope(JavaVM* vm, uint64_t handle, bool& closed) {
  JavaCallScope scope;
  if (Failure failure = scope.enter(vm, kCancelTexts)) return failure;
  closed = closeRequest(handle);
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
  // Stored first, so that no request is issued whose callback could not be kept. The id names
  // the reply's statistics and section, and is kept only while either is on.
  storeRequestCallback(L, handle, top, statsEnabled() || crossingSectionsOn() ? 1 : 0);
  UpcallFailureText text;
  text.length = 0;
  const Failure failure = requestInScope(L, vm, top - 1, handle, text);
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
  bool closed = false;
  const Failure failure = closeInScope(vm, handle, closed);
  if (failure) failure.raise(L);
  // An answer on its way keeps its callback, which the pass calls with it.
  if (closed) dropRequestCallback(L, handle);
  lua_pushboolean(L, closed ? 1 : 0);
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
