// One huge call does not leave its size behind: after a 20 MB print (converted to modified
// UTF-8 on the way, 60 MB), a 20 MB callJava parameter, a 20 MB block delivered by a pass and
// a block with a 20 MB number text, the C heap in use returns near its level before the call.
// Memory is measured with mallinfo2 (bytes in use, mapped blocks included), which the VM's own
// heap does not disturb; the resident size is recorded too.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <string>

#include "native_test_helpers.h"
#include "test_jvm.h"

namespace {

using nativetest::initialize;
using nativetest::installFixtures;
using nativetest::PrintSink;
using nativetest::queueCall;

constexpr size_t kSize = 20u << 20;
// Allowed growth: the VM's threads allocate too, while the calls would keep 20 MB and more.
constexpr long kAllowedGrowth = 8l << 20;

long heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long>(info.uordblks + info.hblkhd);
}

long residentBytes() {
  long pages = 0, resident = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return -1;
  if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = -1;
  std::fclose(statm);
  return resident * 4096;
}

PrintSink g_sink;

struct HugeCall {
  const char* name;
  void (*call)();
};

void PrintTo(const HugeCall& c, std::ostream* os) { *os << c.name; }

const std::string kMakeHuge = "huge = string.rep('\\255', " + std::to_string(kSize) + ")";

void hugePrint() {
  EXPECT_EQ("", testjvm::run(kMakeHuge + " torvanel.print(huge)"));
  EXPECT_EQ(1u, g_sink.take().size());
}

void hugeParameter() {
  EXPECT_EQ("", testjvm::run(kMakeHuge + " local r = torvanel.callJava('test.echo', huge) "
                                         "assert(r == huge, 'echo')"));
}

void hugeBlock() {
  const std::string payload(kSize, 'b');
  EXPECT_EQ("", queueCall("huge", "1#S" + std::to_string(kSize) + "*" + payload + "#"));
  EXPECT_EQ("", testjvm::run("torvanel.register('huge', function(s) hugeLength = #s end) "
                             "torvanel._update()"));
  EXPECT_EQ(static_cast<long>(kSize), nativetest::luaGlobalNumber("hugeLength"));
}

// A number text that only the general reader reads (white space first), as long as the block.
void hugeNumberText() {
  const std::string text = std::string(kSize, ' ') + "2.5";
  EXPECT_EQ("", queueCall("huge", "1#N" + std::to_string(text.size()) + "*" + text + "#"));
  EXPECT_EQ("", testjvm::run("torvanel.register('huge', function(n) hugeNumber = n end) "
                             "torvanel._update()"));
  EXPECT_EQ("", testjvm::run("assert(hugeNumber == 2.5, tostring(hugeNumber))"));
}

class ScratchMemory : public testjvm::Test, public ::testing::WithParamInterface<HugeCall> {
 protected:
  void SetUp() override {
    testjvm::Test::SetUp();
    ASSERT_NO_FATAL_FAILURE(initialize());
    installFixtures();
    g_sink.collect();
  }
};

TEST_P(ScratchMemory, HeapReturnsNearItsLevelBeforeTheCall) {
  // A small call of each kind first, so that what stays for speed is in place already.
  ASSERT_EQ("", testjvm::run("torvanel.print('warm') torvanel.callJava('test.echo', 'warm') "
                             "collectgarbage() collectgarbage()"));
  g_sink.take();
  const long heapBefore = heapInUse();
  const long residentBefore = residentBytes();

  GetParam().call();
  // LuaJIT's own string buffer (string.rep builds the huge string in it) shrinks by half per
  // collection cycle; enough cycles bring it back to its small size, so that only what the
  // plug-in keeps is measured.
  ASSERT_EQ("", testjvm::run("huge = nil for _ = 1, 12 do collectgarbage() end"));
  g_sink.take();

  const long heapAfter = heapInUse();
  RecordProperty("heapGrowth", std::to_string(heapAfter - heapBefore));
  RecordProperty("residentGrowth", std::to_string(residentBytes() - residentBefore));
  EXPECT_LT(heapAfter - heapBefore, kAllowedGrowth)
      << "heap in use grew from " << heapBefore << " to " << heapAfter;
  testjvm::expectClean();
}

const HugeCall kHugeCalls[] = {
    {"PrintOfATextThatIsConverted", hugePrint},
    {"CallJavaParameter", hugeParameter},
    {"BlockDeliveredByAPass", hugeBlock},
    {"NumberTextOfABlock", hugeNumberText},
};

INSTANTIATE_TEST_SUITE_P(EachCall, ScratchMemory, ::testing::ValuesIn(kHugeCalls),
                         nativetest::ParamName());

}  // namespace
