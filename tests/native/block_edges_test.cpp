// Parameter blocks at the edges of what the Lua stack takes, read by callJava and call (their
// results) and by _update (a callback's arguments, a reply's results): exactly as many values
// as the stack of the frame that receives them can take, one more, and the most negative
// count, which pushes nothing.
//
// A C function's frame takes LUAI_MAXCSTACK values in all, its arguments included: the frame
// of callJava and call holds their two arguments (the id and the block given to test.reply),
// the dispatcher's the callback it is about to call, and for a reply the callback's first
// argument too.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "jni_faults.h"
#include "native_test_helpers.h"
#include "test_jvm.h"

extern "C" {
#include <lua.h>
#include <luaconf.h>
}

namespace {

using nativetest::raised;

constexpr int kCallJavaRoom = LUAI_MAXCSTACK - 2;
constexpr int kCallbackRoom = LUAI_MAXCSTACK - 1;

// A Lua expression for a block of `count` values true (the count is written as given).
std::string trueBlock(const std::string& count, int values) {
  return "'" + count + "#' .. string.rep('B1#', " + std::to_string(values) + ")";
}

std::string trueBlock(int values) { return trueBlock(std::to_string(values), values); }

struct Edge {
  const char* name;
  std::string block;  // Lua expression
  int values;         // what reaches Lua, -1: the stack-overflow error
};

void PrintTo(const Edge& e, std::ostream* os) { *os << e.name; }

class BlockEdges : public testjvm::Test {
 protected:
  void SetUp() override {
    testjvm::Test::SetUp();
    ASSERT_NO_FATAL_FAILURE(nativetest::initialize());
    ASSERT_NO_FATAL_FAILURE(nativetest::installFixtures());
    jnifaults::resetCounts();
  }
};

// Every value is true, and there are `got` of them, or got is -1.
const char kCountTrue[] =
    "local function count(...) local t = {...} local n = select('#', ...) "
    "for i = 1, n do if t[i] ~= true then return -2 end end return n end ";

// --- The results of callJava and call ------------------------------------------------------

// A module function that returns the values of test.reply's block, and its text for too many.
struct Upcall {
  const char* name;
  const char* function;
  const char* overflow;
};

const Upcall kUpcalls[] = {
    {"CallJava", "callJava",
     "Torvanel -> Stack overflow in callJava(), callback in Java with ID ='test.reply' has too "
     "many parameters!"},
    {"Call", "call", "Torvanel -> call(\"test.reply\") failed: too many results for the Lua stack"},
};

void PrintTo(const Upcall& u, std::ostream* os) { *os << u.name; }

class ResultEdges : public BlockEdges,
                    public ::testing::WithParamInterface<std::tuple<Upcall, Edge>> {};

// What fails leaves no copy of the result behind.
TEST_P(ResultEdges, ReturnsEveryValueOrRaisesTheOverflowText) {
  const Upcall& u = std::get<0>(GetParam());
  const Edge& e = std::get<1>(GetParam());
  const std::string function = std::string("torvanel.") + u.function;
  const std::string call = std::string(kCountTrue) + "local block = " + e.block + " got = count(" +
                           function + "('test.reply', block))";
  const std::string error = testjvm::run(call);
  if (e.values < 0) {
    EXPECT_EQ(raised(u.overflow), error);
  } else {
    EXPECT_EQ("", error);
    EXPECT_EQ(e.values, nativetest::luaGlobalNumber("got"));
  }
  EXPECT_EQ(0, nativetest::keptLargeResults()) << "a large result is left in the registry";
  testjvm::expectClean();
  EXPECT_EQ("", testjvm::run("assert(" + function + "('test.reply', '1#S2*ok#') == 'ok')"));
  testjvm::expectClean();
}

INSTANTIATE_TEST_SUITE_P(
    Counts, ResultEdges,
    ::testing::Combine(
        ::testing::ValuesIn(kUpcalls),
        ::testing::Values(Edge{"AsManyAsTheStackTakes", trueBlock(kCallJavaRoom), kCallJavaRoom},
                          Edge{"OneMore", trueBlock(kCallJavaRoom + 1), -1},
                          Edge{"MostNegativeCount", trueBlock("-2147483648", 1), 0})),
    [](const ::testing::TestParamInfo<std::tuple<Upcall, Edge>>& info) {
      return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

// --- A callback's arguments -----------------------------------------------------------

class CallbackArgumentEdges : public BlockEdges, public ::testing::WithParamInterface<Edge> {};

// The call behind the edge case is delivered by the same pass, or by the next when the edge
// case raised.
TEST_P(CallbackArgumentEdges, CallsTheCallbackWithEveryValueOrRaisesTheOverflowText) {
  const Edge& e = GetParam();
  ASSERT_EQ("", testjvm::run(std::string(kCountTrue) +
                             "got, behind = nil, 0 "
                             "torvanel.register('edge', function(...) got = count(...) end) "
                             "torvanel.register('behind', function() behind = behind + 1 end) "
                             "edgeBlock = " +
                             e.block));
  const std::string block = nativetest::luaGlobalString("edgeBlock");
  ASSERT_EQ("", nativetest::queueCall("edge", block));
  ASSERT_EQ("", nativetest::queueCall("behind", "0#"));

  const std::string error = testjvm::run("torvanel._update()");
  if (e.values < 0) {
    EXPECT_EQ(raised("Torvanel -> Stack overflow in update(), callback in Lua with ID ='edge' "
                     "has too many parameters!"),
              error);
    EXPECT_EQ(0, nativetest::luaGlobalNumber("behind"));
    testjvm::expectClean();
    EXPECT_EQ("", testjvm::run("torvanel._update()"));
    EXPECT_EQ("(nil)", nativetest::luaGlobalString("got")) << "the failed call is not delivered";
  } else {
    EXPECT_EQ("", error);
    EXPECT_EQ(e.values, nativetest::luaGlobalNumber("got"));
  }
  EXPECT_EQ(1, nativetest::luaGlobalNumber("behind"));
  testjvm::expectClean();
}

INSTANTIATE_TEST_SUITE_P(
    Counts, CallbackArgumentEdges,
    ::testing::Values(Edge{"AsManyAsTheStackTakes", trueBlock(kCallbackRoom), kCallbackRoom},
                      Edge{"OneMore", trueBlock(kCallbackRoom + 1), -1},
                      // Around the room a C function starts with (LUA_MINSTACK), which the
                      // dispatcher uses without asking for more.
                      Edge{"StartingRoomLessTwo", trueBlock(LUA_MINSTACK - 2), LUA_MINSTACK - 2},
                      Edge{"StartingRoomLessOne", trueBlock(LUA_MINSTACK - 1), LUA_MINSTACK - 1},
                      Edge{"StartingRoom", trueBlock(LUA_MINSTACK), LUA_MINSTACK},
                      Edge{"StartingRoomAndOne", trueBlock(LUA_MINSTACK + 1), LUA_MINSTACK + 1},
                      Edge{"MostNegativeCount", trueBlock("-2147483648", 1), 0}),
    nativetest::ParamName());

// --- A reply's results --------------------------------------------------------------------

class ReplyResultEdges : public BlockEdges, public ::testing::WithParamInterface<Edge> {};

// test.reply answers the request with the block. `values` counts the callback's arguments,
// the true in front included. Results that do not fit fail the request instead: the callback
// gets false and the overflow text, and the pass goes on. Either way the call queued behind the
// reply is delivered by the same pass, and the request is no longer open.
TEST_P(ReplyResultEdges, CallsTheCallbackWithEveryValueOrWithTheOverflowText) {
  const Edge& e = GetParam();
  ASSERT_EQ("", testjvm::run(std::string(kCountTrue) +
                             "got, behind = nil, 0 "
                             "torvanel.register('behind', function() behind = behind + 1 end) "
                             "torvanel.request('test.reply', " +
                             e.block + ", function(...) got, ok, text = count(...), ... end)"));
  ASSERT_EQ("", nativetest::queueCall("behind", "0#"));

  EXPECT_EQ("", testjvm::run("torvanel._update()"));
  if (e.values < 0) {
    EXPECT_EQ("", testjvm::run("assert(ok == false, 'the callback got ' .. tostring(ok))"));
    EXPECT_EQ("Torvanel -> Stack overflow in update(), a reply to a request has too many results!",
              nativetest::luaGlobalString("text"));
  } else {
    EXPECT_EQ(e.values, nativetest::luaGlobalNumber("got"));
  }
  EXPECT_EQ(1, nativetest::luaGlobalNumber("behind"));
  EXPECT_EQ("", testjvm::run("open = torvanel.getNumRequests()"));
  EXPECT_EQ(0, nativetest::luaGlobalNumber("open"));
  testjvm::expectClean();
}

// The callback's arguments are the reply's results and the true in front of them.
INSTANTIATE_TEST_SUITE_P(
    Counts, ReplyResultEdges,
    ::testing::Values(Edge{"AsManyAsTheStackTakes", trueBlock(kCallbackRoom - 1), kCallbackRoom},
                      Edge{"OneMore", trueBlock(kCallbackRoom), -1},
                      // Around the room a C function starts with (LUA_MINSTACK), which the
                      // dispatcher uses without asking for more.
                      Edge{"StartingRoomLessThree", trueBlock(LUA_MINSTACK - 3), LUA_MINSTACK - 2},
                      Edge{"StartingRoomLessTwo", trueBlock(LUA_MINSTACK - 2), LUA_MINSTACK - 1},
                      Edge{"StartingRoomLessOne", trueBlock(LUA_MINSTACK - 1), LUA_MINSTACK},
                      Edge{"StartingRoom", trueBlock(LUA_MINSTACK), LUA_MINSTACK + 1},
                      Edge{"MostNegativeCount", trueBlock("-2147483648", 1), 1}),
    nativetest::ParamName());

}  // namespace
