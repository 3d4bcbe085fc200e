#include "inbound/stats_natives.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/memory_errors.h"
#include "jni/block_array.h"
#include "jni/java_report.h"
#include "state/crossing_stats.h"

namespace torvanel {

namespace {

void appendNumber(std::string& block, int64_t value) {
  char digits[24];
  const int length = std::snprintf(digits, sizeof digits, "%" PRId64, value);
  char head[16];
  const int headLength = std::snprintf(head, sizeof head, "N%d*", length);
  block.append(head, static_cast<size_t>(headLength));
  block.append(digits, static_cast<size_t>(length));
  block.push_back('#');
}

void appendString(std::string& block, const char* bytes, size_t length) {
  char head[32];
  const int headLength = std::snprintf(head, sizeof head, "S%zu*", length);
  block.append(head, static_cast<size_t>(headLength));
  block.append(bytes, length);
  block.push_back('#');
}

struct Snapshot {
  std::string items;
  size_t count;
};

void appendDelivery(void* context, CrossingKind kind, const std::string& id,
                    const DeliveryCounts& counts) {
  Snapshot& snapshot = *static_cast<Snapshot*>(context);
  const char* name = crossingKindName(kind);
  appendString(snapshot.items, name, std::strlen(name));
  appendString(snapshot.items, id.data(), id.size());
  appendNumber(snapshot.items, static_cast<int64_t>(counts.count));
  appendNumber(snapshot.items, static_cast<int64_t>(counts.failures));
  appendNumber(snapshot.items, counts.totalNanos);
  appendNumber(snapshot.items, counts.maxNanos);
  appendNumber(snapshot.items, static_cast<int64_t>(counts.bytesToJava));
  appendNumber(snapshot.items, static_cast<int64_t>(counts.bytesToLua));
  snapshot.count += 8;
}

const char kStatsMemoryError[] = "Torvanel -> Memory error reading the statistics in getStats()!";

}  // namespace

void JNICALL nativeSetStatsEnabled(JNIEnv*, jclass, jboolean enabled) {
  setStatsEnabled(enabled == JNI_TRUE);
}

void JNICALL nativeResetStats(JNIEnv*, jclass) { resetStats(); }

jbyteArray JNICALL nativeStats(JNIEnv* env, jclass) {
  std::string block;
  const bool made = grewWithinMemory([&] {
    Snapshot snapshot{std::string(), 5};
    const PassCounts passes = passCounts();
    appendNumber(snapshot.items, static_cast<int64_t>(passes.frames));
    appendNumber(snapshot.items, passes.longestPassNanos);
    appendNumber(snapshot.items, passes.lastPassNanos);
    appendNumber(snapshot.items, static_cast<int64_t>(passes.lastPassCalls));
    appendNumber(snapshot.items, static_cast<int64_t>(passes.queueHighWater));
    forEachDelivery(&snapshot, appendDelivery);
    block = std::to_string(snapshot.count);
    block.push_back('#');
    block += snapshot.items;
  });
  jbyteArray array = made ? newBlockArray(env, block) : nullptr;
  if (array == nullptr) {
    clearPendingException(env);
    JavaFailure::runtime(kStatsMemoryError).throwTo(env);
  }
  return array;
}

}  // namespace torvanel
