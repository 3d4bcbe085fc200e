// torvanel.call: callJava for every value that can cross, tables included.
#ifndef TORVANEL_OUTBOUND_CALL_H
#define TORVANEL_OUTBOUND_CALL_H

extern "C" {
#include <lauxlib.h>
}

namespace torvanel {

// {"call", call}, for the module loader.
extern const luaL_Reg kCallFunctions[];

}  // namespace torvanel

#endif
