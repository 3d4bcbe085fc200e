// Helpers of the marshal tests: a Lua state per test, Lua values as plain C++ values, and a
// buffer that puts a block right before (or after) an inaccessible page so that any read
// outside the block crashes the test.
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
};

// clang-format off
inline Value B(bool b) { Value v; v.type = LUA_TBOOLEAN; v.boolean = b; return v; }
inline Value N(double n) { Value v; v.type = LUA_TNUMBER; v.number = n; return v; }
inline Value S(std::string s) { Value v; v.type = LUA_TSTRING; v.string = std::move(s); return v; }
// clang-format on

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
    default: *os << "Lua type " << v.type; break;
  }
}

inline void pushValue(lua_State* L, const Value& v) {
  switch (v.type) {
    case LUA_TBOOLEAN: lua_pushboolean(L, v.boolean); break;
    case LUA_TNUMBER: lua_pushnumber(L, v.number); break;
    case LUA_TSTRING: lua_pushlstring(L, v.string.data(), v.string.size()); break;
    default: lua_pushnil(L); break;
  }
}

// Reads the values at stack positions first..top.
inline std::vector<Value> valuesFrom(lua_State* L, int first) {
  std::vector<Value> values;
  for (int i = first; i <= lua_gettop(L); ++i) {
    Value v;
    v.type = lua_type(L, i);
    if (v.type == LUA_TBOOLEAN) v.boolean = lua_toboolean(L, i) != 0;
    if (v.type == LUA_TNUMBER) v.number = lua_tonumber(L, i);
    if (v.type == LUA_TSTRING) {
      size_t length = 0;
      const char* bytes = lua_tolstring(L, i, &length);
      v.string.assign(bytes, length);
    }
    values.push_back(v);
  }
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

  // Writes the block of the whole stack.
  std::string writeAll() {
    std::string block;
    EXPECT_TRUE(writeParameterBlock(L, 1, lua_gettop(L), block));
    return block;
  }

  // Reads a block placed once against a guard page after it and once against one before it,
  // checks both readings agree and that the returned count matches what was pushed, and
  // returns the values. Leaves the stack as it found it.
  std::vector<Value> readBlock(const std::string& block) {
    std::vector<Value> first = readAt(guard_.endingAtGuard(block), block.size());
    std::vector<Value> second = readAt(guard_.startingAtGuard(block), block.size());
    EXPECT_EQ(first, second);
    return first;
  }

  lua_State* L = nullptr;

 private:
  std::vector<Value> readAt(const char* bytes, size_t length) {
    const int top = lua_gettop(L);
    const ParameterCount head = readParameterCount(bytes, length);
    EXPECT_LE(head.headEnd, length);
    // A block of n bytes holds fewer than n items, so room for that many is enough even when
    // the count is far larger (callers make room for the count, and raise when they cannot).
    const size_t room = std::min<size_t>(head.count > 0 ? head.count : 0, length);
    EXPECT_TRUE(lua_checkstack(L, static_cast<int>(room)));
    const int pushed = pushParameterValues(L, bytes, length, head.headEnd, head.count);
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
