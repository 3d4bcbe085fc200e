#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "lua_values.h"

namespace torvanel::test {
namespace {

using namespace std::string_literals;

// The values written, and the values read back: every number exactly, nil as "".
struct Crossing {
  std::vector<Value> written;
  std::vector<Value> expected;
};

Crossing valuesAndWhatComesBack() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // clang-format off
  const double numbers[] = {999999, 1000000, 123456.7, 0.0001, 0.00001, -0.0, 0, 1.0 / 3,
                            -2.0 / 3, HUGE_VAL, -HUGE_VAL, nan, -nan, 1e308, -1e308, DBL_MAX,
                            DBL_MIN, std::numeric_limits<double>::denorm_min(), 4.94e-320,
                            -1.5e-310, 1234567, 3.14159265, 42, -1, 1e-5, 9.9999951e5,
                            1735000000123, 999999.5, 9.9999995e-05, 0.1 + 0.2,
                            std::nextafter(1.0, 2.0), std::nextafter(1e6, 0.0)};
  // clang-format on
  std::string allBytes;
  for (int i = 0; i < 256; ++i) allBytes.push_back(static_cast<char>(i));
  const std::string strings[] = {
      "",        "a",     "\0"s,          "a\0b"s,       "#",      "*",
      "S3*abc#", "3#B1#", "\x80\xff\xfe", "caf\xc3\xa9", allBytes, std::string(1000, '#')};

  Crossing c;
  c.written = {B(true), B(false)};
  for (double n : numbers) c.written.push_back(N(n));
  for (const std::string& s : strings) c.written.push_back(S(s));
  c.written.push_back(Value{});  // nil

  c.expected = {B(true), B(false)};
  for (double n : numbers) c.expected.push_back(N(n));  // every number exactly
  for (const std::string& s : strings) c.expected.push_back(S(s));
  c.expected.push_back(S(""));
  return c;
}

TEST_F(BlockTest, ValuesComeBackAsTheyWereWritten) {
  const Crossing c = valuesAndWhatComesBack();
  ASSERT_TRUE(lua_checkstack(L, static_cast<int>(c.written.size())));
  for (const Value& v : c.written) pushValue(L, v);
  const std::string block = writeAll();
  lua_settop(L, 0);
  EXPECT_EQ(readBlock(block), c.expected);

  // A second crossing changes nothing more.
  for (const Value& v : c.expected) pushValue(L, v);
  EXPECT_EQ(writeAll(), block);
}

// The same values inside tables: as a sequence, as the values and the keys of a map, and
// nested at every level down to the deepest, each crossing exactly. (No NaN key exists, and -0
// is the key 0, which LuaJIT keeps as 0.)
TEST_F(BlockTest, ValuesInsideTablesComeBackAsTheyWereWritten) {
  std::vector<Value> crossed = valuesAndWhatComesBack().expected;
  crossed.pop_back();  // the nil's "", a table holds no nil
  const Value list = List(crossed);
  std::vector<std::pair<Value, Value>> pairs;
  for (size_t i = 0; i < crossed.size(); ++i) {
    const Value& v = crossed[i];
    const bool negativeZero = v.number == 0 && std::signbit(v.number);
    if (v.type != LUA_TNUMBER || !(std::isnan(v.number) || negativeZero)) {
      pairs.emplace_back(v, N(i));
    }
    pairs.emplace_back(S("value " + std::to_string(i)), v);
  }
  const Value map = Map(pairs);
  Value deep = Map({{S("list"), list}});
  for (int level = 2; level < kMaxTableDepth; ++level) {
    deep = Map({{S("level"), N(level)}, {N(level), deep}, {B(level % 2 == 0), list}});
  }
  const std::vector<Value> values = {list, map, deep, Map({}), List({Map({}), list, map})};

  for (const Value& v : values) pushValue(L, v);
  const std::string block = writeAllWithTables();
  lua_settop(L, 0);
  EXPECT_EQ(readBlockWithTables(block), values);

  // Sequences are written in key order, so a second crossing of the list changes nothing.
  pushValue(L, list);
  const std::string listBlock = writeAllWithTables();
  lua_settop(L, 0);
  ASSERT_EQ(readBlockWithTables(listBlock), std::vector<Value>{list});
  pushValue(L, list);
  EXPECT_EQ(writeAllWithTables(), listBlock);
}

}  // namespace
}  // namespace torvanel::test
