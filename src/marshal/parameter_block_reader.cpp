// readParameterCount and pushParameterValues: a parameter block to Lua values.
//
// The reader walks the block with a cursor on the closing byte of the previous item (the head's
// "#" at first). An item is pushed only when every byte it claims, its closing byte included,
// lies inside the block; the first item that would run past the end stops the reader, which
// keeps the values pushed so far.
#include <cstddef>
#include <cstring>

#include "marshal/number_text.h"
#include "marshal/parameter_block.h"
#include "marshal/short_decimal.h"

namespace torvanel {

namespace {

bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads text[0, length) as atoi reads a NUL-terminated text: white space, an optional sign,
// then digits up to the first other byte; 0 when there are none. Values beyond the 32-bit
// range saturate (as atoi does where long is 32 bits wide).
int32_t readDecimal(const char* text, size_t length) {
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

bool isDigit(char c) { return static_cast<unsigned char>(c) - unsigned{'0'} <= 9; }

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

}  // namespace

ParameterCount readAnyParameterCount(const char* bytes, size_t length) {
  if (length == 0) return ParameterCount{0, 0};
  int32_t count = 0;
  if (const char* plainHash = readPlainDigits(bytes, bytes + length, '#', count)) {
    return ParameterCount{count, static_cast<size_t>(plainHash - bytes)};
  }
  const char* hash = find(bytes, bytes + length, '#');
  const size_t headEnd = hash != nullptr ? static_cast<size_t>(hash - bytes) : length;
  return ParameterCount{readDecimal(bytes, headEnd), headEnd};
}

int pushParameterValues(lua_State* L, const char* bytes, size_t length, size_t headEnd,
                        int32_t count) {
  if (count <= 0 || headEnd >= length) return 0;
  const char* const end = bytes + length;
  const char* cursor = bytes + headEnd;
  int pushed = 0;
  for (int32_t item = 0; item < count; ++item) {
    const char* const tag = cursor + 1;
    const size_t left = static_cast<size_t>(end - tag);  // bytes from the tag on
    if (left == 0) break;
    switch (*tag) {
      case 'B':  // B, value byte, closing byte
        if (left < 3) return pushed;
        lua_pushboolean(L, tag[1] == '1');
        cursor = tag + 2;
        break;
      case 'N': {  // N, ignored length digits, *, text, #
        const char* star = find(tag + 1, end, '*');
        if (star == nullptr) return pushed;
        const char* text = star + 1;
        // The text runs up to the first "#" after it. A short plain decimal that a "#" ends
        // is all of it, read exactly on the spot; any other text is found and read in full.
        double value = 0;
        const char* close = scanShortDecimal(text, end, value);
        if (close == nullptr || close == end || *close != '#') {
          close = find(text, end, '#');
          if (close == nullptr) return pushed;
          value = parseNumberText(text, static_cast<size_t>(close - text));
        }
        lua_pushnumber(L, value);
        cursor = close;
        break;
      }
      case 'S': {  // S, length digits, *, payload, closing byte
        int32_t declared = 0;
        const char* star = readPlainDigits(tag + 1, end, '*', declared);
        if (star == nullptr) {
          star = find(tag + 1, end, '*');
          if (star == nullptr) return pushed;
          declared = readDecimal(tag + 1, static_cast<size_t>(star - (tag + 1)));
        }
        const size_t size = declared > 0 ? static_cast<size_t>(declared) : 0;
        const char* payload = star + 1;
        if (size >= static_cast<size_t>(end - payload)) return pushed;
        lua_pushlstring(L, payload, size);
        cursor = payload + size;
        break;
      }
      default:  // an unknown tag and its closing byte; nothing pushed
        if (left < 2) return pushed;
        cursor = tag + 1;
        continue;
    }
    ++pushed;
  }
  return pushed;
}

}  // namespace torvanel
