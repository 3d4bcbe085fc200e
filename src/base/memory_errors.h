// Growing a byte string can fail in two ways: std::bad_alloc when memory runs out, and
// std::length_error when the string would grow past max_size() (which a 32-bit libstdc++
// reaches before memory runs out). Both are a memory error of the operation that grew it.
#ifndef TORVANEL_BASE_MEMORY_ERRORS_H
#define TORVANEL_BASE_MEMORY_ERRORS_H

#include <new>
#include <stdexcept>

namespace torvanel {

// Runs grow(); true when it returned, false when it failed for want of memory (either
// exception). Other exceptions propagate.
template <typename Grow>
bool grewWithinMemory(Grow&& grow) {
  try {
    grow();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

}  // namespace torvanel

#endif
