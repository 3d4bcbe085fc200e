/*
 * Builds an error value on the Lua stack and leaves through lua_error, which never returns.
 */
#include "base/lua_error.h"

extern "C" {
#include <lauxlib.h>
}

namespace torvanel {

void raiseLuaError(lua_State* L, const char* text) {
  luaL_where(L, 1);
  lua_pushstring(L, text);
  lua_concat(L, 2);
  lua_error(L);
  __builtin_unreachable();
}

void raiseLuaError(lua_State* L, const char* head, const char* detail, size_t length,
                   const char* tail) {
  luaL_where(L, 1);
  lua_pushstring(L, head);
  // Pushed by length, so the detail needs no terminator and may hold zero bytes.
  lua_pushlstring(L, detail, length);
  lua_pushstring(L, tail);
  lua_concat(L, 4);
  lua_error(L);
  __builtin_unreachable();
}

void Failure::raise(lua_State* L) const {
  switch (kind_) {
    case Kind::Text: raiseLuaError(L, head_, detail_, length_, tail_);
    case Kind::ValueWithPosition:
      luaL_where(L, 1);
      // The value was already on top, so the position goes beneath it: "boom" becomes "main.lua:3:
      // boom".
      lua_insert(L, -2);
      lua_concat(L, 2);
      break;
    case Kind::None:
    case Kind::Value: break;
  }
  lua_error(L);
  __builtin_unreachable();
}

}  // namespace torvanel
