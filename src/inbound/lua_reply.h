// torvanel.reply(): the deferred answer of an ask of Java (Torvanel.requestLua). Inside the
// callback the dispatcher calls for an ask, reply() gives that ask's reply, a userdata (the
// same one each time in the callback); nil in any other callback and outside one. Once it is
// taken, the callback's results are not the answer: reply:send(...) or reply:fail(message)
// answers, from any later frame, coroutine or callback, and returns true the first time,
// false after (and once the plug-in shut down). reply:isOpen() says whether it can still
// answer. A reply that becomes garbage unanswered is noted by its finalizer, which raises
// nothing and calls no Java; the next pass fails the ask ("the reply was dropped without an
// answer").
#ifndef TORVANEL_INBOUND_LUA_REPLY_H
#define TORVANEL_INBOUND_LUA_REPLY_H

extern "C" {
#include <lauxlib.h>
}

namespace torvanel {

// {"reply", reply}, for the module loader.
extern const luaL_Reg kLuaReplyFunctions[];

// The ask's callback returned (or, `failed`, raised): forgets the reply it took, if any, and
// ends the ask. After an error the reply closes, unless it answered already: the error is the
// outcome. Returns whether the callback took its reply (its results are then not the answer).
// Allocates nothing.
bool finishAsk(lua_State* L, bool failed);

}  // namespace torvanel

#endif
