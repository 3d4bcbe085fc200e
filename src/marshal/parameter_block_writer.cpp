// writeParameterBlock: Lua values to a parameter block.
//
// The block is written through a cursor into the caller's string, which is grown ahead of each
// item by the most that item can take and cut to the written length at the end, so that
// small pieces cost no call each.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/invariant.h"
#include "marshal/number_text.h"
#include "marshal/parameter_block.h"

namespace torvanel {

namespace {

constexpr size_t kHeadSize = 11 + 1;                                     // count#
constexpr size_t kBooleanItemSize = 3;                                   // B1#
constexpr size_t kNilItemSize = 4;                                       // S0*#
constexpr size_t kNumberItemSize = 1 + 2 + 1 + kNumberTextCapacity + 1;  // N<length>*<text>#
constexpr size_t kStringItemOverhead = 1 + 20 + 1 + 1;                   // S<length>*<payload>#
constexpr size_t kGuessedItemSize = 12;
static_assert(kNumberTextCapacity < 100, "a number text's length takes two digits at most");
constexpr size_t kGuessedItems = 64;

// Makes room for `more` bytes after the first `used` ones and returns the start of the block.
char* roomFor(std::string& block, size_t used, size_t more) {
  if (block.size() - used < more) block.resize(std::max(block.size() * 2, used + more));
  return &block[0];
}

}  // namespace

bool writeParameterBlock(lua_State* L, int first, int last, std::string& block) {
  const int count = first <= last ? last - first + 1 : 0;
  const size_t guess =
      kHeadSize + kGuessedItemSize * std::min(static_cast<size_t>(count), kGuessedItems);
  block.resize(guess);  // keeps the capacity, so a reused string allocates nothing

  char* at = &block[0];
  at = std::to_chars(at, at + kHeadSize, count).ptr;
  *at++ = '#';
  size_t used = static_cast<size_t>(at - block.data());

  for (int index = first; index <= last; ++index) {
    switch (lua_type(L, index)) {
      case LUA_TBOOLEAN:
        at = roomFor(block, used, kBooleanItemSize) + used;
        at[0] = 'B';
        at[1] = lua_toboolean(L, index) ? '1' : '0';
        at[2] = '#';
        used += kBooleanItemSize;
        break;
      case LUA_TNUMBER: {
        char text[kNumberTextCapacity];
        const size_t length = formatNumberText(lua_tonumber(L, index), text);
        char* const start = roomFor(block, used, kNumberItemSize) + used;
        at = start;
        *at++ = 'N';
        at = std::to_chars(at, at + 2, length).ptr;
        *at++ = '*';
        std::memcpy(at, text, sizeof text);  // the whole buffer: a fixed-size copy is cheaper
        at += length;
        *at++ = '#';
        used += static_cast<size_t>(at - start);
        break;
      }
      case LUA_TSTRING: {
        size_t length = 0;
        const char* bytes = lua_tolstring(L, index, &length);
        char* const start = roomFor(block, used, kStringItemOverhead + length) + used;
        at = start;
        *at++ = 'S';
        at = std::to_chars(at, at + 20, length).ptr;
        *at++ = '*';
        std::memcpy(at, bytes, length);
        at += length;
        *at++ = '#';
        used += static_cast<size_t>(at - start);
        break;
      }
      case LUA_TNIL:
        at = roomFor(block, used, kNilItemSize) + used;
        std::memcpy(at, "S0*#", kNilItemSize);
        used += kNilItemSize;
        break;
      default: block.clear(); return false;
    }
    TORVANEL_ASSERT(used <= block.size());  // each item within the room made for it
    if (index == last) break;               // no overflow when last is INT_MAX
  }
  block.resize(used);
  return true;
}

}  // namespace torvanel
