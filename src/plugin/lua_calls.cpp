#include "plugin/lua_calls.h"

#include <utility>

namespace torvanel {

void CLuaCalls::addCall(const char* id, size_t idLength, const char* params,
                        size_t paramsLength) {
  Call call{std::string(id, idLength), std::string(params, paramsLength)};
  // An append at the end either succeeds or leaves the queue unchanged.
  calls.push_back(std::move(call));
  publishCount();
}

size_t CLuaCalls::beginPass() {
  passRunning = true;
  return clears;
}

void CLuaCalls::endPass(size_t mark, size_t delivered) {
  passRunning = false;
  if (clearedSince(mark)) {
    const size_t cleared = hidden;
    hidden = 0;
    removeFirstCalls(cleared);
  } else {
    removeFirstCalls(delivered);
  }
}

void CLuaCalls::clearCalls() {
  if (passRunning) {
    hidden = calls.size();
    ++clears;
  } else {
    calls.clear();
    hidden = 0;
  }
  publishCount();
}

void CLuaCalls::removeFirstCalls(size_t count) {
  if (count >= calls.size()) {
    calls.clear();
  } else {
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(count));
  }
  publishCount();
}

}  // namespace torvanel
