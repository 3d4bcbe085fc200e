// writeParameterBlock: Lua values to a parameter block.
#include <cstring>

#include "base/invariant.h"
#include "marshal/block_item_writer.h"
#include "marshal/parameter_block.h"

namespace torvanel {

bool writeParameterBlock(lua_State* L, int first, int last, std::string& block) {
  using namespace block_items;
  const int count = first <= last ? last - first + 1 : 0;
  size_t used = writeHead(block, count);

  for (int index = first; index <= last; ++index) {
    switch (lua_type(L, index)) {
      case LUA_TBOOLEAN: used = writeBoolean(block, used, lua_toboolean(L, index) != 0); break;
      case LUA_TNUMBER: used = writeNumber(block, used, lua_tonumber(L, index)); break;
      case LUA_TSTRING: {
        size_t length = 0;
        const char* bytes = lua_tolstring(L, index, &length);
        used = writeString(block, used, bytes, length);
        break;
      }
      case LUA_TNIL: used = writeNil(block, used); break;
      default: block.clear(); return false;
    }
    TORVANEL_ASSERT(used <= block.size());  // each item within the room made for it
    if (index == last) break;               // no overflow when last is INT_MAX
  }
  block.resize(used);
  return true;
}

}  // namespace torvanel
