#include "outbound/java_id_cache.h"

#include <cstdint>
#include <cstring>

#include "java/java_report.h"
#include "java/java_string.h"

namespace torvanel {

namespace {

// An id's ends: its first and its last eight bytes, as little-endian numbers (an id shorter
// than eight bytes is both, zero above its length). They cover every byte of an id of up to
// sixteen bytes, and they pick the id's set.
struct Ends {
  uint64_t head;
  uint64_t tail;
};

struct Entry {
  jstring string;  // global reference; null when the entry is free
  Ends ends;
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

// Eight and four bytes as little-endian numbers, on any machine: the ends must hold the
// bytes in their order for the comparison of short ids to be exact.
uint64_t load64(const char* bytes) noexcept {
  uint64_t word;
  std::memcpy(&word, bytes, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

uint64_t load32(const char* bytes) noexcept {
  uint32_t word;
  std::memcpy(&word, bytes, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap32(word);
#endif
  return word;
}

uint64_t byteAt(const char* bytes, size_t i) noexcept {
  return static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
}

// The ends of an id, with loads of fixed size only (a memcpy of variable size would be a call
// of the library): the bytes of a short id come from two loads that overlap where the id is
// shorter than their sum, and overlapping bytes land in the same place.
Ends endsOf(const char* id, size_t length) noexcept {
  if (length >= 8) return {load64(id), load64(id + length - 8)};
  uint64_t word = 0;
  if (length >= 4) {
    word = load32(id) | (load32(id + length - 4) << (8 * (length - 4)));
  } else if (length > 0) {
    word = byteAt(id, 0) | byteAt(id, length / 2) | byteAt(id, length - 1);
  }
  return {word, word};
}

// The set of an id, from its length and its ends (ids that differ mostly differ at one end,
// "game.level.3" and "game.level.4"), in constant time.
size_t setOf(const Ends& ends, size_t length) noexcept {
  const uint64_t hash =
      (ends.head * 0x9E3779B97F4A7C15ull) ^ ((ends.tail + length) * 0xC2B2AE3D27D4EB4Full);
  return static_cast<size_t>((hash ^ (hash >> 29)) >> 58) % kJavaIdSets;
}

// Whether the entry holds the id. Equal ends settle it for ids of up to sixteen bytes; a
// longer id also compares the bytes between its ends.
bool holds(const Entry& entry, const char* id, size_t length, const Ends& ends) noexcept {
  if (entry.string == nullptr || entry.length != length || entry.ends.head != ends.head ||
      entry.ends.tail != ends.tail) {
    return false;
  }
  return length <= 16 || std::memcmp(entry.key + 8, id + 8, length - 16) == 0;
}

}  // namespace

jstring javaIdString(JNIEnv* env, const char* id, bool& local) noexcept {
  local = true;
  const size_t length = std::strlen(id);
  if (length > kMaxCachedIdLength) return newJavaString(env, id);

  const Ends ends = endsOf(id, length);
  Set& set = g_sets[setOf(ends, length)];
  for (uint8_t way = 0; way < kJavaIdWays; ++way) {
    Entry& entry = set.ways[way];
    if (holds(entry, id, length, ends)) {
      set.recent = way;
      local = false;
      return entry.string;
    }
  }

  jstring string = newJavaString(env, id);
  if (string == nullptr) return nullptr;
  jstring global = static_cast<jstring>(env->NewGlobalRef(string));
  if (global == nullptr) {
    clearPendingException(env);
    return string;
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
  local = false;
  return global;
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
