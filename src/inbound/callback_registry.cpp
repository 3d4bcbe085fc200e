// The callback registry's module functions. The registry has no storage of its own: a callback
// is the function stored in the global module table `torvanel` under the callback key of its
// id, and the set of callbacks is the set of the table's members, its fields whose key is a
// string that begins with the prefix.
//
// Every function checks its arguments before it touches the module table, fetches the table by
// its global name on each call, and returns with only its arguments and its result on the stack
// (returnResults checks it). Keys are built on the Lua stack, never in C++ objects, since most
// calls here can raise.
//
// The error texts of these functions are a contract that scripts match: they are copied verbatim
// with their slips ("Parameters error" in register beside "Parameter error" in the others), and
// never corrected.
//
// When the global `torvanel` is not a table (a script replaced or cleared it), there are no
// members: lookups answer nil, false, -1 or 0 as for an empty registry, `remove` and
// `removeAll` have nothing to remove, and the dispatcher finds no callback. Only `register`,
// which cannot store anything, raises an error of its own.
//
// A key that holds a NUL (only a script writing the table directly can make one) is handled
// with its full length: it is a member if its first bytes are the prefix, `getId` reports its
// id with every byte, and it equals a built key only if both have the same length and bytes.
// Ids given to the functions are cut at their first NUL, so no id given to `getIndexOfId`,
// `hasId`, `getCallback` or `remove` reaches such a key; `removeAll` clears it.
#include "inbound/callback_registry.h"

#include <cmath>
#include <cstdint>
#include <cstring>

extern "C" {
#include <lauxlib.h>
}

#include "base/invariant.h"
#include "base/lua_error.h"
#include "base/scratch_string.h"
#include "state/global_state.h"

namespace torvanel {

namespace {

// Keys up to this size are assembled on the C stack.
constexpr size_t kKeyBufferSize = kStackShortSize;

size_t lengthToNul(const char* text, size_t length) {
  const void* nul = length == 0 ? nullptr : std::memchr(text, '\0', length);
  return nul == nullptr ? length : static_cast<size_t>(static_cast<const char*>(nul) - text);
}

// Pushes the module table and returns true, or pushes nothing and returns false when the global
// `torvanel` is not a table.
bool pushModuleTable(lua_State* L) {
  lua_getfield(L, LUA_GLOBALSINDEX, kModuleName);
  if (lua_type(L, -1) == LUA_TTABLE) {
    return true;
  }
  lua_pop(L, 1);
  return false;
}

// Whether the key at `index` is a member's key; if so, sets its text and length. A key that is
// not a string is never converted (converting a number key in place would break lua_next).
bool readMemberKey(lua_State* L, int index, const char** text, size_t* length) {
  if (lua_type(L, index) != LUA_TSTRING) {
    return false;
  }
  *text = lua_tolstring(L, index, length);
  return *length >= kCallbackKeyPrefixLength &&
         std::memcmp(*text, kCallbackKeyPrefix, kCallbackKeyPrefixLength) == 0;
}

// Walks the members of the module table, which must be on top of the stack, calling
// visit(key, length) for each with table, key and value on top (visit must leave them so; it
// may clear the field it visits, as lua_next allows). When visit returns true the walk stops
// there, with table, key and value left on the stack, and the result is true; otherwise the
// table is popped once the walk ends and the result is false. Keys that are not members, number
// keys included, are skipped without being converted. The visitor is taken by reference and
// nothing here has a destructor, so a raise inside the walk crosses no live object.
template <typename Visit>
bool forEachMember(lua_State* L, Visit&& visit) {
  [[maybe_unused]] const int table = lua_gettop(L);
  TORVANEL_ASSERT(lua_type(L, table) == LUA_TTABLE);
  lua_pushnil(L);
  while (lua_next(L, -2) != 0) {
    const char* key;
    size_t length;
    if (readMemberKey(L, -2, &key, &length)) {
      const bool stop = visit(key, length);
      TORVANEL_ASSERT(lua_gettop(L) == table + 2);  // visit left table, key and value
      if (stop) return true;
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return false;
}

// Reads a position argument: the number truncated toward zero. False for NaN and for values
// outside the 32-bit signed range, which match no position.
bool readPosition(lua_State* L, int index, int32_t* position) {
  const double value = std::trunc(static_cast<double>(lua_tonumber(L, index)));
  if (std::isnan(value) || value < static_cast<double>(INT32_MIN) ||
      value > static_cast<double>(INT32_MAX)) {
    return false;
  }
  *position = static_cast<int32_t>(value);
  return true;
}

// Walks the module table, which must be on top of the stack, to the member at `position`. On a
// match the stack holds table, key and value, and the key's text is returned through the
// pointers; otherwise the table has been popped and the result is false.
bool findMemberAt(lua_State* L, int32_t position, const char** text, size_t* length) {
  int64_t count = 0;
  return forEachMember(L, [&](const char* key, size_t keyLength) {
    if (++count != position) return false;
    *text = key;
    *length = keyLength;
    return true;
  });
}

// Puts the value on top of the stack in place of the `drop` values under it, by way of a
// transient reference in the Lua registry: luaL_ref, lua_settop, lua_rawgeti, luaL_unref, after
// which the registry holds nothing of the call. Values pass through the registry instead of being
// moved on the stack because the reference is part of what these functions visibly do: luaL_ref's
// one allocation, which can run out of memory, and the free list that luaL_unref leaves behind.
void throughRegistry(lua_State* L, int drop) {
  const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_settop(L, -1 - drop);
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

// The return of a module function: its `results` on top of its `arguments`, nothing else left.
int returnResults([[maybe_unused]] lua_State* L, [[maybe_unused]] int arguments, int results) {
  TORVANEL_ASSERT(lua_gettop(L) == arguments + results);
  return results;
}

}  // namespace

void pushCallbackKey(lua_State* L, const char* id, size_t length) {
  length = lengthToNul(id, length);
  if (length <= kKeyBufferSize - kCallbackKeyPrefixLength) {
    char key[kKeyBufferSize];
    std::memcpy(key, kCallbackKeyPrefix, kCallbackKeyPrefixLength);
    if (length != 0) {
      std::memcpy(key + kCallbackKeyPrefixLength, id, length);
    }
    lua_pushlstring(L, key, kCallbackKeyPrefixLength + length);
  } else {
    lua_pushlstring(L, kCallbackKeyPrefix, kCallbackKeyPrefixLength);
    lua_pushlstring(L, id, length);
    lua_concat(L, 2);
  }
}

bool hasCallbackFunction(lua_State* L, const char* id) {
  [[maybe_unused]] const int top = lua_gettop(L);
  if (!pushModuleTable(L)) {
    return false;
  }
  pushCallbackKey(L, id, std::strlen(id));
  lua_gettable(L, -2);
  const int type = lua_type(L, -1);
  lua_settop(L, -3);
  TORVANEL_ASSERT(lua_gettop(L) == top);
  return type == LUA_TFUNCTION;
}

int getNumCallbacks(lua_State* L) {
  if (lua_gettop(L) != 0) {
    raiseLuaError(L, "Torvanel -> Parameter error in getNumCallbacks()!");
  }
  int64_t count = 0;
  if (pushModuleTable(L)) {
    forEachMember(L, [&](const char*, size_t) {
      ++count;
      return false;
    });
  }
  lua_pushnumber(L, static_cast<lua_Number>(count));
  return returnResults(L, 0, 1);
}

int hasId(lua_State* L) {
  if (lua_gettop(L) != 1) {
    raiseLuaError(L, "Torvanel -> Parameter error in hasId(id)!");
  }
  if (lua_type(L, 1) != LUA_TSTRING) {
    raiseLuaError(L, "Torvanel -> 'id' parameter in hasId(id) must be a string!");
  }
  lua_pushboolean(L, hasCallbackFunction(L, lua_tostring(L, 1)));
  return returnResults(L, 1, 1);
}

int getId(lua_State* L) {
  if (lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TNUMBER) {
    raiseLuaError(L, "Torvanel -> Parameter error in getId(int index)!");
  }
  int32_t position;
  if (readPosition(L, 1, &position) && position >= 1 && pushModuleTable(L)) {
    const char* key;
    size_t length;
    if (findMemberAt(L, position, &key, &length)) {
      // The id is pushed while its key is still on the stack; it then takes the table's slot
      // and key and value are dropped.
      lua_pushlstring(L, key + kCallbackKeyPrefixLength, length - kCallbackKeyPrefixLength);
      lua_replace(L, -4);
      lua_settop(L, -3);
      return returnResults(L, 1, 1);
    }
  }
  lua_pushnil(L);
  return returnResults(L, 1, 1);
}

int getIndexOfId(lua_State* L) {
  if (lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TSTRING) {
    raiseLuaError(L, "Torvanel -> Parameter error in getIndexOfId(string id)!");
  }
  size_t idLength;
  const char* id = lua_tolstring(L, 1, &idLength);
  idLength = lengthToNul(id, idLength);
  if (pushModuleTable(L)) {
    int64_t count = 0;
    // The key equals the id's key when its text after the prefix is the id, byte for byte.
    const bool found = forEachMember(L, [&](const char* key, size_t length) {
      ++count;
      return length - kCallbackKeyPrefixLength == idLength &&
             std::memcmp(key + kCallbackKeyPrefixLength, id, idLength) == 0;
    });
    if (found) {
      lua_settop(L, -4);
      lua_pushnumber(L, static_cast<lua_Number>(count));
      return returnResults(L, 1, 1);
    }
  }
  lua_pushnumber(L, -1);
  return returnResults(L, 1, 1);
}

int getCallback(lua_State* L) {
  const int type = lua_gettop(L) == 1 ? lua_type(L, 1) : LUA_TNONE;
  if (type == LUA_TNUMBER) {
    int32_t position;
    if (readPosition(L, 1, &position) && position >= 1 && pushModuleTable(L)) {
      const char* key;
      size_t length;
      if (findMemberAt(L, position, &key, &length)) {
        throughRegistry(L, 2);  // the value, in place of table and key
        return returnResults(L, 1, 1);
      }
    }
    lua_pushnil(L);
    return returnResults(L, 1, 1);
  }
  if (type != LUA_TSTRING) {
    raiseLuaError(L, "Torvanel -> Parameter error in getCallback(string id : int index)!");
  }
  const char* id = lua_tostring(L, 1);
  // The test and the read are separate table reads; the read takes whatever the field holds.
  if (!hasCallbackFunction(L, id) || !pushModuleTable(L)) {
    lua_pushnil(L);
    return returnResults(L, 1, 1);
  }
  pushCallbackKey(L, id, std::strlen(id));
  lua_gettable(L, -2);
  throughRegistry(L, 1);  // the value, in place of the table
  return returnResults(L, 1, 1);
}

int registerCallback(lua_State* L) {
  if (lua_gettop(L) != 2) {
    raiseLuaError(L, "Torvanel -> Parameters error in register(id, callback)!");
  }
  if (lua_type(L, 1) != LUA_TSTRING) {
    raiseLuaError(L, "Torvanel -> 'id' parameter in register(id, callback) must be a string!");
  }
  if (lua_type(L, 2) != LUA_TFUNCTION) {
    raiseLuaError(L,
                  "Torvanel -> 'callback' parameter in register(id, callback) must be a function!");
  }
  size_t idLength;
  const char* id = lua_tolstring(L, 1, &idLength);
  if (!pushModuleTable(L)) {
    raiseLuaError(L, "Torvanel -> Global 'torvanel' is not a table in register(id, callback)!");
  }
  pushCallbackKey(L, id, idLength);
  // The callback passes through the registry once everything that can raise has been pushed,
  // so no raise can leave its reference behind.
  lua_pushvalue(L, 2);
  throughRegistry(L, 0);
  lua_settable(L, -3);
  lua_pop(L, 1);
  return returnResults(L, 2, 0);
}

int remove(lua_State* L) {
  if (lua_gettop(L) != 1) {
    raiseLuaError(L, "Torvanel -> Parameter error in remove(id)!");
  }
  if (lua_type(L, 1) != LUA_TSTRING) {
    raiseLuaError(L, "Torvanel -> 'id' parameter in remove(id) must be a string!");
  }
  const char* id = lua_tostring(L, 1);
  // A value of another type under the key is not a callback and stays.
  if (!hasCallbackFunction(L, id) || !pushModuleTable(L)) {
    lua_pushboolean(L, 0);
    return returnResults(L, 1, 1);
  }
  pushCallbackKey(L, id, std::strlen(id));
  lua_pushnil(L);
  lua_settable(L, -3);
  lua_pop(L, 1);
  lua_pushboolean(L, 1);
  return returnResults(L, 1, 1);
}

int removeAll(lua_State* L) {
  if (lua_gettop(L) != 0) {
    raiseLuaError(L, "Torvanel -> Parameter error in removeAll()!");
  }
  if (pushModuleTable(L)) {
    forEachMember(L, [&](const char*, size_t) {
      lua_getfield(L, LUA_GLOBALSINDEX, kModuleName);
      lua_pushvalue(L, -3);
      lua_pushnil(L);
      lua_settable(L, -3);
      lua_pop(L, 1);
      return false;
    });
  }
  return returnResults(L, 0, 0);
}

const luaL_Reg kCallbackRegistryFunctions[] = {
    {"getNumCallbacks", getNumCallbacks},
    {"hasId", hasId},
    {"getId", getId},
    {"getIndexOfId", getIndexOfId},
    {"getCallback", getCallback},
    {"register", registerCallback},
    {"remove", remove},
    {"removeAll", removeAll},
    {nullptr, nullptr},
};

}  // namespace torvanel
