// Benchmarks whose iteration is one call of a Lua loop: a function(n) that makes n calls, kept
// in the registry (luaFunctionRef), and the empty C function such a loop calls for its floor.
#ifndef TORVANEL_BENCH_SUPPORT_LUA_LOOP_H
#define TORVANEL_BENCH_SUPPORT_LUA_LOOP_H

#include <benchmark/benchmark.h>

extern "C" {
#include <lua.h>
}

namespace torvanel {
namespace bench {

// Calls the loop behind `ref` with `calls` once per iteration; the counter "calls" says how
// many calls an iteration makes. A failing loop ends the benchmark with its error.
void runLuaLoop(benchmark::State& state, lua_State* L, int ref, int calls);

// Sets the global `name` to a C function that does nothing.
void setEmptyFunction(lua_State* L, const char* name);

}  // namespace bench
}  // namespace torvanel

#endif
