#include "marshal/number_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lua_values.h"

namespace torvanel::test {
namespace {

std::string formatted(double value) {
  char text[kNumberTextCapacity];
  return std::string(text, formatNumberText(value, text));
}

std::string printfG(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

uint64_t bitsOf(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

double fromBits(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

TEST(NumberText, SixSignificantDigits) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {42, "42"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {1.0 / 3, "0.333333"},
      {999999, "999999"},
      {1000000, "1e+06"},
      {1234567, "1.23457e+06"},
      {123456.7, "123457"},
      {999999.5, "1e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-0.0, "-0"},
      {3.14159265, "3.14159"},
      {1e308, "1e+308"},
      {-DBL_MAX, "-1.79769e+308"},
      {std::numeric_limits<double>::denorm_min(), "4.94066e-324"},
      {HUGE_VAL, "inf"},
      {-HUGE_VAL, "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "-nan"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(formatted(value), text) << text;
}

// Values printf rounds in interesting ways: powers of ten and their neighbours, the six-digit
// rounding boundaries, exact ties, and random bit patterns of every exponent.
std::vector<double> numbersToFormat() {
  std::vector<double> values;
  for (int e = -325; e <= 309; ++e) {
    for (const char* mantissa : {"1", "9.999995", "9.9999949999", "9.9999950001", "5", "1.000005",
                                 "1.0000049999", "2.5", "7.777775"}) {
      const double v = std::strtod((std::string(mantissa) + "e" + std::to_string(e)).c_str(), nullptr);
      for (double x : {v, std::nextafter(v, 0.0), std::nextafter(v, HUGE_VAL)}) {
        values.push_back(x);
        values.push_back(-x);
      }
    }
  }
  for (double v = 999990; v <= 1000010; v += 0.25) values.push_back(v);
  for (double v = 1234560; v <= 1234580; v += 0.5) values.push_back(v);  // exact ties
  for (double v = 0.0000875; v < 0.0001125; v += 0.00000005) values.push_back(v);
  std::mt19937_64 random(20240601);
  for (int i = 0; i < 300000; ++i) values.push_back(fromBits(random()));
  std::uniform_real_distribution<double> small(-1e7, 1e7);
  for (int i = 0; i < 100000; ++i) values.push_back(small(random));
  return values;
}

TEST(NumberText, MatchesPrintfG) {
  int mismatches = 0;
  for (double value : numbersToFormat()) {
    const std::string expected = printfG(value);
    if (formatted(value) != expected && ++mismatches <= 20) {
      ADD_FAILURE() << "bits " << std::hex << bitsOf(value) << ": " << formatted(value)
                    << " instead of " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

double strtodOf(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// Texts strtod reads in every way it can: prefixes, white space, signs, hexadecimal, inf,
// nan, overflow, underflow, denormals, and texts longer than any stack buffer.
std::vector<std::string> textsToParse() {
  std::vector<std::string> texts = {
      "", "1.5", "  1.5", "\t\n\v\f\r-3", "+1.5", "-1.5", ".5", "-.5", "+.5", ".", "-", "+",
      "-.", "1.", "1e5", "1E5", "1e", "1e+", "1e-", "1e+x", "1.5e3x", "0x1p3", "0X1P-2",
      "-0x10", "0x", "0x.8", "0xg", "-0x", "0x1.8p", "inf", "INF", "-inf", "infinity",
      "-Infinity", "infinit", "nan", "NaN", "-nan", "nan(123)", "nan(", "nan()x", "abc",
      "1,5", "1e400", "-1e400", "1e-400", "4.9e-324", "2.4e-324", "2.5e-324", "1e-310",
      "2.2250738585072011e-308", "1.7976931348623157e308", "1.7976931348623158e308",
      "1.7976931348623159e308", "0000000000000000000000000001", "1e+06", "1.23457e+06",
      "123456789012345678901234567890", "0.1000000000000000055511151231257827021181583404541015625",
      "9007199254740993", "-0", "-0.0", "0e0", "00.00e-0", "1#", "1*2",
      std::string(100, '1'), std::string(80, ' ') + "2.5", "0." + std::string(400, '0') + "1e400",
      std::string(70, '9') + "e-70", "1" + std::string(5000, '0') + "e-5000",
  };
  std::mt19937_64 random(7);
  const std::string alphabet = "0123456789012345678901234567890123456789..eE+-xXpP infaINFAtyn( )";
  for (int i = 0; i < 200000; ++i) {
    std::string text;
    const size_t length = random() % 30;
    for (size_t j = 0; j < length; ++j) text.push_back(alphabet[random() % alphabet.size()]);
    texts.push_back(text);
  }
  return texts;
}

TEST(NumberText, ParsesAsStrtodInTheCLocale) {
  GuardedBuffer guard;
  int mismatches = 0;
  for (const std::string& text : textsToParse()) {
    const double expected = strtodOf(text);
    const double got = parseNumberText(guard.endingAtGuard(text), text.size());
    if (bitsOf(got) != bitsOf(expected) && ++mismatches <= 20) {
      ADD_FAILURE() << testing::PrintToString(text) << ": bits " << std::hex << bitsOf(got)
                    << " instead of " << bitsOf(expected);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Only the given bytes count: what follows them is never part of the number.
TEST(NumberText, StopsAtTheGivenLength) {
  const char text[] = "12345e2";
  EXPECT_EQ(parseNumberText(text, 3), 123);
  EXPECT_EQ(parseNumberText(text, 0), 0);
  EXPECT_EQ(parseNumberText("0x1p4", 2), 0);
  EXPECT_EQ(parseNumberText("-1e999", 4), -1e9);
  const std::string longText = std::string(100, '0') + "42" + "0000";
  EXPECT_EQ(parseNumberText(longText.data(), 102), 42);
}

}  // namespace
}  // namespace torvanel::test
