// The block keeps "." as its decimal point when the process runs under a locale whose decimal
// point is ",". The locale must be installed on the machine that runs the tests:
//   localedef -i de_DE -f UTF-8 de_DE.UTF-8     (Debian package "locales")
#include <clocale>
#include <cstdio>
#include <string>

#include "lua_values.h"
#include "marshal/number_text.h"

namespace torvanel::test {
namespace {

class DecimalCommaLocale : public BlockTest {
 protected:
  void SetUp() override {
    BlockTest::SetUp();
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr)
        << "The locale de_DE.UTF-8 is missing. Generate it with\n"
           "  localedef -i de_DE -f UTF-8 de_DE.UTF-8\n"
           "(as root, with Debian's package \"locales\" installed).";
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    ASSERT_STREQ(text, "1,5") << "de_DE.UTF-8 does not use a decimal comma";
  }
  void TearDown() override {
    std::setlocale(LC_NUMERIC, "C");
    BlockTest::TearDown();
  }
};

TEST_F(DecimalCommaLocale, WriterUsesADecimalPoint) {
  pushResultsOf("return 1.5, -2.25, 1234567, 1/3, 0.00001");
  EXPECT_EQ(writeAll(), "5#N3*1.5#N5*-2.25#N7*1234567#N18*0.3333333333333333#N5*1e-05#");
}

TEST_F(DecimalCommaLocale, ReaderReadsADecimalPointOnly) {
  // The plain forms and the ones strtod reads (white space, sign, hexadecimal, long texts).
  const std::string longText = std::string(100, ' ') + "0.125";
  EXPECT_EQ(readBlock("7#N3*1.5#N*-2.25e3#N*1,5#N* +0.5#N*0x1.8p1#N*,5#N*" + longText + "#"),
            (std::vector<Value>{N(1.5), N(-2250), N(1), N(0.5), N(3), N(0), N(0.125)}));
}

TEST_F(DecimalCommaLocale, NumbersRoundTrip) {
  for (double value : {0.5, -1234.5, 1e-7, 3.14159, 1.0 / 3, 123456.7, 2.5e-300}) {
    char text[kNumberTextCapacity];
    const size_t length = formatNumberText(value, text);
    EXPECT_EQ(std::string(text, length).find(','), std::string::npos);
    EXPECT_EQ(parseNumberText(text, length), value);
  }
}

}  // namespace
}  // namespace torvanel::test
