/*
 * Times one protected call of a registered Lua loop per iteration and publishes the count by which
 * RatioReporter divides the time.
 */
#include "lua_loop.h"

#include "bench_host.h"

namespace torvanel {
namespace bench {

namespace {

int emptyFunction(lua_State*) { return 0; }

}  // namespace

void runLuaLoop(benchmark::State& state, lua_State* L, int ref, int calls) {
  for (auto _ : state) {
    if (const char* failure = callWithCount(L, ref, calls)) {
      // SkipWithError does not leave the range-for loop by itself.
      state.SkipWithError(failure);
      break;
    }
  }
  state.counters["calls"] = calls;
}

void setEmptyFunction(lua_State* L, const char* name) {
  lua_pushcfunction(L, emptyFunction);
  lua_setglobal(L, name);
}

}  // namespace bench
}  // namespace torvanel
