// The callbacks of the requests a script has open: a table in the Lua registry from each
// request's handle to its function, and their count; beside it, a table from the handle to the
// request's id (the Lua string the script passed, kept only while crossings are counted or
// traced), which names the reply's statistics and trace section. A callback leaves the table when
// it is called back (takeRequestCallback), cancelled (dropRequestCallback) or closed at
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

// Stores the function at stack index `index` (absolute) under `handle`, and the string at
// `idIndex` (absolute; 0: none) as its id, making the tables on first use. Can raise (out of
// memory), with no callback stored.
void storeRequestCallback(lua_State* L, uint64_t handle, int index, int idIndex);

// Removes the callback of `handle` and its id, and pushes the id (nil when none was kept) and
// the callback; pushes nothing and returns false when there is no callback. Allocates nothing,
// so raises nothing.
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
