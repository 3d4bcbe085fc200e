// The table items of writeBlockValues, and the path texts of its errors.
#ifndef TORVANEL_MARSHAL_BLOCK_TABLE_WRITER_H
#define TORVANEL_MARSHAL_BLOCK_TABLE_WRITER_H

#include <cstddef>
#include <string>

#include "marshal/parameter_block.h"

namespace torvanel::block_items {

// Appends the item of the table at stack position `index` (an argument: level 1) to the first
// `used` bytes of `block` and updates `used`. Returns false, with `error` filled for argument
// `argument`, when the table cannot be written. Leaves the Lua stack as it was, also when
// growing `block` throws.
bool writeTableItem(lua_State* L, int index, int argument, std::string& block, size_t& used,
                    BlockWriteError& error);

// The type name that BlockWriteError::typeName holds for a Lua type.
const char* blockTypeName(int luaType);

// Start an error's path afresh, then append one key to it each ([key], as
// BlockWriteError::path says), cutting the path to kBlockWritePathCapacity with "...".
void clearPath(BlockWriteError& error);
void appendStringKey(BlockWriteError& error, const char* bytes, size_t length);
void appendNumberKey(BlockWriteError& error, double key);
void appendBooleanKey(BlockWriteError& error, bool key);

}  // namespace torvanel::block_items

#endif
