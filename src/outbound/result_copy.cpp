#include "outbound/result_copy.h"

#include <cstring>

#include "base/invariant.h"
#include "base/scratch_string.h"
#include "jni/block_region.h"
#include "jni/jni_guards.h"
#include "outbound/call_java.h"

namespace torvanel {

namespace {

// The registry key under which a larger result waits, as a userdata of its bytes, to be pushed.
const char kLargeResultKey = 0;

// The first bytes of a large result, read for its head before anything of its size is made:
// room for every head the block writers make (ten digits and a sign at most, then '#') and
// more. A head runs past them only when white space or zeros come before its count.
constexpr size_t kHeadBytes = kStackPieceSize;
static_assert(kHeadBytes < kSmallResult, "the head is read into the caller's buffer");

// Under lua_cpcall: keeps a userdata of the result's length under kLargeResultKey, and notes
// its bytes in the result once it is kept.
int keepLargeResult(lua_State* L) {
  ResultCopy& result = *static_cast<ResultCopy*>(lua_touserdata(L, 1));
  lua_pushlightuserdata(L, const_cast<char*>(&kLargeResultKey));
  void* bytes = lua_newuserdata(L, result.length);
  lua_rawset(L, LUA_REGISTRYINDEX);
  result.kept = static_cast<char*>(bytes);
  return 0;
}

// Makes the userdata of a large result in protected mode. False (with the error value on the
// stack) when making it failed.
bool keepLargeResultBytes(lua_State* L, ResultCopy& result) {
  result.large = true;
  return lua_cpcall(L, keepLargeResult, &result) == 0;
}

// A head too long for the first bytes: its count is known only from the whole block, so the
// elements are pinned, the head read and checked, and the bytes copied from them.
Failure copyLongHeadResult(lua_State* L, JNIEnv* env, jbyteArray array, int top, const char* id,
                           ResultCopy& result, ResultCheck check, const char* elementsFailed) {
  ScopedByteArrayRO bytes(env, array);
  if (bytes.get() == nullptr) return Failure::text(elementsFailed);
  result.head = readParameterCount(bytes.get(), result.length);
  if (Failure failure = check(result, top, id)) return failure;
  if (!keepLargeResultBytes(L, result)) return Failure::valueOnStack(false);
  std::memcpy(result.kept, bytes.get(), result.length);
  return Failure();
}

}  // namespace

Failure copyLargeResult(lua_State* L, JNIEnv* env, jbyteArray array, int top, const char* id,
                        ResultCopy& result, ResultCheck check, const char* elementsFailed) {
  TORVANEL_ASSERT(result.length > kSmallResult);
  if (check != nullptr) {
    if (!copyBlockRegion(env, array, static_cast<jsize>(kHeadBytes), result.small)) {
      return Failure::text(elementsFailed);
    }
    // The first '#' within the first bytes ends the same head as in the whole block.
    result.head = readParameterCount(result.small, kHeadBytes);
    if (result.head.headEnd == kHeadBytes) {
      return copyLongHeadResult(L, env, array, top, id, result, check, elementsFailed);
    }
    if (Failure failure = check(result, top, id)) return failure;
  }
  if (!keepLargeResultBytes(L, result)) return Failure::valueOnStack(false);
  // The copy fails only for a region outside the array, which the length read by the caller
  // rules out in a real VM.
  if (!copyBlockRegion(env, array, static_cast<jsize>(result.length), result.kept)) {
    return Failure::text(elementsFailed);
  }
  if (check == nullptr) result.head = readParameterCount(result.kept, result.length);
  return Failure();
}

void forgetLargeResult(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kLargeResultKey));
  lua_pushnil(L);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

const char* holdLargeResult(lua_State* L, int slot) {
  lua_pushlightuserdata(L, const_cast<char*>(&kLargeResultKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  forgetLargeResult(L);
  lua_replace(L, slot);
  return static_cast<const char*>(lua_touserdata(L, slot));
}

}  // namespace torvanel
