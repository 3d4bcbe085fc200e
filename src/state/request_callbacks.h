// The callbacks of the requests a script has open: a table in the Lua registry from each
// request's handle to its function, and their count. A callback leaves the table when it is
// called back (takeRequestCallback), cancelled (dropRequestCallback) or closed at
// deinitialisation (closeRequestCallbacks), so each one is called at most once and nothing
// keeps it afterwards; its time limit, if it has one (request_deadlines.h), leaves with it.
// Runs on the Lua thread only.
#ifndef TORVANEL_STATE_REQUEST_CALLBACKS_H
#define TORVANEL_STATE_REQUEST_CALLBACKS_H

#include <cstddef>
#include <cstdint>

extern "C" {
#include <lua.h>
}

namespace torvanel {

// Stores the function at stack index `index` (absolute) under `handle`, making the table on
// first use. Can raise (out of memory), with nothing stored.
void storeRequestCallback(lua_State* L, uint64_t handle, int index);

// Removes the callback of `handle` and pushes it; pushes nothing and returns false when there
// is none. Allocates nothing, so raises nothing.
bool takeRequestCallback(lua_State* L, uint64_t handle);

// Whether `handle` has a callback. Allocates nothing.
bool hasRequestCallback(lua_State* L, uint64_t handle);

// Removes the callback of `handle`, if there is one. Allocates nothing.
bool dropRequestCallback(lua_State* L, uint64_t handle);

// Callbacks stored and not yet taken or dropped.
size_t requestCallbackCount();

// Drops the table and every callback in it; returns how many there were. Allocates nothing.
size_t closeRequestCallbacks(lua_State* L);

}  // namespace torvanel

#endif
