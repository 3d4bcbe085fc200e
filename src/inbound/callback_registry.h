// The callback registry: Lua functions stored in the global module table `torvanel` under the
// key "TNCALLBACK_" followed by their id. This header holds the eight module functions that
// manage the set (as a table for the module loader) and what the frame dispatcher shares.
#ifndef TORVANEL_INBOUND_CALLBACK_REGISTRY_H
#define TORVANEL_INBOUND_CALLBACK_REGISTRY_H

#include <cstddef>

extern "C" {
#include <lauxlib.h>
}

namespace torvanel {

// The text in front of every id in the module table, and its length in bytes.
constexpr char kCallbackKeyPrefix[] = "TNCALLBACK_";
constexpr size_t kCallbackKeyPrefixLength = sizeof kCallbackKeyPrefix - 1;

// Pushes the callback key of an id onto the Lua stack: the prefix followed by the first
// `length` bytes of `id`, cut at the first NUL among them. Short keys are built in a buffer on
// the C stack and pushed with one lua_pushlstring; long ones are concatenated by Lua. Nothing
// is allocated on the C++ heap. Can raise only as any push can (out of memory).
void pushCallbackKey(lua_State* L, const char* id, size_t length);

// Whether the module table holds a value of type function under the callback key of `id`
// (NUL-terminated). The field is read with ordinary (non-raw) access. False when the global
// `torvanel` is not a table. Leaves the Lua stack as it found it and raises no error of its own
// (a metamethod of the module table may).
bool hasCallbackFunction(lua_State* L, const char* id);

// getNumCallbacks, hasId, getId, getIndexOfId, getCallback, register, remove and removeAll,
// for the module loader.
extern const luaL_Reg kCallbackRegistryFunctions[];

}  // namespace torvanel

#endif
