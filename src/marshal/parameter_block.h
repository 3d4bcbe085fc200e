// The parameter block: the byte encoding in which booleans, numbers and strings cross between
// Lua and Java.
//
//   block   = count "#" item*          (exactly count items, nothing after the last)
//   boolean = "B" ("1" | "0") "#"
//   number  = "N" length "*" text "#"  (text: the shortest printf %.6g to %.17g text that
//                                       reads back as the value, "." as the decimal point)
//   string  = "S" length "*" bytes "#" (length in bytes; any byte value in the payload)
//
// A Lua nil is written as the empty string "S0*#".
#ifndef TORVANEL_MARSHAL_PARAMETER_BLOCK_H
#define TORVANEL_MARSHAL_PARAMETER_BLOCK_H

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
#include <lua.h>
}

namespace torvanel {

// Writes the block for the Lua values at stack positions first..last (inclusive, positive
// indices; none when first > last) into `block`, replacing its content. Returns false, with
// `block` emptied, when a value is not a boolean, number, string or nil. Leaves the Lua stack
// as it was and never raises a Lua error; growing `block` may throw std::bad_alloc.
bool writeParameterBlock(lua_State* L, int first, int last, std::string& block);

struct ParameterCount {
  int32_t count;   // the text before headEnd read as atoi reads it, saturated to 32 bits
  size_t headEnd;  // position of the first '#'; equal to length when the block has none
};

// Reads the head of a block, whatever its form (readParameterCount below takes the common one
// on the spot and leaves every other head to this).
ParameterCount readAnyParameterCount(const char* bytes, size_t length);

// Reads the head of a block. Touches no Lua state. A block without '#' has headEnd == length,
// and pushParameterValues reads nothing from it.
inline ParameterCount readParameterCount(const char* bytes, size_t length) {
  // A single digit and '#', the head of every block of up to nine values.
  if (length >= 2 && bytes[1] == '#') {
    const unsigned digit = static_cast<unsigned char>(bytes[0]) - unsigned{'0'};
    if (digit <= 9) return ParameterCount{static_cast<int32_t>(digit), 1};
  }
  return readAnyParameterCount(bytes, length);
}

// Pushes one Lua value for each boolean, number and string item among the `count` items after
// `headEnd`, in block order, and returns how many it pushed. The caller has made room for
// `count` values with lua_checkstack. Never reads outside bytes[0, length): an item is pushed
// only when every byte it claims, its closing byte included, lies inside the block, and the
// first item that would run past the end stops the reader with the values pushed so far.
// Pushes nothing when count <= 0. Holds no C++ object while it calls Lua.
int pushParameterValues(lua_State* L, const char* bytes, size_t length, size_t headEnd,
                        int32_t count);

}  // namespace torvanel

#endif
