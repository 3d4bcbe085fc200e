#include <string>
#include <vector>

#include "lua_values.h"

namespace torvanel::test {
namespace {

using namespace std::string_literals;

struct WriteCase {
  const char* chunk;  // returns the values to write
  std::string block;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.chunk; }

class WriteBlock : public BlockTest, public testing::WithParamInterface<WriteCase> {};

TEST_P(WriteBlock, WritesEachValueAsItsItem) {
  pushResultsOf(GetParam().chunk);
  EXPECT_EQ(writeAll(), GetParam().block);
}

INSTANTIATE_TEST_SUITE_P(
    Values, WriteBlock,
    testing::Values(
        WriteCase{"return true, 1.5, 'abc'", "3#B1#N3*1.5#S3*abc#"}, WriteCase{"return", "0#"},
        WriteCase{"return nil, false", "2#S0*#B0#"},
        WriteCase{"return 1234567, 'a#b'", "2#N7*1234567#S3*a#b#"},
        WriteCase{"return 10, true", "2#N2*10#B1#"},
        // (-zero: a constant -0 would share the constant slot of 0)
        WriteCase{"local zero = 0 return 0, 42, -2.25, 1/3, 999999, 1000000, 123456.7, 0.0001, "
                  "0.00001, -zero",
                  "10#N1*0#N2*42#N5*-2.25#N18*0.3333333333333333#N6*999999#N5*1e+06#N8*123456.7#"
                  "N6*0.0001#N5*1e-05#N2*-0#"},
        WriteCase{"return 1/0, -1/0, 1e308, 3.14159265",
                  "4#N3*inf#N4*-inf#N6*1e+308#N10*3.14159265#"},
        WriteCase{"return 1735000000123, 14999.99, 2^53, 1e100, -1e-100",
                  "5#N13*1735000000123#N8*14999.99#N16*9007199254740992#N6*1e+100#N7*-1e-100#"},
        WriteCase{"return 'a\\0b', '*#', '\\255\\128', ''", "4#S3*a\0b#S2**##S2*\xff\x80#S0*#"s},
        WriteCase{"return '12'", "1#S2*12#"},  // numeric strings stay strings
        WriteCase{"return nil, nil, nil", "3#S0*#S0*#S0*#"}));

TEST_F(BlockTest, WritesOnlyTheGivenRange) {
  pushResultsOf("return {}, 1, 'two', 3, {}");
  std::string block;
  ASSERT_TRUE(writeParameterBlock(L, 2, 4, block));
  EXPECT_EQ(block, "3#N1*1#S3*two#N1*3#");
  ASSERT_TRUE(writeParameterBlock(L, 3, 3, block));
  EXPECT_EQ(block, "1#S3*two#");
  ASSERT_TRUE(writeParameterBlock(L, 4, 3, block));  // replaces the previous block
  EXPECT_EQ(block, "0#");
}

TEST_F(BlockTest, LongStringCountsEveryByte) {
  std::string payload;
  for (int i = 0; i < 70000; ++i) payload.push_back(static_cast<char>(i * 7));
  lua_pushlstring(L, payload.data(), payload.size());
  EXPECT_EQ(writeAll(), "1#S70000*" + payload + "#");
}

// Strings short and long side by side with other values: long ones that find no room after
// the items before them, short ones that do, long ones after many short ones and many short
// ones after a long one. Each block holds exactly its items, written by both writers, into a
// fresh string and into one that held a longer block before (stale bytes and room, as a
// reused scratch string has).
TEST_F(BlockTest, StringsOfEveryLengthAmongOtherValuesComeOutWhole) {
  struct Case {
    const char* name;
    std::vector<size_t> lengths;  // of the strings, each followed by the number 1.5
  };
  const std::vector<size_t> manyMiddle(100, 300);
  std::vector<size_t> longThenShort(1, 70000);
  longThenShort.insert(longThenShort.end(), 2000, 5);
  std::vector<size_t> shortThenLong(2000, 5);
  shortThenLong.push_back(70000);
  const Case cases[] = {
      {"one long", {70000}},
      {"around the appended length", {255, 256, 257, 0, 256}},
      {"long and short mixed", {200000, 1, 70000, 0, 4000, 3}},
      {"many of middle length", manyMiddle},
      {"a long one, then many short ones", longThenShort},
      {"many short ones, then a long one", shortThenLong},
  };
  std::string reused;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lua_settop(L, 0);
    ASSERT_TRUE(lua_checkstack(L, static_cast<int>(2 * c.lengths.size()) + kTableWriteSlots));
    std::string expected = std::to_string(2 * c.lengths.size()) + "#";
    for (size_t i = 0; i < c.lengths.size(); ++i) {
      std::string payload(c.lengths[i], '\0');
      for (size_t b = 0; b < payload.size(); ++b) payload[b] = static_cast<char>(b * 7 + i);
      lua_pushlstring(L, payload.data(), payload.size());
      lua_pushnumber(L, 1.5);
      expected += "S" + std::to_string(payload.size()) + "*" + payload + "#N3*1.5#";
    }
    EXPECT_EQ(writeAll(), expected);
    reused.assign(300000, 'z');
    ASSERT_TRUE(writeParameterBlock(L, 1, lua_gettop(L), reused));
    EXPECT_EQ(reused, expected);
    reused.assign(300000, 'z');
    BlockWriteError error;
    ASSERT_TRUE(writeBlockValues(L, 1, lua_gettop(L), reused, error));
    EXPECT_EQ(reused, expected) << "by writeBlockValues";
  }
}

// The writer neither converts values in place (a number to a string, say) nor moves the top.
TEST_F(BlockTest, WriterLeavesTheStackAsItWas) {
  pushResultsOf("return 1.5, 'x', nil, true, 7, '8', false");
  const int n = lua_gettop(L);
  for (int i = 1; i <= n; ++i) lua_pushvalue(L, i);
  std::string block;
  ASSERT_TRUE(writeParameterBlock(L, 1, n, block));
  ASSERT_EQ(lua_gettop(L), 2 * n);
  for (int i = 1; i <= n; ++i) {
    EXPECT_EQ(lua_type(L, i), lua_type(L, n + i)) << "position " << i;
    EXPECT_TRUE(lua_rawequal(L, i, n + i)) << "position " << i;
  }
}

int aCFunction(lua_State*) { return 0; }
int aLightUserdata;

// Each kind of value a block cannot carry fails the writer with the block emptied, wherever it
// stands among the values, and leaves the stack unchanged.
TEST_F(BlockTest, UnsupportedTypesFailWithTheBlockEmptied) {
  using Push = void (*)(lua_State*);
  const std::pair<const char*, Push> unsupported[] = {
      {"table", [](lua_State* L) { lua_newtable(L); }},
      {"C function", [](lua_State* L) { lua_pushcfunction(L, aCFunction); }},
      {"Lua function", [](lua_State* L) { luaL_loadstring(L, "return 1"); }},
      {"userdata", [](lua_State* L) { lua_newuserdata(L, 8); }},
      {"light userdata", [](lua_State* L) { lua_pushlightuserdata(L, &aLightUserdata); }},
      {"thread", [](lua_State* L) { lua_newthread(L); }},
  };
  for (const auto& [name, push] : unsupported) {
    for (int position = 0; position < 3; ++position) {
      lua_settop(L, 0);
      for (int i = 0; i < 3; ++i) {
        if (i == position)
          push(L);
        else
          lua_pushstring(L, "ok");
      }
      std::string block = "stale content";
      EXPECT_FALSE(writeParameterBlock(L, 1, 3, block)) << name << " at " << position;
      EXPECT_TRUE(block.empty()) << name << " at " << position;
      EXPECT_EQ(lua_gettop(L), 3);
    }
  }
}

}  // namespace
}  // namespace torvanel::test
