// torvanel.getStats: the module function that reads the statistics of the crossings.
#ifndef TORVANEL_OUTBOUND_STATS_H
#define TORVANEL_OUTBOUND_STATS_H

extern "C" {
#include <lauxlib.h>
}

namespace torvanel {

// {"getStats", getStats}, for the module loader.
extern const luaL_Reg kStatsFunctions[];

}  // namespace torvanel

#endif
