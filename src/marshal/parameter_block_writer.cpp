// writeParameterBlock: Lua values to a parameter block, by the loop that writeBlockValues
// writes with too (block_item_writer.h).
#include "marshal/block_item_writer.h"
#include "marshal/parameter_block.h"

namespace torvanel {

bool writeParameterBlock(lua_State* L, int first, int last, std::string& block) {
  return block_items::writeValues<false>(L, first, last, block, nullptr);
}

}  // namespace torvanel
