// Growing a byte string past what it can hold is a memory error whether the string throws
// std::bad_alloc or std::length_error (a 32-bit libstdc++ reaches max_size() first).
#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "base/memory_errors.h"

namespace {

using torvanel::grewWithinMemory;

// An allocator whose strings reach max_size() after a few bytes, as 32-bit strings do after
// about 2 GB: growing past it throws std::length_error before any allocation is tried.
template <typename T>
struct SmallAllocator {
  using value_type = T;
  SmallAllocator() = default;
  template <typename U>
  SmallAllocator(const SmallAllocator<U>&) {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) { std::allocator<T>().deallocate(p, n); }
  size_t max_size() const { return 64; }
  template <typename U>
  bool operator==(const SmallAllocator<U>&) const {
    return true;
  }
  template <typename U>
  bool operator!=(const SmallAllocator<U>&) const {
    return false;
  }
};

using SmallString = std::basic_string<char, std::char_traits<char>, SmallAllocator<char>>;

// An allocator that has no memory at all.
template <typename T>
struct NoMemoryAllocator {
  using value_type = T;
  NoMemoryAllocator() = default;
  template <typename U>
  NoMemoryAllocator(const NoMemoryAllocator<U>&) {}
  T* allocate(size_t) { throw std::bad_alloc(); }
  void deallocate(T*, size_t) {}
  template <typename U>
  bool operator==(const NoMemoryAllocator<U>&) const {
    return true;
  }
  template <typename U>
  bool operator!=(const NoMemoryAllocator<U>&) const {
    return false;
  }
};

using NoMemoryString = std::basic_string<char, std::char_traits<char>, NoMemoryAllocator<char>>;

TEST(MemoryErrors, GrowingPastMaxSizeThrowsLengthErrorAndIsAMemoryError) {
  SmallString text;
  EXPECT_THROW(text.append(100, 'x'), std::length_error) << "what the string itself does";
  EXPECT_FALSE(grewWithinMemory([&] { text.append(100, 'x'); }));
  EXPECT_TRUE(text.empty()) << "a failed growth leaves the string as it was";
}

TEST(MemoryErrors, RunningOutOfMemoryIsAMemoryError) {
  NoMemoryString text;
  EXPECT_FALSE(grewWithinMemory([&] { text.append(100, 'x'); }));
}

TEST(MemoryErrors, GrowthThatFitsSucceedsAndOtherErrorsPropagate) {
  SmallString text;
  EXPECT_TRUE(grewWithinMemory([&] { text.append(10, 'x'); }));
  EXPECT_EQ(10u, text.size());
  EXPECT_THROW(grewWithinMemory([] { throw std::out_of_range("not a memory error"); }),
               std::out_of_range);
}

}  // namespace
