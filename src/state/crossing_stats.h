// The statistics of the crossings the native side sees begin and end: the passes of the frame
// dispatcher, the queue's high-water mark, and the counts of each id delivered from Java to
// Lua (callLua, requestLua, and the replies to Lua's requests, under the request's id). Counting is
// off by default; g_statsEnabled, set by Java through a native and read at binding, says whether it
// is on, so a crossing tests one flag and an empty frame reads nothing of it.
//
// Every count changes, and is read, holding the companion class's monitor: the passes run
// inside it, and so does every append to the queue. An id seen once keeps its entry until a
// reset, so counting it again allocates nothing (a lookup by the id's bytes).
#ifndef TORVANEL_STATE_CROSSING_STATS_H
#define TORVANEL_STATE_CROSSING_STATS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace torvanel {

// Whether the crossings' hooks are built in: always, but in the benchmarks' twin of the plug-in
// (bench/CMakeLists.txt), built with TORVANEL_WITHOUT_CROSSING_HOOKS to show what the hooks
// cost while counting and tracing are off. Without them no crossing is counted or traced.
#ifdef TORVANEL_WITHOUT_CROSSING_HOOKS
constexpr bool kCrossingHooks = false;
#else
constexpr bool kCrossingHooks = true;
#endif

// Whether crossings are counted. Read without the monitor, relaxed: a change applies from the
// next crossing on.
extern std::atomic<bool> g_statsEnabled;

inline bool statsEnabled() {
  return kCrossingHooks && g_statsEnabled.load(std::memory_order_relaxed);
}

// Turns counting on (from off: every count starts again at zero) or off (the counts stay).
// Holding the monitor.
void setStatsEnabled(bool enabled);
// Sets every count back to zero and forgets the ids. Holding the monitor.
void resetStats();

// The flag Java set before the class was bound, taken when it is bound, which happens without
// the monitor: from off to on, the reset the counts need is left to the next holder of the
// monitor that touches them (every function below does, through resetIfPending), since a Java
// thread may read them meanwhile.
void takeStatsEnabled(bool enabled);

// A reset that takeStatsEnabled left pending. Holding the monitor.
extern std::atomic<bool> g_statsResetPending;
void resetIfPendingSlow();
inline void resetIfPending() {
  if (g_statsResetPending.load(std::memory_order_relaxed)) resetIfPendingSlow();
}

// The kinds of crossing counted here, as Java names them.
enum class CrossingKind { callLua, requestLua, reply };
const char* crossingKindName(CrossingKind kind);

// The monotonic clock in nanoseconds, never 0 (0 marks a crossing begun while counting was
// off).
int64_t statsNow();

// A delivery of `kind` under the id began at `began` (from statsNow, 0 when counting was off)
// and ends now; `toLua` is the length of its block, `toJava` that of its answer (asks), `failed`
// whether its callback raised or its ask failed. Returns the moment it read as its end (0 when
// it counted nothing), which the next delivery of the same pass takes as its beginning, so that
// a delivery reads the clock once. Allocates only for an id not seen before, and counts nothing
// if that fails; the id counted last is found without a lookup. Lua thread, holding the
// monitor.
int64_t countDelivery(CrossingKind kind, const char* id, size_t idLength, int64_t began,
                      bool failed, size_t toLua, size_t toJava) noexcept;

// An answer handed to Java after its delivery was counted (a deferred reply of an ask): adds
// `toJava` bytes, and a failure when `failed`, to the entry of the id, if it has one (a reset
// since the delivery forgot it). Allocates nothing. Lua thread, holding the monitor.
void countLaterAnswer(CrossingKind kind, const char* id, size_t idLength, size_t toJava,
                      bool failed) noexcept;

// A pass that delivered `calls` entries ran from `began` to now. Lua thread, holding the
// monitor.
void countPass(int64_t began, size_t calls) noexcept;

// The most calls and replies queued at once since counting began. Holding the monitor.
extern size_t g_queueHighWater;

// The queue holds `queued` calls and replies now. Holding the monitor.
inline void noteQueueLength(size_t queued) {
  resetIfPending();
  if (queued > g_queueHighWater) g_queueHighWater = queued;
}

// Visits each count, for a snapshot. Holding the monitor.
struct PassCounts {
  uint64_t frames;
  int64_t longestPassNanos;
  int64_t lastPassNanos;
  size_t lastPassCalls;
  size_t queueHighWater;
};
struct DeliveryCounts {
  uint64_t count;
  uint64_t failures;
  int64_t totalNanos;
  int64_t maxNanos;
  uint64_t bytesToJava;
  uint64_t bytesToLua;
};
PassCounts passCounts();
// The visitor as a plain function: visit(context, kind, id, counts).
void forEachDelivery(void* context,
                     void (*visit)(void* context, CrossingKind kind, const std::string& id,
                                   const DeliveryCounts& counts));

}  // namespace torvanel

#endif
