// callJava's size limits, in a header of their own so that its tests are written from them.
#ifndef TORVANEL_OUTBOUND_CALL_JAVA_H
#define TORVANEL_OUTBOUND_CALL_JAVA_H

#include <cstddef>

namespace torvanel {

// Results up to this size are copied into a buffer on callJava's own C stack; a larger one is
// copied into a Lua userdata of its size.
constexpr size_t kSmallResult = 512;

}  // namespace torvanel

#endif
