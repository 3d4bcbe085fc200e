/*
 * Keeps each limit in two containers: a map from handle to deadline and text, and a set of
 * (deadline, handle) pairs whose first element is the earliest limit. A new limit waits in a pair
 * of spare nodes until its handle is known, then moves into both. Filing, forgetting and clearing
 * change both together, so a pair in the set has its entry in the map.
 */
#include "state/request_deadlines.h"

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace torvanel {

// Set again from the map after each change, so the inline check can skip the containers.
size_t g_requestDeadlineCount = 0;

namespace {

struct Entry {
  double deadline;
  std::string text;
};

using ByHandle = std::map<uint64_t, Entry>;
using ByTime = std::set<std::pair<double, uint64_t>>;

// Both are constructed on first use and never destroyed, like the other state of the Lua
// thread that a finalizer may reach while the process exits.
ByHandle& byHandle() {
  static ByHandle* const map = new ByHandle();
  return *map;
}
ByTime& byTime() {
  static ByTime* const set = new ByTime();
  return *set;
}

// The prepared entry: a node of each container, made before the request is issued, filed
// after it without allocating.
ByHandle::node_type& spareEntry() {
  static ByHandle::node_type* const node = new ByHandle::node_type();
  return *node;
}
ByTime::node_type& spareTime() {
  static ByTime::node_type* const node = new ByTime::node_type();
  return *node;
}

}  // namespace

double monotonicSeconds() noexcept {
  using Seconds = std::chrono::duration<double>;
  return std::chrono::duration_cast<Seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void prepareRequestDeadline(double deadline, const char* text, size_t length) {
  ByHandle::node_type& entry = spareEntry();
  // Still full when the last prepared entry was never filed; its contents are then overwritten
  // below.
  if (entry.empty()) {
    ByHandle made;
    // A node can only come out of a container, so a placeholder with handle 0 is made and
    // extracted.
    made.emplace(0, Entry{0, std::string()});
    entry = made.extract(made.begin());
  }
  ByTime::node_type& time = spareTime();
  if (time.empty()) {
    ByTime made;
    made.emplace(0, 0);
    time = made.extract(made.begin());
  }
  entry.mapped().text.assign(text, length);
  entry.mapped().deadline = deadline;
  time.value().first = deadline;
}

void setRequestDeadline(uint64_t handle) noexcept {
  ByHandle::node_type& entry = spareEntry();
  ByTime::node_type& time = spareTime();
  if (entry.empty() || time.empty()) return;
  // The handle must not be filed already. A key may be changed only while its node is outside a
  // container.
  entry.key() = handle;
  time.value().second = handle;
  byHandle().insert(std::move(entry));
  byTime().insert(std::move(time));
  g_requestDeadlineCount = byHandle().size();
}

void forgetRequestDeadline(uint64_t handle) noexcept {
  if (g_requestDeadlineCount == 0) return;
  ByHandle& handles = byHandle();
  const ByHandle::iterator found = handles.find(handle);
  if (found == handles.end()) return;
  // Needs the stored deadline, so it precedes the map's erase: handle 7 due at 12.5 removes the
  // pair (12.5, 7).
  byTime().erase(std::make_pair(found->second.deadline, handle));
  handles.erase(found);
  g_requestDeadlineCount = handles.size();
}

bool firstRequestDeadline(RequestDeadline& first) noexcept {
  const ByTime& times = byTime();
  if (times.empty()) return false;
  const uint64_t handle = times.begin()->second;
  const Entry& entry = byHandle().find(handle)->second;
  first = RequestDeadline{handle, entry.deadline, entry.text.data(), entry.text.size()};
  return true;
}

bool firstRequestDeadlinePassed() noexcept {
  const ByTime& times = byTime();
  return !times.empty() && monotonicSeconds() >= times.begin()->first;
}

void clearRequestDeadlines() noexcept {
  byHandle().clear();
  byTime().clear();
  g_requestDeadlineCount = 0;
}

}  // namespace torvanel
