/*
 * Keeps one map of counters per crossing kind and one record for passes, as plain globals that
 * rely on the caller's lock; only the two flags are atomic. A crossing takes its start from
 * statsNow, and countDelivery or countPass later turns that into a duration and adds it to the
 * totals. Functions that count or read first call resetIfPending, so a reset left by
 * takeStatsEnabled lands before them. countLaterAnswer adds only to entries that countDelivery has
 * made.
 */
#include "state/crossing_stats.h"

#include <ctime>
#include <functional>
#include <initializer_list>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

namespace torvanel {

std::atomic<bool> g_statsEnabled{false};
std::atomic<bool> g_statsResetPending{false};
size_t g_queueHighWater = 0;

namespace {

// Keyed by the id's bytes; std::less<> finds an id by its bytes without making a string.
using DeliveryMap = std::map<std::string, DeliveryCounts, std::less<>>;

DeliveryMap g_callLuaCounts;
DeliveryMap g_requestLuaCounts;
DeliveryMap g_replyCounts;
PassCounts g_passCounts{};

// The entry counted last, so that a run of deliveries to one id needs no lookup; entries of a
// std::map stay where they are until they are erased (resetStats forgets this one first).
CrossingKind g_lastKind = CrossingKind::callLua;
// Points at the key inside the map node, not at the caller's bytes, which may be gone by the next
// delivery. Null exactly when g_lastCounts is.
const std::string* g_lastId = nullptr;
DeliveryCounts* g_lastCounts = nullptr;

DeliveryMap& mapOf(CrossingKind kind) {
  switch (kind) {
    case CrossingKind::callLua: return g_callLuaCounts;
    case CrossingKind::requestLua: return g_requestLuaCounts;
    case CrossingKind::reply: break;
  }
  return g_replyCounts;
}

}  // namespace

const char* crossingKindName(CrossingKind kind) {
  switch (kind) {
    case CrossingKind::callLua: return "callLua";
    case CrossingKind::requestLua: return "requestLua";
    case CrossingKind::reply: break;
  }
  return "reply";
}

void resetStats() {
  // Drops a pending request too, or the next count would reset again and lose what was counted in
  // between.
  g_statsResetPending.store(false, std::memory_order_relaxed);
  // Both pointers lead into map nodes, so they are forgotten before the clears free those nodes.
  g_lastId = nullptr;
  g_lastCounts = nullptr;
  g_callLuaCounts.clear();
  g_requestLuaCounts.clear();
  g_replyCounts.clear();
  g_passCounts = PassCounts{};
  g_queueHighWater = 0;
}

void resetIfPendingSlow() {
  if (g_statsResetPending.exchange(false, std::memory_order_relaxed)) resetStats();
}

void takeStatsEnabled(bool enabled) {
  // Only a change from off to on asks for a reset; on while already on keeps the counts.
  if (enabled && !statsEnabled()) g_statsResetPending.store(true, std::memory_order_relaxed);
  g_statsEnabled.store(enabled, std::memory_order_relaxed);
}

void setStatsEnabled(bool enabled) {
  resetIfPending();
  if (enabled && !statsEnabled()) resetStats();
  g_statsEnabled.store(enabled, std::memory_order_relaxed);
}

int64_t statsNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // For example, 2 s and 5 ns give 2000000005.
  const int64_t nanos = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  return nanos == 0 ? 1 : nanos;
}

int64_t countDelivery(CrossingKind kind, const char* id, size_t idLength, int64_t began,
                      bool failed, size_t toLua, size_t toJava) noexcept {
  if (began == 0 || !statsEnabled()) return 0;
  resetIfPending();
  const int64_t now = statsNow();
  const int64_t nanos = now - began;
  const std::string_view key(id, idLength);
  // The null test comes first because it guards the dereference of g_lastId.
  if (g_lastCounts == nullptr || g_lastKind != kind || std::string_view(*g_lastId) != key) {
    DeliveryMap& counts = mapOf(kind);
    auto entry = counts.find(key);
    if (entry == counts.end()) {
      try {
        entry = counts.emplace(std::string(key), DeliveryCounts{}).first;
      } catch (const std::bad_alloc&) {
        // The totals stay untouched, but the time is still returned so that the next delivery has
        // its start.
        return now;
      } catch (const std::length_error&) {
        return now;
      }
    }
    g_lastKind = kind;
    g_lastId = &entry->first;
    g_lastCounts = &entry->second;
  }
  DeliveryCounts& c = *g_lastCounts;
  ++c.count;
  if (failed) ++c.failures;
  c.totalNanos += nanos;
  // Durations of 300 and then 200 leave a total of 500 and a maximum of 300.
  if (nanos > c.maxNanos) c.maxNanos = nanos;
  c.bytesToLua += toLua;
  c.bytesToJava += toJava;
  return now;
}

void countLaterAnswer(CrossingKind kind, const char* id, size_t idLength, size_t toJava,
                      bool failed) noexcept {
  if (!statsEnabled()) return;
  resetIfPending();
  DeliveryMap& counts = mapOf(kind);
  const auto entry = counts.find(std::string_view(id, idLength));
  if (entry == counts.end()) return;
  // The count itself is not raised: the delivery already did that.
  if (failed) ++entry->second.failures;
  entry->second.bytesToJava += toJava;
}

void countPass(int64_t began, size_t calls) noexcept {
  // A pass that delivered nothing leaves the figures of the last pass as they were.
  if (began == 0 || !statsEnabled() || calls == 0) return;
  resetIfPending();
  const int64_t nanos = statsNow() - began;
  ++g_passCounts.frames;
  g_passCounts.lastPassNanos = nanos;
  g_passCounts.lastPassCalls = calls;
  if (nanos > g_passCounts.longestPassNanos) g_passCounts.longestPassNanos = nanos;
}

PassCounts passCounts() {
  resetIfPending();
  PassCounts counts = g_passCounts;
  // The mark lives outside g_passCounts and is filled in only in this copy.
  counts.queueHighWater = g_queueHighWater;
  return counts;
}

void forEachDelivery(void* context,
                     void (*visit)(void* context, CrossingKind kind, const std::string& id,
                                   const DeliveryCounts& counts)) {
  resetIfPending();
  // Ids come in byte order within each kind. The visitor must not reset the counts, since clearing
  // a map would break the iteration.
  for (CrossingKind kind : {CrossingKind::callLua, CrossingKind::requestLua, CrossingKind::reply}) {
    for (const auto& each : mapOf(kind)) visit(context, kind, each.first, each.second);
  }
}

}  // namespace torvanel
