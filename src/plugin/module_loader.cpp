#include "plugin/module_loader.h"

#include "base/lua_error.h"
#include "inbound/callback_registry.h"
#include "inbound/frame_dispatcher.h"
#include "inbound/lua_reply.h"
#include "outbound/call.h"
#include "outbound/call_java.h"
#include "outbound/print.h"
#include "outbound/request.h"
#include "outbound/request_within.h"
#include "outbound/stats.h"
#include "state/global_state.h"

extern "C" {
#include <lauxlib.h>
}

namespace torvanel {

int init(lua_State* L);

namespace {

// The module loader only joins the tables of the subsystems, each exported by its own header,
// in this order (the order in which a traversal of the module table meets the functions
// depends on the order in which they are set).
const luaL_Reg kLifecycleFunctions[] = {
    {"init", init},
    {nullptr, nullptr},
};
const luaL_Reg* const kLibraries[] = {
    kCallbackRegistryFunctions, kCallJavaFunctions, kPrintFunctions,   kLifecycleFunctions,
    kFrameDispatcherFunctions,  kCallFunctions,     kRequestFunctions, kRequestWithinFunctions,
    kLuaReplyFunctions,         kStatsFunctions,
};

const char kFrameSnippet[] =
    "stage:addEventListener(Event.ENTER_FRAME, function() torvanel._update() end)";

}  // namespace

int moduleLoader(lua_State* L) {
  luaL_register(L, kModuleName, kLibraries[0]);
  for (size_t i = 1; i < sizeof kLibraries / sizeof kLibraries[0]; ++i) {
    luaL_register(L, nullptr, kLibraries[i]);
  }
  // The version as Lua libraries state theirs, after the functions.
  lua_pushstring(L, kModuleVersion);
  lua_setfield(L, -2, "_VERSION");
  return 1;
}

// init's error texts are a contract that scripts match: they are copied verbatim (update() names
// the frame listener's _update), and never corrected.
int init(lua_State* L) {
  if (lua_gettop(L) != 0) raiseLuaError(L, "Torvanel -> Parameter error in init()!");
  if (luaL_loadstring(L, kFrameSnippet) != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
    raiseLuaError(L, "Torvanel -> Error registering update()!");
  }
  return 0;
}

}  // namespace torvanel
