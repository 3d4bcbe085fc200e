// The writers of the block's head and of its boolean, number, string and nil items, the one
// writer of a plain value's item (writePlainItem), shared by writeParameterBlock,
// writeBlockValues and the table writer, and the one loop over the values of both
// (writeValues).
//
// A block is written through a cursor into the caller's string, which is grown ahead of each
// item by the most that item can take and cut to the written length at the end, so that small
// pieces cost no call each; a long string that finds no room is appended instead, so that its
// bytes are written once. Each writer takes the number of bytes used so far and returns the
// number used after its item.
#ifndef TORVANEL_MARSHAL_BLOCK_ITEM_WRITER_H
#define TORVANEL_MARSHAL_BLOCK_ITEM_WRITER_H

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <string>

extern "C" {
#include <lua.h>
}

#include "base/invariant.h"
#include "base/scratch_string.h"
#include "marshal/block_table_writer.h"
#include "marshal/number_text.h"
#include "marshal/parameter_block.h"

namespace torvanel::block_items {

constexpr size_t kHeadSize = 11 + 1;                                     // count#
constexpr size_t kBooleanItemSize = 3;                                   // B1#
constexpr size_t kNilItemSize = 4;                                       // S0*#
constexpr size_t kNumberItemSize = 1 + 2 + 1 + kNumberTextCapacity + 1;  // N<length>*<text>#
constexpr size_t kStringItemOverhead = 1 + 20 + 1 + 1;                   // S<length>*<payload>#
constexpr size_t kTableHeadSize = 1 + 20 + 1 + 20 + 1;                   // T<n>*<m>#
constexpr size_t kGuessedItemSize = 12;
static_assert(kNumberTextCapacity < 100, "a number text's length takes two digits at most");
constexpr size_t kGuessedItems = 64;

// A block that lacks room for an item is grown to twice its size, or by kMostRoomAhead bytes
// once it is larger than that, and always by enough for the item. Growing writes zeros into all
// the room it makes: doubling the block after a long string would write as many bytes again.
constexpr size_t kMostRoomAhead = kScratchKeepLimit;

// String payloads from this length on that find no room are appended to the block instead of
// copied into room made for them, which would write each of their bytes twice (zeros first).
constexpr size_t kAppendedPayload = 256;

// Grows the block to hold at least `more` bytes after the first `used` ones.
inline void growFor(std::string& block, size_t used, size_t more) {
  block.resize(std::max(block.size() + std::min(block.size(), kMostRoomAhead), used + more));
}

// Makes room for `more` bytes after the first `used` ones and returns the start of the block.
inline char* roomFor(std::string& block, size_t used, size_t more) {
  if (block.size() - used < more) growFor(block, used, more);
  return &block[0];
}

// Replaces the content of `block` with the head of a block of `count` items, with room for a
// few items after it.
inline size_t writeHead(std::string& block, int count) {
  const size_t guess =
      kHeadSize + kGuessedItemSize * std::min(static_cast<size_t>(count), kGuessedItems);
  block.resize(guess);  // keeps the capacity, so a reused string allocates nothing
  char* at = &block[0];
  at = std::to_chars(at, at + kHeadSize, count).ptr;
  *at++ = '#';
  return static_cast<size_t>(at - block.data());
}

inline size_t writeBoolean(std::string& block, size_t used, bool value) {
  char* const at = roomFor(block, used, kBooleanItemSize) + used;
  at[0] = 'B';
  at[1] = value ? '1' : '0';
  at[2] = '#';
  return used + kBooleanItemSize;
}

inline size_t writeNumber(std::string& block, size_t used, double value) {
  char text[kNumberTextCapacity];
  const size_t length = formatNumberText(value, text);
  char* const start = roomFor(block, used, kNumberItemSize) + used;
  char* at = start;
  *at++ = 'N';
  at = std::to_chars(at, at + 2, length).ptr;
  *at++ = '*';
  std::memcpy(at, text, sizeof text);  // the whole buffer: a fixed-size copy is cheaper
  at += length;
  *at++ = '#';
  return used + static_cast<size_t>(at - start);
}

// A string item whose long payload finds no room: the block cut to the bytes used, its capacity
// grown once (at least doubled, as growing does) for the whole item, then the item appended, so
// that each byte of the payload is written once. The block ends with the item, with no room
// after it. Cold, so that it stays out of the writers' inlined common paths.
[[gnu::cold]] inline size_t appendString(std::string& block, size_t used, const char* bytes,
                                         size_t length) {
  // "S<length>*", its digits written from the end: std::to_chars called from cold code too would
  // be kept out of line for the writers' common paths as well.
  char head[kStringItemOverhead];
  char* const end = head + sizeof head;
  char* at = end;
  *--at = '*';
  size_t rest = length;
  do {
    *--at = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  *--at = 'S';
  const size_t headLength = static_cast<size_t>(end - at);
  const size_t needed = used + headLength + length + 1;
  block.resize(used);
  if (needed > block.capacity()) block.reserve(std::max(needed, 2 * block.capacity()));
  block.append(at, headLength);
  block.append(bytes, length);
  block.push_back('#');
  return needed;
}

inline size_t writeString(std::string& block, size_t used, const char* bytes, size_t length) {
  const size_t item = kStringItemOverhead + length;
  if (block.size() - used < item) {
    if (length >= kAppendedPayload) return appendString(block, used, bytes, length);
    growFor(block, used, item);
  }
  char* const start = &block[0] + used;
  char* at = start;
  *at++ = 'S';
  at = std::to_chars(at, at + 20, length).ptr;
  *at++ = '*';
  std::memcpy(at, bytes, length);
  at += length;
  *at++ = '#';
  return used + static_cast<size_t>(at - start);
}

inline size_t writeNil(std::string& block, size_t used) {
  char* const at = roomFor(block, used, kNilItemSize) + used;
  std::memcpy(at, "S0*#", kNilItemSize);
  return used + kNilItemSize;
}

// The item of a plain value, a boolean, number, string or nil: the value at stack position
// `index`, of Lua type `type`, is written after the first `used` bytes, and `used` counts it.
// Returns false, with nothing written, for a value of any other type. Calls only lua_toboolean,
// lua_tonumber and lua_tolstring (on a string), which neither raise nor allocate. Always inlined:
// left to itself, the inliner keeps std::to_chars out of line in the table writer, which then
// writes its items measurably slower.
[[gnu::always_inline]] inline bool writePlainItem(lua_State* L, int index, int type,
                                                  std::string& block, size_t& used) {
  switch (type) {
    case LUA_TBOOLEAN: used = writeBoolean(block, used, lua_toboolean(L, index) != 0); break;
    case LUA_TNUMBER: used = writeNumber(block, used, lua_tonumber(L, index)); break;
    case LUA_TSTRING: {
      size_t length = 0;
      const char* bytes = lua_tolstring(L, index, &length);
      used = writeString(block, used, bytes, length);
      break;
    }
    case LUA_TNIL: used = writeNil(block, used); break;
    default: return false;
  }
  TORVANEL_ASSERT(used <= block.size());  // each item within the room made for it
  return true;
}

// The head of a table item of `sequence` values and `pairs` key/value pairs.
inline size_t writeTableHead(std::string& block, size_t used, size_t sequence, size_t pairs) {
  char* const start = roomFor(block, used, kTableHeadSize) + used;
  char* at = start;
  *at++ = 'T';
  at = std::to_chars(at, at + 20, sequence).ptr;
  *at++ = '*';
  at = std::to_chars(at, at + 20, pairs).ptr;
  *at++ = '#';
  return used + static_cast<size_t>(at - start);
}

// The item of a value that is not plain, after the first `used` bytes: with kTables, a table's
// item; false for any other value, which fills *error with kTables.
template <bool kTables>
inline bool writeOtherItem(lua_State* L, int index, int type, int argument, std::string& block,
                           size_t& used, BlockWriteError* error) {
  if constexpr (kTables) {
    if (type == LUA_TTABLE) return writeTableItem(L, index, argument, block, used, *error);
    error->kind = BlockWriteError::Kind::kUnsupportedValue;
    error->argument = argument;
    error->typeName = blockTypeName(type);
    clearPath(*error);
  }
  return false;
}

// The loop of both writers over the values at first..last: writeBlockValues with kTables,
// writeParameterBlock without (a table is then a value that cannot be written, and `error` is
// null). Always inlined, so that each writer is one function with its item writers in it.
template <bool kTables>
[[gnu::always_inline]] inline bool writeValues(lua_State* L, int first, int last,
                                               std::string& block, BlockWriteError* error) {
  const int count = first <= last ? last - first + 1 : 0;
  size_t used = writeHead(block, count);

  for (int index = first; index <= last; ++index) {
    const int type = lua_type(L, index);
    if (!writePlainItem(L, index, type, block, used) &&
        !writeOtherItem<kTables>(L, index, type, index - first + 1, block, used, error)) {
      block.clear();
      return false;
    }
    TORVANEL_ASSERT(used <= block.size());  // each item within the room made for it
    if (index == last) break;               // no overflow when last is INT_MAX
  }
  block.resize(used);
  return true;
}

}  // namespace torvanel::block_items

#endif
