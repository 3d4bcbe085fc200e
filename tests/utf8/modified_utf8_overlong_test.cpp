// Overlong three-byte forms, E0 followed by 80..9F, encode nothing that a shorter form does
// not: they are not valid (modified) UTF-8, and each maximal subpart becomes U+FFFD. E0 A0 is
// where the valid three-byte forms begin.
#include <gtest/gtest.h>

#include <string>

#include "jni/modified_utf8.h"

namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

struct Overlong {
  const char* name;
  std::string text;
  std::string expected;
};

void PrintTo(const Overlong& o, std::ostream* os) { *os << o.name; }

class ModifiedUtf8Overlong : public ::testing::TestWithParam<Overlong> {};

TEST_P(ModifiedUtf8Overlong, BecomesOneReplacementPerMaximalSubpart) {
  const Overlong& o = GetParam();
  std::string scratch = "left from before";
  const char* converted = torvanel::toModifiedUtf8(o.text.c_str(), scratch);
  ASSERT_NE(nullptr, converted);
  EXPECT_EQ(o.expected, std::string(converted));
  if (o.expected == o.text) {
    EXPECT_EQ(o.text.c_str(), converted) << "valid text is not copied";
  }
}

const std::string R = kReplacement;

INSTANTIATE_TEST_SUITE_P(
    ThreeByteForms, ModifiedUtf8Overlong,
    ::testing::Values(Overlong{"OverlongNul", "\xE0\x80\x80", R + R + R},
                      Overlong{"OverlongLastBelowA0",
                               "a\xE0\x9F\xBF"
                               "b",
                               "a" + R + R + R + "b"},
                      Overlong{"OverlongOfTwoByteForm", "\xE0\x82\xA9", R + R + R},
                      Overlong{"OverlongCutShort", "x\xE0\x80", "x" + R + R},
                      Overlong{"OverlongThenValid", "\xE0\x9F\x80\xC3\xA9", R + R + R + "\xC3\xA9"},
                      Overlong{"FirstValidForm", "\xE0\xA0\x80", "\xE0\xA0\x80"},
                      Overlong{"LastOfTheE0Forms", "\xE0\xBF\xBF", "\xE0\xBF\xBF"}),
    [](const ::testing::TestParamInfo<Overlong>& info) { return std::string(info.param.name); });

}  // namespace
