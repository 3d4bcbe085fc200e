// Ids compared a few bytes at a time. Ids are short as a rule, and a memcmp of variable length
// is a call of the library; so the bytes of an id are read with loads of fixed size only, as
// its "ends": its first and its last eight bytes, as little-endian numbers. For an id shorter
// than eight bytes both ends are the same number, its bytes in order and zero above its length;
// they come from two loads that overlap where the id is shorter than their sum, and the bytes
// that overlap land in the same place.
//
// The ends of an id of up to kIdEndsCover bytes hold every byte of it, so two ids of the same
// length are the same when their ends are; a longer id also has the bytes between its ends
// (sameIdMiddle). The ends are also numbers to hash an id by.
#ifndef TORVANEL_BASE_SHORT_ID_H
#define TORVANEL_BASE_SHORT_ID_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace torvanel {

// The longest id whose ends hold every byte of it.
constexpr size_t kIdEndsCover = 16;

struct IdEnds {
  uint64_t head;  // the first eight bytes
  uint64_t tail;  // the last eight bytes
};

inline bool operator==(const IdEnds& a, const IdEnds& b) noexcept {
  return ((a.head ^ b.head) | (a.tail ^ b.tail)) == 0;
}
inline bool operator!=(const IdEnds& a, const IdEnds& b) noexcept { return !(a == b); }

namespace shortid {

// Eight and four bytes as little-endian numbers, on any machine: the bytes of the two loads of
// a short id line up only when each number holds its bytes in their order.
inline uint64_t load64(const char* bytes) noexcept {
  uint64_t word;
  std::memcpy(&word, bytes, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

inline uint64_t load32(const char* bytes) noexcept {
  uint32_t word;
  std::memcpy(&word, bytes, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap32(word);
#endif
  return word;
}

inline uint64_t byteAt(const char* bytes, size_t i) noexcept {
  return static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
}

}  // namespace shortid

// The ends of the `length` bytes at `id`. Reads no byte outside them.
inline IdEnds idEnds(const char* id, size_t length) noexcept {
  using shortid::byteAt;
  using shortid::load32;
  using shortid::load64;
  if (length >= 8) return {load64(id), load64(id + length - 8)};
  uint64_t word = 0;
  if (length >= 4) {
    word = load32(id) | (load32(id + length - 4) << (8 * (length - 4)));
  } else if (length > 0) {
    // One, two or three bytes: the first, the middle and the last cover them all.
    word = byteAt(id, 0) | byteAt(id, length / 2) | byteAt(id, length - 1);
  }
  return {word, word};
}

// Whether two ids of `length` bytes whose ends are equal hold the same bytes between their
// ends too (always, up to kIdEndsCover bytes).
inline bool sameIdMiddle(const char* a, const char* b, size_t length) noexcept {
  return length <= kIdEndsCover || std::memcmp(a + 8, b + 8, length - kIdEndsCover) == 0;
}

// Whether the `length` bytes at `a` and at `b` are the same.
inline bool sameId(const char* a, const char* b, size_t length) noexcept {
  return idEnds(a, length) == idEnds(b, length) && sameIdMiddle(a, b, length);
}

}  // namespace torvanel

#endif
