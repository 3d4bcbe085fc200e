#include "state/open_requests.h"

#include <atomic>
#include <unordered_set>

namespace torvanel {

namespace {

std::atomic<uint64_t> g_lastHandle{0};

// Guarded by the companion class's monitor. Constructed on first use, and never destroyed, so
// that a Java thread answering while the process exits finds it whole.
std::unordered_set<uint64_t>& answerable() {
  static std::unordered_set<uint64_t>* const set = new std::unordered_set<uint64_t>();
  return *set;
}

}  // namespace

uint64_t issueRequestHandle() noexcept {
  return g_lastHandle.fetch_add(1, std::memory_order_relaxed) + 1;
}

void openRequest(uint64_t handle) { answerable().insert(handle); }

bool isRequestOpen(uint64_t handle) noexcept { return answerable().count(handle) != 0; }

bool closeRequest(uint64_t handle) noexcept { return answerable().erase(handle) != 0; }

size_t closeAllRequests() noexcept {
  std::unordered_set<uint64_t>& set = answerable();
  const size_t count = set.size();
  // A fresh set, so that the memory of many closed requests goes back at once.
  std::unordered_set<uint64_t>().swap(set);
  return count;
}

}  // namespace torvanel
