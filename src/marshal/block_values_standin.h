// A stand-in for the table-aware block writer and reader, until they land in
// parameter_block.h: plain values only. Remove this file (and its includes in
// outbound/call.cpp, inbound/request.cpp, inbound/frame_dispatcher.cpp) once parameter_block.h
// declares writeBlockValues, pushBlockValues, BlockWriteError, describeBlockWriteError and
// kTableWriteSlots.
#ifndef TORVANEL_MARSHAL_BLOCK_VALUES_STANDIN_H
#define TORVANEL_MARSHAL_BLOCK_VALUES_STANDIN_H

#include <cstddef>
#include <cstring>
#include <string>

#include "marshal/parameter_block.h"

namespace torvanel {

constexpr int kTableWriteSlots = 308;
struct BlockWriteError {
  int argument;
};
inline bool writeBlockValues(lua_State* L, int first, int last, std::string& block,
                             BlockWriteError& error) {
  error.argument = 0;
  return writeParameterBlock(L, first, last, block);
}
inline size_t describeBlockWriteError(const BlockWriteError&, char* out, size_t capacity) {
  const char text[] = "a value cannot cross";
  const size_t length = sizeof text - 1 < capacity ? sizeof text - 1 : capacity;
  std::memcpy(out, text, length);
  return length;
}
inline int pushBlockValues(lua_State* L, const char* bytes, size_t length, size_t headEnd,
                           int32_t count) {
  return pushParameterValues(L, bytes, length, headEnd, count);
}

}  // namespace torvanel

#endif
