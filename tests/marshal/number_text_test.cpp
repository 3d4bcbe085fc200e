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
#include "printf_oracle.h"

namespace torvanel::test {
namespace {

std::string formatted(double value) {
  char text[kNumberTextCapacity];
  return std::string(text, formatNumberText(value, text));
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

TEST(NumberText, ShortestTextThatReadsBack) {
  const std::pair<double, const char*> cases[] = {
      // Values that six digits carry keep their six-digit text.
      {0, "0"},
      {42, "42"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {999999, "999999"},
      {1000000, "1e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-0.0, "-0"},
      {0.333333, "0.333333"},
      {1e308, "1e+308"},
      {1e-300, "1e-300"},
      {123456000000, "1.23456e+11"},
      // The others get the digits they need, in the same layout.
      {1234567, "1234567"},
      {-1234567, "-1234567"},
      {123456.7, "123456.7"},
      {1.0 / 3, "0.3333333333333333"},
      {3.14159265, "3.14159265"},
      {1735000000123, "1735000000123"},
      {9876543210, "9.87654321e+09"},  // nine digits: the exponent form of %.9g
      {14999.99, "14999.99"},
      {12345678, "12345678"},
      {123456789012345680, "1.2345678901234568e+17"},
      {9007199254740993, "9007199254740992"},  // 2^53 + 1 is no double: 2^53
      {0.1 + 0.2, "0.30000000000000004"},
      {1e23, "1e+23"},
      {-DBL_MAX, "-1.7976931348623157e+308"},
      {DBL_MIN, "2.2250738585072014e-308"},
      {0.000123456789, "0.000123456789"},
      {0.0000123456789, "1.23456789e-05"},
      // Ties and carries of the rounding: the shortest text that reads back, never a rounded one.
      {999999.5, "999999.5"},
      {9.9999995e-05, "9.9999995e-05"},
      {0.5, "0.5"},
      {1234565, "1234565"},
      {1000000000000000.25, "1000000000000000.2"},  // exact tie at 17 digits: to even
      {std::nextafter(999999.5, 0.0), "999999.4999999999"},
      {std::nextafter(999999.5, 1e7), "999999.5000000001"},
      {std::nextafter(1000000.0, 0.0), "999999.9999999999"},
      {std::nextafter(0.0001, 0.0), "9.999999999999999e-05"},
      // Subnormal values: their last digits are coarse, so six digits can carry them.
      {std::numeric_limits<double>::denorm_min(), "4.94066e-324"},
      {4.94e-320, "4.94016e-320"},
      {-1.5e-310, "-1.5e-310"},
      // The special values, as glibc's %g writes them.
      {HUGE_VAL, "inf"},
      {-HUGE_VAL, "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "-nan"},
      {fromBits(0xFFF8000000000000), "-nan"},  // x86's default NaN, the one LuaJIT makes
      {fromBits(0x7FF0000000000001), "nan"},   // a signalling NaN
      {fromBits(0xFFFFFFFFFFFFFFFF), "-nan"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(formatted(value), text);
    if (!std::isnan(value)) {
      EXPECT_EQ(shortestPrintfG(value), text) << "the table itself";
    }
  }
}

// Values printf rounds in interesting ways: powers of ten and their neighbours, the six- to
// seventeen-digit rounding boundaries and exact ties, subnormals, and random bit patterns of
// every exponent.
std::vector<double> numbersToFormat() {
  std::vector<double> values;
  for (int e = -325; e <= 309; ++e) {
    for (const char* mantissa :
         {"1", "9.999995", "9.9999949999", "9.9999950001", "5", "1.000005", "1.0000049999", "2.5",
          "7.777775", "9.9999999999999995", "1.00000000000000005", "1.2345675", "4.35"}) {
      const double v =
          std::strtod((std::string(mantissa) + "e" + std::to_string(e)).c_str(), nullptr);
      for (double x : {v, std::nextafter(v, 0.0), std::nextafter(v, HUGE_VAL)}) {
        values.push_back(x);
        values.push_back(-x);
      }
    }
  }
  for (int e = -1074; e <= 1023; ++e) {  // powers of two, where the gap below is half the gap above
    const double v = std::ldexp(1.0, e);
    for (double x : {v, std::nextafter(v, 0.0), std::nextafter(v, HUGE_VAL)}) values.push_back(x);
  }
  for (double v = 999990; v <= 1000010; v += 0.25) values.push_back(v);
  for (double v = 1234560; v <= 1234580; v += 0.5) values.push_back(v);  // exact ties
  for (double v = 0.0000875; v < 0.0001125; v += 0.00000005) values.push_back(v);
  std::mt19937_64 random(20240601);
  for (int i = 0; i < 300000; ++i) values.push_back(fromBits(random()));
  for (int i = 0; i < 50000; ++i) values.push_back(fromBits(random() >> 12));  // subnormal
  for (int i = 0; i < 50000; ++i) {  // integers of every size up to 2^64
    values.push_back(static_cast<double>(random() >> (random() % 64)));
  }
  std::uniform_real_distribution<double> small(-1e7, 1e7);
  for (int i = 0; i < 100000; ++i) values.push_back(small(random));
  for (int i = 0; i < 50000; ++i) {  // short decimals, the values scripts write
    values.push_back(static_cast<double>(random() % 2000000) / 100);
  }
  return values;
}

TEST(NumberText, MatchesShortestPrintfG) {
  int mismatches = 0;
  for (double value : numbersToFormat()) {
    const std::string expected = shortestPrintfG(value);
    if (formatted(value) != expected && ++mismatches <= 20) {
      ADD_FAILURE() << "bits " << std::hex << bitsOf(value) << ": " << formatted(value)
                    << " instead of " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Every double but NaN reads back as itself, bit for bit (so -0 stays -0), and the text has no
// digit more than it needs: with one significant digit fewer than it has, printf's text reads
// back as another double, unless six digits are all it has. (MatchesShortestPrintfG searches
// every precision.)
TEST(NumberText, WriteThenReadIsTheIdentity) {
  int failures = 0;
  for (double value : numbersToFormat()) {
    if (std::isnan(value)) continue;
    const std::string text = formatted(value);
    const double back = parseNumberText(text.data(), text.size());
    if (bitsOf(back) != bitsOf(value) && ++failures <= 20) {
      ADD_FAILURE() << "bits " << std::hex << bitsOf(value) << ": " << text << " reads back as "
                    << bitsOf(back);
    }
    if (std::isinf(value)) continue;
    const std::string mantissa = text.substr(0, text.find('e'));
    int digits = 0;
    bool leading = true;  // zeros before the first significant digit do not count
    for (char c : mantissa) {
      if (c >= '1' && c <= '9') leading = false;
      if (c >= '0' && c <= '9' && !leading) ++digits;
    }
    if (digits > 17) {
      if (++failures <= 20) ADD_FAILURE() << text << " has more than 17 digits";
      continue;
    }
    if (digits <= 6) continue;
    char shorter[512];
    std::snprintf(shorter, sizeof shorter, "%.*g", digits - 1, value);
    if (std::strtod(shorter, nullptr) == value && ++failures <= 20) {
      ADD_FAILURE() << text << ": " << shorter << " already reads back";
    }
  }
  EXPECT_EQ(failures, 0);
}

double strtodOf(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// Texts strtod reads in every way it can: prefixes, white space, signs, hexadecimal, inf,
// nan, overflow, underflow, denormals, and texts longer than any stack buffer.
std::vector<std::string> textsToParse() {
  // clang-format off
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
  // clang-format on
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

// Texts of lengths around the general reader's stack copy (one byte short of it, its size, one
// byte more), in forms that only strtod reads: each read in full, its last byte too, whether
// it is copied onto the stack or into memory of its own. A copy one byte off writes past the
// stack buffer, which the sanitizer builds report.
TEST(NumberText, TextsAroundTheStackCopySizeAreReadInFull) {
  struct Form {
    const char* head;
    char fill;
    const char* tail;
    double value;
  };
  const Form forms[] = {
      {"", ' ', "2.5", 2.5},                                          // white space first
      {"+", '0', "17", 17},                                           // a plus sign
      {"0x", '0', "1p4", 16},                                         // hexadecimal
      {"-", '0', "1e309", -std::numeric_limits<double>::infinity()},  // beyond from_chars' range
  };
  GuardedBuffer guard;
  for (const size_t length :
       {kNumberTextStackCopy - 1, kNumberTextStackCopy, kNumberTextStackCopy + 1}) {
    for (const Form& form : forms) {
      std::string text = form.head;
      text.append(length - text.size() - std::strlen(form.tail), form.fill);
      text += form.tail;
      ASSERT_EQ(length, text.size());
      SCOPED_TRACE(testing::PrintToString(text));
      const double got = parseNumberText(guard.endingAtGuard(text), text.size());
      EXPECT_EQ(bitsOf(form.value), bitsOf(got));
      EXPECT_EQ(bitsOf(strtodOf(text)), bitsOf(got));
    }
  }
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
