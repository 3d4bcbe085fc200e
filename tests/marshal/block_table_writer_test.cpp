/*
 * Runs small Lua chunks, writes the values they return with writeBlockValues and compares the
 * bytes with a block spelled out by hand, or the error's text with an expected sentence. The
 * parameterized suites pass chunk and result pairs through writeResultsOf, which also checks the
 * Lua stack; the fixture tests further down build their input in loops, read blocks back or look
 * into the error itself. In the expected texts a block opens with the number of values and "#". A
 * table item such as "T2*1#" announces two values for keys 1 and 2, written without their keys,
 * then one key and its value.
 */
#include <string>
#include <vector>

#include "lua_values.h"

namespace torvanel::test {
namespace {

using namespace std::string_literals;

// Only the address is used, as a pointer value for Lua to carry; the number in it is never read.
int aLightUserdata;

// Joins the copies end to end, so repeated("[1]", 2) is "[1][1]"; zero or fewer times gives an
// empty string.
std::string repeated(const std::string& piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

// The return value tells Lua how many results lie on top of the stack.
int pushLightUserdata(lua_State* L) {
  lua_pushlightuserdata(L, &aLightUserdata);
  return 1;
}

// Chunks here may call lightuserdata() for a light userdata value.
class TableWriter : public BlockTest {
 protected:
  // The base fixture has to run first, because it creates the state L in which the function is
  // registered.
  void SetUp() override {
    BlockTest::SetUp();
    lua_register(L, "lightuserdata", pushLightUserdata);
  }

  // Runs the chunk and writes its results with writeBlockValues; checks that the stack is left
  // as it was, the block emptied on failure, and returns the block or the error's text.
  std::string writeResultsOf(const char* chunk, bool& written) {
    // An empty stack makes the chunk's results exactly positions 1..n, which the index arithmetic
    // below depends on.
    lua_settop(L, 0);
    EXPECT_EQ(luaL_dostring(L, chunk), 0) << lua_tostring(L, -1);
    const int n = lua_gettop(L);
    // Room for the n copies pushed next and for the slots the writer needs on top of them.
    EXPECT_TRUE(lua_checkstack(L, n + kTableWriteSlots));
    // The writer gets copies at n+1..2n, so its range does not start at 1 and the originals stay
    // for comparison. With three results it writes positions 4..6, and a bad value at position 6
    // must still be reported as argument 3.
    for (int i = 1; i <= n; ++i) lua_pushvalue(L, i);
    // Starting with old text shows that a successful write replaces the string instead of
    // appending to it, and that a failed one clears it.
    std::string block = "stale content";
    BlockWriteError error;
    written = writeBlockValues(L, n + 1, 2 * n, block, error);
    EXPECT_EQ(lua_gettop(L), 2 * n);
    // Raw equality compares tables by identity, so this shows that each position still holds the
    // same object, not that its contents are unchanged. A chunk must not return NaN here, since
    // NaN is unequal to itself.
    for (int i = 1; i <= n; ++i) EXPECT_TRUE(lua_rawequal(L, i, n + i)) << "position " << i;
    // The values leave the stack before the error is described, so the text is made from the
    // error's own fields.
    lua_settop(L, 0);
    if (written) return block;
    EXPECT_TRUE(block.empty());
    char text[kBlockWriteErrorTextCapacity];
    const size_t length = describeBlockWriteError(error, text, sizeof text);
    EXPECT_LT(length, sizeof text);
    // Equal lengths mean that the text has no NUL byte inside it, which is why a zero byte in a
    // key has to show up as an escape.
    EXPECT_EQ(std::strlen(text), length);
    return std::string(text, length);
  }
};

// The chunk is only pointed to, and the cases are stored before the tests run, so it must be a
// string literal or something that lives as long.
struct TableCase {
  const char* chunk;
  // A std::string can hold a NUL byte. A case that needs one takes the s suffix on its literal, as
  // the one with 'a\0b' does; a plain literal would end at the NUL.
  std::string result;  // the block, or the error's text
};

// GoogleTest calls this to print the parameter, so a failing case is shown by its Lua source.
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.chunk; }

class WriteTable : public TableWriter, public testing::WithParamInterface<TableCase> {};

TEST_P(WriteTable, WritesTheBlock) {
  bool written = false;
  // This call sets the flag checked on the next line, so it comes first. If the write fails, the
  // comparison prints the error's text in place of the block.
  EXPECT_EQ(writeResultsOf(GetParam().chunk, written), GetParam().result);
  EXPECT_TRUE(written);
}

// The bytes of tables whose pairs have one order only.
INSTANTIATE_TEST_SUITE_P(
    Bytes, WriteTable,
    testing::Values(
        TableCase{"return {1, 2}", "1#T2*0#N1*1#N1*2#"},
        TableCase{"return {a = true}", "1#T0*1#S1*a#B1#"}, TableCase{"return {}", "1#T0*0#"},
        TableCase{"return {n = nil}", "1#T0*0#"},
        TableCase{"return 1, {'x', false}, 'y'", "3#N1*1#T2*0#S1*x#B0#S1*y#"},
        TableCase{"return {{}, {1}, {k = {}}}", "1#T3*0#T0*0#T1*0#N1*1#T0*1#S1*k#T0*0#"},
        TableCase{"return {[2] = 'b', [1] = 'a'}", "1#T2*0#S1*a#S1*b#"},  // in the hash part
        TableCase{"return {[1.5] = 1}", "1#T0*1#N3*1.5#N1*1#"},
        TableCase{"return {[0] = 1}", "1#T0*1#N1*0#N1*1#"},
        TableCase{"return {[-1] = 1}", "1#T0*1#N2*-1#N1*1#"},
        TableCase{"return {[2] = 1}", "1#T0*1#N1*2#N1*1#"},
        TableCase{"return {[2^53] = 1}", "1#T0*1#N16*9007199254740992#N1*1#"},
        TableCase{"return {[1/0] = 1}", "1#T0*1#N3*inf#N1*1#"},
        TableCase{"return {[true] = 'x'}", "1#T0*1#B1#S1*x#"},
        TableCase{"return {['1'] = 1}", "1#T0*1#S1*1#N1*1#"},  // a string key stays a string
        TableCase{"local zero = 0 return {0.1 + 0.2, 1/3, -zero}",
                  "1#T3*0#N19*0.30000000000000004#N18*0.3333333333333333#N2*-0#"},
        TableCase{"return {'a\\0b', '#*'}", "1#T2*0#S3*a\0b#S2*#*#"s},
        // A sequence part and other pairs: the values at 1..n, then the rest.
        TableCase{"return {1, 2, 3.5, n = 3}", "1#T3*1#N1*1#N1*2#N3*3.5#S1*n#N1*3#"},
        TableCase{"return {10, 20, 30.5, bonus = 5}", "1#T3*1#N2*10#N2*20#N4*30.5#S5*bonus#N1*5#"},
        TableCase{"return {'x', [3] = 'z'}", "1#T1*1#S1*x#N1*3#S1*z#"},
        TableCase{"return {'x', [1.5] = 'y'}", "1#T1*1#S1*x#N3*1.5#S1*y#"},
        TableCase{"return {'x', [0] = 'y'}", "1#T1*1#S1*x#N1*0#S1*y#"},
        TableCase{"return {[1] = 'a', [true] = {1, k = 2}}", "1#T1*1#S1*a#B1#T1*1#N1*1#S1*k#N1*2#"},
        TableCase{"local t = {} for i = 1, 40 do t[i] = i end t[41] = nil t.k = 1 return t",
                  "1#T40*1#" +
                      [] {
                        std::string items;
                        // Each number carries the length of its text: 7 gives "N1*7#" and 40 gives
                        // "N2*40#".
                        for (int i = 1; i <= 40; ++i) {
                          const std::string text = std::to_string(i);
                          items += "N" + std::to_string(text.size()) + "*" + text + "#";
                        }
                        return items;
                      }() +
                      "S1*k#N1*1#"}));

// Tables that may cross: the same table twice side by side, and nesting up to the limit.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Accepted, WriteTable,
    testing::Values(
        TableCase{"local s = {1} return {s, s}, s", "2#T2*0#T1*0#N1*1#T1*0#N1*1#T1*0#N1*1#"},
        TableCase{"local s = {1} return {{s}, {s}}", "1#T2*0#T1*0#T1*0#N1*1#T1*0#T1*0#N1*1#"},
        TableCase{"local t = {} for i = 2, 100 do t = {t} end return t",
                  "1#" + repeated("T1*0#", 99) + "T0*0#"}));
// clang-format on

class RejectTable : public TableWriter, public testing::WithParamInterface<TableCase> {};

// Mirror of WritesTheBlock: the result is the description of the error, and the flag starts at the
// value that would make the test fail.
TEST_P(RejectTable, FailsWithTheText) {
  bool written = true;
  EXPECT_EQ(writeResultsOf(GetParam().chunk, written), GetParam().result);
  EXPECT_FALSE(written);
}

// For a bad key the path leads to the table that holds it, while for a cycle it includes the key
// that leads back. The two cut paths pin down the room for a path: 52 times "[1]" is 156
// characters, and "["k"]" with 50 more is 155. One more key would make 159 or 158, so a path holds
// 156 or 157 characters before the "...". A change of that size changes these expected texts.
INSTANTIATE_TEST_SUITE_P(
    Errors, RejectTable,
    testing::Values(
        TableCase{"return print", "argument 1 is a function"},
        TableCase{"return 1, 2, io.stdout", "argument 3 is a userdata"},
        TableCase{"return nil, lightuserdata()", "argument 2 is a light userdata"},
        TableCase{"return coroutine.create(function() end)", "argument 1 is a thread"},
        TableCase{"return 'a', {cb = print}", "argument 2 holds a function at [\"cb\"]"},
        TableCase{"return {1, 2, {3, io.stdout}}", "argument 1 holds a userdata at [3][2]"},
        TableCase{"return {print, k = 1}", "argument 1 holds a function at [1]"},
        TableCase{"return {1, k = {2, print, j = 3}}", "argument 1 holds a function at [\"k\"][2]"},
        TableCase{"return {1, [3] = print}", "argument 1 holds a function at [3]"},
        TableCase{"return {items = {{}, {x = lightuserdata()}}}",
                  "argument 1 holds a light userdata at [\"items\"][2][\"x\"]"},
        TableCase{"return {[true] = {[1.5] = coroutine.create(function() end)}}",
                  "argument 1 holds a thread at [true][1.5]"},
        TableCase{"return {[{}] = 1}", "argument 1 has a table as a key"},
        TableCase{"return 0, {k = {[print] = 1}}", "argument 2 has a function as a key at [\"k\"]"},
        TableCase{"return {{[io.stdout] = 1}}", "argument 1 has a userdata as a key at [1]"},
        TableCase{"return {[lightuserdata()] = 1}", "argument 1 has a light userdata as a key"},
        TableCase{"local t = {} t[1] = t return t",
                  "argument 1 is a table that contains itself at [1]"},
        TableCase{"local t = {a = {b = {}}} t.a.b.c = t.a return 'x', t",
                  "argument 2 is a table that contains itself at [\"a\"][\"b\"][\"c\"]"},
        TableCase{"local t = {} t[t] = 1 return t", "argument 1 has a table as a key"},
        // 101 levels: the path of the 101st table is a hundred [1]s, cut after whole keys.
        TableCase{
            "local t = {} for i = 2, 101 do t = {t} end return t",
            "argument 1 nests tables deeper than 100 levels at " + repeated("[1]", 52) + "..."},
        TableCase{"local t = {} local top = {k = t} for i = 1, 200 do t[1] = {} t = t[1] end "
                  "return top",
                  "argument 1 nests tables deeper than 100 levels at [\"k\"]" +
                      repeated("[1]", 50) + "..."}));

// Keys in the path: strings quoted and cut, with the bytes a Lua string literal escapes escaped;
// numbers as the block writes them; booleans.
INSTANTIATE_TEST_SUITE_P(
    Paths, RejectTable,
    testing::Values(
        TableCase{"return {[string.rep('x', 40)] = print}",
                  "argument 1 holds a function at [\"" + std::string(40, 'x') + "\"]"},
        TableCase{"return {[string.rep('x', 41)] = print}",
                  "argument 1 holds a function at [\"" + std::string(40, 'x') + "...\"]"},
        TableCase{"return {['a\"b\\\\c\\n\\0\\127\\200'] = print}",
                  "argument 1 holds a function at [\"a\\\"b\\\\c\\10\\0\\127\xc8\"]"},
        TableCase{"return {[''] = {[false] = {[-0.25] = {[1e300] = {[2^53] = print}}}}}",
                  "argument 1 holds a function at [\"\"][false][-0.25][1e+300][9007199254740992]"},
        TableCase{"local t = {} local top = t for i = 1, 10 do t[string.rep('k', 30) .. i] = {} "
                  "t = t[string.rep('k', 30) .. i] end t.f = print return top",
                  "argument 1 holds a function at [\"" + std::string(30, 'k') + "1\"][\"" +
                      std::string(30, 'k') + "2\"][\"" + std::string(30, 'k') + "3\"][\"" +
                      std::string(30, 'k') + "4\"]..."},
        TableCase{"return {[string.rep('\\1', 41)] = {[string.rep('\\1', 41)] = print}}",
                  "argument 1 holds a function at [\"" + repeated("\\1", 40) + "...\"]..."},
        TableCase{"return {[string.rep('\\1', 80)] = print}",
                  "argument 1 holds a function at [\"" + repeated("\\1", 40) + "...\"]"}));

// A plain value is the same item wherever it stands: alone, by both writers, and inside tables
// as a sequence's value, as a map's key and value, twice in a row, and after a long string whose
// item is appended to the block.
TEST_F(TableWriter, PlainValuesAreTheSameItemsInsideTables) {
  // clang-format off
  const char* const values[] = {
      "true", "false", "0", "-2.25", "1/3", "1/0", "-1/0", "2^53", "1e-05", "123456", "'abc'",
      "''", "'a\\0b#*'", "'\\255\\128'", "string.rep('s', 255)", "string.rep('s', 256)",
      "string.rep('s', 70000)"};
  // clang-format on
  const std::string longString = "S70000*" + std::string(70000, 'z') + "#";
  // Each entry is Lua source that is pasted into larger chunks, including as a table key. So nil
  // and NaN cannot be added, as Lua refuses them as keys, and neither can 1, because {[1] = true}
  // is a sequence and would be written with the head "T1*0#".
  for (const char* value : values) {
    SCOPED_TRACE(value);
    pushResultsOf(("return "s + value).c_str());
    // writeAll has already checked that both writers agree on these bytes. For "false" it returns
    // "1#B0#", which leaves the item "B0#".
    const std::string item = writeAll().substr(2);  // after "1#"
    // writeAll leaves the values on the stack, while pushResultsOf requires an empty one on the
    // next round.
    lua_settop(L, 0);
    const std::string v = value;
    // The last entry returns two values, hence its "2#"; the others return one table.
    const std::pair<std::string, std::string> tables[] = {
        {"{" + v + "}", "1#T1*0#" + item},
        {"{" + v + ", " + v + "}", "1#T2*0#" + item + item},
        {"{[" + v + "] = true}", "1#T0*1#" + item + "B1#"},
        {"{k = " + v + "}", "1#T0*1#S1*k#" + item},
        {"{string.rep('z', 70000), " + v + "}", "1#T2*0#" + longString + item},
        {"{string.rep('z', 70000)}, " + v, "2#T1*0#" + longString + item},
    };
    for (const auto& [table, block] : tables) {
      bool written = false;
      EXPECT_EQ(writeResultsOf(("return " + table).c_str(), written), block) << table;
      EXPECT_TRUE(written) << table;
    }
  }
}

// The counts written in the head. The sequence part is the values at 1..n for the largest n whose
// keys are all there; a table whose keys are exactly 1..n has nothing else.
TEST_F(TableWriter, SequencesAreTablesWithTheKeysOneToN) {
  // Only the start of the block is compared, because the order of the pairs after the sequence
  // part depends on how Lua stores the table.
  struct Case {
    const char* table;
    const char* head;
  };
  // For {1, 2, [4] = 4, [5] = 5, x = 1} the run of keys stops at 2, so 4, 5 and x are counted as
  // pairs: "T2*3#". Likewise, clearing t[2] in {1, 2, 3} leaves key 3 outside the run: "T1*1#".
  // The long tables are filled downwards, or shortened by one, so that the count must come from
  // the keys present and not from the way the table was built.
  const Case cases[] = {
      {"{1, 2, 3}", "1#T3*0#"},
      {"{1, 2, nil, 4}", "1#T2*1#"},  // keys 1, 2 and 4
      {"{[1] = 1, [2] = 2}", "1#T2*0#"},
      {"{[2] = 1, [1] = 1, [3] = 1}", "1#T3*0#"},
      {"{[1] = 1, [1.5] = 2}", "1#T1*1#"},
      {"{[1] = 1, [3] = 3}", "1#T1*1#"},
      {"{[1] = 1, [0] = 0}", "1#T1*1#"},
      {"{[1] = 1, [-0.0 * 1] = 0}", "1#T1*1#"},
      {"{[1] = 1, [-1] = 0}", "1#T1*1#"},
      {"{[1] = 1, [2^53] = 2}", "1#T1*1#"},
      {"{[1] = 1, [2^53 + 2] = 2}", "1#T1*1#"},
      {"{[1] = 1, [1/0] = 2}", "1#T1*1#"},
      {"{1, x = 2}", "1#T1*1#"},
      {"{[1] = 1, ['2'] = 2}", "1#T1*1#"},
      {"{[1] = 1, [true] = 2}", "1#T1*1#"},
      {"{[1.5] = 1}", "1#T0*1#"},
      {"{[2] = 2, [3] = 3}", "1#T0*2#"},
      {"{1, 2, [4] = 4, [5] = 5, x = 1}", "1#T2*3#"},
      {"(function() local t = {} for i = 1000, 1, -1 do t[i] = i end return t end)()",
       "1#T1000*0#"},
      {"(function() local t = {} for i = 1, 1001 do t[i] = i end t[1001] = nil return t end)()",
       "1#T1000*0#"},
      {"(function() local t = {1, 2, 3} t[2] = nil return t end)()", "1#T1*1#"},
  };
  for (const Case& c : cases) {
    bool written = false;
    const std::string chunk = "return "s + c.table;
    const std::string block = writeResultsOf(chunk.c_str(), written);
    EXPECT_TRUE(written) << c.table;
    // A failed write returns the error's text, which differs from the head, so this line then
    // shows the reason.
    EXPECT_EQ(block.substr(0, std::strlen(c.head)), c.head) << c.table;
  }
}

// A map's pairs come in lua_next's order: checked by reading the block back.
TEST_F(TableWriter, MapsHoldEveryPair) {
  pushResultsOf("return {1, 2, nil, 4, x = 'y', [true] = false, [2.5] = {z = 1}}");
  const std::string block = writeAllWithTables();
  lua_settop(L, 0);
  // Map sorts the pairs by key and valueAt builds its tables with Map too, so the comparison does
  // not depend on the order in which lua_next gave them.
  const Value expected = Map({{N(1), N(1)},
                              {N(2), N(2)},
                              {N(4), N(4)},
                              {S("x"), S("y")},
                              {B(true), B(false)},
                              {N(2.5), Map({{S("z"), N(1)}})}});
  EXPECT_EQ(readBlockWithTables(block), std::vector<Value>{expected});
}

// The writer converts no number key in place (to a string, say), which would change the
// table and break lua_next's walk.
TEST_F(TableWriter, KeysAreLeftAsTheyWere) {
  pushResultsOf("return {[1.5] = 'a', [2] = 'b', [-3] = {[4] = 'c'}, [5] = {6}}");
  const std::string block = writeAllWithTables();
  // Lua walks an unchanged table in the same order each time, so a second write must give the same
  // bytes.
  EXPECT_EQ(writeAllWithTables(), block);
  ASSERT_EQ(lua_gettop(L), 1);
  lua_pushnil(L);
  int keys = 0;
  // lua_next replaces the key with the next key and its value. Popping one slot removes the value
  // and keeps the key, from which the walk goes on.
  while (lua_next(L, 1) != 0) {
    // lua_type looks at the key without converting it; lua_tolstring would turn a number key into
    // a string in the stack and spoil the walk.
    EXPECT_EQ(lua_type(L, -2), LUA_TNUMBER);
    lua_pop(L, 1);
    ++keys;
  }
  // Counts the outer keys 1.5, 2, -3 and 5; the inner tables are not entered.
  EXPECT_EQ(keys, 4);
}

TEST_F(TableWriter, ErrorFieldsSayWhatAndWhere) {
  pushResultsOf("return 1, {a = {print}}");
  std::string block;
  BlockWriteError error;
  ASSERT_TRUE(lua_checkstack(L, kTableWriteSlots));
  ASSERT_FALSE(writeBlockValues(L, 1, 2, block, error));
  EXPECT_EQ(error.kind, BlockWriteError::Kind::kUnsupportedValue);
  EXPECT_EQ(error.argument, 2);
  EXPECT_STREQ(error.typeName, "function");
  // The path is read by its length, not up to a NUL.
  EXPECT_EQ(std::string(error.path, error.pathLength), "[\"a\"][1]");
  EXPECT_FALSE(error.pathCut);
}

// A text cut to the capacity given, NUL-terminated.
TEST_F(TableWriter, DescriptionFitsTheCapacity) {
  // The error is filled in by hand, so the test depends on the describing function alone. The path
  // gets three bytes and no NUL; pathLength says where it ends.
  BlockWriteError error;
  error.kind = BlockWriteError::Kind::kCycle;
  error.argument = 12;
  error.typeName = "table";
  std::memcpy(error.path, "[1]", 3);
  error.pathLength = 3;
  const std::string full = "argument 12 is a table that contains itself at [1]";
  char text[kBlockWriteErrorTextCapacity];
  // The full text has 50 characters, so capacities 1 to 52 run from room for the NUL alone,
  // through 51, the first that fits the whole text, to one with a byte to spare.
  for (size_t capacity = 1; capacity <= full.size() + 2; ++capacity) {
    // The filler makes a write past the capacity visible. The last round looks at text[52], so the
    // array needs at least 53 bytes.
    std::memset(text, 'z', sizeof text);
    const size_t length = describeBlockWriteError(error, text, capacity);
    // The length is that of the text actually written, without its NUL: 49 at capacity 50, and 50
    // at both 51 and 52.
    EXPECT_EQ(length, std::min(full.size(), capacity - 1)) << capacity;
    EXPECT_EQ(std::string(text, length), full.substr(0, length)) << capacity;
    EXPECT_EQ(text[length], '\0') << capacity;
    EXPECT_EQ(text[capacity], 'z') << capacity;
  }
  // With no capacity there is no room even for the NUL, so a null buffer is accepted and the
  // length is 0.
  EXPECT_EQ(describeBlockWriteError(error, nullptr, 0), 0u);
}

}  // namespace
}  // namespace torvanel::test
