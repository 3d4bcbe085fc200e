// torvanel._update: the frame dispatcher, one pass over the queued calls and replies a frame.
#ifndef TORVANEL_INBOUND_FRAME_DISPATCHER_H
#define TORVANEL_INBOUND_FRAME_DISPATCHER_H

extern "C" {
#include <lauxlib.h>
}

namespace torvanel {

// {"_update", _update}, for the module loader.
extern const luaL_Reg kFrameDispatcherFunctions[];

}  // namespace torvanel

#endif
