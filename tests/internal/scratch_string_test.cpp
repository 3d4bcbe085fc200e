// Scratch strings: reused while small, given back above the limit (by the storage they hold),
// lent again once a use ends, and a nested use of a lent slot gets a string of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "base/scratch_string.h"

namespace {

using torvanel::kScratchKeepLimit;
using torvanel::ScratchSlot;
using torvanel::ScratchString;

struct Use {
  const char* name;
  size_t size;
  bool kept;  // the slot keeps its storage afterwards
};

void PrintTo(const Use& u, std::ostream* os) { *os << u.name; }

class ScratchUse : public ::testing::TestWithParam<Use> {};

TEST_P(ScratchUse, KeepsItsStorageOnlyUpToTheLimit) {
  ScratchSlot slot;
  {
    ScratchString scratch(slot);
    scratch.get().assign(GetParam().size, 'x');
  }
  if (GetParam().kept) {
    EXPECT_GE(slot.capacity(), GetParam().size);
    ScratchString again(slot);
    EXPECT_EQ("", again.get()) << "lent empty";
  } else {
    EXPECT_LE(slot.capacity(), kScratchKeepLimit);
  }
}

const Use kUses[] = {
    {"Short", 10, true},
    // Just under the limit: the string's own rounding of its capacity stays within it.
    {"JustUnderTheLimit", kScratchKeepLimit - 32, true},
    {"AboveTheLimit", kScratchKeepLimit + 1, false},
    {"TwentyMegabytes", 20u << 20, false},
};

INSTANTIATE_TEST_SUITE_P(Sizes, ScratchUse, ::testing::ValuesIn(kUses),
                         [](const ::testing::TestParamInfo<Use>& info) {
                           return std::string(info.param.name);
                         });

// What counts is the storage the string holds, not the length of its last text: a use that
// grew the string past the limit and then cut its text short gives the storage back too, and a
// use that stayed short keeps what an earlier one made.
TEST(Scratch, StorageAboveTheLimitIsGivenBackByCapacityNotSize) {
  ScratchSlot slot;
  {
    ScratchString scratch(slot);
    scratch.get().assign(kScratchKeepLimit + 1, 'x');
    scratch.get().resize(10);
    ASSERT_GT(scratch.get().capacity(), kScratchKeepLimit);
  }
  EXPECT_LE(slot.capacity(), kScratchKeepLimit);

  {
    ScratchString scratch(slot);
    scratch.get().reserve(kScratchKeepLimit / 2);
  }
  const size_t kept = slot.capacity();
  ASSERT_GE(kept, kScratchKeepLimit / 2);
  {
    ScratchString scratch(slot);
    scratch.get() = "short";
  }
  EXPECT_EQ(kept, slot.capacity());
}

// A slot whose use has ended is lent again: the next use gets the slot's own string, with the
// storage the first use made.
TEST(Scratch, AReturnedSlotIsLentAgain) {
  ScratchSlot slot;
  uintptr_t storage = 0;
  {
    ScratchString first(slot);
    first.get().reserve(1000);
    storage = reinterpret_cast<uintptr_t>(first.get().data());
  }
  for (int use = 0; use < 2; ++use) {
    ScratchString again(slot);
    EXPECT_GE(again.get().capacity(), 1000u) << "use " << use;
    EXPECT_EQ(storage, reinterpret_cast<uintptr_t>(again.get().data())) << "use " << use;
  }
}

TEST(Scratch, NestedUseOfALentSlotGetsItsOwnString) {
  ScratchSlot slot;
  ScratchString outer(slot);
  outer.get() = "outer";
  {
    ScratchString inner(slot);
    EXPECT_NE(&outer.get(), &inner.get());
    inner.get() = "inner";
  }
  EXPECT_EQ("outer", outer.get());
}

}  // namespace
