#include "state/request_callbacks.h"

#include "state/request_deadlines.h"

namespace torvanel {

namespace {

// The registry key of the table; its address is the key.
const char kCallbacksKey = 0;

size_t g_callbackCount = 0;

void pushKey(lua_State* L) { lua_pushlightuserdata(L, const_cast<char*>(&kCallbacksKey)); }

// Pushes the table, or nil when there is none yet. A raw read allocates nothing.
void pushTable(lua_State* L) {
  pushKey(L);
  lua_rawget(L, LUA_REGISTRYINDEX);
}

}  // namespace

void storeRequestCallback(lua_State* L, uint64_t handle, int index) {
  pushTable(L);
  if (lua_type(L, -1) != LUA_TTABLE) {
    lua_pop(L, 1);
    lua_newtable(L);
    // Making the table may run a finalizer that makes a request, and so a table of its own:
    // that one is kept, with its callback.
    pushTable(L);
    if (lua_type(L, -1) == LUA_TTABLE) {
      lua_remove(L, -2);
    } else {
      lua_pop(L, 1);
      pushKey(L);
      lua_pushvalue(L, -2);
      lua_rawset(L, LUA_REGISTRYINDEX);
    }
  }
  lua_pushnumber(L, static_cast<lua_Number>(handle));
  lua_pushvalue(L, index);
  lua_rawset(L, -3);
  lua_pop(L, 1);
  ++g_callbackCount;
}

bool takeRequestCallback(lua_State* L, uint64_t handle) {
  pushTable(L);
  if (lua_type(L, -1) != LUA_TTABLE) {
    lua_pop(L, 1);
    return false;
  }
  const lua_Number key = static_cast<lua_Number>(handle);
  lua_pushnumber(L, key);
  lua_rawget(L, -2);
  if (lua_type(L, -1) != LUA_TFUNCTION) {
    lua_pop(L, 2);
    return false;
  }
  // Setting an existing field to nil allocates nothing.
  lua_pushnumber(L, key);
  lua_pushnil(L);
  lua_rawset(L, -4);
  lua_remove(L, -2);
  --g_callbackCount;
  forgetRequestDeadline(handle);
  return true;
}

bool hasRequestCallback(lua_State* L, uint64_t handle) {
  pushTable(L);
  bool found = false;
  if (lua_type(L, -1) == LUA_TTABLE) {
    lua_pushnumber(L, static_cast<lua_Number>(handle));
    lua_rawget(L, -2);
    found = lua_type(L, -1) == LUA_TFUNCTION;
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return found;
}

bool dropRequestCallback(lua_State* L, uint64_t handle) {
  if (!takeRequestCallback(L, handle)) return false;
  lua_pop(L, 1);
  return true;
}

size_t requestCallbackCount() { return g_callbackCount; }

size_t closeRequestCallbacks(lua_State* L) {
  pushTable(L);
  const bool made = lua_type(L, -1) == LUA_TTABLE;
  lua_pop(L, 1);
  // Only an existing field is set to nil: a new key, even with nil, may allocate.
  if (made) {
    pushKey(L);
    lua_pushnil(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
  }
  const size_t closed = g_callbackCount;
  g_callbackCount = 0;
  clearRequestDeadlines();
  return closed;
}

}  // namespace torvanel
