#include "jni/modified_utf8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "code_points.h"
#include "failing_allocation.h"

namespace torvanel::test {
namespace {

struct Conversion {
  const char* name;
  std::string text;      // standard UTF-8 as a Lua script writes it (NUL-terminated here)
  std::string expected;  // modified UTF-8 as Java reads it
};

void PrintTo(const Conversion& c, std::ostream* os) { *os << c.name; }

class ToModifiedUtf8 : public testing::TestWithParam<Conversion> {};

// A text that needs no converting comes back as the very pointer; any other comes back in the
// scratch string.
TEST_P(ToModifiedUtf8, ReadsStandardUtf8) {
  const Conversion& c = GetParam();
  std::string scratch;
  const char* converted = toModifiedUtf8(c.text.c_str(), scratch);
  ASSERT_NE(converted, nullptr);
  EXPECT_EQ(std::string(converted), c.expected);
  if (c.expected == std::string(c.text.c_str())) {
    EXPECT_EQ(converted, c.text.c_str()) << "copied although nothing changed";
  } else {
    EXPECT_EQ(converted, scratch.c_str());
  }
}

const std::string R = kReplacement;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Texts, ToModifiedUtf8, testing::Values(
    Conversion{"Empty", "", ""},
    Conversion{"Ascii", "hello, world %s%d", "hello, world %s%d"},
    Conversion{"TwoAndThreeBytes", "\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"},
    Conversion{"LastBeforeSurrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
    Conversion{"FirstAfterSurrogates", "\xEE\x80\x80", "\xEE\x80\x80"},
    Conversion{"LastOfThreeBytes", "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
    // Four bytes become a surrogate pair.
    Conversion{"Emoji", "x\xF0\x9F\x98\x80y", "x\xED\xA0\xBD\xED\xB8\x80y"},
    Conversion{"FirstOfFourBytes", "\xF0\x90\x80\x80", "\xED\xA0\x80\xED\xB0\x80"},
    Conversion{"LastCodePoint", "\xF4\x8F\xBF\xBF", "\xED\xAF\xBF\xED\xBF\xBF"},
    // A text ends at its first NUL.
    Conversion{"EndsAtNul", std::string("a\0b", 3), "a"},
    Conversion{"LeadingNul", std::string("\0abc", 4), ""},
    Conversion{"NulAfterConversion", std::string("\xFF\0\xFF", 3), R},
    // Java's own NUL and encoded surrogates are no standard UTF-8: one U+FFFD per byte, as no
    // continuation byte fits their lead bytes.
    Conversion{"TwoByteNul", "\xC0\x80", R + R},
    Conversion{"TwoByteNulInside", "a\xC0\x80" "b", "a" + R + R + "b"},
    Conversion{"HighSurrogate", "\xED\xA0\x80", R + R + R},
    Conversion{"LowSurrogate", "\xED\xBF\xBF", R + R + R},
    Conversion{"SurrogatePairAsSixBytes", "\xED\xA0\xBD\xED\xB8\x80", R + R + R + R + R + R},
    Conversion{"OverlongTwoBytes", "\xC1\xBF", R + R},
    Conversion{"OverlongThreeBytes", "\xE0\x80\xAF", R + R + R},
    Conversion{"OverlongThreeBytesHigh", "\xE0\x9F\xBF", R + R + R},
    Conversion{"OverlongFourBytes", "\xF0\x8F\xBF\xBF", R + R + R + R},
    Conversion{"BeyondLastCodePoint", "\xF4\x90\x80\x80", R + R + R + R},
    Conversion{"NoLeadByteF5", "\xF5\x80\x80\x80", R + R + R + R},
    Conversion{"StrayContinuation", "a\x80" "b", "a" + R + "b"},
    Conversion{"StrayFF", "\xFF", R},
    // A sequence cut short gives one U+FFFD for the part that was still valid.
    Conversion{"CutThreeBytes", "\xE2\x82", R},
    Conversion{"CutThreeBytesBeforeAscii", "\xE2\x82x", R + "x"},
    Conversion{"CutFourBytes", "\xF0\x9F\x98", R},
    Conversion{"CutFourBytesTwice", "\xF0\x9F\xF0\x9F\x98", R + R},
    Conversion{"CutTwoBytes", "\xC3" "A", R + "A"},
    Conversion{"Mixed", "x\xFFy\xF0\x9F\x98\x80z\xC0\x80", "x" + R + "y\xED\xA0\xBD\xED\xB8\x80z" + R + R}));
// clang-format on

// Every code point a Lua script can write crosses: its standard UTF-8 becomes what Java's
// modified UTF-8 writes for it, and the scratch string's earlier content does not leak in.
TEST(ToModifiedUtf8Property, EveryCodePoint) {
  std::string scratch = "stale content that is longer than any one character";
  int failures = 0;
  for (uint32_t code = 1; code <= 0x10FFFF; ++code) {
    if (code >= 0xD800 && code <= 0xDFFF) continue;
    const std::string text = "<" + standardUtf8(code) + ">";
    const char* converted = toModifiedUtf8(text.c_str(), scratch);
    if ((converted == nullptr || converted != "<" + modifiedUtf8(code) + ">") && ++failures <= 10) {
      ADD_FAILURE() << "U+" << std::hex << code;
    }
  }
  EXPECT_EQ(failures, 0);
}

// A conversion that cannot allocate its result gives null; a text that needs no converting
// needs no allocation. The converted text is longer than any C++ library's inline string
// buffer (libc++ keeps up to 22 bytes there), so that converting it must allocate.
TEST(ToModifiedUtf8Failure, AllocationFailureGivesNull) {
  const std::string tail = " converting, and longer than an inline string buffer";
  const std::string input = "needs \xFF" + tail;
  for (AllocationFailure failure :
       {AllocationFailure::kBadAlloc, AllocationFailure::kLengthError}) {
    std::string scratch;
    const char* plain = "plain text";
    const char* converted = nullptr;
    const char* untouched = nullptr;
    {
      FailingAllocations failing(failure);
      converted = toModifiedUtf8(input.c_str(), scratch);
      untouched = toModifiedUtf8(plain, scratch);
    }
    EXPECT_EQ(converted, nullptr);
    EXPECT_EQ(untouched, plain);
    converted = toModifiedUtf8(input.c_str(), scratch);
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(std::string(converted), "needs " + std::string(kReplacement) + tail);
  }
}

}  // namespace
}  // namespace torvanel::test
