// torvanel.callJava: its module function, and its size limits (its tests are written from them).
#ifndef TORVANEL_OUTBOUND_CALL_JAVA_H
#define TORVANEL_OUTBOUND_CALL_JAVA_H

#include <cstddef>

#include "base/scratch_string.h"

extern "C" {
#include <lauxlib.h>
}

namespace torvanel {

// Results up to this size are copied into a buffer on callJava's own C stack (the largest the
// memory policy of base/scratch_string.h lets a frame keep); a larger one is copied into a Lua
// userdata of its size.
constexpr size_t kSmallResult = kStackBufferSize;

// {"callJava", callJava}, for the module loader.
extern const luaL_Reg kCallJavaFunctions[];

}  // namespace torvanel

#endif
