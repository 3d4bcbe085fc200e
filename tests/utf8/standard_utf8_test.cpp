#include "jni/standard_utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "code_points.h"
#include "failing_allocation.h"
#include "jni/modified_utf8.h"

namespace torvanel::test {
namespace {

using namespace std::string_literals;

struct Conversion {
  const char* name;
  std::string text;      // modified UTF-8 as GetStringUTFChars gives it
  std::string expected;  // standard UTF-8, zero bytes included
};

void PrintTo(const Conversion& c, std::ostream* os) { *os << c.name; }

class ToStandardUtf8 : public testing::TestWithParam<Conversion> {};

TEST_P(ToStandardUtf8, WritesStandardUtf8) {
  const Conversion& c = GetParam();
  std::string out = "stale";
  ASSERT_TRUE(toStandardUtf8(c.text.c_str(), out));
  EXPECT_EQ(out, c.expected);
}

const std::string R = kReplacement;

INSTANTIATE_TEST_SUITE_P(
    Texts, ToStandardUtf8,
    testing::Values(
        Conversion{"Empty", "", ""}, Conversion{"Ascii", "hello, world %s%d", "hello, world %s%d"},
        Conversion{"TwoAndThreeBytes", "\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"},
        Conversion{"LastBeforeSurrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
        Conversion{"FirstAfterSurrogates", "\xEE\x80\x80", "\xEE\x80\x80"},
        // Java's two-byte NUL becomes a zero byte, which the result keeps.
        Conversion{"Nul", "\xC0\x80", "\0"s},
        Conversion{"NulInside",
                   "a\xC0\x80"
                   "b",
                   "a\0b"s},
        Conversion{"NulsOnly", "\xC0\x80\xC0\x80\xC0\x80", "\0\0\0"s},
        // A surrogate pair becomes the four bytes of its character.
        Conversion{"Emoji", "x\xED\xA0\xBD\xED\xB8\x80y", "x\xF0\x9F\x98\x80y"},
        Conversion{"FirstOfFourBytes", "\xED\xA0\x80\xED\xB0\x80", "\xF0\x90\x80\x80"},
        Conversion{"LastCodePoint", "\xED\xAF\xBF\xED\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        Conversion{"TwoPairs", "\xED\xA0\xBD\xED\xB8\x80\xED\xA0\xBD\xED\xB8\x81",
                   "\xF0\x9F\x98\x80\xF0\x9F\x98\x81"},
        // An unpaired surrogate becomes U+FFFD.
        Conversion{"LoneHigh", "x\xED\xA0\xBDy", "x" + R + "y"},
        Conversion{"LoneHighAtEnd", "\xED\xA0\xBD", R}, Conversion{"LoneLow", "\xED\xB8\x80", R},
        Conversion{"LowThenHigh", "\xED\xB8\x80\xED\xA0\xBD", R + R},
        Conversion{"HighHighLow", "\xED\xA0\xBD\xED\xA0\xBD\xED\xB8\x80", R + "\xF0\x9F\x98\x80"},
        Conversion{"HighThenNul", "\xED\xA0\xBD\xC0\x80", R + "\0"s},
        // Four-byte sequences, which the Java VM never writes, are standard already.
        Conversion{"FourBytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        // Bytes the Java VM never writes: one U+FFFD per maximal part of a valid sequence.
        Conversion{"StrayFF", "\xFF", R},
        Conversion{"StrayContinuation",
                   "a\x80"
                   "b",
                   "a" + R + "b"},
        Conversion{"C0NotBefore80", "\xC0\x81", R + R}, Conversion{"C0AtEnd", "\xC0", R},
        Conversion{"CutThreeBytes", "\xE2\x82", R}, Conversion{"CutSurrogate", "\xED\xA0", R},
        Conversion{"CutSurrogateBeforeAscii", "\xED\xB0x", R + "x"},
        Conversion{"OverlongThreeBytes", "\xE0\x80\x80", R + R + R},
        Conversion{"CutFourBytes", "\xF0\x9F\x98x", R + "x"},
        Conversion{"BeyondLastCodePoint", "\xF4\x90\x80\x80", R + R + R + R}));

// Every code point Java can send crosses: what modified UTF-8 writes for it becomes its
// standard UTF-8, and back through toModifiedUtf8 it is Java's text again (U+0000 aside, as a
// NUL ends a Lua-side text).
TEST(ToStandardUtf8Property, EveryCodePoint) {
  std::string out, scratch;
  int failures = 0;
  for (uint32_t code = 0; code <= 0x10FFFF; ++code) {
    if (code >= 0xD800 && code <= 0xDFFF) continue;
    const std::string text = "<" + modifiedUtf8(code) + ">";
    const bool converted = toStandardUtf8(text.c_str(), out);
    const bool ok = converted && out == "<" + standardUtf8(code) + ">";
    const char* back = code == 0 ? text.c_str() : toModifiedUtf8(out.c_str(), scratch);
    if ((!ok || back == nullptr || text != back) && ++failures <= 10) {
      ADD_FAILURE() << "U+" << std::hex << code;
    }
  }
  EXPECT_EQ(failures, 0);
}

// A long text converts whole, with every kind of sequence along it.
TEST(ToStandardUtf8Property, LongText) {
  std::string text, expected;
  for (int i = 0; i < 20000; ++i) {
    const uint32_t code = static_cast<uint32_t>(i * 7919) % 0x110000;
    if (code >= 0xD800 && code <= 0xDFFF) continue;
    text += modifiedUtf8(code);
    expected += standardUtf8(code);
  }
  std::string out;
  ASSERT_TRUE(toStandardUtf8(text.c_str(), out));
  EXPECT_EQ(out, expected);
}

// Neither a failed allocation nor a string that would grow too long escapes: the answer is
// false and an empty result, and the next call works again.
TEST(ToStandardUtf8Failure, AllocationFailureIsReported) {
  for (AllocationFailure failure :
       {AllocationFailure::kBadAlloc, AllocationFailure::kLengthError}) {
    std::string out;
    bool converted = true;
    {
      FailingAllocations failing(failure);
      converted = toStandardUtf8("a text longer than any short string buffer \xC0\x80", out);
    }
    EXPECT_FALSE(converted);
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(toStandardUtf8("a text longer than any short string buffer \xC0\x80", out));
    EXPECT_EQ(out, "a text longer than any short string buffer \0"s);
  }
}

// The scan gives the length up to the terminating zero byte, and calls a text ASCII only when
// no byte of it has the high bit set; an ASCII text is its own standard form.
TEST(ScanModifiedUtf8, GivesTheLengthAndWhetherEveryByteIsAscii) {
  struct Scan {
    const char* text;
    size_t length;
    bool ascii;
  };
  const Scan scans[] = {
      {"", 0, true},
      {"cb", 2, true},
      {"\x01 ~\x7F", 4, true},
      {"\xC0\x80", 2, false},  // Java's two-byte NUL
      {"caf\xC3\xA9", 5, false},
      {"abc\xED\xA0\xBD\xED\xB8\x80", 9, false},  // a surrogate pair at the end
      {"\x80tail", 5, false},
  };
  for (const Scan& scan : scans) {
    const Utf8Scan got = scanModifiedUtf8(scan.text);
    EXPECT_EQ(scan.length, got.length) << scan.text;
    EXPECT_EQ(scan.ascii, got.ascii) << scan.text;
    if (got.ascii) {
      std::string standard;
      ASSERT_TRUE(toStandardUtf8(scan.text, standard));
      EXPECT_EQ(std::string(scan.text, got.length), standard);
    }
  }
  const std::string longAscii(1000, 'a');
  EXPECT_EQ(1000u, scanModifiedUtf8(longAscii.c_str()).length);
  EXPECT_FALSE(scanModifiedUtf8((longAscii + "\xC3\xA9").c_str()).ascii);
}

}  // namespace
}  // namespace torvanel::test
