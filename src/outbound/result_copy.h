// The result block of a Java upcall (callJava, call), copied out of the Java array so that its
// values can be pushed once every Java resource has been given back. A small result is read
// straight into a buffer on the calling lua_CFunction's stack; a larger one is copied straight
// into a Lua userdata of its size, kept in the registry until the values are pushed.
#ifndef TORVANEL_OUTBOUND_RESULT_COPY_H
#define TORVANEL_OUTBOUND_RESULT_COPY_H

#include <jni.h>

#include <cstddef>

#include "base/lua_error.h"
#include "jni/block_region.h"
#include "marshal/parameter_block.h"
#include "outbound/call_java.h"

extern "C" {
#include <lua.h>
}

namespace torvanel {

struct ResultCopy {
  char* small;  // the caller's buffer of kSmallResult bytes
  size_t length;
  ParameterCount head;
  bool large;  // the bytes are the userdata kept in the registry instead
  char* kept;  // the bytes of that userdata, once it is made
};

// The check of a result's head that comes before Lua allocates memory of the result's size.
using ResultCheck = Failure (*)(const ResultCopy& result, int top, const char* id);

// A result too large for the caller's buffer. With a `check`, the head is read first from the
// result's first bytes (in the caller's buffer) and checked; a head too long for them is read
// from the pinned elements instead. Then a userdata of the result's size is made in protected
// mode and kept in the registry, and the whole array is copied into it; without a check the
// head is read from that copy. `elementsFailed` is the text for bytes that cannot be copied or
// elements that cannot be pinned. On failure the caller drops the kept userdata when
// result.large is set (forgetLargeResult).
Failure copyLargeResult(lua_State* L, JNIEnv* env, jbyteArray array, int top, const char* id,
                        ResultCopy& result, ResultCheck check, const char* elementsFailed);

// The result block, of result.length bytes (set by the caller), copied whole: a small one into
// the caller's buffer, its head read and, with a `check`, checked; a larger one as
// copyLargeResult copies it. The same failures as copyLargeResult's. Inline: the small case is
// callJava's fast path.
inline Failure copyResult(lua_State* L, JNIEnv* env, jbyteArray array, int top, const char* id,
                          ResultCopy& result, ResultCheck check, const char* elementsFailed) {
  if (result.length > kSmallResult) {
    return copyLargeResult(L, env, array, top, id, result, check, elementsFailed);
  }
  // The copy fails only for a region outside the array, which the length read by the caller
  // rules out in a real VM.
  if (!copyBlockRegion(env, array, static_cast<jsize>(result.length), result.small)) {
    return Failure::text(elementsFailed);
  }
  result.head = readParameterCount(result.small, result.length);
  return check != nullptr ? check(result, top, id) : Failure();
}

// Drops the userdata of a large result from the registry; leaves the stack as it was.
void forgetLargeResult(lua_State* L);

// Puts the userdata of a large result at stack index `slot`, in the registry's place, and
// returns its bytes, which stay valid while the slot holds it.
const char* holdLargeResult(lua_State* L, int slot);

}  // namespace torvanel

#endif
