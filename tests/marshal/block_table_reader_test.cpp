#include <string>
#include <vector>

#include "lua_values.h"

namespace torvanel::test {
namespace {

using namespace std::string_literals;

std::string repeated(const std::string& piece, size_t times) {
  std::string s;
  s.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) s += piece;
  return s;
}

// `levels` tables, each the only value of the one around it.
Value nested(int levels) {
  Value v = Map({});
  for (int i = 1; i < levels; ++i) v = List({v});
  return v;
}

struct ReadCase {
  std::string block;
  std::vector<Value> values;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << testing::PrintToString(c.block); }

class ReadTables : public BlockTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(ReadTables, PushesTheValuesOfTheItemsThatLieInsideTheBlock) {
  EXPECT_EQ(readBlockWithTables(GetParam().block), GetParam().values);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    WellFormed, ReadTables,
    testing::Values(
        ReadCase{"1#T2*0#N1*1#N1*2#", {List({N(1), N(2)})}},
        ReadCase{"1#T0*1#S1*a#B1#", {Map({{S("a"), B(true)}})}},
        ReadCase{"1#T0*0#", {Map({})}},
        ReadCase{"4#B1#T1*0#T0*0#S1*x#T0*0#", {B(true), List({Map({})}), S("x"), Map({})}},
        ReadCase{"1#T0*1#S1*x#T0*1#S1*y#T2*0#N1*1#T0*1#S1*z#S1*q#",
                 {Map({{S("x"), Map({{S("y"), List({N(1), Map({{S("z"), S("q")}})})}})}})}},
        ReadCase{"1#T2*0#T2*0#B1#B1#B1#", {List({List({B(true), B(true)}), B(true)})}},
        // Keys of each kind; a later duplicate wins, also over a value of the sequence.
        ReadCase{"1#T0*4#B0#N1*1#N3*1.5#N1*2#S0*#N1*3#S3*a#b#N1*4#",
                 {Map({{B(false), N(1)}, {N(1.5), N(2)}, {S(""), N(3)}, {S("a#b"), N(4)}})}},
        ReadCase{"1#T0*2#S1*a#N1*1#S1*a#N1*2#", {Map({{S("a"), N(2)}})}},
        ReadCase{"1#T2*1#S1*a#S1*b#N1*1#S1*c#", {List({S("c"), S("b")})}},
        ReadCase{"1#T0*2#N1*2#S1*b#N1*1#S1*a#", {List({S("a"), S("b")})}},
        // Items inside tables read as leniently as outside.
        ReadCase{"1#T4*0#N9*2.5#S-4*#Bx#N*#", {List({N(2.5), S(""), B(false), N(0)})}},
        ReadCase{"1#T01*00#B1#", {List({B(true)})}},
        ReadCase{"1#T1*0#S4*\0#*T#"s, {List({S("\0#*T"s)})}},
        ReadCase{"1#T0*0#T0*0#", {Map({})}},  // items beyond the count are not read
        ReadCase{"3#Z#T1*0#B1#B0#", {List({B(true)}), B(false)}},
        ReadCase{"1#" + repeated("T1*0#", 99) + "T0*0#", {nested(100)}}));

// A malformed table item stops the reader there; the values before it stay.
INSTANTIATE_TEST_SUITE_P(
    Malformed, ReadTables,
    testing::Values(
        ReadCase{"2#B1#T1*0#", {B(true)}}, ReadCase{"2#B1#T1*0#B", {B(true)}},
        ReadCase{"1#T", {}}, ReadCase{"1#T1", {}}, ReadCase{"1#T1*", {}},
        ReadCase{"1#T1*0", {}},
        ReadCase{"1#T*0#B1#", {}}, ReadCase{"1#T1*#B1#", {}},  // counts without digits
        ReadCase{"1#T-1*0#B1#", {}}, ReadCase{"1#T 1*0#B1#", {}}, ReadCase{"1#T1x0#B1#", {}},
        ReadCase{"1#T+0*0#", {}},
        ReadCase{"1#T3*0#B1#B1#", {}},  // more values than the bytes can hold
        ReadCase{"1#T0*2#B1#B1#B1#", {}},
        ReadCase{"1#T99999999999999999999*0#B1#", {}},
        ReadCase{"1#T0*99999999999#S1*a#B1#", {}},
        ReadCase{"1#T0*1#T0*0#B1#", {}},  // a table as a key
        ReadCase{"1#T0*1#N3*nan#B1#", {}}, ReadCase{"1#T0*1#N4*-nan#B1#", {}},
        ReadCase{"1#T0*1#N*0x#B1#B1#", {Map({{N(0), B(true)}})}},  // (not NaN: 0)
        ReadCase{"1#T0*1#Z1#B1#", {}}, ReadCase{"1#T1*0#Z1#", {}},  // unknown tags
        ReadCase{"2#B0#T2*0#T1*0#Z1#B1#B1#", {B(false)}},  // the whole outer table
        ReadCase{"3#B1#T1*0#Tx#B0#", {B(true)}},
        ReadCase{"1#T1*0#S3*ab#", {}}, ReadCase{"1#T1*0#N3*1.5", {}},
        ReadCase{"2#B1#" + repeated("T1*0#", 100) + "T0*0#", {B(true)}},  // 101 levels
        ReadCase{"2#S1*x#" + repeated("T1*0#", 1000000) + "B1#", {S("x")}}));
// clang-format on

// Every prefix of a well-formed block reads as the items that it holds whole, tables included.
TEST_F(BlockTest, EveryTruncationOfTablesKeepsTheWholeItemsBeforeIt) {
  struct Item {
    std::string bytes;
    Value value;
  };
  const std::vector<Item> items = {
      {"B1#", B(true)},
      {"T2*0#N1*1#T0*1#S1*k#S2*v##", List({N(1), Map({{S("k"), S("v#")}})})},
      {"S1*T#", S("T")},
      {"T0*0#", Map({})},
      {"T1*1#T1*0#T0*0#N2*10#B0#", Map({{N(1), List({Map({})})}, {N(10), B(false)}})},
      {"T0*2#S3*a*b#T3*0#B1#N4*-2.5#S0*#B1#N6*0.0001#",
       Map({{S("a*b"), List({B(true), N(-2.5), S("")})}, {B(true), N(0.0001)}})},
      {"N3*1.5#", N(1.5)},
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
    EXPECT_EQ(readBlockWithTables(block.substr(0, length)), expected)
        << "first " << length << " bytes";
  }
}

// callJava's reader knows no tables: a "T" is an unknown tag of two bytes, as it always was.
TEST_F(BlockTest, ParameterReaderReadsTableItemsAsUnknownTags) {
  struct Case {
    std::string block;
    std::vector<Value> parameterValues;
    std::vector<Value> blockValues;
  };
  const Case cases[] = {
      {"1#T2*0#N1*1#N1*2#", {}, {List({N(1), N(2)})}},
      {"5#T2*0#N1*1#N1*2#", {}, {List({N(1), N(2)})}},
      {"1#T0*0#", {}, {Map({})}},
      {"2#B1#T1*0#S2*ok#", {B(true)}, {B(true), List({S("ok")})}},
      {"5#T1*0#B1#B0#", {B(false)}, {List({B(true)}), B(false)}},
      {"9#T0*1#S1*a#B1#B0#", {B(true), B(false)}, {Map({{S("a"), B(true)}}), B(false)}},
      {"9#T2*0#N1*1#S3*a#b#", {S("a#b")}, {List({N(1), S("a#b")})}},
  };
  GuardedBuffer guard;
  for (const Case& c : cases) {
    const char* bytes = guard.endingAtGuard(c.block);
    const ParameterCount head = readParameterCount(bytes, c.block.size());
    ASSERT_TRUE(lua_checkstack(L, head.count));
    const int pushed = pushParameterValues(L, bytes, c.block.size(), head.headEnd, head.count);
    EXPECT_EQ(pushed, lua_gettop(L));
    EXPECT_EQ(valuesFrom(L, 1), c.parameterValues) << c.block;
    lua_settop(L, 0);
    EXPECT_EQ(readBlockWithTables(c.block), c.blockValues) << c.block;
  }
}

// Counts are checked against the bytes before any table is made, those of nested tables against
// what the items after them leave, in their own table and in every table around it: what a block
// makes Lua allocate grows with its length, not with the counts it claims. A table whose counts
// claim more items than the bytes hold is not made at all.
TEST_F(BlockTest, TablesAreSizedByTheBytesNotByTheCounts) {
  // Heads claiming, at every level, as many values as the bytes after the head could hold.
  const size_t padding = 30000;
  const std::string items = repeated("B1#", padding);
  std::string tail = items;
  for (int level = 0; level < kMaxTableDepth; ++level) {
    tail = "T" + std::to_string(tail.size() / 3) + "*0#" + tail;
  }
  // Every other level claiming, besides the table inside it, as many items as the bytes after
  // its head could hold, as values or as pairs; each level between holds only the table inside
  // it. What leaves no room for a claim is then the claim of the table two levels around it.
  const auto alternating = [&](bool pairs) {
    std::string block = items;
    for (int level = kMaxTableDepth; level >= 1; --level) {
      const bool claims = level % 2 == 1;
      if (pairs) {
        const size_t count = claims ? (block.size() + 3) / 6 - 3 : 1;
        block = "T0*" + std::to_string(count) + "#B1#" + block;
      } else {
        const size_t count = claims ? block.size() / 3 - 3 : 1;
        block = "T" + std::to_string(count) + "*0#" + block;
      }
    }
    return "1#" + block;
  };
  struct Case {
    const char* what;
    std::string block;
    int bytesPerByte;  // what Lua may allocate, for each byte of the block and each reading
  };
  const Case cases[] = {
      {"nested claims", "1#" + tail, 64},
      {"a huge count", "1#T1000000000*0#" + items, 64},
      {"huge pairs", "1#T0*1000000000#" + items, 64},
      {"nested claims beyond those around them, as values", alternating(false), 64},
      {"nested claims beyond those around them, as pairs", alternating(true), 64},
      // Values the bytes hold, and pairs they hold, but not both: nothing made.
      {"values and pairs together",
       "1#T" + std::to_string(padding - 10) + "*" + std::to_string(padding / 2 - 10) + "#" + items,
       0},
  };
  lua_gc(L, LUA_GCSTOP, 0);
  for (const Case& c : cases) {
    const int before = lua_gc(L, LUA_GCCOUNT, 0);  // KiB
    EXPECT_EQ(readBlockWithTables(c.block), std::vector<Value>{}) << c.what;
    const int grown = lua_gc(L, LUA_GCCOUNT, 0) - before;
    // Both readings (against either guard page) together.
    EXPECT_LT(grown, static_cast<int>(2 * c.bytesPerByte * c.block.size() / 1024) + 64) << c.what;
  }
  lua_gc(L, LUA_GCRESTART, 0);
}

}  // namespace
}  // namespace torvanel::test
