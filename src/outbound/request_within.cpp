// torvanel.requestWithin(seconds, id, ..., callback): torvanel.request with a time limit. When
// no answer of Java's has come within `seconds` (a positive number) on the monotonic clock, the
// first frame after the limit closes the request, so that Java's reply answers nothing, and
// calls callback(false, 'Torvanel -> request("ID") timed out after SECONDS s'), the seconds
// as Lua writes the number. An answer that Java sent before (send or fail returned true) is
// the request's answer, even when it is delivered after the limit.
//
// The limit is made before the request is issued (request_deadlines.h), and filed under the
// handle afterwards without anything that can fail, so a request issued always has its limit.
#include "outbound/request_within.h"

#include "base/lua_error.h"
#include "base/memory_errors.h"
#include "outbound/request.h"
#include "state/request_deadlines.h"

namespace torvanel {

namespace {

const char kBadSeconds[] =
    "Torvanel -> 'seconds' parameter in requestWithin(seconds, id, ..., callback) must be a "
    "positive number!";
const char kNoMemory[] =
    "Torvanel -> Memory error making the time limit in requestWithin(seconds, id, ..., "
    "callback) method!";

// Pushes the text of the time-out: the id's bytes before a NUL, as request takes them, and the
// number as Lua's own conversion writes it. Can raise (out of memory), holding nothing.
void pushTimeOutText(lua_State* L) {
  lua_pushstring(L, "Torvanel -> request(\"");
  lua_pushstring(L, lua_tostring(L, 2));
  lua_pushstring(L, "\") timed out after ");
  lua_pushvalue(L, 1);
  lua_pushstring(L, " s");
  lua_concat(L, 5);
}

int requestWithin(lua_State* L) {
  const double seconds = lua_type(L, 1) == LUA_TNUMBER ? lua_tonumber(L, 1) : 0;
  if (!(seconds > 0)) raiseLuaError(L, kBadSeconds);
  const double deadline = monotonicSeconds() + seconds;
  // A wrong id is request's error; the text of its limit is made only for a string.
  const bool prepared = lua_type(L, 2) == LUA_TSTRING;
  if (prepared) {
    pushTimeOutText(L);
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    if (!grewWithinMemory([&] { prepareRequestDeadline(deadline, text, length); })) {
      raiseLuaError(L, kNoMemory);
    }
    lua_pop(L, 1);
  }
  lua_remove(L, 1);
  const int results = request(L);  // raises its own errors, with nothing issued
  if (prepared) setRequestDeadline(static_cast<uint64_t>(lua_tonumber(L, -1)));
  return results;
}

}  // namespace

const luaL_Reg kRequestWithinFunctions[] = {
    {"requestWithin", requestWithin},
    {nullptr, nullptr},
};

}  // namespace torvanel
