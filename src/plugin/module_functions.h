// The Lua C functions of the `torvanel` module table, each defined by the subsystem it belongs
// to. `register` is a C++ keyword, so its function is named registerCallback.
//
// One of the two headers of src/plugin that the folders below it include (the other is
// global_state.h): the subsystems define these functions, the module loader lists them.
#ifndef TORVANEL_PLUGIN_MODULE_FUNCTIONS_H
#define TORVANEL_PLUGIN_MODULE_FUNCTIONS_H

extern "C" {
#include <lua.h>
}

namespace torvanel {

// Callback registry (src/inbound)
int getNumCallbacks(lua_State* L);
int hasId(lua_State* L);
int getId(lua_State* L);
int getIndexOfId(lua_State* L);
int getCallback(lua_State* L);
int registerCallback(lua_State* L);
int remove(lua_State* L);
int removeAll(lua_State* L);

// Calls from Lua into Java (src/outbound)
int callJava(lua_State* L);
int print(lua_State* L);
int call(lua_State* L);

// Requests answered into Lua functions (src/inbound)
int request(lua_State* L);
int cancel(lua_State* L);
int getNumRequests(lua_State* L);

// Lifecycle (src/plugin)
int init(lua_State* L);

// Frame dispatcher (src/inbound)
int _update(lua_State* L);

}  // namespace torvanel

#endif
