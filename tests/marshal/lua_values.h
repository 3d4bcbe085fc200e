// Helpers of the marshal tests: a Lua state per test, Lua values (tables of them too) as plain
// C++ values, and a buffer that puts a block right before (or after) an inaccessible page so that
// any read outside the block crashes the test.
#ifndef TORVANEL_TESTS_MARSHAL_LUA_VALUES_H
#define TORVANEL_TESTS_MARSHAL_LUA_VALUES_H

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "marshal/parameter_block.h"

namespace torvanel::test {

// A Lua value that a block can carry.
struct Value {
  int type = LUA_TNIL;
  bool boolean = false;
  double number = 0;
  std::string string;
  // A table's keys in the order of keyLess (below), and the value under each.
  std::vector<Value> keys;
  std::vector<Value> values;
};

// An order of the values that can be table keys (booleans, numbers but NaN, strings).
inline bool keyLess(const Value& a, const Value& b) {
  if (a.type != b.type) return a.type < b.type;
  switch (a.type) {
    case LUA_TBOOLEAN: return a.boolean < b.boolean;
    case LUA_TNUMBER: return a.number < b.number;
    case LUA_TSTRING: return a.string < b.string;
    default: return false;
  }
}

// clang-format off
inline Value B(bool b) { Value v; v.type = LUA_TBOOLEAN; v.boolean = b; return v; }
inline Value N(double n) { Value v; v.type = LUA_TNUMBER; v.number = n; return v; }
inline Value S(std::string s) { Value v; v.type = LUA_TSTRING; v.string = std::move(s); return v; }
// clang-format on

// A table of these pairs (a key given twice keeps its last value).
inline Value Map(std::vector<std::pair<Value, Value>> pairs) {
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return keyLess(a.first, b.first); });
  Value v;
  v.type = LUA_TTABLE;
  for (auto& [key, value] : pairs) {
    if (!v.keys.empty() && !keyLess(v.keys.back(), key)) {
      v.values.back() = std::move(value);
      continue;
    }
    v.keys.push_back(std::move(key));
    v.values.push_back(std::move(value));
  }
  return v;
}

// A table of these values at keys 1..n.
inline Value List(std::vector<Value> items) {
  std::vector<std::pair<Value, Value>> pairs;
  for (size_t i = 0; i < items.size(); ++i) {
    pairs.emplace_back(N(static_cast<double>(i + 1)), std::move(items[i]));
  }
  return Map(std::move(pairs));
}

// Whether this Lua keeps the sign of a NaN that it is given. Standard Lua stores the double as
// it is; LuaJIT keeps a single NaN of its own (its value tags live in NaN payloads), whatever
// NaN it was given.
inline bool luaKeepsNanSign() {
  static const bool keeps = [] {
    lua_State* L = luaL_newstate();
    const double nan = std::nan("");
    lua_pushnumber(L, std::copysign(nan, 1.0));
    lua_pushnumber(L, std::copysign(nan, -1.0));
    const bool result = !std::signbit(lua_tonumber(L, 1)) && std::signbit(lua_tonumber(L, 2));
    lua_close(L);
    return result;
  }();
  return keeps;
}

// Numbers compare by bits, except that any two NaNs of the same sign are equal (of any sign,
// where the Lua does not keep the sign of a NaN).
inline bool operator==(const Value& a, const Value& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case LUA_TBOOLEAN: return a.boolean == b.boolean;
    case LUA_TSTRING: return a.string == b.string;
    case LUA_TNUMBER:
      if (std::isnan(a.number) || std::isnan(b.number)) {
        return std::isnan(a.number) && std::isnan(b.number) &&
               (!luaKeepsNanSign() || std::signbit(a.number) == std::signbit(b.number));
      }
      return std::memcmp(&a.number, &b.number, sizeof(double)) == 0;
    case LUA_TTABLE: return a.keys == b.keys && a.values == b.values;
    default: return true;
  }
}

inline void PrintTo(const Value& v, std::ostream* os) {
  switch (v.type) {
    case LUA_TBOOLEAN: *os << (v.boolean ? "true" : "false"); break;
    case LUA_TNUMBER: {
      char text[40];
      std::snprintf(text, sizeof text, "%.17g", v.number);
      *os << "number " << text;
      break;
    }
    case LUA_TSTRING: *os << "string \"" << testing::PrintToString(v.string) << "\""; break;
    case LUA_TTABLE:
      *os << "{";
      for (size_t i = 0; i < v.keys.size(); ++i) {
        *os << (i == 0 ? "[" : ", [");
        PrintTo(v.keys[i], os);
        *os << "] = ";
        PrintTo(v.values[i], os);
      }
      *os << "}";
      break;
    default: *os << "Lua type " << v.type; break;
  }
}

inline void pushValue(lua_State* L, const Value& v) {
  switch (v.type) {
    case LUA_TBOOLEAN: lua_pushboolean(L, v.boolean); break;
    case LUA_TNUMBER: lua_pushnumber(L, v.number); break;
    case LUA_TSTRING: lua_pushlstring(L, v.string.data(), v.string.size()); break;
    case LUA_TTABLE:
      ASSERT_TRUE(lua_checkstack(L, 3));
      lua_createtable(L, 0, static_cast<int>(v.keys.size()));
      for (size_t i = 0; i < v.keys.size(); ++i) {
        pushValue(L, v.keys[i]);
        pushValue(L, v.values[i]);
        lua_rawset(L, -3);
      }
      break;
    default: lua_pushnil(L); break;
  }
}

// Reads the value at stack position `index` (a positive one), tables whole.
inline Value valueAt(lua_State* L, int index) {
  Value v;
  v.type = lua_type(L, index);
  if (v.type == LUA_TBOOLEAN) v.boolean = lua_toboolean(L, index) != 0;
  if (v.type == LUA_TNUMBER) v.number = lua_tonumber(L, index);
  if (v.type == LUA_TSTRING) {
    size_t length = 0;
    const char* bytes = lua_tolstring(L, index, &length);
    v.string.assign(bytes, length);
  }
  if (v.type == LUA_TTABLE) {
    EXPECT_TRUE(lua_checkstack(L, 2));
    std::vector<std::pair<Value, Value>> pairs;
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
      const int top = lua_gettop(L);
      pairs.emplace_back(valueAt(L, top - 1), valueAt(L, top));
      lua_pop(L, 1);
    }
    v = Map(std::move(pairs));
  }
  return v;
}

// Reads the values at stack positions first..top.
inline std::vector<Value> valuesFrom(lua_State* L, int first) {
  std::vector<Value> values;
  for (int i = first; i <= lua_gettop(L); ++i) values.push_back(valueAt(L, i));
  return values;
}

// Two pages with the block at the end of the first and an inaccessible page after it, or at
// the start of the second with the inaccessible page before it.
class GuardedBuffer {
 public:
  GuardedBuffer() : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {}
  ~GuardedBuffer() { release(); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  // Copies `bytes` so that the byte after its end is inaccessible.
  const char* endingAtGuard(const std::string& bytes) {
    char* data = map(bytes.size(), true);
    char* at = data + (mappedData_ - bytes.size());
    std::memcpy(at, bytes.data(), bytes.size());
    return at;
  }

  // Copies `bytes` so that the byte before its start is inaccessible.
  const char* startingAtGuard(const std::string& bytes) {
    char* data = map(bytes.size(), false);
    std::memcpy(data, bytes.data(), bytes.size());
    return data;
  }

 private:
  char* map(size_t size, bool guardAfter) {
    release();
    mappedData_ = (size + page_ - 1) / page_ * page_;
    if (mappedData_ == 0) mappedData_ = page_;
    mapped_ = mappedData_ + page_;
    void* base = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(base, MAP_FAILED);
    base_ = static_cast<char*>(base);
    char* guard = guardAfter ? base_ + mappedData_ : base_;
    EXPECT_EQ(mprotect(guard, page_, PROT_NONE), 0);
    return guardAfter ? base_ : base_ + page_;
  }

  void release() {
    if (base_ != nullptr) munmap(base_, mapped_);
    base_ = nullptr;
  }

  size_t page_;
  char* base_ = nullptr;
  size_t mapped_ = 0;
  size_t mappedData_ = 0;
};

// A fresh Lua state for each test.
class BlockTest : public testing::Test {
 protected:
  void SetUp() override {
    L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
  }
  void TearDown() override { lua_close(L); }

  // Runs a chunk and leaves its results on the stack, which must be empty before.
  void pushResultsOf(const char* chunk) {
    ASSERT_EQ(lua_gettop(L), 0);
    ASSERT_EQ(luaL_dostring(L, chunk), 0) << lua_tostring(L, -1);
  }

  // Writes the block of the whole stack, which holds no table, and checks that writeBlockValues
  // writes the same bytes.
  std::string writeAll() {
    std::string block;
    EXPECT_TRUE(writeParameterBlock(L, 1, lua_gettop(L), block));
    std::string withTables;
    BlockWriteError error;
    EXPECT_TRUE(lua_checkstack(L, kTableWriteSlots));
    EXPECT_TRUE(writeBlockValues(L, 1, lua_gettop(L), withTables, error));
    EXPECT_EQ(withTables, block);
    return block;
  }

  // Writes the block of the whole stack with writeBlockValues.
  std::string writeAllWithTables() {
    std::string block;
    BlockWriteError error;
    EXPECT_TRUE(lua_checkstack(L, kTableWriteSlots));
    EXPECT_TRUE(writeBlockValues(L, 1, lua_gettop(L), block, error));
    return block;
  }

  // Reads a block with pushParameterValues, placed once against a guard page after it and once
  // against one before it, checks both readings agree and that the returned count matches what
  // was pushed, and returns the values. Leaves the stack as it found it. Also checks that
  // pushBlockValues reads the same values: the block holds no table item.
  std::vector<Value> readBlock(const std::string& block) {
    std::vector<Value> first = readAt(guard_.endingAtGuard(block), block.size(), false);
    std::vector<Value> second = readAt(guard_.startingAtGuard(block), block.size(), false);
    EXPECT_EQ(first, second);
    EXPECT_EQ(readBlockWithTables(block), first) << "read by pushBlockValues";
    return first;
  }

  // The same with pushBlockValues.
  std::vector<Value> readBlockWithTables(const std::string& block) {
    std::vector<Value> first = readAt(guard_.endingAtGuard(block), block.size(), true);
    std::vector<Value> second = readAt(guard_.startingAtGuard(block), block.size(), true);
    EXPECT_EQ(first, second);
    return first;
  }

  lua_State* L = nullptr;

 private:
  std::vector<Value> readAt(const char* bytes, size_t length, bool tables) {
    const int top = lua_gettop(L);
    const ParameterCount head = readParameterCount(bytes, length);
    EXPECT_LE(head.headEnd, length);
    // A block of n bytes holds fewer than n items, so room for that many is enough even when
    // the count is far larger (callers make room for the count, and raise when they cannot).
    const size_t room = std::min<size_t>(head.count > 0 ? head.count : 0, length);
    EXPECT_TRUE(lua_checkstack(L, static_cast<int>(room)));
    const int pushed = tables ? pushBlockValues(L, bytes, length, head.headEnd, head.count)
                              : pushParameterValues(L, bytes, length, head.headEnd, head.count);
    EXPECT_EQ(pushed, lua_gettop(L) - top);
    EXPECT_LE(pushed, head.count > 0 ? head.count : 0);
    std::vector<Value> values = valuesFrom(L, top + 1);
    lua_settop(L, top);
    return values;
  }

  GuardedBuffer guard_;
};

}  // namespace torvanel::test

#endif
