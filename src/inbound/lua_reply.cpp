#include "inbound/lua_reply.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "base/lua_error.h"
#include "base/memory_errors.h"
#include "jni/block_array.h"
#include "jni/java_env.h"
#include "jni/java_scope.h"
#include "jni/java_upcall.h"
#include "jni/jni_guards.h"
#include "jni/lua_answer.h"
#include "marshal/parameter_block.h"
#include "state/crossing_stats.h"
#include "state/global_state.h"
#include "state/lua_asks.h"

namespace torvanel {

namespace {

// The reply's texts, here and below, are a contract that scripts match: verbatim.
const char kSiteReply[] = " in reply:send(...) method";
const JavaScopeTexts kReplyTexts = {
    kSiteReply,
    "Torvanel -> Error initializing Java Environment in reply:send(...) method!",
    "Torvanel -> Error synchronizing thread (enter) in reply:send(...) method!",
    "Torvanel -> Error synchronizing thread (exit) in reply:send(...) method!",
};
const char kMetatableName[] = "torvanel.reply";
const char kReplyMemoryError[] = "Torvanel -> Memory error in reply()!";

// The registry key under which the reply of the current ask is kept while its callback runs,
// so that reply() gives the same one each time; its address is the key.
const char kCurrentReplyKey = 0;

// The userdata: the ask's token, the run it belongs to, whether it can still answer, and the
// ask's id (for the texts), its bytes after the header, NUL-terminated.
struct LuaReply {
  uint64_t token;
  uint32_t run;
  bool open;
  size_t idLength;
  char* id() { return reinterpret_cast<char*>(this + 1); }
};
static_assert(std::is_trivially_destructible<LuaReply>::value, "a userdata's bytes");

bool answerable(const LuaReply& reply) { return reply.open && reply.run == replyRun(); }

LuaReply* checkReply(lua_State* L) {
  return static_cast<LuaReply*>(luaL_checkudata(L, 1, kMetatableName));
}

void pushCurrentReplyKey(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kCurrentReplyKey));
}

// The statistics of an answer: the results' block of `toJava` bytes, or a failure. While the
// ask's callback runs, its delivery takes them when it is counted; later, they join the counts
// of the ask's id.
void countAnswer(LuaReply& reply, size_t toJava, bool failed) {
  if (!statsEnabled()) return;
  CurrentAsk* ask = currentAsk();
  if (ask != nullptr && ask->token == reply.token) {
    ask->answerBytes = toJava;
    ask->answerFailed = failed;
    return;
  }
  countLaterAnswer(CrossingKind::requestLua, reply.id(), reply.idLength, toJava, failed);
}

// Hands the answer over inside a Java call scope of its own (also when a pass holds one):
// the values at 2..top, or the failure's message at 2. A frame that never raises.
Failure answerInScope(lua_State* L, JavaVM* vm, LuaReply& reply, bool failed,
                      UpcallFailureText& text) {
  JavaCallScope scope;
  if (Failure failure = scope.enter(vm, kReplyTexts)) return failure;
  JNIEnv* env = scope.env();
  const int top = lua_gettop(L);
  if (failed) {
    size_t length = 0;
    const char* message = lua_tolstring(L, 2, &length);  // a string already
    reply.open = false;
    answeredReply();
    handLuaFailure(env, scope.cls(), reply.token, "", message, length, "");
    countAnswer(reply, 0, true);
    return scope.leave(kReplyTexts);
  }
  if (holdsTable(L, 2, top) && !lua_checkstack(L, kTableWriteSlots)) {
    return composedFailure(text, "requestLua", reply.id(),
                           ": no room on the Lua stack to write the results' tables");
  }
  BlockWriteError error{};
  size_t blockLength = 0;
  ScopedLocalRef<jbyteArray> block(env, newTableBlockArray(L, env, 2, top, error, &blockLength));
  if (!block) {
    clearPendingException(env);
    if (error.kind == BlockWriteError::Kind::kOutOfMemory) {
      return composedFailure(text, "requestLua", reply.id(), ": memory error writing the results");
    }
    char detail[kBlockWriteErrorTextCapacity];
    size_t length = describeBlockWriteError(error, detail, sizeof detail);
    const char kArgument[] = "argument ";
    const char* what = detail;
    if (length >= sizeof kArgument - 1 &&
        std::memcmp(detail, kArgument, sizeof kArgument - 1) == 0) {
      what += sizeof kArgument - 1;
      length -= sizeof kArgument - 1;
    }
    return composedFailure(text, "requestLua", reply.id(), ": result ", what, length);
  }
  reply.open = false;
  answeredReply();
  handLuaAnswer(env, scope.cls(), reply.token, false, block.get());
  block.reset();
  countAnswer(reply, blockLength, false);
  return scope.leave(kReplyTexts);
}

// reply:send(...) and reply:fail(message).
int answer(lua_State* L, bool failed) {
  LuaReply* reply = checkReply(L);
  if (failed) {
    // A number becomes Lua's text of it here, before anything is held.
    luaL_checkstring(L, 2);
    lua_settop(L, 2);
  }
  if (!answerable(*reply)) {
    lua_pushboolean(L, 0);
    return 1;
  }
  JavaVM* vm = ensureJavaVM(L, kSiteReply);
  UpcallFailureText text;
  const Failure failure = answerInScope(L, vm, *reply, failed, text);
  if (failure) failure.raise(L);
  lua_pushboolean(L, 1);
  return 1;
}

int replySend(lua_State* L) { return answer(L, false); }
int replyFail(lua_State* L) { return answer(L, true); }

int replyIsOpen(lua_State* L) {
  lua_pushboolean(L, answerable(*checkReply(L)) ? 1 : 0);
  return 1;
}

int replyToString(lua_State* L) {
  LuaReply* reply = checkReply(L);
  lua_pushfstring(L, "torvanel.reply(\"%s\")", reply->id());
  return 1;
}

// The finalizer: notes an unanswered reply of this run for the next pass. It raises nothing,
// allocates nothing and calls no Java.
int replyCollected(lua_State* L) {
  LuaReply* reply = static_cast<LuaReply*>(lua_touserdata(L, 1));
  if (reply != nullptr && answerable(*reply)) {
    reply->open = false;
    droppedReply(reply->token);
  }
  return 0;
}

const luaL_Reg kReplyMethods[] = {
    {"send", replySend},
    {"fail", replyFail},
    {"isOpen", replyIsOpen},
    {nullptr, nullptr},
};

// Pushes the replies' metatable, made on first use.
void pushMetatable(lua_State* L) {
  if (luaL_newmetatable(L, kMetatableName) == 0) return;
  lua_newtable(L);
  luaL_register(L, nullptr, kReplyMethods);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, replyCollected);
  lua_setfield(L, -2, "__gc");
  lua_pushcfunction(L, replyToString);
  lua_setfield(L, -2, "__tostring");
  lua_pushboolean(L, 0);
  lua_setfield(L, -2, "__metatable");
}

int reply(lua_State* L) {
  CurrentAsk* ask = currentAsk();
  if (ask == nullptr) {
    lua_pushnil(L);
    return 1;
  }
  if (ask->replyTaken) {
    pushCurrentReplyKey(L);
    lua_rawget(L, LUA_REGISTRYINDEX);
    return 1;
  }
  const uint64_t token = ask->token;
  const size_t idLength = ask->idLength;
  LuaReply* made = static_cast<LuaReply*>(lua_newuserdata(L, sizeof(LuaReply) + idLength + 1));
  made->token = token;
  made->run = replyRun();
  made->open = false;  // opened below, once nothing more can raise
  made->idLength = idLength;
  std::memcpy(made->id(), ask->id, idLength);
  made->id()[idLength] = '\0';
  pushMetatable(L);
  lua_setmetatable(L, -2);
  pushCurrentReplyKey(L);
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
  // Allocations above may have run finalizers, but never ended this callback: the ask is the
  // same.
  if (!grewWithinMemory([] { reserveReplyRoom(); })) {
    pushCurrentReplyKey(L);
    lua_pushnil(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
    raiseLuaError(L, kReplyMemoryError);
  }
  made->open = true;
  openedReply();
  ask->replyTaken = true;
  return 1;
}

}  // namespace

bool finishAsk(lua_State* L, bool failed) {
  CurrentAsk* ask = currentAsk();
  const bool taken = ask != nullptr && ask->replyTaken;
  if (taken) {
    if (failed) {
      // The callback's error is the outcome: the reply it took closes, unless it answered.
      pushCurrentReplyKey(L);
      lua_rawget(L, LUA_REGISTRYINDEX);
      LuaReply* taken = static_cast<LuaReply*>(lua_touserdata(L, -1));
      if (taken != nullptr && answerable(*taken)) {
        taken->open = false;
        answeredReply();
      }
      lua_settop(L, -2);
    }
    // An existing field set to nil: allocates nothing.
    pushCurrentReplyKey(L);
    lua_pushnil(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
  }
  endAsk();
  return taken;
}

const luaL_Reg kLuaReplyFunctions[] = {
    {"reply", reply},
    {nullptr, nullptr},
};

}  // namespace torvanel
