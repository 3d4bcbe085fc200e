// torvanel.requestWithin: a request with a time limit.
#ifndef TORVANEL_OUTBOUND_REQUEST_WITHIN_H
#define TORVANEL_OUTBOUND_REQUEST_WITHIN_H

extern "C" {
#include <lauxlib.h>
}

namespace torvanel {

// {"requestWithin", ...}, for the module loader.
extern const luaL_Reg kRequestWithinFunctions[];

}  // namespace torvanel

#endif
