// The parameter block: the byte encoding in which booleans, numbers, strings and tables of them
// cross between Lua and Java.
//
//   block   = count "#" item*          (exactly count items, nothing after the last)
//   boolean = "B" ("1" | "0") "#"
//   number  = "N" length "*" text "#"  (text: the shortest printf %.6g to %.17g text that
//                                       reads back as the value, "." as the decimal point)
//   string  = "S" length "*" bytes "#" (length in bytes; any byte value in the payload)
//   table   = "T" n "*" m "#" value{n} (key value){m}
//                                      (the values at keys 1..n in order, then m pairs; a key
//                                       is a boolean, number or string item, a value any item)
//
// Counts and lengths are plain decimal digits. A Lua nil is written as the empty string "S0*#".
// A Lua table is written with its sequence part, the values at keys 1..n for the largest n
// whose keys are all there (n = 0 when it has no key 1), and its other pairs in lua_next's
// order: a table whose keys are exactly 1..n as its n values (m = 0), the empty one as 0 and 0.
// Tables nest up to kMaxTableDepth levels, the outermost table being level 1.
//
// writeParameterBlock and pushParameterValues know no tables: the first rejects them, the
// second reads a "T" as an unknown tag. writeBlockValues and pushBlockValues are the same plus
// tables.
#ifndef TORVANEL_MARSHAL_PARAMETER_BLOCK_H
#define TORVANEL_MARSHAL_PARAMETER_BLOCK_H

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
#include <lua.h>
}

#include "base/scratch_string.h"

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

// The deepest nesting of tables that a block carries; the outermost table is level 1.
constexpr int kMaxTableDepth = 100;

// The Lua stack slots that writeBlockValues may use above the top: the caller makes room with
// lua_checkstack(L, kTableWriteSlots) before it calls it.
constexpr int kTableWriteSlots = 3 * kMaxTableDepth + 8;

// The most bytes of a path that a BlockWriteError keeps; a longer path is cut to end in "...".
constexpr size_t kBlockWritePathCapacity = 160;

// Room enough for every text describeBlockWriteError writes, its terminating NUL included; a
// short buffer on the C stack.
constexpr size_t kBlockWriteErrorTextCapacity = kStackShortSize;

// Why writeBlockValues failed, and where. Trivially destructible, so that it may live in a
// frame that raises a Lua error.
struct BlockWriteError {
  enum class Kind : uint8_t {
    kNone,
    kOutOfMemory,       // the block could not grow (set by the caller that caught the
                        // exception: writeBlockValues throws it)
    kUnsupportedValue,  // a function, userdata, light userdata or thread value
    kUnsupportedKey,    // a table key that is not a boolean, number or string
    kCycle,             // a table that holds a table on its own path (itself, say)
    kTooDeep,           // tables nested deeper than kMaxTableDepth levels
  };
  Kind kind = Kind::kNone;
  // The value's position among the values written: 1 for the one at `first`.
  int argument = 0;
  // The Lua type of the value or key at fault, as Lua's type() names it, except "light
  // userdata" for a light userdata; a static text.
  const char* typeName = "";
  // Where in the argument it was found, as keys in brackets: ["items"][3][true]. Strings are
  // quoted (their bytes cut after 40, with "..."; '"', '\' and control bytes escaped as in
  // Lua source), numbers are written as the block writes them. Empty for the argument itself;
  // for a key at fault, the path of the table that holds it. Not NUL-terminated; at most
  // kBlockWritePathCapacity bytes, ending in "..." when the path was cut (pathCut).
  size_t pathLength = 0;
  bool pathCut = false;
  char path[kBlockWritePathCapacity];
};

// writeParameterBlock plus tables: writes the block for the Lua values at stack positions
// first..last (inclusive, positive indices; none when first > last) into `block`, replacing
// its content. Booleans, numbers, strings and nil are written as writeParameterBlock writes
// them, byte for byte; a table as a table item, its nested tables too. Returns false, with
// `block` emptied and `error` filled, for a function, userdata, light userdata or thread value
// (also inside a table), a table key of another type than boolean, number or string, a table
// that holds a table on its own path (the same table twice side by side is fine: it is written
// whole in each place), or tables nested deeper than kMaxTableDepth. Leaves the Lua stack as it
// was. Never raises a Lua error and allocates nothing on the Lua side: it calls only lua_type,
// lua_toboolean, lua_tonumber, lua_tolstring (on strings), lua_topointer, lua_next,
// lua_rawgeti, lua_pushnil, lua_gettop and lua_settop, within the kTableWriteSlots the caller
// made room for. Growing `block` may throw std::bad_alloc, which leaves the Lua stack as it was
// too.
bool writeBlockValues(lua_State* L, int first, int last, std::string& block,
                      BlockWriteError& error);

// Whether any of the values at first..last is a table: writeBlockValues needs the room of
// kTableWriteSlots only then (plain values take none).
inline bool holdsTable(lua_State* L, int first, int last) {
  for (int index = first; index <= last; ++index) {
    if (lua_type(L, index) == LUA_TTABLE) return true;
  }
  return false;
}

// Writes the text of `error` into out[0, capacity), cut to fit and NUL-terminated when
// capacity > 0, and returns its length without the NUL. For example
//   argument 2 is a function
//   argument 2 holds a function at ["cb"]
//   argument 3 has a table as a key at ["k"]
//   argument 1 is a table that contains itself at ["a"]["b"]
//   argument 1 nests tables deeper than 100 levels at [1][1][1]...
// kBlockWriteErrorTextCapacity is room enough for every text. Never throws; calls no Lua.
size_t describeBlockWriteError(const BlockWriteError& error, char* out, size_t capacity);

// pushParameterValues plus tables, with the same contract and the same values for boolean,
// number, string and unknown items. A table item is pushed as a new table holding its n values
// at 1..n and its pairs (a later duplicate key wins). A malformed table item stops the reader
// at that item, as an item running past the end does: one cut short, a table key that is not a
// boolean, number or string item, a NaN key, a value item of an unknown tag, tables nested
// deeper than kMaxTableDepth, or counts that claim more items than the bytes left can hold
// (each item takes three bytes or more). The table is then popped, and the values before it
// stay pushed. Tables are sized by their counts, which the bytes left bound. Needs three stack
// slots a level, which it makes room for with lua_checkstack (a table that cannot have them is
// malformed too), and raises a Lua error when Lua runs out of memory: the caller calls it with
// nothing to release or under protection. Holds no C++ object while it calls Lua.
int pushBlockValues(lua_State* L, const char* bytes, size_t length, size_t headEnd, int32_t count);

}  // namespace torvanel

#endif
