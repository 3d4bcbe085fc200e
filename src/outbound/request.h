// torvanel.request, cancel and getNumRequests: requests that Java answers later, into a Lua
// function.
#ifndef TORVANEL_OUTBOUND_REQUEST_H
#define TORVANEL_OUTBOUND_REQUEST_H

extern "C" {
#include <lauxlib.h>
}

namespace torvanel {

// torvanel.request(id, ..., callback): returns the handle of the request it issued.
int request(lua_State* L);

// {"request", ...}, {"cancel", ...}, {"getNumRequests", ...}, for the module loader.
extern const luaL_Reg kRequestFunctions[];

}  // namespace torvanel

#endif
