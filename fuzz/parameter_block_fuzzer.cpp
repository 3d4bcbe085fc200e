// libFuzzer target: reads arbitrary bytes as a parameter block, writes the values it pushed
// back into a block, and reads that block again; reads the bytes as a number text with the
// general reader, strtod and the short decimal reader, which must agree bit for bit. Any read
// outside the input (caught by AddressSanitizer), undefined behaviour, or broken invariant
// aborts.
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

  checkNumberText(data, size);
  return 0;
}
