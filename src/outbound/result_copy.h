// The result block of a Java upcall (callJava, call), copied out of the Java array so that its
// values can be pushed once every Java resource has been given back. A small result is read
// straight into a buffer on the calling lua_CFunction's stack; a larger one is pinned and
// copied into a Lua string, kept in the registry until the values are pushed.
#ifndef TORVANEL_OUTBOUND_RESULT_COPY_H
#define TORVANEL_OUTBOUND_RESULT_COPY_H

#include <jni.h>

#include <cstddef>

#include "java/lua_error.h"
#include "marshal/parameter_block.h"

extern "C" {
#include <lua.h>
}

namespace torvanel {

struct ResultCopy {
  char* small;  // the caller's buffer of kSmallResult bytes
  size_t length;
  ParameterCount head;
  bool large;         // the bytes are the Lua string kept in the registry instead
  const char* bytes;  // the result elements, while they are pinned
};

// The check of a result's head that comes before a large result is copied into a Lua string.
using ResultCheck = Failure (*)(const ResultCopy& result, int top, const char* id);

// A result too large for the caller's buffer: its elements pinned, its head read and checked,
// then copied into a Lua string made in protected mode, and released. `elementsFailed` is the
// text for elements that cannot be pinned.
Failure copyLargeResult(lua_State* L, JNIEnv* env, jbyteArray array, int top, const char* id,
                        ResultCopy& result, ResultCheck check, const char* elementsFailed);

// Drops the Lua string of a large result from the registry; leaves the stack as it was.
void forgetLargeResult(lua_State* L);

// Puts the Lua string of a large result at stack index `slot`, in the registry's place, and
// returns its bytes, which stay valid while the slot holds it.
const char* holdLargeResult(lua_State* L, int slot);

}  // namespace torvanel

#endif
