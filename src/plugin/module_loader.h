// The module loader that initialisation stores in package.preload["torvanel"].
#ifndef TORVANEL_PLUGIN_MODULE_LOADER_H
#define TORVANEL_PLUGIN_MODULE_LOADER_H

extern "C" {
#include <lua.h>
}

extern "C" void* g_pluginMain(lua_State* L, int code);

namespace torvanel {

// Creates (or reuses) the global table `torvanel` with the module functions, records it in
// package.loaded and returns it.
int moduleLoader(lua_State* L);

}  // namespace torvanel

#endif
