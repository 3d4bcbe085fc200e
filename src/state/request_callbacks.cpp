#include "state/request_callbacks.h"

#include <initializer_list>

#include "state/request_deadlines.h"

namespace torvanel {

namespace {

// The registry keys of the tables, callbacks and ids; their addresses are the keys.
const char kCallbacksKey = 0;
const char kIdsKey = 0;

size_t g_callbackCount = 0;

void pushKey(lua_State* L, const char& key) { lua_pushlightuserdata(L, const_cast<char*>(&key)); }

// Pushes the table, or nil when there is none yet. A raw read allocates nothing.
void pushTable(lua_State* L, const char& key) {
  pushKey(L, key);
  lua_rawget(L, LUA_REGISTRYINDEX);
}

// Pushes the table, made on first use. Can raise (out of memory).
void pushMadeTable(lua_State* L, const char& key) {
  pushTable(L, key);
  if (lua_type(L, -1) == LUA_TTABLE) return;
  lua_pop(L, 1);
  lua_newtable(L);
  // Making the table may run a finalizer that makes a request, and so a table of its own:
  // that one is kept, with its callback.
  pushTable(L, key);
  if (lua_type(L, -1) == LUA_TTABLE) {
    lua_remove(L, -2);
  } else {
    lua_pop(L, 1);
    pushKey(L, key);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
  }
}

}  // namespace

void storeRequestCallback(lua_State* L, uint64_t handle, int index, int idIndex) {
  // The id first: if keeping the callback then raises, only an id is left over, which nothing
  // reads and the table's close drops.
  if (idIndex != 0) {
    pushMadeTable(L, kIdsKey);
    lua_pushnumber(L, static_cast<lua_Number>(handle));
    lua_pushvalue(L, idIndex);
    lua_rawset(L, -3);
    lua_pop(L, 1);
  }
  pushMadeTable(L, kCallbacksKey);
  lua_pushnumber(L, static_cast<lua_Number>(handle));
  lua_pushvalue(L, index);
  lua_rawset(L, -3);
  lua_pop(L, 1);
  ++g_callbackCount;
}

bool takeRequestCallback(lua_State* L, uint64_t handle) {
  pushTable(L, kCallbacksKey);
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
  // The table's slot takes the id (or nil), below the callback.
  pushTable(L, kIdsKey);
  if (lua_type(L, -1) == LUA_TTABLE) {
    lua_pushnumber(L, key);
    lua_rawget(L, -2);
    if (lua_type(L, -1) != LUA_TNIL) {
      lua_pushnumber(L, key);
      lua_pushnil(L);
      lua_rawset(L, -4);
    }
    lua_remove(L, -2);
  }
  lua_replace(L, -3);
  --g_callbackCount;
  forgetRequestDeadline(handle);
  return true;
}

bool hasRequestCallback(lua_State* L, uint64_t handle) {
  pushTable(L, kCallbacksKey);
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
  lua_pop(L, 2);
  return true;
}

size_t requestCallbackCount() { return g_callbackCount; }

size_t closeRequestCallbacks(lua_State* L) {
  // Only an existing field is set to nil: a new key, even with nil, may allocate.
  for (const char* key : {&kCallbacksKey, &kIdsKey}) {
    pushTable(L, *key);
    const bool made = lua_type(L, -1) == LUA_TTABLE;
    lua_pop(L, 1);
    if (made) {
      pushKey(L, *key);
      lua_pushnil(L);
      lua_rawset(L, LUA_REGISTRYINDEX);
    }
  }
  const size_t closed = g_callbackCount;
  g_callbackCount = 0;
  clearRequestDeadlines();
  return closed;
}

}  // namespace torvanel
