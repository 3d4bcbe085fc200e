// writeBlockValues: Lua values, tables included, to a block. Booleans, numbers, strings and nil
// are written exactly as writeParameterBlock writes them, by the same loop and item writer
// (block_item_writer.h); tables go to the table writer.
#include "marshal/block_item_writer.h"
#include "marshal/parameter_block.h"

namespace torvanel {

bool writeBlockValues(lua_State* L, int first, int last, std::string& block,
                      BlockWriteError& error) {
  return block_items::writeValues<true>(L, first, last, block, &error);
}

}  // namespace torvanel
