// torvanel.request, cancel and getNumRequests: requests that Java answers later, into a Lua
// function.
#ifndef TORVANEL_OUTBOUND_REQUEST_H
#define TORVANEL_OUTBOUND_REQUEST_H

extern "C" {
#include <lauxlib.h>
}

namespace torvanel {

// {"request", ...}, {"cancel", ...}, {"getNumRequests", ...}, for the module loader.
extern const luaL_Reg kRequestFunctions[];

}  // namespace torvanel

#endif
