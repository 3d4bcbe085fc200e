// The delivery of an ask of Java (a call of Torvanel.requestLua) by the frame dispatcher: the
// callback is called as for any call, and its outcome goes to the asker instead of ending the
// pass: its results (unless it took its reply, torvanel.reply()), or the dispatcher's text of
// its failure (no callback under the id, too many values, an error of the callback).
#ifndef TORVANEL_INBOUND_ASK_DELIVERY_H
#define TORVANEL_INBOUND_ASK_DELIVERY_H

#include <cstddef>

#include "marshal/parameter_block.h"
#include "state/lua_calls.h"

extern "C" {
#include <lua.h>
}

namespace torvanel {

// Calls the callback on top of the stack with the block's values (their room made) under a
// protected call of its own, and hands the outcome to the asker. Leaves the stack at `base`.
// Can raise only while it pushes the values (Lua out of memory), which ends the pass:
// abandonAsk then fails the ask. Returns whether the ask failed: its callback raised, its
// results could not cross, or the reply it took failed it while it ran. `toJava` gets the
// length of the block of the results handed over (the callback's, or those its reply sent
// while it ran; 0 for none).
bool callAsk(lua_State* L, const CLuaCalls::Call& ask, const char* block, size_t length,
             const ParameterCount& head, int base, size_t& toJava);

// Fails the ask with the text head, detail, tail, without calling anything. Leaves the stack
// at `base`.
void failAsk(lua_State* L, const CLuaCalls::Call& ask, const char* head, const char* detail,
             size_t detailLength, const char* tail, int base);

// After a pass that ended with an error (on top of the stack): an ask whose callback was about
// to be called fails with the dispatcher's text of it. Allocates nothing.
void abandonAsk(lua_State* L);

}  // namespace torvanel

#endif
