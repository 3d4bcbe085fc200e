// torvanel._update(): one dispatch pass, called by the frame listener on every frame. It
// delivers the calls that Java queued to the Lua callbacks registered under their ids, in the
// order they were queued, while it holds the companion class's monitor.
//
// A call is delivered at most once: the calls a pass delivered are removed from the queue
// when it ends, also when it ends with an error, which removes the failing call too and
// leaves the calls after it queued, in order, for the next pass. Calls queued during a pass
// (only the Lua thread itself can, from Java code that a callback reached) lie behind the
// pass's calls and stay queued for the next pass. A pass started from inside a callback while
// another is under way returns at once.
#include <new>
#include <string>

#include "inbound/callback_registry.h"
#include "java/java_env.h"
#include "java/java_scope.h"
#include "marshal/parameter_block.h"
#include "plugin/global_state.h"
#include "plugin/module_functions.h"

extern "C" {
#include <lauxlib.h>
}

namespace torvanel {

namespace {

const JavaScopeTexts kUpdateTexts = {
    kSiteUpdate,
    "Torvanel -> Error initializing Java Environment in update() method!",
    "Torvanel -> Error synchronizing thread (enter) in update() method!",
    "Torvanel -> Error synchronizing (exit) thread in update() method!",
};

const char kErrorCallingLua[] = "Torvanel -> Error calling Lua -> ";

// The call being delivered. Static, so that no object with a destructor lives in a frame
// that a Lua error crosses; only the outermost pass uses them.
std::string g_callId;
std::string g_callBlock;
bool g_passRunning = false;

bool copyCall(size_t index) {
  try {
    return g_luaCalls.copyCall(index, g_callId, g_callBlock);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Ends the pass with an error: the calls up to and including the failing one leave the queue.
[[noreturn]] void failPass(lua_State* L, JavaScope& scope, size_t failed, const char* head,
                           const char* detail, size_t length, const char* tail) {
  g_luaCalls.removeFirstCalls(failed + 1);
  g_passRunning = false;
  failJavaScope(L, scope, head, detail, length, tail);
}

void deliverCall(lua_State* L, JavaScope& scope, size_t index) {
  if (!copyCall(index)) {
    static const char kNoMemory[] = "Torvanel -> Memory error in update() method!";
    failPass(L, scope, index, kNoMemory, "", 0, "");
  }
  const char* id = g_callId.c_str();
  const size_t idLength = g_callId.size();

  // The callback is looked up when its call is delivered: a test that a function is stored
  // under its key, then a second read of the field, which fetches it. The module table and the
  // key are pushed once for both reads.
  lua_getfield(L, LUA_GLOBALSINDEX, kModuleName);
  const bool haveTable = lua_type(L, -1) == LUA_TTABLE;
  bool found = false;
  if (haveTable) {
    pushCallbackKey(L, id, idLength);
    lua_pushvalue(L, -1);
    lua_gettable(L, -3);
    found = lua_type(L, -1) == LUA_TFUNCTION;
    lua_settop(L, -2);
  }
  if (!found) {
    lua_settop(L, 0);
    failPass(L, scope, index, "Torvanel -> Callback in Lua with ID = '", id, idLength,
             "' not found!");
  }
  lua_gettable(L, -2);  // table, callback
  lua_remove(L, -2);    // callback
  const int base = lua_gettop(L) - 1;

  const char* block = g_callBlock.data();
  const size_t length = g_callBlock.size();
  const ParameterCount head = readParameterCount(block, length);
  if (!lua_checkstack(L, head.count)) {
    failPass(L, scope, index, "Torvanel -> Stack overflow in update(), callback in Lua with ID ='",
             id, idLength, "' has too many parameters!");
  }
  const int pushed = pushParameterValues(L, block, length, head.headEnd, head.count);

  if (lua_pcall(L, pushed, LUA_MULTRET, 0) != 0) {
    size_t messageLength = 0;
    const char* message = lua_tolstring(L, -1, &messageLength);
    if (message != nullptr) {
      failPass(L, scope, index, kErrorCallingLua, message, messageLength, "");
    }
    lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, -1));
    message = lua_tolstring(L, -1, &messageLength);
    failPass(L, scope, index, kErrorCallingLua, message, messageLength, "");
  }
  lua_settop(L, base);
}

}  // namespace

int _update(lua_State* L) {
  if (g_luaCalls.getNumCalls() == 0) return 0;
  if (g_passRunning) return 0;

  JavaScope scope;
  enterJavaScope(L, kUpdateTexts, scope);
  if (lua_gettop(L) != 0) failJavaScope(L, scope, "Torvanel -> Parameter error in update()!");

  const size_t count = g_luaCalls.getNumCalls();
  g_passRunning = true;
  for (size_t i = 0; i < count; ++i) deliverCall(L, scope, i);
  g_luaCalls.removeFirstCalls(count);
  g_passRunning = false;

  leaveJavaScope(L, kUpdateTexts, scope);
  return 0;
}

}  // namespace torvanel
