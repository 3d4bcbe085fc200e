// Every main path of the plug-in, run again and again with one fault moved along it: Lua
// running out of memory at the 1st, 2nd, 3rd, ... allocation of the path (the host's failing
// allocator), once or from there on, and a __gc finalizer raising at the first collection step
// after that allocation. N grows until the path runs to its end without meeting the fault.
//
// After every run: the run ended with success or with a Lua error (the process is still
// here), and the plug-in gave everything back: no Java exception pending on the Lua thread,
// the companion class's monitor free for another Java thread, no thread left attached, no
// local reference, no array elements and no UTF chars left pinned. Paths that change state
// check that too: a text printed at most once, a queued call delivered exactly once or, where
// its delivery was cut short, at most once, and none of the calls behind it lost. Any JNI
// warning of the VM fails the test (see tests/CMakeLists.txt).
//
// The first run that leaves something held ends the sweep of its path, with what was held in
// the failure message: every later run would only find the same thing again.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "jni_faults.h"
#include "native_test_helpers.h"
#include "test_jvm.h"
#include "vantrix_host.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace {

using nativetest::PrintSink;
using nativetest::Texts;

// No path comes near this many allocations; reaching it means the sweep does not end.
constexpr long kLastN = 100000;

enum class Fault { OutOfMemory, MemoryExhausted, RaisingFinalizer };

const char* describe(Fault fault) {
  switch (fault) {
    case Fault::OutOfMemory: return "allocation failing";
    case Fault::MemoryExhausted: return "allocations failing from there on";
    case Fault::RaisingFinalizer: return "finalizer raising";
  }
  return "?";
}

// --- Fixture state of the paths -----------------------------------------------------------

PrintSink g_sink;

// Calls that reached the recording callbacks, "id(arguments)". Recorded in C++ storage by C
// functions that allocate nothing in Lua, so that a call counts as delivered exactly when its
// callback was entered.
std::vector<std::string> g_entered;

int recordCall(lua_State* L) {
  std::string entry = lua_tostring(L, lua_upvalueindex(1));
  entry += '(';
  for (int i = 1; i <= lua_gettop(L); ++i) {
    if (i > 1) entry += ',';
    size_t length = 0;
    const char* text = lua_type(L, i) == LUA_TSTRING ? lua_tolstring(L, i, &length) : nullptr;
    entry += text != nullptr ? std::string(text, length) : std::string("?") + luaL_typename(L, i);
  }
  entry += ')';
  g_entered.push_back(entry);
  return 0;
}

void registerRecorder(const char* id) {
  lua_State* L = testjvm::L();
  lua_getglobal(L, "torvanel");
  lua_getfield(L, -1, "register");
  lua_pushstring(L, id);
  lua_pushstring(L, id);
  lua_pushcclosure(L, recordCall, 1);
  ASSERT_EQ(0, lua_pcall(L, 2, 0, 0)) << lua_tostring(L, -1);
  lua_pop(L, 1);
}

// The queued calls of the dispatch path and what their callbacks take.
struct QueuedCall {
  const char* id;
  const char* block;
  const char* entered;
};

const QueuedCall kQueued[] = {
    {"first", "1#S3*one#", "first(one)"},
    {"second", "2#S3*two#S5*t\xC3\xA9te#", "second(two,t\xC3\xA9te)"},
    {"third", "1#S11*three words#", "third(three words)"},
};

// The finalizer of the second sweep. finalizerDue() answers true once, at the first collection
// step at which the armed allocation has been reached; the finalizer then raises.
bool g_finalizerArmed = false;
bool g_finalizerRaised = false;
long g_finalizerAt = 0;

int finalizerDue(lua_State* L) {
  const bool due = g_finalizerArmed && vantrix_allocations() >= g_finalizerAt;
  if (due) {
    g_finalizerArmed = false;
    g_finalizerRaised = true;
  }
  lua_pushboolean(L, due);
  return 1;
}

// A proxy whose finalizer plants the next one before it raises, so that exactly one is always
// waiting for the next collection; with a pause and a step multiplier of 0 every collection
// step runs a whole cycle, so every allocation point that can collect runs the finalizer.
const char kPlantFinalizer[] =
    "local due = ... "
    "finalizerBase = newproxy(true) "
    "getmetatable(finalizerBase).__gc = function() "
    "  local raise = due() "
    "  newproxy(finalizerBase) "
    "  if raise then error('raised by a finalizer', 0) end "
    "end "
    "newproxy(finalizerBase) "
    "collectgarbage('setpause', 0) "
    "collectgarbage('setstepmul', 0)";

void plantFinalizer() {
  lua_State* L = testjvm::L();
  ASSERT_EQ(0, luaL_loadstring(L, kPlantFinalizer));
  lua_pushcfunction(L, finalizerDue);
  ASSERT_EQ(0, lua_pcall(L, 1, 0, 0)) << lua_tostring(L, -1);
}

void setGlobals(const char* chunk) { ASSERT_EQ("", testjvm::run(chunk)); }

std::string fromUtf16(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
      out += escaped;
    }
  }
  return out;
}

// --- The paths ----------------------------------------------------------------------------

// What one run of a path left, as a list of problems ("" when none).
using Problems = std::vector<std::string>;

struct Path {
  const char* name;
  void (*setUp)();      // once, before the sweep
  void (*beforeRun)();  // before every run, without faults
  const char* chunk;    // the run, with the fault armed
  bool raises;          // the run ends with the plug-in's error when it meets no fault
  // After every run, without faults: what the run left that it should not have. `ok` tells
  // whether the run ended without an error.
  void (*afterRun)(bool ok, Problems& problems);
  // Known to leave something held today with the fault: the case is disabled.
  bool heldOutOfMemory;
  bool heldMemoryExhausted;
  bool heldFinalizer;
};

void noPreparation() {}
void noCheck(bool, Problems&) {}

void initializeOnly() { ASSERT_EQ(0, vantrix_sendRequest(0, nullptr)) << vantrix_lastError(); }

void initializeWithFixtures() {
  ASSERT_NO_FATAL_FAILURE(nativetest::initialize());
  ASSERT_NO_FATAL_FAILURE(nativetest::installFixtures());
  g_sink.collect();
  setGlobals("r1, r2, r3 = false, false, false function callback() end");
}

// require + init -----------------------------------------------------------------------------

int g_listenersBefore = 0;

void forgetModule() {
  setGlobals("package.loaded.torvanel = nil torvanel = nil");
  g_listenersBefore = vantrix_listenerCount();
}

void checkModule(bool ok, Problems& problems) {
  const int added = vantrix_listenerCount() - g_listenersBefore;
  if (added < 0 || added > 1)
    problems.push_back("init added " + std::to_string(added) + " listeners");
  if (!ok) return;
  if (added != 1) problems.push_back("init succeeded and added no frame listener");
  if (nativetest::luaGlobalString("torvanel") == "(nil)")
    problems.push_back("require succeeded and left no module table");
}

// print ------------------------------------------------------------------------------------

void checkPrinted(const std::u16string& expected, bool ok, Problems& problems) {
  const Texts texts = g_sink.take();
  if (texts.size() > 1) problems.push_back(std::to_string(texts.size()) + " texts printed");
  if (ok && texts.size() != 1) problems.push_back("print succeeded and printed nothing");
  if (texts.size() == 1 && texts[0] != expected)
    problems.push_back("printed \"" + fromUtf16(texts[0]) + "\"");
}

void checkPrintedText(bool ok, Problems& problems) {
  checkPrinted(u"printed t\u00E9xt", ok, problems);
}

void checkPrintedNumber(bool ok, Problems& problems) { checkPrinted(u"12345.5", ok, problems); }

// callJava ---------------------------------------------------------------------------------

void checkEchoed(bool ok, Problems& problems) {
  if (ok) {
    const std::string got[] = {nativetest::luaGlobalString("r1"), nativetest::luaGlobalString("r2"),
                               nativetest::luaGlobalString("r3")};
    const std::string wanted[] = {"abc", "d\xC3\xA9", "a longer string, with spaces"};
    for (int i = 0; i < 3; ++i) {
      if (got[i] != wanted[i])
        problems.push_back("result " + std::to_string(i + 1) + " is " + got[i]);
    }
  }
  setGlobals("r1, r2, r3 = false, false, false");
}

// register, getId --------------------------------------------------------------------------

void checkRegistered(bool ok, Problems& problems) {
  if (ok) {
    setGlobals("r1 = torvanel.hasId('cb') == true and 'there' or 'missing'");
    if (nativetest::luaGlobalString("r1") != "there")
      problems.push_back("register succeeded and the callback is not there");
  }
  setGlobals("torvanel.remove('cb') r1 = false");
}

void registerThree() {
  ASSERT_NO_FATAL_FAILURE(initializeWithFixtures());
  setGlobals("for _, id in ipairs({'one', 'two', 'three'}) do torvanel.register(id, callback) end");
}

void checkId(bool ok, Problems& problems) {
  if (ok) {
    const std::string id = nativetest::luaGlobalString("r1");
    if (id != "one" && id != "two" && id != "three") problems.push_back("getId gave " + id);
  }
  setGlobals("r1 = false");
}

// _update with three queued calls ------------------------------------------------------------

void registerRecorders() {
  ASSERT_NO_FATAL_FAILURE(initializeWithFixtures());
  for (const QueuedCall& call : kQueued) ASSERT_NO_FATAL_FAILURE(registerRecorder(call.id));
}

void queueThree() {
  g_entered.clear();
  for (const QueuedCall& call : kQueued) {
    const std::string thrown = nativetest::queueCall(call.id, call.block);
    ASSERT_EQ("", thrown) << "queuing " << call.id;
  }
}

// What the passes after the run deliver, with what the run delivered, is `expected`: in order,
// each at most once, at most one missing (the one whose delivery was cut), all when the run
// succeeded.
void checkDeliveredInOrder(const std::vector<std::string>& expected, bool ok, Problems& problems) {
  const std::vector<std::string> inRun = g_entered;
  // The passes after the run deliver what it left queued.
  for (int pass = 0; pass < 3; ++pass) {
    const std::string error = testjvm::run("torvanel._update()");
    if (!error.empty()) problems.push_back("a later pass raised: " + error);
  }
  const std::vector<std::string>& all = g_entered;

  // In order, each at most once, and at most one missing: the one whose delivery was cut.
  size_t next = 0;
  int missing = 0;
  std::string missed;
  for (const std::string& entry : all) {
    while (next < expected.size() && expected[next] != entry) {
      ++missing;
      missed += " " + expected[next];
      ++next;
    }
    if (next == expected.size()) {
      problems.push_back("delivered out of order or more than once: " + entry);
      break;
    }
    ++next;
  }
  for (; next < expected.size(); ++next) {
    ++missing;
    missed += " " + expected[next];
  }
  if (missing > 1 || (ok && missing > 0)) problems.push_back("calls never delivered:" + missed);
  if (ok && inRun.size() != expected.size())
    problems.push_back("the pass succeeded and delivered " + std::to_string(inRun.size()) +
                       " calls");
}

void checkDelivered(bool ok, Problems& problems) {
  std::vector<std::string> expected;
  for (const QueuedCall& call : kQueued) expected.push_back(call.entered);
  checkDeliveredInOrder(expected, ok, problems);
}

// Three requests answered at once, their replies waiting for the pass, each to a recorder.
void requestThree() {
  g_entered.clear();
  lua_State* L = testjvm::L();
  for (const QueuedCall& call : kQueued) {
    lua_pushstring(L, call.id);
    lua_pushcclosure(L, recordCall, 1);
    lua_setglobal(L, call.id);
  }
  setGlobals(
      "torvanel.request('req.echo', 'one', first) "
      "torvanel.request('req.echo', 'two', 't\\195\\169te', second) "
      "torvanel.request('req.echo', 'three words', third)");
}

void checkRepliesDelivered(bool ok, Problems& problems) {
  const std::vector<std::string> expected = {
      "first(?boolean,one)", "second(?boolean,two,t\xC3\xA9te)", "third(?boolean,three words)"};
  checkDeliveredInOrder(expected, ok, problems);
  setGlobals("r1 = tostring(torvanel.getNumRequests())");
  const std::string open = nativetest::luaGlobalString("r1");
  if (open != "0") problems.push_back(open + " requests left open");
  setGlobals("r1 = false");
}

// Large results: copied into Lua whole rather than onto callJava's stack ----------------------

// A string whose block is larger than callJava's stack buffer, made before the sweep.
void prepareLargeResults() {
  ASSERT_NO_FATAL_FAILURE(initializeWithFixtures());
  setGlobals(
      "largeString = string.rep('x', 600) "
      "largeBlock = '1#S600*' .. largeString .. '#' "
      "longHeadBlock = string.rep(' ', 100) .. largeBlock");
}

// A run that succeeded gave the string back in r1; the copy of the result is never left in the
// registry.
void checkLargeResult(bool ok, Problems& problems) {
  if (ok) {
    setGlobals("r1 = r1 == largeString and 'whole' or 'wrong'");
    if (nativetest::luaGlobalString("r1") != "whole")
      problems.push_back("the large result came back wrong");
  }
  if (const int kept = nativetest::keptLargeResults())
    problems.push_back(std::to_string(kept) + " large results left in the registry");
  setGlobals("r1, r2, r3 = false, false, false");
}

// call, request, cancel ------------------------------------------------------------------------

void checkCalledWithTables(bool ok, Problems& problems) {
  if (ok) {
    setGlobals(
        "r1 = type(r1) == 'table' and r1[1] == 1 and r1[2] == 'two' and r1[3].x == true and "
        "r2 == 'd\\195\\169' and 'echoed' or 'wrong'");
    if (nativetest::luaGlobalString("r1") != "echoed")
      problems.push_back("call gave the wrong values");
  }
  setGlobals("r1, r2, r3 = false, false, false");
}

void defineRequestCallback() {
  ASSERT_NO_FATAL_FAILURE(initializeWithFixtures());
  setGlobals(
      "delivered = 0 function answered(ok, t, s) "
      "  if ok and t[2] == 2 and s == 'x' then delivered = delivered + 1 end end");
}

// After the next pass: delivered `wanted` times (at most once when `wanted` is negative), and no
// request left open.
void checkAnsweredOnce(int wanted, Problems& problems) {
  setGlobals(
      "torvanel._update() r2 = tostring(delivered) r3 = tostring(torvanel.getNumRequests()) "
      "delivered = 0");
  const std::string delivered = nativetest::luaGlobalString("r2");
  if (wanted >= 0 ? delivered != std::to_string(wanted) : delivered != "0" && delivered != "1") {
    problems.push_back("delivered " + delivered + " times");
  }
  const std::string open = nativetest::luaGlobalString("r3");
  if (open != "0") problems.push_back(open + " requests left open");
}

// A request that returned is called back exactly once. One whose run raised was either not
// issued, or issued and then the chunk raised (a finalizer runs at a later collection step):
// called back at most once.
void checkRequested(bool ok, Problems& problems) { checkAnsweredOnce(ok ? 1 : -1, problems); }

void openRequest() { setGlobals("handle = torvanel.request('req.keep', {1, 2}, 'x', answered)"); }

void defineTimeOutCallback() {
  ASSERT_NO_FATAL_FAILURE(initializeWithFixtures());
  setGlobals(
      "delivered = 0 function answered(ok, text) if not ok and text == "
      "'Torvanel -> request(\"req.keep\") timed out after 1e-09 s' then "
      "delivered = delivered + 1 end end");
}

// A timed request whose limit has passed before the frame that the sweep runs.
void openTimedRequest() {
  setGlobals("handle = torvanel.requestWithin(1e-9, 'req.keep', {1, 2}, 'x', answered)");
}

// A cancel that returned leaves nothing to call back; one that raised may have dropped the
// callback or not.
void checkCancelled(bool ok, Problems& problems) { checkAnsweredOnce(ok ? 0 : -1, problems); }

// The table: one sweep per path and fault. The last three fields mark the cases known to leave
// something held (allocation failing once, from there on, finalizer raising): they are disabled
// (their suites' names begin with DISABLED_) until the plug-in gives everything back on that path.
// Run them anyway with --gtest_also_run_disabled_tests; set the fields to false to enable them.
const Path kPaths[] = {
    {"RequireAndInit", initializeOnly, forgetModule, "require 'torvanel' torvanel.init()", false,
     checkModule, false, false, false},
    {"PrintText", initializeWithFixtures, noPreparation, "torvanel.print('printed t\\195\\169xt')",
     false, checkPrintedText, false, false, false},
    {"PrintNumber", initializeWithFixtures, noPreparation, "torvanel.print(12345.5)", false,
     checkPrintedNumber, false, false, false},
    {"CallJavaWithStrings", initializeWithFixtures, noPreparation,
     // The results are not constants of the chunk, so pushing them allocates.
     "r1, r2, r3 = torvanel.callJava('test.reply', "
     "'3#S3*abc#S3*d\\195\\169#S28*a longer string, with spaces#')",
     false, checkEchoed, false, false, false},
    {"CallJavaWhoseHandlerThrows", initializeWithFixtures, noPreparation,
     "torvanel.callJava('test.throw', 'x')", true, noCheck, false, false, false},
    {"CallJavaWithALargeResult", prepareLargeResults, noPreparation,
     "r1 = torvanel.callJava('test.reply', largeBlock)", false, checkLargeResult, false, false,
     false},
    {"CallJavaWithALargeResultWithALongHead", prepareLargeResults, noPreparation,
     "r1 = torvanel.callJava('test.reply', longHeadBlock)", false, checkLargeResult, false, false,
     false},
    {"PrintOfATable", initializeWithFixtures, noPreparation, "torvanel.print({})", true, noCheck,
     false, false, false},
    {"Register", initializeWithFixtures, noPreparation, "torvanel.register('cb', callback)", false,
     checkRegistered, false, false, false},
    {"GetId", registerThree, noPreparation, "r1 = torvanel.getId(2)", false, checkId, false, false,
     false},
    {"UpdateWithThreeCalls", registerRecorders, queueThree, "torvanel._update()", false,
     checkDelivered, false, false, false},
    {"UpdateWithThreeReplies", initializeWithFixtures, requestThree, "torvanel._update()", false,
     checkRepliesDelivered, false, false, false},
    {"CallWithTables", initializeWithFixtures, noPreparation,
     "r1, r2 = torvanel.call('test.echo', {1, 'two', {x = true}}, 'd\\195\\169')", false,
     checkCalledWithTables, false, false, false},
    {"CallWhoseHandlerThrows", initializeWithFixtures, noPreparation,
     "torvanel.call('test.throw', {1})", true, noCheck, false, false, false},
    {"CallWithALargeResult", prepareLargeResults, noPreparation,
     "r1 = torvanel.call('test.echo', largeString)", false, checkLargeResult, false, false, false},
    {"CallOfACycle", initializeWithFixtures, noPreparation,
     "local t = {} t[1] = t torvanel.call('test.echo', t)", true, noCheck, false, false, false},
    {"Request", defineRequestCallback, noPreparation,
     "torvanel.request('req.echo', {1, 2}, 'x', answered)", false, checkRequested, false, false,
     false},
    {"Cancel", defineRequestCallback, openRequest, "torvanel.cancel(handle)", false, checkCancelled,
     false, false, false},
    {"RequestWithin", defineRequestCallback, noPreparation,
     "torvanel.requestWithin(1000, 'req.echo', {1, 2}, 'x', answered)", false, checkRequested,
     false, false, false},
    {"UpdateWithATimeOut", defineTimeOutCallback, openTimedRequest, "torvanel._update()", false,
     checkRequested, false, false, false},
};

// --- The sweep ----------------------------------------------------------------------------

struct Leftovers {
  long localRefs;
  long attached;
};

Leftovers leftovers() { return {jnifaults::liveLocalRefs(), jnifaults::attachedThreads()}; }

struct RunOutcome {
  bool ok = false;        // ended without an error
  std::string error;      // the error text otherwise
  bool metFault = false;  // the armed fault happened
  long allocations = 0;   // allocations made by the run
  Problems problems;
};

RunOutcome runOnce(const Path& path, Fault fault, long n) {
  RunOutcome run;
  path.beforeRun();
  lua_State* L = testjvm::L();
  // A whole cycle first: what the last run left is freed, so this run allocates its own
  // strings again rather than finding them interned, and the finalizer's cycle starts afresh.
  lua_gc(L, LUA_GCCOLLECT, 0);
  const int top = lua_gettop(L);
  const Leftovers before = leftovers();
  if (luaL_loadstring(L, path.chunk) != 0) {
    run.problems.push_back(std::string("the chunk does not compile: ") + lua_tostring(L, -1));
    lua_settop(L, top);
    return run;
  }

  if (fault == Fault::OutOfMemory) {
    vantrix_failAllocation(n);
  } else if (fault == Fault::MemoryExhausted) {
    vantrix_failAllocationsFrom(n);
  } else {
    vantrix_failAllocation(0);
    g_finalizerAt = n;
    g_finalizerRaised = false;
    g_finalizerArmed = true;
  }
  const int status = lua_pcall(L, 0, 0, 0);
  run.allocations = vantrix_allocations();
  run.metFault =
      fault == Fault::RaisingFinalizer ? g_finalizerRaised : vantrix_allocationFailed() != 0;
  g_finalizerArmed = false;
  vantrix_failAllocation(0);

  run.ok = status == 0;
  if (!run.ok) {
    const char* text = lua_tostring(L, -1);
    run.error = text != nullptr ? text : std::string("(a ") + luaL_typename(L, -1) + " value)";
  }
  if (lua_gettop(L) != top + (run.ok ? 0 : 1))
    run.problems.push_back("the Lua stack has " + std::to_string(lua_gettop(L) - top) +
                           " slots more");
  lua_settop(L, top);

  const std::string pending = testjvm::takeException();
  if (!pending.empty()) run.problems.push_back("a Java exception is pending: " + pending);
  if (!testjvm::monitorFreeWithin(testjvm::kMonitorBoundMs))
    run.problems.push_back("the companion class's monitor is held");
  const Leftovers after = leftovers();
  if (after.attached != before.attached)
    run.problems.push_back(std::to_string(after.attached - before.attached) +
                           " threads left attached");
  if (after.localRefs != before.localRefs)
    run.problems.push_back(std::to_string(after.localRefs - before.localRefs) +
                           " local references left");
  if (jnifaults::pinnedArrayElements() != 0)
    run.problems.push_back(std::to_string(jnifaults::pinnedArrayElements()) +
                           " array elements left pinned");
  if (jnifaults::pinnedUTFChars() != 0)
    run.problems.push_back(std::to_string(jnifaults::pinnedUTFChars()) + " UTF chars left pinned");
  // The check of the path last: it runs the plug-in again, which a monitor held by this
  // thread would not stop, and it reports what that finds.
  path.afterRun(run.ok, run.problems);
  return run;
}

std::string join(const Problems& problems) {
  std::ostringstream out;
  for (size_t i = 0; i < problems.size(); ++i) out << (i ? "; " : "") << problems[i];
  return out.str();
}

struct SweepCase {
  const Path* path;
  Fault fault;
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.path->name; }

class Sweep : public testjvm::Test, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(Sweep, EveryRunEndsCleanUntilThePathSucceeds) {
  const Path& path = *GetParam().path;
  const Fault fault = GetParam().fault;
  ASSERT_NO_FATAL_FAILURE(path.setUp());
  if (fault == Fault::RaisingFinalizer) {
    ASSERT_NO_FATAL_FAILURE(plantFinalizer());
  }
  ASSERT_FALSE(HasFailure());

  long n = 1;
  long errors = 0;
  for (; n <= kLastN; ++n) {
    const RunOutcome run = runOnce(path, fault, n);
    if (!run.problems.empty() || HasFailure()) {
      ADD_FAILURE() << path.name << " with the " << describe(fault) << " at allocation " << n
                    << " (the run " << (run.ok ? "succeeded" : "raised \"" + run.error + "\"")
                    << "): " << join(run.problems);
      break;
    }
    if (!run.ok) ++errors;
    // The run went past the fault's place without meeting it: the whole path is swept.
    if (!run.metFault && run.allocations < n) {
      EXPECT_EQ(!path.raises, run.ok) << path.name << " without a fault: " << run.error;
      break;
    }
  }
  EXPECT_LE(n, kLastN) << "the sweep did not end";
  if (!HasFailure())
    std::printf("%s, %s: %ld runs, %ld ended with an error\n", path.name, describe(fault), n,
                errors);
}

// The cases of one fault, those known to leave something held or the others.
std::vector<SweepCase> cases(Fault fault, bool held) {
  std::vector<SweepCase> chosen;
  for (const Path& path : kPaths) {
    const bool pathHeld = fault == Fault::OutOfMemory       ? path.heldOutOfMemory
                          : fault == Fault::MemoryExhausted ? path.heldMemoryExhausted
                                                            : path.heldFinalizer;
    if (pathHeld == held) chosen.push_back({&path, fault});
  }
  return chosen;
}

std::string caseName(const ::testing::TestParamInfo<SweepCase>& info) {
  return info.param.path->name;
}

INSTANTIATE_TEST_SUITE_P(OutOfMemory, Sweep, ::testing::ValuesIn(cases(Fault::OutOfMemory, false)),
                         caseName);
INSTANTIATE_TEST_SUITE_P(MemoryExhausted, Sweep,
                         ::testing::ValuesIn(cases(Fault::MemoryExhausted, false)), caseName);
INSTANTIATE_TEST_SUITE_P(RaisingFinalizer, Sweep,
                         ::testing::ValuesIn(cases(Fault::RaisingFinalizer, false)), caseName);
// The cases known to leave something held, disabled by their suite's name.
INSTANTIATE_TEST_SUITE_P(DISABLED_HeldOutOfMemory, Sweep,
                         ::testing::ValuesIn(cases(Fault::OutOfMemory, true)), caseName);
INSTANTIATE_TEST_SUITE_P(DISABLED_HeldMemoryExhausted, Sweep,
                         ::testing::ValuesIn(cases(Fault::MemoryExhausted, true)), caseName);
INSTANTIATE_TEST_SUITE_P(DISABLED_HeldRaisingFinalizer, Sweep,
                         ::testing::ValuesIn(cases(Fault::RaisingFinalizer, true)), caseName);

}  // namespace
