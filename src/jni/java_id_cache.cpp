#include "jni/java_id_cache.h"

#include <cstdint>
#include <cstring>

#include "base/invariant.h"
#include "base/short_id.h"
#include "jni/java_report.h"
#include "jni/java_string.h"

namespace torvanel {

namespace {

struct Entry {
  jstring string;  // global reference; null when the entry is free
  IdEnds ends;
  uint8_t length;
  char key[kMaxCachedIdLength];
};

struct Set {
  Entry ways[kJavaIdWays];
  uint8_t recent;  // the way used last
};

Set g_sets[kJavaIdSets];

static_assert(kJavaIdWays == 2, "the replacement keeps one 'used last' way per set");
static_assert(kMaxCachedIdLength < 256, "lengths are kept in a byte");
static_assert(kJavaIdSets == 64, "setOf takes the top six bits of the hash");

// The set of an id, from its length and its ends (ids that differ mostly differ at one end,
// "game.level.3" and "game.level.4"), in constant time.
size_t setOf(const IdEnds& ends, size_t length) noexcept {
  const uint64_t hash =
      (ends.head * 0x9E3779B97F4A7C15ull) ^ ((ends.tail + length) * 0xC2B2AE3D27D4EB4Full);
  return static_cast<size_t>((hash ^ (hash >> 29)) >> 58) % kJavaIdSets;
}

// Whether the entry holds the id.
bool holds(const Entry& entry, const char* id, size_t length, const IdEnds& ends) noexcept {
  return entry.string != nullptr && entry.length == length && entry.ends == ends &&
         sameIdMiddle(entry.key, id, length);
}

}  // namespace

ScopedLocalOrBorrowedRef<jstring> javaIdString(JNIEnv* env, const char* id) noexcept {
  using Guard = ScopedLocalOrBorrowedRef<jstring>;
  const size_t length = std::strlen(id);
  if (length > kMaxCachedIdLength) return Guard::local(env, newJavaString(env, id));

  const IdEnds ends = idEnds(id, length);
  Set& set = g_sets[setOf(ends, length)];
  for (uint8_t way = 0; way < kJavaIdWays; ++way) {
    Entry& entry = set.ways[way];
    if (holds(entry, id, length, ends)) {
      TORVANEL_ASSERT(std::memcmp(entry.key, id, length) == 0);  // the ends' comparison is exact
      set.recent = way;
      return Guard::borrowed(env, entry.string);
    }
  }

  jstring string = newJavaString(env, id);
  if (string == nullptr) return Guard::local(env, nullptr);
  jstring global = static_cast<jstring>(env->NewGlobalRef(string));
  if (global == nullptr) {
    clearPendingException(env);
    return Guard::local(env, string);
  }
  env->DeleteLocalRef(string);

  const uint8_t way = set.ways[0].string == nullptr   ? 0
                      : set.ways[1].string == nullptr ? 1
                                                      : static_cast<uint8_t>(1 - set.recent);
  Entry& entry = set.ways[way];
  if (entry.string != nullptr) env->DeleteGlobalRef(entry.string);
  entry.string = global;
  entry.ends = ends;
  entry.length = static_cast<uint8_t>(length);
  std::memcpy(entry.key, id, length);
  set.recent = way;
  return Guard::borrowed(env, global);
}

void clearJavaIds(JNIEnv* env) noexcept {
  for (Set& set : g_sets) {
    for (Entry& entry : set.ways) {
      if (entry.string != nullptr) env->DeleteGlobalRef(entry.string);
      entry.string = nullptr;
    }
  }
}

size_t cachedJavaIdCount() noexcept {
  size_t count = 0;
  for (const Set& set : g_sets) {
    for (const Entry& entry : set.ways) count += entry.string != nullptr;
  }
  return count;
}

}  // namespace torvanel
