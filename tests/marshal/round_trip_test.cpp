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

TEST_F(BlockTest, ValuesComeBackAsTheyWereWritten) {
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

  std::vector<Value> written = {B(true), B(false)};
  for (double n : numbers) written.push_back(N(n));
  for (const std::string& s : strings) written.push_back(S(s));
  written.push_back(Value{});  // nil

  std::vector<Value> expected = {B(true), B(false)};
  for (double n : numbers) expected.push_back(N(n));  // every number exactly
  for (const std::string& s : strings) expected.push_back(S(s));
  expected.push_back(S(""));

  ASSERT_TRUE(lua_checkstack(L, static_cast<int>(written.size())));
  for (const Value& v : written) pushValue(L, v);
  const std::string block = writeAll();
  lua_settop(L, 0);
  EXPECT_EQ(readBlock(block), expected);

  // A second crossing changes nothing more.
  for (const Value& v : expected) pushValue(L, v);
  EXPECT_EQ(writeAll(), block);
}

}  // namespace
}  // namespace torvanel::test
