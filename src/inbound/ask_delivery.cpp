#include "inbound/ask_delivery.h"

#include <jni.h>

#include "base/invariant.h"
#include "inbound/lua_reply.h"
#include "jni/lua_answer.h"
#include "state/lua_asks.h"

extern "C" {
#include <lauxlib.h>
}

namespace torvanel {

namespace {

// The dispatcher's text of a callback's error, as _update raises it for a call.
const char kErrorCallingLua[] = "Torvanel -> Error calling Lua -> ";

// The error value on top of the stack as text; a value with none is named by its type, as the
// dispatcher names it. Allocates (the type's text, a number's text): under protection only.
const char* errorText(lua_State* L, size_t& length) {
  const char* message = lua_tolstring(L, -1, &length);
  if (message == nullptr) {
    lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, -1));
    message = lua_tolstring(L, -1, &length);
  }
  return message;
}

}  // namespace

bool callAsk(lua_State* L, const CLuaCalls::Call& ask, const char* block, size_t length,
             const ParameterCount& head, int base, size_t& toJava) {
  const int function = lua_gettop(L);
  TORVANEL_ASSERT(lua_type(L, function) == LUA_TFUNCTION);
  beginAsk(ask.ask, ask.id(), ask.idLength);
  const int pushed = pushBlockValues(L, block, length, head.headEnd, head.count);
  const int status = lua_pcall(L, pushed, LUA_MULTRET, 0);
  bool failed = status != 0;
  if (const CurrentAsk* current = currentAsk()) {
    toJava = current->answerBytes;
    failed = failed || current->answerFailed;
  }
  const bool deferred = finishAsk(L, status != 0);
  JNIEnv* env = nullptr;
  jclass cls = nullptr;
  if (status != 0) {
    size_t messageLength = 0;
    const char* message = errorText(L, messageLength);
    if (answerTarget(env, cls)) {
      handLuaFailure(env, cls, ask.ask, kErrorCallingLua, message, messageLength, "");
    }
  } else if (!deferred && answerTarget(env, cls)) {
    toJava = handLuaResults(L, env, cls, ask.ask, ask.id(), ask.idLength, function, lua_gettop(L));
    failed = toJava == 0;
  }
  lua_settop(L, base);
  return failed;
}

void failAsk(lua_State* L, const CLuaCalls::Call& ask, const char* head, const char* detail,
             size_t detailLength, const char* tail, int base) {
  JNIEnv* env = nullptr;
  jclass cls = nullptr;
  if (answerTarget(env, cls)) handLuaFailure(env, cls, ask.ask, head, detail, detailLength, tail);
  lua_settop(L, base);
}

void abandonAsk(lua_State* L) {
  CurrentAsk* ask = currentAsk();
  if (ask == nullptr) return;
  const uint64_t token = ask->token;
  finishAsk(L, true);
  size_t length = 0;
  const char* message = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &length) : "";
  JNIEnv* env = nullptr;
  jclass cls = nullptr;
  if (answerTarget(env, cls))
    handLuaFailure(env, cls, token, kErrorCallingLua, message, length, "");
}

}  // namespace torvanel
