// The table items of writeBlockValues.
//
// A table is read twice with lua_next: once to count its pairs, check its keys and tell a
// sequence (keys exactly 1..n) from any other table, then to write it: the sequence part by
// lua_rawgeti in key order (for a table that is not a sequence, the values at 1..n for the
// largest n whose keys are all there, found by lua_rawgeti), then the other pairs one by one.
// Nested tables are written by recursion, which the depth limit bounds. The Lua stack holds, for
// each table on the path from the argument to the one being written, the key being written (maps
// only) and the nested table itself: at most two slots a level, plus the pair being counted. Only
// functions that neither raise nor allocate are called; everything pushed is dropped before
// returning.
#include <climits>
#include <cmath>

#include "base/invariant.h"
#include "marshal/block_item_writer.h"
#include "marshal/block_table_writer.h"

namespace torvanel::block_items {

namespace {

using Kind = BlockWriteError::Kind;

class TableWriter {
 public:
  TableWriter(lua_State* L, std::string& block, size_t& used, BlockWriteError& error, int argument)
      : L_(L), block_(block), used_(used), error_(error), argument_(argument) {}

  // Writes the table at stack position `index`, one level below the tables on the path.
  bool writeTable(int index);

 private:
  // Where the writer is in one table of the path: the table, and its key being written, a
  // stack position for a map, a number for a sequence.
  struct Level {
    const void* table;
    int keyIndex;  // 0 in a sequence
    int sequenceKey;
  };

  bool writeValue(int index);
  void writeKey(int index);
  bool inSequence(int keyIndex, int n) const;
  bool fail(Kind kind, const char* typeName, int pathLevels);

  lua_State* const L_;
  std::string& block_;
  size_t& used_;
  BlockWriteError& error_;
  const int argument_;
  int depth_ = 0;  // the tables on the path
  Level levels_[kMaxTableDepth];
};

bool TableWriter::writeTable(int index) {
  const void* const table = lua_topointer(L_, index);
  for (int i = 0; i < depth_; ++i) {
    if (levels_[i].table == table) return fail(Kind::kCycle, "table", depth_);
  }
  if (depth_ == kMaxTableDepth) return fail(Kind::kTooDeep, "table", depth_);
  Level& level = levels_[depth_++];
  level.table = table;
  level.keyIndex = 0;
  level.sequenceKey = 0;

  // The keys are exactly 1..n when each is a whole number from 1 on and the largest is the
  // number of pairs (keys are distinct). Any other table holding the key 1 has a sequence
  // part too, the values at 1..n for the largest such n, found by looking the keys up.
  size_t pairs = 0;
  bool sequence = true;
  bool holdsOne = false;
  double largestKey = 0;
  lua_pushnil(L_);
  while (lua_next(L_, index) != 0) {
    lua_pop(L_, 1);  // the value
    ++pairs;
    const int keyType = lua_type(L_, -1);
    if (keyType == LUA_TNUMBER) {
      const double key = lua_tonumber(L_, -1);
      if (key >= 1 && key == std::floor(key)) {
        if (key > largestKey) largestKey = key;
        if (key == 1) holdsOne = true;
      } else {
        sequence = false;
      }
    } else if (keyType == LUA_TSTRING || keyType == LUA_TBOOLEAN) {
      sequence = false;
    } else {
      return fail(Kind::kUnsupportedKey, blockTypeName(keyType), depth_ - 1);
    }
  }
  sequence = sequence && pairs != 0 && pairs <= INT_MAX && largestKey == static_cast<double>(pairs);

  int n = 0;
  if (sequence) {
    n = static_cast<int>(pairs);
  } else if (holdsOne) {
    // At most pairs - 1 values: one pair at least is not in the sequence.
    const size_t most = pairs - 1 < static_cast<size_t>(INT_MAX) ? pairs - 1 : INT_MAX;
    while (static_cast<size_t>(n) < most) {
      lua_rawgeti(L_, index, n + 1);
      const bool present = !lua_isnil(L_, -1);
      lua_pop(L_, 1);
      if (!present) break;
      ++n;
    }
  }

  used_ = writeTableHead(block_, used_, static_cast<size_t>(n), pairs - static_cast<size_t>(n));
  const int value = lua_gettop(L_) + 1;
  for (int key = 1; key <= n; ++key) {
    level.sequenceKey = key;
    lua_rawgeti(L_, index, key);
    if (!writeValue(value)) return false;
    lua_pop(L_, 1);
  }
  if (!sequence) {
    const int key = lua_gettop(L_) + 1;
    level.keyIndex = key;
    lua_pushnil(L_);
    while (lua_next(L_, index) != 0) {
      if (!inSequence(key, n)) {
        writeKey(key);
        if (!writeValue(key + 1)) return false;
      }
      lua_pop(L_, 1);
    }
  }
  --depth_;
  return true;
}

bool TableWriter::writeValue(int index) {
  const int type = lua_type(L_, index);
  TORVANEL_ASSERT(type != LUA_TNIL);  // lua_next gives none, nor a sequence's keys 1..n
  if (writePlainItem(L_, index, type, block_, used_)) return true;
  if (type == LUA_TTABLE) return writeTable(index);
  return fail(Kind::kUnsupportedValue, blockTypeName(type), depth_);
}

// Whether the key at `keyIndex` is one of the sequence part's keys 1..n.
bool TableWriter::inSequence(int keyIndex, int n) const {
  if (n == 0 || lua_type(L_, keyIndex) != LUA_TNUMBER) return false;
  const double key = lua_tonumber(L_, keyIndex);
  return key >= 1 && key <= n && key == std::floor(key);
}

// A key that the counting pass has checked: a boolean, number or string, a plain value.
void TableWriter::writeKey(int index) {
  [[maybe_unused]] const bool written =
      writePlainItem(L_, index, lua_type(L_, index), block_, used_);
  TORVANEL_ASSERT(written);
}

// Fills the error, its path being the keys being written in the first `pathLevels` tables.
bool TableWriter::fail(Kind kind, const char* typeName, int pathLevels) {
  error_.kind = kind;
  error_.argument = argument_;
  error_.typeName = typeName;
  clearPath(error_);
  for (int i = 0; i < pathLevels; ++i) {
    const Level& level = levels_[i];
    if (level.keyIndex == 0) {
      appendNumberKey(error_, level.sequenceKey);
      continue;
    }
    switch (lua_type(L_, level.keyIndex)) {
      case LUA_TBOOLEAN: appendBooleanKey(error_, lua_toboolean(L_, level.keyIndex) != 0); break;
      case LUA_TNUMBER: appendNumberKey(error_, lua_tonumber(L_, level.keyIndex)); break;
      default: {
        size_t length = 0;
        const char* bytes = lua_tolstring(L_, level.keyIndex, &length);
        appendStringKey(error_, bytes, length);
        break;
      }
    }
  }
  return false;
}

}  // namespace

bool writeTableItem(lua_State* L, int index, int argument, std::string& block, size_t& used,
                    BlockWriteError& error) {
  const int top = lua_gettop(L);
  bool written = false;
  try {
    TableWriter writer(L, block, used, error, argument);
    written = writer.writeTable(index);
  } catch (...) {
    lua_settop(L, top);
    throw;
  }
  lua_settop(L, top);
  return written;
}

}  // namespace torvanel::block_items
