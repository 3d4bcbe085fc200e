#include "plugin/module_loader.h"

#include "java/lua_error.h"
#include "plugin/global_state.h"
#include "plugin/module_functions.h"

extern "C" {
#include <lauxlib.h>
}

namespace torvanel {

namespace {

const luaL_Reg moduleFunctions[] = {
    {"getNumCallbacks", getNumCallbacks},
    {"hasId", hasId},
    {"getId", getId},
    {"getIndexOfId", getIndexOfId},
    {"getCallback", getCallback},
    {"register", registerCallback},
    {"remove", remove},
    {"removeAll", removeAll},
    {"callJava", callJava},
    {"print", print},
    {"init", init},
    {"_update", _update},
    {"call", call},
    {"request", request},
    {"cancel", cancel},
    {"getNumRequests", getNumRequests},
    {nullptr, nullptr},
};

const char kFrameSnippet[] =
    "stage:addEventListener(Event.ENTER_FRAME, function() torvanel._update() end)";

}  // namespace

int moduleLoader(lua_State* L) {
  luaL_register(L, kModuleName, moduleFunctions);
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
