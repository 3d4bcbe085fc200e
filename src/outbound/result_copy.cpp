#include "outbound/result_copy.h"

#include "java/jni_guards.h"

namespace torvanel {

namespace {

// The registry key under which a larger result waits, as a Lua string, to be pushed.
const char kLargeResultKey = 0;

// Under lua_cpcall: stores a Lua string of the result bytes under kLargeResultKey.
int keepLargeResult(lua_State* L) {
  const ResultCopy& result = *static_cast<const ResultCopy*>(lua_touserdata(L, 1));
  lua_pushlightuserdata(L, const_cast<char*>(&kLargeResultKey));
  lua_pushlstring(L, result.bytes, result.length);
  lua_rawset(L, LUA_REGISTRYINDEX);
  return 0;
}

// Copies the pinned bytes of a large result into a Lua string made in protected mode. False
// (with the error value on the stack) when making the string failed.
bool keepLargeResultString(lua_State* L, ResultCopy& result) {
  result.large = true;
  return lua_cpcall(L, keepLargeResult, &result) == 0;
}

}  // namespace

Failure copyLargeResult(lua_State* L, JNIEnv* env, jbyteArray array, int top, const char* id,
                        ResultCopy& result, ResultCheck check, const char* elementsFailed) {
  ScopedByteArrayRO bytes(env, array);
  if (bytes.get() == nullptr) return Failure::text(elementsFailed);
  result.bytes = bytes.get();
  result.head = readParameterCount(result.bytes, result.length);
  if (Failure failure = check(result, top, id)) return failure;
  if (!keepLargeResultString(L, result)) return Failure::valueOnStack(false);
  return Failure();
}

void forgetLargeResult(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kLargeResultKey));
  lua_pushnil(L);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

const char* holdLargeResult(lua_State* L, int slot) {
  lua_pushlightuserdata(L, const_cast<char*>(&kLargeResultKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  forgetLargeResult(L);
  lua_replace(L, slot);
  return lua_tostring(L, slot);
}

}  // namespace torvanel
