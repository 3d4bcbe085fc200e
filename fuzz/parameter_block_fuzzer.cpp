// libFuzzer target: reads arbitrary bytes as a parameter block, writes the values it pushed
// back into a block, and reads that block again; does the same with the readers and writers of
// tables, whose values must agree with the plain reader's up to the first table; builds Lua
// values, tables of them among them, from the bytes as a little program, writes them and reads
// them back; reads the bytes as a number text with the general reader, strtod and the short
// decimal reader, which must agree bit for bit. Any read outside the input (caught by
// AddressSanitizer), undefined behaviour, or broken invariant aborts.
#include <locale.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "marshal/number_text.h"
#include "marshal/parameter_block.h"
#include "marshal/short_decimal.h"
#include "printf_oracle.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
  }
}

lua_State* luaState() {
  static lua_State* const L = luaL_newstate();
  return L;
}

// Whether the values at stack positions a and b are the same: numbers by their bits (any two
// NaNs alike), booleans and strings by value, tables by their pairs, deep.
bool sameValue(lua_State* L, int a, int b) {
  const int type = lua_type(L, a);
  if (lua_type(L, b) != type) return false;
  if (type == LUA_TNUMBER) {
    const double x = lua_tonumber(L, a);
    const double y = lua_tonumber(L, b);
    return std::memcmp(&x, &y, sizeof x) == 0 || (std::isnan(x) && std::isnan(y));
  }
  if (type != LUA_TTABLE) return lua_rawequal(L, a, b) != 0;
  require(lua_checkstack(L, 4), "room to compare tables");
  int pairs = 0;
  lua_pushnil(L);
  while (lua_next(L, a) != 0) {
    ++pairs;
    lua_pushvalue(L, -2);
    lua_rawget(L, b);
    const int top = lua_gettop(L);
    if (!sameValue(L, top - 1, top)) {
      lua_settop(L, top - 3);
      return false;
    }
    lua_settop(L, top - 2);
  }
  lua_pushnil(L);
  while (lua_next(L, b) != 0) {
    --pairs;
    lua_pop(L, 1);
  }
  return pairs == 0;
}

// The stack position of the first table among first..last, or last + 1.
int firstTable(lua_State* L, int first, int last) {
  int i = first;
  while (i <= last && lua_type(L, i) != LUA_TTABLE) ++i;
  return i;
}

// Reads a block onto the stack above `base` and returns the number of values pushed, or -1
// when the stack cannot grow by the count (where the callers raise their own error).
int readBlock(lua_State* L, const char* bytes, size_t length) {
  const torvanel::ParameterCount head = torvanel::readParameterCount(bytes, length);
  require(head.headEnd <= length, "head end inside the block");
  require(head.headEnd == length || bytes[head.headEnd] == '#', "head end on a '#'");
  require(std::memchr(bytes, '#', head.headEnd) == nullptr, "head end on the first '#'");
  if (head.count > 0 && !lua_checkstack(L, head.count)) return -1;
  const int before = lua_gettop(L);
  const int pushed = torvanel::pushParameterValues(L, bytes, length, head.headEnd, head.count);
  require(pushed == lua_gettop(L) - before, "returned count equals the values pushed");
  require(pushed <= (head.count > 0 ? head.count : 0), "no more values than the count");
  require(static_cast<size_t>(pushed) <= length / 3, "every value takes three bytes or more");
  return pushed;
}

// Writes the values at first..last with writeBlockValues, which must take them (`must`) or fail
// cleanly, reads the block back with pushBlockValues and checks the values are the same. Leaves
// the stack as it found it.
void checkTableRoundTrip(lua_State* L, int first, int last, bool must) {
  const int top = lua_gettop(L);
  require(lua_checkstack(L, torvanel::kTableWriteSlots), "room for the writer");
  std::string block;
  torvanel::BlockWriteError error;
  const bool written = torvanel::writeBlockValues(L, first, last, block, error);
  require(lua_gettop(L) == top, "table writer leaves the stack as it was");
  if (!written) {
    require(!must, "values read from a block are writable");
    require(block.empty(), "a failed write empties the block");
    require(error.kind != torvanel::BlockWriteError::Kind::kNone, "a failed write says why");
    require(error.argument >= 1 && error.argument <= last - first + 1, "argument in range");
    require(error.pathLength <= torvanel::kBlockWritePathCapacity, "path within its capacity");
    char text[torvanel::kBlockWriteErrorTextCapacity];
    const size_t length = torvanel::describeBlockWriteError(error, text, sizeof text);
    require(length > 0 && length < sizeof text && text[length] == '\0', "a whole description");
    return;
  }
  const torvanel::ParameterCount head = torvanel::readParameterCount(block.data(), block.size());
  const int count = last - first + 1;
  require(head.count == count, "the written count");
  require(lua_checkstack(L, count), "room to read back");
  const int again =
      torvanel::pushBlockValues(L, block.data(), block.size(), head.headEnd, head.count);
  require(again == count, "a written block with tables reads back whole");
  for (int i = 0; i < count; ++i) {
    require(sameValue(L, first + i, top + 1 + i), "values with tables survive a round trip");
  }
  std::string rewritten;
  require(torvanel::writeBlockValues(L, top + 1, top + count, rewritten, error), "rewritable");
  require(rewritten.size() == block.size(), "a second round trip writes as many bytes");
  lua_settop(L, top);
}

// pushBlockValues reads what pushParameterValues reads up to the first table item, and all of
// it in a block without "T"; its values are writable and survive a round trip.
void checkTableReader(lua_State* L, const char* bytes, size_t length) {
  lua_settop(L, 0);
  const torvanel::ParameterCount head = torvanel::readParameterCount(bytes, length);
  // Either reader pushes fewer values than the block has bytes over two.
  const int room =
      head.count < static_cast<int32_t>(length / 2) ? head.count : static_cast<int>(length / 2);
  if (room > 0 && !lua_checkstack(L, 2 * room)) return;
  const int plain = torvanel::pushParameterValues(L, bytes, length, head.headEnd, head.count);
  const int pushed = torvanel::pushBlockValues(L, bytes, length, head.headEnd, head.count);
  require(pushed == lua_gettop(L) - plain, "returned count equals the values pushed");
  require(pushed <= (head.count > 0 ? head.count : 0), "no more values than the count");
  require(static_cast<size_t>(pushed) <= length / 3, "every value takes three bytes or more");
  const int table = firstTable(L, plain + 1, plain + pushed);
  const int before = table - (plain + 1);
  require(before <= plain, "the plain reader reads as far as the first table");
  for (int i = 1; i <= before; ++i) {
    require(sameValue(L, i, plain + i), "both readers read the same up to the first table");
  }
  if (std::memchr(bytes, 'T', length) == nullptr) {
    require(pushed == plain, "both readers read a block without tables alike");
  }
  checkTableRoundTrip(L, plain + 1, plain + pushed, true);
  lua_settop(L, 0);
}

int aFunction(lua_State*) { return 0; }

// Builds Lua values from the bytes, read as a little program for a stack machine, then writes
// them with writeBlockValues and reads them back. Each byte is an operation: push a boolean, a
// small whole number, a double of the next eight bytes, a string of the next bytes, a new table,
// a copy of a value below (shared tables, cycles), a function or light userdata (which the
// writer rejects); or store the top value in the table under it at the key below.
void checkTableWriter(lua_State* L, const uint8_t* data, size_t size) {
  lua_settop(L, 0);
  constexpr int kMaxValues = 64;
  constexpr int kMaxCopies = 8;  // shared tables are written once for each place they hold
  int copies = 0;
  require(lua_checkstack(L, kMaxValues + 8), "room to build");
  size_t at = 0;
  auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  while (at < size) {
    const uint8_t op = next();
    const int top = lua_gettop(L);
    if (top >= kMaxValues && op % 10 < 7) continue;
    switch (op % 10) {
      case 0: lua_pushboolean(L, next() & 1); break;
      case 1: lua_pushnumber(L, next() % 6 + 1); break;  // keys of sequences
      case 2: {
        double value = 0;
        uint8_t bits[sizeof value] = {};
        for (uint8_t& b : bits) b = next();
        std::memcpy(&value, bits, sizeof value);
        lua_pushnumber(L, value);
        break;
      }
      case 3: {
        const size_t length = next() % 12;
        const size_t taken = length < size - at ? length : size - at;
        lua_pushlstring(L, reinterpret_cast<const char*>(data + at), taken);
        at += taken;
        break;
      }
      case 4: lua_newtable(L); break;
      case 5:
        if (top == 0 || copies == kMaxCopies) break;
        ++copies;
        lua_pushvalue(L, 1 + next() % top);
        break;
      case 6:
        if (next() & 1) {
          lua_pushcfunction(L, aFunction);
        } else {
          lua_pushlightuserdata(L, &copies);
        }
        break;
      default:  // t, k, v: t[k] = v, leaving t; nothing for a key that cannot be one
        if (top < 3 || lua_type(L, top - 2) != LUA_TTABLE) break;
        if (lua_isnil(L, top - 1) ||
            (lua_type(L, top - 1) == LUA_TNUMBER && std::isnan(lua_tonumber(L, top - 1)))) {
          lua_pop(L, 2);
          break;
        }
        lua_rawset(L, top - 2);
        break;
    }
  }
  checkTableRoundTrip(L, 1, lua_gettop(L), false);
  lua_settop(L, 0);
}

// The number text of a value is printf's shortest %.*g text that reads back (glibc's texts for
// NaN and the infinities), and it reads back as the same value, bit for bit.
void checkWrittenNumber(double value) {
  char text[torvanel::kNumberTextCapacity];
  const size_t length = torvanel::formatNumberText(value, text);
  require(length <= sizeof text, "number text fits its buffer");
  const std::string written(text, length);
  if (std::isnan(value)) {
    require(written == (std::signbit(value) ? "-nan" : "nan"), "NaN written as glibc writes it");
    return;
  }
  require(written == torvanel::shortestPrintfG(value), "number text is the shortest %g text");
  const double back = torvanel::parseNumberText(text, length);
  require(std::memcmp(&back, &value, sizeof value) == 0, "number text reads back exactly");
}

// The number text parser agrees with strtod in the "C" locale.
void checkNumberText(const uint8_t* data, size_t size) {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  std::string copy(reinterpret_cast<const char*>(data), size);
  const double expected = strtod_l(copy.c_str(), nullptr, c);
  const double got = torvanel::parseNumberText(reinterpret_cast<const char*>(data), size);
  require(
      std::memcmp(&expected, &got, sizeof got) == 0 || (std::isnan(expected) && std::isnan(got)),
      "number text read as strtod reads it");

  // The short decimal reader, where it takes a text, gives the general reader's double.
  double fast = 0;
  if (torvanel::readShortDecimal(reinterpret_cast<const char*>(data), size, fast)) {
    require(std::memcmp(&fast, &got, sizeof got) == 0, "short decimal read as strtod reads it");
  }

  if (size >= sizeof(double)) {
    double value;
    std::memcpy(&value, data, sizeof value);
    checkWrittenNumber(value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lua_State* L = luaState();
  lua_settop(L, 0);
  // libFuzzer hands over a heap copy of exactly `size` bytes, so AddressSanitizer reports any
  // read past its end.
  const char* bytes = reinterpret_cast<const char*>(data);

  const int pushed = readBlock(L, bytes, size);
  if (pushed >= 0) {
    std::string block;
    require(torvanel::writeParameterBlock(L, 1, pushed, block), "pushed values are writable");
    require(lua_gettop(L) == pushed, "writer leaves the stack as it was");

    const int again = readBlock(L, block.data(), block.size());
    require(again == pushed, "a written block reads back whole");
    for (int i = 1; i <= pushed; ++i) {
      const int first = lua_type(L, i);
      const int second = lua_type(L, pushed + i);
      require(first == second, "value types survive a round trip");
      if (first != LUA_TNUMBER) {
        require(lua_rawequal(L, i, pushed + i), "booleans and strings survive a round trip");
      } else {
        const double sent = lua_tonumber(L, i);
        const double back = lua_tonumber(L, pushed + i);
        checkWrittenNumber(sent);
        require(
            std::memcmp(&sent, &back, sizeof sent) == 0 || (std::isnan(sent) && std::isnan(back)),
            "numbers survive a round trip exactly");
      }
    }

    std::string rewritten;
    require(torvanel::writeParameterBlock(L, pushed + 1, 2 * pushed, rewritten), "rewritable");
    require(rewritten == block, "a second round trip changes nothing");
  }
  lua_settop(L, 0);

  checkTableReader(L, bytes, size);
  checkTableWriter(L, data, size);
  checkNumberText(data, size);
  return 0;
}
