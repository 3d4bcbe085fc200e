// Raising Lua errors from native code.
//
// Lua 5.1 raises with longjmp, which skips C++ destructors. Every function that can raise must
// therefore hold no object with a destructor in any frame that the raise crosses: build the
// text first (in static storage, on the Lua stack, or from pointers that stay valid), let every
// local object die, then call one of these. The text is raised verbatim, never used as a
// format, with Lua's usual position prefix in front of it (as luaL_error gives it).
#ifndef TORVANEL_PLUGIN_LUA_ERROR_H
#define TORVANEL_PLUGIN_LUA_ERROR_H

#include <cstddef>

extern "C" {
#include <lua.h>
}

namespace torvanel {

[[noreturn]] void raiseLuaError(lua_State* L, const char* text);

// Raises head, then `length` bytes of detail (an id, say), then tail.
[[noreturn]] void raiseLuaError(lua_State* L, const char* head, const char* detail,
                                size_t length, const char* tail);

}  // namespace torvanel

#endif
