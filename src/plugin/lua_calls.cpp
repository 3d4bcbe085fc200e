#include "plugin/lua_calls.h"

namespace torvanel {

void CLuaCalls::addCall(const char* id, size_t idLength, const char* params,
                        size_t paramsLength) {
  callIds.emplace_back(id, idLength);
  try {
    callParams.emplace_back(params, paramsLength);
  } catch (...) {
    callIds.pop_back();
    throw;
  }
  numCalls.store(callIds.size(), std::memory_order_release);
}

bool CLuaCalls::copyCall(size_t index, std::string& id, std::string& params) const {
  if (index >= callIds.size()) {
    id.clear();
    params.clear();
    return false;
  }
  id.assign(callIds[index]);
  params.assign(callParams[index]);
  return true;
}

void CLuaCalls::clearCalls() {
  callIds.clear();
  callParams.clear();
  numCalls.store(0, std::memory_order_release);
}

void CLuaCalls::removeFirstCalls(size_t count) {
  if (count >= callIds.size()) {
    clearCalls();
    return;
  }
  callIds.erase(callIds.begin(), callIds.begin() + static_cast<std::ptrdiff_t>(count));
  callParams.erase(callParams.begin(), callParams.begin() + static_cast<std::ptrdiff_t>(count));
  numCalls.store(callIds.size(), std::memory_order_release);
}

}  // namespace torvanel
