// The statistics across the plug-in's shutdown and a new initialisation, in the real VM: the
// counts belong to the process, so a restart keeps those of both sides (Java's handlers, the
// native side's deliveries and passes) and counting goes on after it; only resetStats or
// turning counting on again clears them. Read from Lua (torvanel.getStats) and from Java
// (the Statistics fixture's getStats readers).
#include <gtest/gtest.h>

#include <string>

#include "native_test_helpers.h"
#include "test_jvm.h"

namespace {

using nativetest::deinitialize;
using nativetest::initialize;
using nativetest::installFixtures;
using nativetest::luaGlobalString;

// A line of what Lua's and Java's statistics say: the frames, then "kind id count failures"
// of each entry the script names, from both sides.
const char kRead[] = R"(
  local function entry(stats, kind, id)
    for _, e in ipairs(stats.ids) do
      if e.kind == kind and e.id == id then return e end
    end
  end
  local stats = torvanel.getStats()
  local parts = { 'frames ' .. stats.frames .. '/' .. torvanel.callJava('stats.passes') }
  for _, name in ipairs({ {'callJava', 'greet'}, {'callJava', 'fail'}, {'callLua', 'tick'} }) do
    local e = entry(stats, name[1], name[2])
    local count, failures = torvanel.callJava('stats.id', name[1], name[2])
    parts[#parts + 1] = name[1] .. ' ' .. name[2] .. ' ' ..
        (e and (e.count .. '/' .. e.failures) or '-') .. ' ' ..
        (count and (count .. '/' .. failures) or '-')
  end
  line = table.concat(parts, ', ')
)";

const char kSequence[] = R"(
  torvanel.register('tick', function() end)
  torvanel.callJava('greet', 'Ada')
  assert(not pcall(torvanel.callJava, 'fail'))
  torvanel.callJava('stats.tell', 'tick')
  torvanel._update()
)";

std::string read() {
  EXPECT_EQ("", testjvm::run(kRead));
  return luaGlobalString("line");
}

class StatsLifetime : public testjvm::Test {
 protected:
  void SetUp() override {
    testjvm::Test::SetUp();
    // The handlers stats.*, greet and fail.
    ASSERT_NO_FATAL_FAILURE(installFixtures("torvanel/fixtures/Statistics"));
    ASSERT_NO_FATAL_FAILURE(initialize());
  }
  void TearDown() override {
    testjvm::run(
        "if torvanel then pcall(torvanel.callJava, 'stats.enable', false) "
        "pcall(torvanel.callJava, 'stats.reset') end");
    testjvm::Test::TearDown();
  }
};

TEST_F(StatsLifetime, CountsOutliveARestartAndCountingGoesOnAfterIt) {
  ASSERT_EQ("", testjvm::run("torvanel.callJava('stats.enable', true)"));
  ASSERT_EQ("", testjvm::run(kSequence));
  EXPECT_EQ("frames 1/1, callJava greet 1/0 1/0, callJava fail 1/1 1/1, callLua tick 1/0 1/0",
            read());

  deinitialize();
  initialize();
  EXPECT_EQ("frames 1/1, callJava greet 1/0 1/0, callJava fail 1/1 1/1, callLua tick 1/0 1/0",
            read())
      << "the counts before the restart";
  ASSERT_EQ("", testjvm::run(kSequence));
  EXPECT_EQ("frames 2/2, callJava greet 2/0 2/0, callJava fail 2/2 2/2, callLua tick 2/0 2/0",
            read())
      << "counting on after the restart";

  // Turned off before a restart and on after it: counting starts from zero.
  ASSERT_EQ("", testjvm::run("torvanel.callJava('stats.enable', false)"));
  deinitialize();
  initialize();
  EXPECT_EQ("frames 2/2, callJava greet 2/0 2/0, callJava fail 2/2 2/2, callLua tick 2/0 2/0",
            read())
      << "kept while off";
  ASSERT_EQ("", testjvm::run("torvanel.callJava('stats.enable', true)"));
  ASSERT_EQ("", testjvm::run(kSequence));
  EXPECT_EQ("frames 1/1, callJava greet 1/0 1/0, callJava fail 1/1 1/1, callLua tick 1/0 1/0",
            read());
}

}  // namespace
