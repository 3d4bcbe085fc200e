// The short decimal reader against the general number text reader: for every text it takes,
// the same double bit for bit, and inside a block the same values as the general reader gives.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lua_values.h"
#include "marshal/exact_double.h"
#include "marshal/number_text.h"
#include "marshal/short_decimal.h"

namespace torvanel::test {
namespace {

uint64_t bitsOf(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

constexpr bool kReadsFractions = TORVANEL_EXACT_DOUBLE_ARITHMETIC;

struct ShortCase {
  std::string text;
  bool taken;  // where fractions are read; without, only texts with no fraction digit are
};

void PrintTo(const ShortCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

class ShortDecimal : public testing::TestWithParam<ShortCase> {};

// Which texts the short reader takes, and that it then reads them as the general reader does.
TEST_P(ShortDecimal, TakesOnlyShortPlainDecimalsAndReadsThemAsTheGeneralReader) {
  const std::string& text = GetParam().text;
  GuardedBuffer guard;
  double value = 12345;
  const bool taken = readShortDecimal(guard.endingAtGuard(text), text.size(), value);
  const bool hasFraction = text.find('.') != std::string::npos &&
                           text.find_first_of("0123456789", text.find('.')) != std::string::npos;
  EXPECT_EQ(taken, GetParam().taken && (kReadsFractions || !hasFraction));
  if (taken) {
    EXPECT_EQ(bitsOf(value), bitsOf(parseNumberText(text.data(), text.size())));
  } else {
    EXPECT_EQ(value, 12345);  // left alone
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ShortDecimal,
    testing::Values(ShortCase{"0", true}, ShortCase{"42", true}, ShortCase{"-7", true},
                    ShortCase{"1.5", true}, ShortCase{"-2.25", true}, ShortCase{"0.333333", true},
                    ShortCase{"999999", true}, ShortCase{"-0", true}, ShortCase{"-0.0", true},
                    ShortCase{"0.0001", true}, ShortCase{".5", true}, ShortCase{"-.5", true},
                    ShortCase{"5.", true}, ShortCase{"007", true}, ShortCase{"123456.7", true},
                    ShortCase{"0.1", true}, ShortCase{"0.3", true},
                    ShortCase{"9007199254740992", true},      // 2^53, the largest mantissa taken
                    ShortCase{"9007199254740993", false},     // one more: strtod rounds it
                    ShortCase{"9999999999999999999", false},  // beyond 2^53
                    ShortCase{std::string(5000, '9'), false},
                    ShortCase{"1234567890123456789", false},
                    ShortCase{"0.0000000000000000000001", true},          // 22 fraction digits
                    ShortCase{"0.00000000000000000000001", false},        // 23
                    ShortCase{"00000000000000000000000000000001", true},  // leading zeros are free
                    ShortCase{"1.00000000000000", true},
                    ShortCase{"1.000000000000000000", false},  // M = 10^18
                    ShortCase{"", false}, ShortCase{"-", false}, ShortCase{".", false},
                    ShortCase{"-.", false}, ShortCase{"+1", false}, ShortCase{" 1", false},
                    ShortCase{"1 ", false}, ShortCase{"1e5", false}, ShortCase{"1.5e3", false},
                    ShortCase{"1E5", false}, ShortCase{"1.2.3", false}, ShortCase{"--1", false},
                    ShortCase{"1-", false}, ShortCase{"0x10", false}, ShortCase{"inf", false},
                    ShortCase{"nan", false}, ShortCase{"1,5", false}, ShortCase{"1#", false},
                    ShortCase{"1.23457e+06", false}, ShortCase{std::string("1\0", 2), false}));

// Random texts of the forms the short reader takes or nearly takes, the number texts the
// writer makes, and decimals around the limits: wherever the short reader takes a text, its
// double is the general reader's, bit for bit.
TEST(ShortDecimalAgainstGeneral, SameBitsForEveryTextItTakes) {
  std::vector<std::string> texts;
  std::mt19937_64 random(11);
  const std::string alphabet = "0123456789012345678901234567890123456789.-";
  for (int i = 0; i < 300000; ++i) {
    std::string text;
    const size_t length = 1 + random() % 25;
    for (size_t j = 0; j < length; ++j) text.push_back(alphabet[random() % alphabet.size()]);
    texts.push_back(text);
  }
  for (int i = 0; i < 200000; ++i) {
    // Digits with the point anywhere: every mantissa size and fraction length up to the limits.
    std::string digits;
    const size_t count = 1 + random() % 20;
    for (size_t j = 0; j < count; ++j) digits.push_back(static_cast<char>('0' + random() % 10));
    const size_t point = random() % (count + 1);
    std::string text =
        (random() % 2 ? "-" : "") + digits.substr(0, point) + "." + digits.substr(point);
    texts.push_back(text);
  }
  for (int i = 0; i < 200000; ++i) {
    // The writer's texts of random doubles, and printf's at every precision.
    uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (i % 2 == 0)
      value = static_cast<double>(static_cast<int64_t>(bits % 20000001) - 10000000) /
              static_cast<double>(uint64_t{1} << (bits % 40));
    char text[kNumberTextCapacity];
    texts.emplace_back(text, formatNumberText(value, text));
    char printed[64];
    std::snprintf(printed, sizeof printed, "%.*f", static_cast<int>(random() % 23),
                  std::fmod(value, 1e6));
    texts.push_back(printed);
  }
  int taken = 0;
  int mismatches = 0;
  for (const std::string& text : texts) {
    double value = 0;
    if (!readShortDecimal(text.data(), text.size(), value)) continue;
    ++taken;
    const double general = parseNumberText(text.data(), text.size());
    if (bitsOf(value) != bitsOf(general) && ++mismatches <= 20) {
      ADD_FAILURE() << testing::PrintToString(text) << ": bits " << std::hex << bitsOf(value)
                    << " instead of " << bitsOf(general);
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(taken, 100000);  // the comparison covers many texts
}

// Inside a block a number text ends at the first "#": the reader's values for number items
// are the general reader's values of those texts, whatever follows the decimal part.
TEST_F(BlockTest, NumberItemsReadAsTheGeneralReaderReadsTheirText) {
  // clang-format off
  const std::vector<std::string> texts = {
      "1.5",  "-0",    "42",    "0.333333", "1.5e3",  "1.5x",   "1.5.5",  "2..",   "-",
      ".",    "",      "+7",    " 7",       "7 ",     "1e+06",  "0x1p4",  "inf",   "1*5",
      "9007199254740993", "0.00000000000000000000001", "123456789012345678901234567890",
      std::string(30, '9') + ".5", "1" + std::string(25, '0')};
  // clang-format on
  for (const std::string& text : texts) {
    const std::string block = "2#N" + std::to_string(text.size()) + "*" + text + "#B1#";
    const double expected = parseNumberText(text.data(), text.size());
    EXPECT_EQ(readBlock(block), (std::vector<Value>{N(expected), B(true)}))
        << testing::PrintToString(block);
  }
}

}  // namespace
}  // namespace torvanel::test
