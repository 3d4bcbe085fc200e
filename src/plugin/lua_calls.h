// CLuaCalls: the queue of calls that Java asked for and the frame dispatcher has not yet
// delivered. Two parallel sequences of byte strings: the callback id and the parameter block
// of each call. A call is appended to both or to neither.
//
// Every operation runs with the companion class's monitor held, except getNumCalls (read by
// the dispatcher's empty test without it, hence the atomic count) and the clearing at
// deinitialisation (which excludes producers through the class binding lock instead).
#ifndef TORVANEL_PLUGIN_LUA_CALLS_H
#define TORVANEL_PLUGIN_LUA_CALLS_H

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace torvanel {

class CLuaCalls {
 public:
  CLuaCalls() = default;
  CLuaCalls(const CLuaCalls&) = delete;
  CLuaCalls& operator=(const CLuaCalls&) = delete;

  // Appends copies of id and params. On std::bad_alloc nothing is appended and the exception
  // propagates.
  void addCall(const char* id, size_t idLength, const char* params, size_t paramsLength);

  size_t getNumCalls() const { return numCalls.load(std::memory_order_acquire); }

  // Copies both entries of the call at a 0-based index into caller-owned strings, reusing
  // their storage. Returns false, with both emptied, past the end.
  bool copyCall(size_t index, std::string& id, std::string& params) const;

  // Destroys every entry; the storage stays allocated for later appends.
  void clearCalls();

  // Removes the first `count` calls (all of them when count exceeds the length); the rest
  // keep their order.
  void removeFirstCalls(size_t count);

 private:
  std::vector<std::string> callIds;
  std::vector<std::string> callParams;
  std::atomic<size_t> numCalls{0};
};

}  // namespace torvanel

#endif
