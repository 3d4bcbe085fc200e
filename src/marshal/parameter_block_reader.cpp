// readParameterCount and pushParameterValues: a parameter block to Lua values, by the loop
// that pushBlockValues reads with too (block_item_reader.h).
#include <cstddef>

#include "marshal/block_item_reader.h"
#include "marshal/parameter_block.h"

namespace torvanel {

using namespace block_items;

ParameterCount readAnyParameterCount(const char* bytes, size_t length) {
  if (length == 0) return ParameterCount{0, 0};
  int32_t count = 0;
  if (const char* plainHash = readPlainDigits(bytes, bytes + length, '#', count)) {
    return ParameterCount{count, static_cast<size_t>(plainHash - bytes)};
  }
  const char* hash = find(bytes, bytes + length, '#');
  const size_t headEnd = hash != nullptr ? static_cast<size_t>(hash - bytes) : length;
  return ParameterCount{readDecimal(bytes, headEnd), headEnd};
}

int pushParameterValues(lua_State* L, const char* bytes, size_t length, size_t headEnd,
                        int32_t count) {
  return pushValues<false>(L, bytes, length, headEnd, count);
}

}  // namespace torvanel
