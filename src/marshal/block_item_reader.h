// The readers of the block's counts and of its boolean, number and string items, and the one
// loop over a block's items (pushValues), shared by pushParameterValues and pushBlockValues.
//
// An item reader takes the position of the item's tag and the end of the block and returns the
// position of the item's closing byte, or null when the item would run past the end; it pushes
// the item's value only when it returns a position.
#ifndef TORVANEL_MARSHAL_BLOCK_ITEM_READER_H
#define TORVANEL_MARSHAL_BLOCK_ITEM_READER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {
#include <lua.h>
}

#include "marshal/number_text.h"
#include "marshal/short_decimal.h"

namespace torvanel::block_items {

inline bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline bool isDigit(char c) { return static_cast<unsigned char>(c) - unsigned{'0'} <= 9; }

// Reads text[0, length) as atoi reads a NUL-terminated text: white space, an optional sign,
// then digits up to the first other byte; 0 when there are none. Values beyond the 32-bit
// range saturate (as atoi does where long is 32 bits wide).
inline int32_t readDecimal(const char* text, size_t length) {
  size_t i = 0;
  while (i < length && isCSpace(text[i])) ++i;
  bool negative = false;
  if (i < length && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const int64_t limit = negative ? int64_t{INT32_MAX} + 1 : int64_t{INT32_MAX};
  int64_t value = 0;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value >= limit) {
      value = limit;
      break;
    }
  }
  return static_cast<int32_t>(negative ? -value : value);
}

// The first `byte` in [from, end), or null. The bytes searched for ("#" after a short count
// or number text, "*" after short length digits) usually lie within a few bytes, nearer than
// a call of memchr pays off; the rest of a long span goes to memchr.
inline const char* find(const char* from, const char* end, char byte) {
  constexpr std::ptrdiff_t kNear = 16;
  const char* const near = end - from > kNear ? from + kNear : end;
  for (; from != near; ++from) {
    if (*from == byte) return from;
  }
  if (from == end) return nullptr;
  return static_cast<const char*>(std::memchr(from, byte, static_cast<size_t>(end - from)));
}

// Up to nine digits right at `from` followed by `stop` (the common form of counts and string
// lengths): their value in `value` and the position of `stop`, or null for any other text,
// which the general reading handles. Nine digits stay below the 32-bit range.
inline const char* readPlainDigits(const char* from, const char* end, char stop, int32_t& value) {
  constexpr std::ptrdiff_t kMaxDigits = 9;
  const char* const last = end - from > kMaxDigits ? from + kMaxDigits : end;
  int32_t digits = 0;
  const char* p = from;
  for (; p != last && isDigit(*p); ++p) digits = digits * 10 + (*p - '0');
  if (p == end || *p != stop) return nullptr;
  value = digits;
  return p;
}

// B, value byte, closing byte.
inline const char* pushBooleanItem(lua_State* L, const char* tag, const char* end) {
  if (end - tag < 3) return nullptr;
  lua_pushboolean(L, tag[1] == '1');
  return tag + 2;
}

// N, ignored length digits, *, text, #. The value is left in `value`; nothing is pushed.
inline const char* readNumberItem(const char* tag, const char* end, double& value) {
  const char* star = find(tag + 1, end, '*');
  if (star == nullptr) return nullptr;
  const char* text = star + 1;
  // The text runs up to the first "#" after it. A short plain decimal that a "#" ends is all
  // of it, read exactly on the spot; any other text is found and read in full.
  value = 0;
  const char* close = scanShortDecimal(text, end, value);
  if (close == nullptr || close == end || *close != '#') {
    close = find(text, end, '#');
    if (close == nullptr) return nullptr;
    value = parseNumberText(text, static_cast<size_t>(close - text));
  }
  return close;
}

inline const char* pushNumberItem(lua_State* L, const char* tag, const char* end) {
  double value = 0;
  const char* const close = readNumberItem(tag, end, value);
  if (close != nullptr) lua_pushnumber(L, value);
  return close;
}

// S, length digits, *, payload, closing byte.
inline const char* pushStringItem(lua_State* L, const char* tag, const char* end) {
  int32_t declared = 0;
  const char* star = readPlainDigits(tag + 1, end, '*', declared);
  if (star == nullptr) {
    star = find(tag + 1, end, '*');
    if (star == nullptr) return nullptr;
    declared = readDecimal(tag + 1, static_cast<size_t>(star - (tag + 1)));
  }
  const size_t size = declared > 0 ? static_cast<size_t>(declared) : 0;
  const char* payload = star + 1;
  if (size >= static_cast<size_t>(end - payload)) return nullptr;
  lua_pushlstring(L, payload, size);
  return payload + size;
}

// T, counts, the table's items: the table item of an argument (a table outside any other), read
// as pushBlockValues says (block_table_reader.cpp). A malformed one pushes nothing: the table
// read so far is popped.
const char* pushTableItem(lua_State* L, const char* tag, const char* end);

// The loop of both readers over the `count` items after `headEnd`: pushBlockValues with
// kTables, pushParameterValues without, which skips a "T" as an unknown tag. The cursor stays on
// the closing byte of the previous item (the head's "#" at first). An item is pushed only when
// every byte it claims, its closing byte included, lies inside the block; the first item that
// would run past the end stops the loop, which keeps the values pushed so far. Always inlined,
// so that each reader is one function with its item readers in it.
template <bool kTables>
[[gnu::always_inline]] inline int pushValues(lua_State* L, const char* bytes, size_t length,
                                             size_t headEnd, int32_t count) {
  if (count <= 0 || headEnd >= length) return 0;
  const char* const end = bytes + length;
  const char* cursor = bytes + headEnd;
  int pushed = 0;
  for (int32_t item = 0; item < count; ++item) {
    const char* const tag = cursor + 1;
    if (tag == end) break;
    const char* close;
    switch (*tag) {
      case 'B': close = pushBooleanItem(L, tag, end); break;
      case 'N': close = pushNumberItem(L, tag, end); break;
      case 'S': close = pushStringItem(L, tag, end); break;
      default:
        if (kTables && *tag == 'T') {
          close = pushTableItem(L, tag, end);
          break;
        }
        // An unknown tag and its closing byte; nothing pushed.
        if (end - tag < 2) return pushed;
        cursor = tag + 1;
        continue;
    }
    if (close == nullptr) return pushed;
    cursor = close;
    ++pushed;
  }
  return pushed;
}

}  // namespace torvanel::block_items

#endif
