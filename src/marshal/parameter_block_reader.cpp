// readParameterCount and pushParameterValues: a parameter block to Lua values.
//
// The reader walks the block with a cursor on the closing byte of the previous item (the head's
// "#" at first). An item is pushed only when every byte it claims, its closing byte included,
// lies inside the block; the first item that would run past the end stops the reader, which
// keeps the values pushed so far.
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
  if (count <= 0 || headEnd >= length) return 0;
  const char* const end = bytes + length;
  const char* cursor = bytes + headEnd;
  int pushed = 0;
  for (int32_t item = 0; item < count; ++item) {
    const char* const tag = cursor + 1;
    if (tag == end) break;
    const char* close;
    switch (*tag) {
      case 'B': close = pushBooleanItem(L, tag, end); break;
      case 'N': close = pushNumberItem(L, tag, end); break;
      case 'S': close = pushStringItem(L, tag, end); break;
      default:  // an unknown tag and its closing byte; nothing pushed
        if (end - tag < 2) return pushed;
        cursor = tag + 1;
        continue;
    }
    if (close == nullptr) return pushed;
    cursor = close;
    ++pushed;
  }
  return pushed;
}

}  // namespace torvanel
