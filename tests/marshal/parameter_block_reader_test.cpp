#include <string>
#include <vector>

#include "lua_values.h"

namespace torvanel::test {
namespace {

using namespace std::string_literals;

struct ReadCase {
  std::string block;
  std::vector<Value> values;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << testing::PrintToString(c.block); }

class ReadBlock : public BlockTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(ReadBlock, PushesTheValuesOfTheItemsThatLieInsideTheBlock) {
  EXPECT_EQ(readBlock(GetParam().block), GetParam().values);
}

// Well-formed blocks, and blocks that the reader reads leniently.
INSTANTIATE_TEST_SUITE_P(
    WellFormed, ReadBlock,
    testing::Values(
        ReadCase{"2#S2*ok#N2*42#", {S("ok"), N(42)}}, ReadCase{"0#", {}}, ReadCase{"#", {}},
        ReadCase{"3#B1#N3*1.5#S3*abc#", {B(true), N(1.5), S("abc")}},
        ReadCase{"3#B1#N3*1.5#S5*a#b*c#", {B(true), N(1.5), S("a#b*c")}},
        ReadCase{"2#S0*#B0#", {S(""), B(false)}},
        ReadCase{"1#N9*2.5#", {N(2.5)}},            // length digits of numbers are not used
        ReadCase{"2#B1#Bx#", {B(true), B(false)}},  // any value byte but "1" is false
        ReadCase{"1#S*#", {S("")}}, ReadCase{"1#S-4*#", {S("")}},
        ReadCase{" 2x#B1#B1#", {B(true), B(true)}},  // the count is read like atoi
        ReadCase{"2#Z#B1#", {B(true)}},              // unknown tag: a two-byte item, no value
        ReadCase{"2#B1xB0y", {B(true), B(false)}},   // closing bytes are not checked
        ReadCase{"1#S3*abcX", {S("abc")}}, ReadCase{"1#S4*\0#*\xff#"s, {S("\0#*\xff"s)}},
        ReadCase{"1#S 3*abc#", {S("abc")}},  // string lengths are read like atoi too
        ReadCase{"1#S2x*ab#", {S("ab")}}, ReadCase{"1#N*#", {N(0)}},  // no number text reads as 0
        ReadCase{"2#N1*x#N4*-0.0#", {N(0), N(-0.0)}},
        ReadCase{"4#N*  +1e3#N*0x1p4#N*1.5e#N*7,5#", {N(1000), N(16), N(1.5), N(7)}},
        ReadCase{"3#N*inf#N*-INFINITY#N*1e999#", {N(HUGE_VAL), N(-HUGE_VAL), N(HUGE_VAL)}},
        ReadCase{"1#N*nan#", {N(NAN)}},
        ReadCase{"1#N*1.23457e+06#B1#", {N(1234570)}},  // items beyond the count are not read
        ReadCase{"-3#B1#", {}}, ReadCase{"+1#B1#", {B(true)}}));

// Malformed blocks: the reader stops at the first item that would run past the end.
INSTANTIATE_TEST_SUITE_P(
    Malformed, ReadBlock,
    testing::Values(ReadCase{"", {}}, ReadCase{"3", {}},      // no "#" after the count
                    ReadCase{"1B1", {}}, ReadCase{"1#", {}},  // fewer items than the count
                    ReadCase{"3#B1#N1*2#", {B(true), N(2)}},
                    ReadCase{"1#B", {}},  // items cut short
                    ReadCase{"1#B1", {}}, ReadCase{"2#B1#B0", {B(true)}}, ReadCase{"1#Z", {}},
                    ReadCase{"2#Z#", {}}, ReadCase{"1#N", {}},  // number without "*"
                    ReadCase{"1#N3", {}}, ReadCase{"2#B0#N3#", {B(false)}},
                    ReadCase{"1#N3*1.5", {}},  // number without its closing "#"
                    ReadCase{"2#S1*x#N3*", {S("x")}}, ReadCase{"1#S", {}},  // string without "*"
                    ReadCase{"1#S3abc#", {}},
                    ReadCase{"1#S*", {}},      // empty payload, closing byte missing
                    ReadCase{"1#S3*ab", {}},   // payload runs past the end
                    ReadCase{"1#S3*abc", {}},  // closing byte missing
                    ReadCase{"2#S1*a#S9*bcd#", {S("a")}}, ReadCase{"1#S2147483647*x#", {}},
                    ReadCase{"1#S99999999999999999999*x#", {}},
                    ReadCase{"2147483647#B1#B0#", {B(true), B(false)}},
                    ReadCase{"99999999999#B1#", {B(true)}}));

TEST_F(BlockTest, HeadIsTheTextBeforeTheFirstHash) {
  struct Case {
    std::string block;
    int32_t count;
    size_t headEnd;
  };
  const Case cases[] = {
      {"3#B1#N3*1.5#S3*abc#", 3, 1},
      {"0#", 0, 1},
      {"#", 0, 0},
      {"", 0, 0},
      {"12", 12, 2},
      {" \t\n\v\f\r-7x#1#", -7, 9},
      {"x5#", 0, 2},
      {"+42#", 42, 3},
      {"- 4#", 0, 3},
      {"2147483647#", 2147483647, 10},
      {"2147483648#", 2147483647, 10},
      {"-2147483648#", -2147483647 - 1, 11},
      {"-99999999999999#", -2147483647 - 1, 15},
      {"00017#S1*##", 17, 5},
  };
  GuardedBuffer guard;
  for (const Case& c : cases) {
    const ParameterCount head = readParameterCount(guard.endingAtGuard(c.block), c.block.size());
    EXPECT_EQ(head.count, c.count) << testing::PrintToString(c.block);
    EXPECT_EQ(head.headEnd, c.headEnd) << testing::PrintToString(c.block);
  }
}

TEST_F(BlockTest, CountOfZeroOrLessPushesNothing) {
  const std::string block = "1#B1#";
  EXPECT_EQ(pushParameterValues(L, block.data(), block.size(), 1, 0), 0);
  EXPECT_EQ(pushParameterValues(L, block.data(), block.size(), 1, -1), 0);
  EXPECT_EQ(lua_gettop(L), 0);
}

// Every prefix of a well-formed block reads as the items that it holds whole.
TEST_F(BlockTest, EveryTruncationKeepsTheWholeItemsBeforeIt) {
  struct Item {
    std::string bytes;
    Value value;
  };
  const std::vector<Item> items = {
      {"B1#", B(true)},
      {"S5*a#b*c#", S("a#b*c")},
      {"N11*1.23457e+06#", N(1234570)},
      {"S0*#", S("")},
      {"B0#", B(false)},
      {"S3*\0\0\0#"s, S("\0\0\0"s)},
      {"N4*-inf#", N(-HUGE_VAL)},
      {"S1*##", S("#")},
      {"N1*0#", N(0)},
      {"S1**#", S("*")},
      {"N6*0.0001#", N(0.0001)},
      {"B1#", B(true)},
  };
  std::string block = std::to_string(items.size()) + "#";
  std::vector<size_t> itemEnds;
  for (const Item& item : items) {
    block += item.bytes;
    itemEnds.push_back(block.size());
  }
  for (size_t length = 0; length <= block.size(); ++length) {
    std::vector<Value> expected;
    for (size_t i = 0; i < items.size() && itemEnds[i] <= length; ++i) {
      expected.push_back(items[i].value);
    }
    EXPECT_EQ(readBlock(block.substr(0, length)), expected) << "first " << length << " bytes";
  }
}

}  // namespace
}  // namespace torvanel::test
