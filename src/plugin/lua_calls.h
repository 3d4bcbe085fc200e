// CLuaCalls: the queue of calls that Java asked for and the frame dispatcher has not yet
// delivered: for each call, the callback id and the parameter block, both byte strings, kept
// together in one entry. A call is appended whole or not at all.
//
// Entries never move once appended: appending keeps every entry where it is, so the dispatcher
// reads the calls of a pass in place while callbacks on the Lua thread queue more. While a
// pass reads, clearing the queue only hides its entries (the queue looks empty, the pass
// stops); they are destroyed when the pass ends.
//
// Every operation runs with the companion class's monitor held, except getNumCalls (read by
// the dispatcher's empty test without it, hence the atomic count) and the clearing at
// deinitialisation (which excludes producers through the class binding lock instead).
#ifndef TORVANEL_PLUGIN_LUA_CALLS_H
#define TORVANEL_PLUGIN_LUA_CALLS_H

#include <atomic>
#include <cstddef>
#include <deque>
#include <string>

namespace torvanel {

class CLuaCalls {
 public:
  struct Call {
    std::string id;
    std::string params;
  };

  CLuaCalls() = default;
  CLuaCalls(const CLuaCalls&) = delete;
  CLuaCalls& operator=(const CLuaCalls&) = delete;

  // Appends copies of id and params. On std::bad_alloc nothing is appended and the exception
  // propagates.
  void addCall(const char* id, size_t idLength, const char* params, size_t paramsLength);

  size_t getNumCalls() const { return numCalls.load(std::memory_order_acquire); }

  // The call at a 0-based index, or null past the end. The entry stays where it is until it is
  // removed (removeFirstCalls, clearCalls outside a pass, endPass).
  const Call* getCall(size_t index) const {
    return index < calls.size() - hidden ? &calls[hidden + index] : nullptr;
  }

  // A pass reads the queue in place from beginPass to endPass. Returns a mark that tells
  // whether the queue was cleared meanwhile (clearedSince).
  size_t beginPass();
  bool clearedSince(size_t mark) const { return clears != mark; }
  // Ends the pass begun with `mark`: removes the first `delivered` calls, or, when the queue
  // was cleared during the pass, the calls it held then; the rest keep their order.
  void endPass(size_t mark, size_t delivered);

  // Drops every call. Outside a pass the entries are destroyed and the storage the queue keeps
  // stays allocated for later appends; during a pass they are hidden until the pass ends.
  void clearCalls();

  // Removes the first `count` calls (all of them when count exceeds the length); the rest
  // keep their order.
  void removeFirstCalls(size_t count);

 private:
  void publishCount() { numCalls.store(calls.size() - hidden, std::memory_order_release); }

  std::deque<Call> calls;
  size_t hidden = 0;     // leading entries cleared during the pass, destroyed when it ends
  size_t clears = 0;     // how often the queue was cleared during a pass
  bool passRunning = false;
  std::atomic<size_t> numCalls{0};
};

}  // namespace torvanel

#endif
