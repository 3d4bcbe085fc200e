// Scratch strings: reused while small, given back above the limit, and a nested use of a lent
// slot gets a string of its own.
#include <gtest/gtest.h>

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
