// pushBlockValues: a block, tables included, to Lua values.
//
// The top level reads by the loop of pushParameterValues (block_item_reader.h), plus table
// items. A table item is read by recursion, which the depth limit bounds. Its counts are
// checked against the bytes left before anything is made: every item takes three bytes or
// more, so n values and m pairs need 3 * (n + 2 * m) bytes, besides the bytes that the items
// after it in the enclosing tables need (`reserved`). Counts that claim more stop the reader,
// which bounds the table's size and the sizes of all the tables nested in it together by what
// the block holds. Malformed items report null, and pushTableItem pops the whole table.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "marshal/block_item_reader.h"
#include "marshal/parameter_block.h"

namespace torvanel::block_items {

namespace {

constexpr uint64_t kMinItemSize = 3;                 // B1#, N*#, S*#; a table head takes five
constexpr uint64_t kCountLimit = uint64_t{1} << 50;  // more items than any block holds

// One or more digits at `from` followed by `stop`: their value (saturated at kCountLimit) in
// `value` and the position of `stop`, or null.
const char* readCount(const char* from, const char* end, char stop, uint64_t& value) {
  uint64_t digits = 0;
  const char* p = from;
  for (; p != end && isDigit(*p); ++p) {
    if (digits < kCountLimit) digits = digits * 10 + static_cast<uint64_t>(*p - '0');
  }
  if (p == from || p == end || *p != stop) return nullptr;
  value = digits;
  return p;
}

const char* pushTable(lua_State* L, const char* tag, const char* end, int level, uint64_t reserved);

// The value item after `cursor` inside a table at `level`: pushes it and returns its closing
// byte, or null when it is malformed. `reserved` bytes after it belong to later items.
const char* pushValueItem(lua_State* L, const char* cursor, const char* end, int level,
                          uint64_t reserved) {
  const char* const tag = cursor + 1;
  if (tag == end) return nullptr;
  switch (*tag) {
    case 'B': return pushBooleanItem(L, tag, end);
    case 'N': return pushNumberItem(L, tag, end);
    case 'S': return pushStringItem(L, tag, end);
    case 'T': return pushTable(L, tag, end, level + 1, reserved);
    default: return nullptr;
  }
}

// The key item after `cursor`: a boolean, a number but NaN, or a string.
const char* pushKeyItem(lua_State* L, const char* cursor, const char* end) {
  const char* const tag = cursor + 1;
  if (tag == end) return nullptr;
  switch (*tag) {
    case 'B': return pushBooleanItem(L, tag, end);
    case 'N': {
      double key = 0;
      const char* const close = readNumberItem(tag, end, key);
      if (close == nullptr || std::isnan(key)) return nullptr;
      lua_pushnumber(L, key);
      return close;
    }
    case 'S': return pushStringItem(L, tag, end);
    default: return nullptr;
  }
}

// The table item whose tag is at `tag`, at `level` (1 for a table outside any other).
const char* pushTable(lua_State* L, const char* tag, const char* end, int level,
                      uint64_t reserved) {
  if (level > kMaxTableDepth) return nullptr;
  uint64_t values = 0;
  uint64_t pairs = 0;
  const char* star = readCount(tag + 1, end, '*', values);
  if (star == nullptr) return nullptr;
  const char* cursor = readCount(star + 1, end, '#', pairs);
  if (cursor == nullptr) return nullptr;
  const uint64_t left = static_cast<uint64_t>(end - (cursor + 1));
  if (left < reserved || values > (left - reserved) / kMinItemSize ||
      pairs > ((left - reserved) / kMinItemSize - values) / 2) {
    return nullptr;
  }
  if (!lua_checkstack(L, 3)) return nullptr;  // the table, a key and a value

  // Both counts are below INT_MAX / 2 here unless the block is gigabytes long.
  const int n = values <= INT32_MAX ? static_cast<int>(values) : INT32_MAX;
  const int m = pairs <= INT32_MAX ? static_cast<int>(pairs) : INT32_MAX;
  if (static_cast<uint64_t>(n) != values || static_cast<uint64_t>(m) != pairs) return nullptr;
  lua_createtable(L, n, m);
  const int table = lua_gettop(L);
  for (int key = 1; key <= n; ++key) {
    const uint64_t after = reserved + kMinItemSize * (static_cast<uint64_t>(n - key) + 2 * pairs);
    cursor = pushValueItem(L, cursor, end, level, after);
    if (cursor == nullptr) return nullptr;
    lua_rawseti(L, table, key);
  }
  for (int pair = 1; pair <= m; ++pair) {
    cursor = pushKeyItem(L, cursor, end);
    if (cursor == nullptr) return nullptr;
    const uint64_t after = reserved + kMinItemSize * 2 * static_cast<uint64_t>(m - pair);
    cursor = pushValueItem(L, cursor, end, level, after);
    if (cursor == nullptr) return nullptr;
    lua_rawset(L, table);
  }
  return cursor;
}

}  // namespace

const char* pushTableItem(lua_State* L, const char* tag, const char* end) {
  const int top = lua_gettop(L);
  const char* const close = pushTable(L, tag, end, 1, 0);
  if (close == nullptr) lua_settop(L, top);  // the table read so far
  return close;
}

}  // namespace torvanel::block_items

namespace torvanel {

int pushBlockValues(lua_State* L, const char* bytes, size_t length, size_t headEnd, int32_t count) {
  return block_items::pushValues<true>(L, bytes, length, headEnd, count);
}

}  // namespace torvanel
