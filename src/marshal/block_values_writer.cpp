// writeBlockValues: Lua values, tables included, to a block. Booleans, numbers, strings and nil
// are written exactly as writeParameterBlock writes them, by the same item writers; tables go
// to the table writer.
#include "base/invariant.h"
#include "marshal/block_item_writer.h"
#include "marshal/block_table_writer.h"
#include "marshal/parameter_block.h"

namespace torvanel {

bool writeBlockValues(lua_State* L, int first, int last, std::string& block,
                      BlockWriteError& error) {
  using namespace block_items;
  const int count = first <= last ? last - first + 1 : 0;
  size_t used = writeHead(block, count);

  for (int index = first; index <= last; ++index) {
    const int type = lua_type(L, index);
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
      case LUA_TTABLE:
        if (!writeTableItem(L, index, index - first + 1, block, used, error)) {
          block.clear();
          return false;
        }
        break;
      default:
        error.kind = BlockWriteError::Kind::kUnsupportedValue;
        error.argument = index - first + 1;
        error.typeName = blockTypeName(type);
        clearPath(error);
        block.clear();
        return false;
    }
    TORVANEL_ASSERT(used <= block.size());  // each item within the room made for it
    if (index == last) break;               // no overflow when last is INT_MAX
  }
  block.resize(used);
  return true;
}

}  // namespace torvanel
