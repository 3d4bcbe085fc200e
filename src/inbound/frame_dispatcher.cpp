// torvanel._update(): one dispatch pass, called by the frame listener on every frame. It
// delivers the calls that Java queued to the Lua callbacks registered under their ids, in the
// order they were queued, while it holds the companion class's monitor.
//
// A call is delivered at most once: the calls a pass delivered are removed from the queue
// when it ends, also when it ends with an error, which removes the call whose delivery failed
// too and leaves the calls after it queued, in order, for the next pass. An error outside any
// delivery (before the first starts, after the last ends) removes only the calls delivered.
// Calls queued during a pass (only the Lua thread itself can, from Java code that a callback
// reached) lie behind the pass's calls and stay queued for the next pass. A pass started from
// inside a callback while another is under way returns at once. The deliveries run in protected
// mode, so that no error at all (an error of a metamethod of the module table, Lua running out of
// memory) can leave the monitor held or the pass marked as running.
#include "inbound/frame_dispatcher.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/invariant.h"
#include "base/lua_error.h"
#include "base/short_id.h"
#include "inbound/ask_delivery.h"
#include "inbound/callback_registry.h"
#include "inbound/request_expiry.h"
#include "jni/crossing_sections.h"
#include "jni/java_env.h"
#include "jni/java_scope.h"
#include "jni/lua_answer.h"
#include "marshal/parameter_block.h"
#include "state/crossing_stats.h"
#include "state/global_state.h"
#include "state/lua_asks.h"
#include "state/request_callbacks.h"
#include "state/request_deadlines.h"

extern "C" {
#include <lauxlib.h>
}

namespace torvanel {

namespace {

// The dispatcher's error texts, here and in the code below, are a contract that scripts match:
// they are copied verbatim with their slips ("(exit) thread" beside "thread (enter)", "ID ='"
// beside "ID = '"), and never corrected.
const JavaScopeTexts kUpdateTexts = {
    kSiteUpdate,
    "Torvanel -> Error initializing Java Environment in update() method!",
    "Torvanel -> Error synchronizing thread (enter) in update() method!",
    "Torvanel -> Error synchronizing (exit) thread in update() method!",
};

const char kErrorCallingLua[] = "Torvanel -> Error calling Lua -> ";

// The pass functions are made once per Lua state and kept: protectedPass, in the registry
// under the address of kPassFunctionKey, and deliverPass, as its upvalue. A pass then calls
// them without allocating anything. Upvalues of deliverPass: the global name of the module
// table, interned once, the callback key of the latest id delivered, kept while the next
// calls share it, from pass to pass, and the id of the request whose reply was delivered last
// (which the statistics read after its callback, also when it raised). As upvalues they leave
// the whole Lua stack to the arguments.
const char kPassFunctionKey = 0;
const int kDeliverySlot = lua_upvalueindex(1);  // of protectedPass
const int kModuleNameSlot = lua_upvalueindex(1);
const int kKeySlot = lua_upvalueindex(2);
const int kReplyIdSlot = lua_upvalueindex(3);

// What the protected part of a pass shares with runPass. It lives in runPass's frame, below the
// protected call, and the frames above hold a reference to it: it has no destructor to skip.
struct Pass {
  size_t count;        // calls the pass delivers
  size_t started;      // calls whose delivery has started: those delivered, and the current one
  size_t mark;         // the queue's mark at the start of the pass
  bool ownMessage;     // the error raised is one of the dispatcher's texts, without a position
  bool inCallback;     // a callback is being called: an error now is the callback's
  const char* keyId;   // the id of this pass whose callback key the key slot holds (null: none
  size_t keyIdLength;  // yet, and the slot holds nil or the key that a pass before left in it)
  // The delivery being counted, for the statistics: its kind, id and block, the length of the
  // answer it handed to Java, and whether it failed before its end (a reply of a failure).
  bool counting;
  CrossingKind countedKind;
  const char* countedId;
  size_t countedIdLength;
  size_t countedToLua;
  size_t countedToJava;
  bool countedFailed;
  int64_t countedSince;  // when its delivery began (statsNow)
  int64_t countedUntil;  // when the delivery counted last ended, 0: not just before
};
static_assert(std::is_trivially_destructible<Pass>::value, "a raise unwinds past it");

// Raises one of the dispatcher's texts from inside the protected part; _update puts the
// position in front once it has given the monitor back.
[[noreturn]] void failCall(lua_State* L, Pass& pass, const char* head, const char* detail,
                           size_t length, const char* tail) {
  pass.ownMessage = true;
  lua_pushstring(L, head);
  lua_pushlstring(L, detail, length);
  lua_pushstring(L, tail);
  lua_concat(L, 3);
  lua_error(L);
  __builtin_unreachable();
}

// Slots free above the module table and the callback without lua_checkstack: a C function
// starts with LUA_MINSTACK of them, and the stack of deliverPass holds nothing else. A block
// with a larger count has the module table taken off the stack before the room is made.
constexpr int kFreeSlots = LUA_MINSTACK - 2;

// Pushes the values of a block after the `arguments` already pushed above the callback, and
// calls it with them all. The room for the values was made before. The callback has no
// protected call of its own: its error ends the pass, unwinding deliverPass to the lua_pcall in
// protectedPass, which knows it for the callback's by inCallback.
void callWithBlock(lua_State* L, Pass& pass, int arguments, const char* block, size_t length,
                   const ParameterCount& head, int base) {
  const int pushed = pushBlockValues(L, block, length, head.headEnd, head.count);
  TORVANEL_ASSERT(pushed >= 0 && pushed <= (head.count > 0 ? head.count : 0));
  pass.inCallback = true;
  lua_call(L, arguments + pushed, LUA_MULTRET);
  pass.inCallback = false;
  lua_settop(L, base);
}

// The statistics of the crossings: a call of Java's (callLua), an ask (requestLua) or a reply
// to a request (under the request's id) begins and ends its delivery here, counted as failed
// when its callback raised, an ask when it failed, a reply when it is a failure's. The id's
// bytes stay in place until the end: in the queue's entry, or held by kReplyIdSlot.
void countBegin(Pass& pass, CrossingKind kind, const char* id, size_t idLength, size_t toLua,
                bool failed) {
  if (!statsEnabled()) {
    pass.countedUntil = 0;
    return;
  }
  pass.counting = true;
  pass.countedKind = kind;
  pass.countedId = id;
  pass.countedIdLength = idLength;
  pass.countedToLua = toLua;
  pass.countedToJava = 0;
  pass.countedFailed = failed;
  pass.countedSince = pass.countedUntil != 0 ? pass.countedUntil : statsNow();
}

void countCallBegin(Pass& pass, const CLuaCalls::Call& call) {
  if (!kCrossingHooks) return;
  if (call.isReply()) {
    // Counted once its request's callback and id are found (deliverReply).
    pass.countedUntil = 0;
    return;
  }
  countBegin(pass, call.ask != 0 ? CrossingKind::requestLua : CrossingKind::callLua, call.id(),
             call.idLength, call.paramsLength, false);
}

void countCallEnd(Pass& pass, bool failed) {
  if (!kCrossingHooks || !pass.counting) return;
  pass.counting = false;
  pass.countedUntil =
      countDelivery(pass.countedKind, pass.countedId, pass.countedIdLength, pass.countedSince,
                    failed || pass.countedFailed, pass.countedToLua, pass.countedToJava);
}

// The failure a request's callback gets in place of results that do not fit on the Lua stack.
const char kReplyTooLarge[] =
    "Torvanel -> Stack overflow in update(), a reply to a request has too many results!";

// Delivers a reply to the callback of its request, which leaves the request table first, so
// that it is called at most once: callback(true, results...) or callback(false, text). A reply
// whose request was cancelled (or belongs to a run of the plug-in before a restart) finds no
// callback and is dropped. Results that do not fit on the Lua stack fail the request:
// callback(false, kReplyTooLarge). Its statistics and trace section are named by the id of
// its request, when that was kept (request_callbacks.h); "reply" alone otherwise.
void deliverReply(lua_State* L, Pass& pass, const CLuaCalls::Call& reply, int base) {
  if (!takeRequestCallback(L, reply.request)) return;
  // The id into its slot, which holds it until the next reply; the callback alone on the
  // stack. Neither step allocates.
  lua_insert(L, -2);
  lua_replace(L, kReplyIdSlot);
  size_t idLength = 0;
  const char* id =
      lua_type(L, kReplyIdSlot) == LUA_TSTRING ? lua_tolstring(L, kReplyIdSlot, &idLength) : "";
  const char* block = reply.params();
  const size_t length = reply.paramsLength;
  countBegin(pass, CrossingKind::reply, id, idLength, length, reply.failed);
  crossingBegins("reply", id, idLength);
  const ParameterCount head = readParameterCount(block, length);
  // The callback and its first argument, then the block's values.
  if (head.count > kFreeSlots - 2 && !lua_checkstack(L, head.count + 1)) {
    pass.countedFailed = true;
    lua_pushboolean(L, 0);
    lua_pushstring(L, kReplyTooLarge);
    pass.inCallback = true;
    lua_call(L, 2, LUA_MULTRET);
    pass.inCallback = false;
    lua_settop(L, base);
    return;
  }
  lua_pushboolean(L, reply.failed ? 0 : 1);
  callWithBlock(L, pass, 1, block, length, head, base);
}

// Whether the key slot holds the callback key of the `length` bytes at `id`: the prefix and
// then exactly those bytes (the key of an id with a NUL in it, cut there, never does).
bool keySlotHolds(lua_State* L, const char* id, size_t length) {
  if (lua_type(L, kKeySlot) != LUA_TSTRING) return false;
  size_t keyLength = 0;
  const char* key = lua_tolstring(L, kKeySlot, &keyLength);
  return keyLength == kCallbackKeyPrefixLength + length &&
         sameId(key + kCallbackKeyPrefixLength, id, length);
}

// Leaves the callback key of the `length` bytes at `id` in the key slot, made only when the
// slot does not hold it already. The entries of the pass stay where they are, so the id of the
// key slot can be compared with where it lies. At the first call of a pass the key is compared
// with the key a pass before left in the slot.
void keepCallbackKey(lua_State* L, Pass& pass, const char* id, size_t length) {
  const bool kept = pass.keyId != nullptr
                        ? pass.keyIdLength == length && sameId(pass.keyId, id, length)
                        : keySlotHolds(L, id, length);
  if (!kept) {
    pushCallbackKey(L, id, length);
    lua_replace(L, kKeySlot);
  }
  pass.keyId = id;
  pass.keyIdLength = length;
  TORVANEL_ASSERT(lua_type(L, kKeySlot) == LUA_TSTRING);
}

// Pushes the module table and the callback stored in it under the key of the key slot (base + 1
// the table, base + 2 the callback) and returns true, or returns false when there is no such
// callback, the stack then holding what the lookup left.
//
// The callback is looked up when its call is delivered: a test that a function is stored under
// its key, then a second read of the field, which fetches it. An ordinary read of a field that
// a table holds itself gives that value and calls no metamethod; so a raw read comes first, and
// when it finds a value, that value is what both ordinary reads would give. Only a field the
// table lacks is read the ordinary way, twice, so that its metamethods run as often as they
// always do. The callback is left above the module table, which spares moving it down; the
// table is dropped with the callback's results. Only a block that claims more than kFreeSlots
// values has the callback moved into the table's slot first (makeRoomForValues).
bool pushCallback(lua_State* L) {
  lua_pushvalue(L, kModuleNameSlot);
  lua_rawget(L, LUA_GLOBALSINDEX);
  int type = lua_type(L, -1);
  if (type == LUA_TNIL) {
    lua_settop(L, -2);
    lua_pushvalue(L, kModuleNameSlot);
    lua_gettable(L, LUA_GLOBALSINDEX);
    type = lua_type(L, -1);
  }
  if (type != LUA_TTABLE) return false;
  lua_pushvalue(L, kKeySlot);
  lua_rawget(L, -2);
  type = lua_type(L, -1);
  if (type != LUA_TNIL) {
    if (type == LUA_TFUNCTION) return true;
    lua_settop(L, -2);
    return false;
  }
  lua_settop(L, -2);
  lua_pushvalue(L, kKeySlot);
  lua_gettable(L, -2);
  const bool found = lua_type(L, -1) == LUA_TFUNCTION;
  lua_settop(L, -2);
  if (!found) return false;
  lua_pushvalue(L, kKeySlot);
  lua_gettable(L, -2);  // table, callback
  return true;
}

// Makes room for the values of a block whose head is `head`, the module table and the callback
// on the stack above `base`: a block of up to kFreeSlots values needs nothing, a larger one has
// the callback moved into the table's slot, and the room measured with the callback alone on
// the stack. Leaves the callback on top.
void makeRoomForValues(lua_State* L, Pass& pass, const ParameterCount& head, const char* id,
                       size_t idLength, [[maybe_unused]] int base) {
  if (head.count > kFreeSlots) {
    lua_replace(L, -2);
    if (!lua_checkstack(L, head.count)) {
      failCall(L, pass, "Torvanel -> Stack overflow in update(), callback in Lua with ID ='", id,
               idLength, "' has too many parameters!");
    }
  }
  // The callback on top, with the table below it or alone: the room counted above is free.
  TORVANEL_ASSERT(lua_gettop(L) == base + (head.count > kFreeSlots ? 1 : 2) &&
                  lua_type(L, -1) == LUA_TFUNCTION);
}

// Delivers a call to the callback registered under its id: the key, the callback, the room for
// the block's values, the call.
void deliverCall(lua_State* L, Pass& pass, const CLuaCalls::Call& call, int base) {
  const char* id = call.id();
  const size_t idLength = call.idLength;
  keepCallbackKey(L, pass, id, idLength);
  if (!pushCallback(L)) {
    failCall(L, pass, "Torvanel -> Callback in Lua with ID = '", id, idLength, "' not found!");
  }
  TORVANEL_ASSERT(lua_gettop(L) == base + 2 && lua_type(L, base + 1) == LUA_TTABLE &&
                  lua_type(L, base + 2) == LUA_TFUNCTION);
  const char* block = call.params();
  const size_t length = call.paramsLength;
  const ParameterCount head = readParameterCount(block, length);
  makeRoomForValues(L, pass, head, id, idLength, base);
  callWithBlock(L, pass, 0, block, length, head, base);
}

// Delivers an ask of Java (requestLua) as a call, its outcome to the asker: a missing callback
// or a block with too many values fails the ask with the dispatcher's text, and the pass goes
// on.
void deliverAsk(lua_State* L, Pass& pass, const CLuaCalls::Call& call, int base) {
  const char* id = call.id();
  const size_t idLength = call.idLength;
  keepCallbackKey(L, pass, id, idLength);
  if (!pushCallback(L)) {
    failAsk(L, call, "Torvanel -> Callback in Lua with ID = '", id, idLength, "' not found!", base);
    countCallEnd(pass, true);
    return;
  }
  const char* block = call.params();
  const size_t length = call.paramsLength;
  const ParameterCount head = readParameterCount(block, length);
  if (head.count > kFreeSlots) {
    lua_replace(L, -2);
    if (!lua_checkstack(L, head.count)) {
      failAsk(L, call, "Torvanel -> Stack overflow in update(), callback in Lua with ID ='", id,
              idLength, "' has too many parameters!", base);
      countCallEnd(pass, true);
      return;
    }
  }
  size_t toJava = 0;
  const bool failed = callAsk(L, call, block, length, head, base, toJava);
  pass.countedToJava = toJava;
  if (failed) countCallEnd(pass, true);
}

// Delivers entry `index` of the pass, a call or a reply, read in place: its entry stays where
// it is for the whole pass, even when a callback queues more calls or the queue is cleared
// meanwhile. Returns false when the queue no longer holds it (it was cleared during the pass).
// `base` is the stack top of deliverPass, given back after the delivery.
//
// Almost every step of a delivery can raise (a metamethod of the module table, Lua running out
// of memory, the callback), and standard Lua 5.1 raises with longjmp, which skips destructors.
// So the frames of a delivery, and those of deliverPass and protectedPass above them, hold
// nothing with a destructor: only pointers into the queue's entries and the Pass that runPass
// owns.
bool deliverEntry(lua_State* L, Pass& pass, size_t index, int base) {
  TORVANEL_ASSERT(lua_gettop(L) == base);
  if (g_luaCalls.clearedSince(pass.mark)) return false;
  const CLuaCalls::Call* entry = g_luaCalls.call(index);
  // Unless the queue was cleared, the calls of the pass stay queued until it ends.
  TORVANEL_ASSERT(entry != nullptr);
  if (entry == nullptr) return false;
  // deliverPass delivers the entries in order, one by one: this is the pass's next entry.
  TORVANEL_ASSERT(pass.started == index);
  g_luaCalls.noteStartedNext(*entry);
  pass.started = index + 1;
  if (entry->withdrawn) {
    pass.countedUntil = 0;
    return true;
  }
  countCallBegin(pass, *entry);
  if (entry->isReply()) {
    deliverReply(L, pass, *entry, base);
  } else if (entry->ask != 0) {
    crossingBegins("requestLua", entry->id(), entry->idLength);
    deliverAsk(L, pass, *entry, base);
  } else {
    crossingBegins("callLua", entry->id(), entry->idLength);
    deliverCall(L, pass, *entry, base);
  }
  countCallEnd(pass, false);
  // Not reached when the delivery raised: endPassSection ends its section.
  crossingEnds();
  return true;
}

// The deliveries of a pass, in queue order, each from the same stack top; a closure with the
// upvalues above, called by protectedPass under lua_pcall with the pass as its argument.
int deliverPass(lua_State* L) {
  TORVANEL_ASSERT(lua_gettop(L) == 1 && lua_type(L, 1) == LUA_TLIGHTUSERDATA);
  Pass& pass = *static_cast<Pass*>(lua_touserdata(L, 1));
  // The argument off the stack: the whole stack is the deliveries' (kFreeSlots).
  lua_settop(L, 0);
  const int base = 0;
  TORVANEL_ASSERT(lua_type(L, kModuleNameSlot) == LUA_TSTRING);
  for (size_t index = 0; index < pass.count && deliverEntry(L, pass, index, base); ++index) {
  }
  return 0;
}

// The protected part of a pass, called by runPass under lua_pcall with the pass as its
// argument: whatever raises here or in the deliveries (the dispatcher's own errors, an error of
// a metamethod of the module table or of a callback, Lua running out of memory) ends there as
// lua_pcall's status, with the error value on the stack, and runPass ends the queue's pass and
// gives the monitor back before _update raises it. Two protected calls nest: the deliveries run
// in deliverPass, the upvalue of this closure, under a lua_pcall of their own, so that an error
// of a callback comes back here first and gets the dispatcher's text in front; any other error
// goes on as it is. Making that text can raise too (out of memory), which runPass's lua_pcall
// catches.
int protectedPass(lua_State* L) {
  TORVANEL_ASSERT(lua_gettop(L) == 1 && lua_type(L, 1) == LUA_TLIGHTUSERDATA);
  Pass& pass = *static_cast<Pass*>(lua_touserdata(L, 1));
  TORVANEL_ASSERT(lua_tocfunction(L, kDeliverySlot) == deliverPass);
  lua_pushvalue(L, kDeliverySlot);
  lua_pushvalue(L, 1);
  if (lua_pcall(L, 1, 0, 0) == 0) return 0;
  if (!pass.inCallback) return lua_error(L);  // the error value goes on as it is
  pass.inCallback = false;
  countCallEnd(pass, true);
  size_t messageLength = 0;
  const char* message = lua_tolstring(L, -1, &messageLength);
  if (message == nullptr) {
    lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, -1));
    message = lua_tolstring(L, -1, &messageLength);
  }
  failCall(L, pass, kErrorCallingLua, message, messageLength, "");
}

// Pushes the kept protectedPass and returns true; pushes nothing and returns false when the
// registry holds none (the first pass on this Lua state). A raw read of the registry under a
// light userdata key allocates nothing and raises nothing.
bool pushPassFunction(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kPassFunctionKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (lua_tocfunction(L, -1) == protectedPass) return true;
  lua_settop(L, -2);
  return false;
}

// Makes the pass functions and keeps them in the registry; run by runPass with lua_cpcall,
// which catches what it raises (Lua running out of memory, a finalizer), with nothing kept.
int makePassFunction(lua_State* L) {
  lua_settop(L, 0);
  lua_pushstring(L, kModuleName);
  lua_pushnil(L);
  lua_pushnil(L);
  lua_pushcclosure(L, deliverPass, 3);
  lua_pushcclosure(L, protectedPass, 1);
  lua_pushlightuserdata(L, const_cast<char*>(&kPassFunctionKey));
  lua_insert(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
  return 0;
}

// The passes run so far, which name their sections. Only the Lua thread counts them.
uint64_t s_passNumber = 0;

// One pass inside the Java call scope. Whatever the protected part raised comes back as the
// error value on top of the stack, to be raised by _update once the scope is given back: the
// dispatcher's own texts with the position of _update's caller in front, any other error value
// as it is. The scope's destructor gives the monitor back, so this frame calls nothing that
// raises: getting the kept pass function and its argument onto the stack allocates nothing,
// making it runs under lua_cpcall, and lua_pcall catches everything the pass raises.
Failure runPass(lua_State* L, JavaVM* vm) {
  JavaCallScope scope;
  if (Failure failure = scope.enter(vm, kUpdateTexts)) return failure;
  if (lua_gettop(L) != 0) return Failure::text("Torvanel -> Parameter error in update()!");
  if (repliesDropped()) handDroppedReplies(scope.env(), scope.cls());
  // The failures of the requests whose time is up join the queue first, and this pass delivers
  // them.
  if (g_requestDeadlineCount != 0) queueTimedOutRequests();

  beginPassSection(scope.env(), scope.cls(), ++s_passNumber);
  const int64_t passBegan = statsEnabled() ? statsNow() : 0;
  Pass pass{g_luaCalls.getNumCalls(),
            0,
            g_luaCalls.beginPass(),
            false,
            false,
            nullptr,
            0,
            false,
            CrossingKind::callLua,
            nullptr,
            0,
            0,
            0,
            false,
            0,
            0};
  int status = 0;
  if (!pushPassFunction(L)) {
    status = lua_cpcall(L, makePassFunction, nullptr);
    // Kept now, unless making it failed. (Only a finalizer that reaches the registry through
    // the debug library could take it away again: the pass would then end with Lua's error
    // for a call of nil.)
    if (status == 0 && !pushPassFunction(L)) lua_pushnil(L);
  }
  if (status == 0) {
    lua_pushlightuserdata(L, &pass);
    status = lua_pcall(L, 1, 0, 0);
  }
  endPassSection();
  // An ask whose callback was about to be called when the pass raised fails with the error.
  if (status != 0) abandonAsk(L);
  // A delivery that the error ended (its callback missing, too many values) failed.
  countCallEnd(pass, true);
  // Back on _update's empty stack, with the error value alone on it after a failure; an error
  // of a callback was caught, and named, by protectedPass.
  TORVANEL_ASSERT(lua_gettop(L) == (status == 0 ? 0 : 1) && !pass.inCallback &&
                  pass.started <= pass.count);
  // The calls delivered leave the queue, and so does the one whose delivery failed; the later
  // ones stay, and so do the calls queued during the pass.
  g_luaCalls.endPass(pass.mark, pass.started);
  if (passBegan != 0) countPass(passBegan, pass.started);
  if (status != 0) return Failure::valueOnStack(pass.ownMessage);
  return scope.leave(kUpdateTexts);
}

}  // namespace

int _update(lua_State* L) {
  // Without a request with a time limit, the clock is not read; replies of Java's asks that
  // became garbage unanswered are told to Java by a pass too.
  if (g_luaCalls.getNumCalls() == 0 && !repliesDropped() && !requestDeadlinePassed()) return 0;
  // Without the monitor: only this thread begins and ends passes.
  if (g_luaCalls.passRunning()) return 0;

  JavaVM* vm = ensureJavaVM(L, kSiteUpdate);
  const Failure failure = runPass(L, vm);
  if (failure) failure.raise(L);
  return 0;
}

const luaL_Reg kFrameDispatcherFunctions[] = {
    {"_update", _update},
    {nullptr, nullptr},
};

}  // namespace torvanel
