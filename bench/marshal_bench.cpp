// The parameter block writer and reader on a block of 16 mixed values, against a floor measured
// in the same run: printf %.17g and strtod over the same numbers, plus copying the same strings
// once each way. After the run it prints our time over the floor's ("ratio to floor").
//
// Also the writer and reader with tables: on the same 16 values (against the plain ones, which
// they should match), on a map of 10 pairs against its 20 keys and values written flat by the
// plain writer, and on a list of 100 values against the same 100 values flat ("ratio tables to
// plain").
//
//   torvanel_bench_marshal --benchmark_repetitions=5   (ratios use the median repetition)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "marshal/parameter_block.h"

namespace {

struct Parameter {
  enum Kind { kBoolean, kNumber, kString } kind;
  bool boolean;
  double number;
  const char* string;
};

// clang-format off
const Parameter kParameters[16] = {
    {Parameter::kBoolean, true, 0, nullptr},    {Parameter::kNumber, false, 42, nullptr},
    {Parameter::kString, false, 0, "alpha"},    {Parameter::kBoolean, false, 0, nullptr},
    {Parameter::kNumber, false, 3.14159265, nullptr}, {Parameter::kString, false, 0, "id_0017"},
    {Parameter::kNumber, false, 1e-05, nullptr}, {Parameter::kBoolean, true, 0, nullptr},
    {Parameter::kNumber, false, -2.25, nullptr}, {Parameter::kString, false, 0, "hello, world"},
    {Parameter::kNumber, false, 1234567, nullptr}, {Parameter::kBoolean, false, 0, nullptr},
    {Parameter::kString, false, 0, "x"},        {Parameter::kNumber, false, 1.0 / 3, nullptr},
    {Parameter::kString, false, 0, "a#b*c"},    {Parameter::kNumber, false, 999999, nullptr},
};
// clang-format on
constexpr int kCount = 16;

lua_State* stateWithParameters() {
  lua_State* L = luaL_newstate();
  for (const Parameter& p : kParameters) {
    switch (p.kind) {
      case Parameter::kBoolean: lua_pushboolean(L, p.boolean); break;
      case Parameter::kNumber: lua_pushnumber(L, p.number); break;
      case Parameter::kString: lua_pushstring(L, p.string); break;
    }
  }
  lua_checkstack(L, kCount);
  return L;
}

void read(lua_State* L, const std::string& block) {
  const torvanel::ParameterCount head = torvanel::readParameterCount(block.data(), block.size());
  const int pushed =
      torvanel::pushParameterValues(L, block.data(), block.size(), head.headEnd, head.count);
  benchmark::DoNotOptimize(pushed);
  lua_settop(L, kCount);
}

void BM_WriteAndRead(benchmark::State& state) {
  lua_State* L = stateWithParameters();
  std::string block;
  for (auto _ : state) {
    torvanel::writeParameterBlock(L, 1, kCount, block);
    read(L, block);
  }
  lua_close(L);
}

void BM_Write(benchmark::State& state) {
  lua_State* L = stateWithParameters();
  std::string block;
  for (auto _ : state) {
    torvanel::writeParameterBlock(L, 1, kCount, block);
    benchmark::DoNotOptimize(block.data());
  }
  lua_close(L);
}

void BM_Read(benchmark::State& state) {
  lua_State* L = stateWithParameters();
  std::string block;
  torvanel::writeParameterBlock(L, 1, kCount, block);
  for (auto _ : state) read(L, block);
  lua_close(L);
}

void readWithTables(lua_State* L, const std::string& block, int top) {
  const torvanel::ParameterCount head = torvanel::readParameterCount(block.data(), block.size());
  const int pushed =
      torvanel::pushBlockValues(L, block.data(), block.size(), head.headEnd, head.count);
  benchmark::DoNotOptimize(pushed);
  lua_settop(L, top);
}

// Writes the values first..last with writeBlockValues and reads them back with pushBlockValues.
void writeAndReadWithTables(benchmark::State& state, lua_State* L, int first, int last) {
  const int top = lua_gettop(L);
  lua_checkstack(L, torvanel::kTableWriteSlots + (last - first + 1));
  std::string block;
  torvanel::BlockWriteError error;
  for (auto _ : state) {
    if (!torvanel::writeBlockValues(L, first, last, block, error)) state.SkipWithError("write");
    readWithTables(L, block, top);
  }
}

// The same with writeParameterBlock and pushParameterValues.
void writeAndReadPlain(benchmark::State& state, lua_State* L, int first, int last) {
  const int top = lua_gettop(L);
  lua_checkstack(L, last - first + 1);
  std::string block;
  for (auto _ : state) {
    torvanel::writeParameterBlock(L, first, last, block);
    const torvanel::ParameterCount head = torvanel::readParameterCount(block.data(), block.size());
    benchmark::DoNotOptimize(
        torvanel::pushParameterValues(L, block.data(), block.size(), head.headEnd, head.count));
    lua_settop(L, top);
  }
}

void BM_TablesWriteAndReadPlain(benchmark::State& state) {
  lua_State* L = stateWithParameters();
  writeAndReadWithTables(state, L, 1, kCount);
  lua_close(L);
}

// A map of 10 pairs (string keys; numbers, strings and booleans), and the same 20 keys and
// values as plain values.
void pushMapPairs(lua_State* L) {
  for (int i = 0; i < 10; ++i) {
    const Parameter& p = kParameters[i];
    char key[16];
    std::snprintf(key, sizeof key, "key_%d", i);
    lua_pushstring(L, key);
    switch (p.kind) {
      case Parameter::kBoolean: lua_pushboolean(L, p.boolean); break;
      case Parameter::kNumber: lua_pushnumber(L, p.number); break;
      case Parameter::kString: lua_pushstring(L, p.string); break;
    }
  }
}

void BM_TablesMap10(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  lua_createtable(L, 0, 10);
  pushMapPairs(L);
  for (int i = 0; i < 10; ++i) lua_rawset(L, 1);  // the pairs from the top down
  writeAndReadWithTables(state, L, 1, 1);
  lua_close(L);
}

void BM_FlatMap10(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  lua_checkstack(L, 20);
  pushMapPairs(L);
  writeAndReadPlain(state, L, 1, 20);
  lua_close(L);
}

// A list of 100 values (the 16 mixed ones over and over), and the same 100 values plain.
void pushListValues(lua_State* L) {
  for (int i = 0; i < 100; ++i) {
    const Parameter& p = kParameters[i % kCount];
    switch (p.kind) {
      case Parameter::kBoolean: lua_pushboolean(L, p.boolean); break;
      case Parameter::kNumber: lua_pushnumber(L, p.number); break;
      case Parameter::kString: lua_pushstring(L, p.string); break;
    }
  }
}

void BM_TablesList100(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  lua_checkstack(L, 101);
  lua_createtable(L, 100, 0);
  pushListValues(L);
  for (int i = 100; i >= 1; --i) lua_rawseti(L, 1, i);
  writeAndReadWithTables(state, L, 1, 1);
  lua_close(L);
}

void BM_FlatList100(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  lua_checkstack(L, 100);
  pushListValues(L);
  writeAndReadPlain(state, L, 1, 100);
  lua_close(L);
}

// The floor: the C library's conversions and plain copies, with no block and no Lua.
struct Floor {
  char texts[kCount][32];
  char written[256];
  char readBack[256];

  void write() {
    size_t at = 0;
    for (int i = 0; i < kCount; ++i) {
      const Parameter& p = kParameters[i];
      if (p.kind == Parameter::kNumber) {
        benchmark::DoNotOptimize(std::snprintf(texts[i], sizeof texts[i], "%.17g", p.number));
      } else if (p.kind == Parameter::kString) {
        const size_t length = std::strlen(p.string);
        std::memcpy(written + at, p.string, length);
        at += length;
      }
    }
    benchmark::DoNotOptimize(written);
  }

  void read() {
    size_t at = 0;
    for (int i = 0; i < kCount; ++i) {
      const Parameter& p = kParameters[i];
      if (p.kind == Parameter::kNumber) {
        benchmark::DoNotOptimize(std::strtod(texts[i], nullptr));
      } else if (p.kind == Parameter::kString) {
        const size_t length = std::strlen(p.string);
        std::memcpy(readBack + at, written + at, length);
        at += length;
      }
    }
    benchmark::DoNotOptimize(readBack);
  }
};

void BM_FloorWriteAndRead(benchmark::State& state) {
  Floor floor;
  for (auto _ : state) {
    floor.write();
    floor.read();
    benchmark::ClobberMemory();
  }
}

void BM_FloorWrite(benchmark::State& state) {
  Floor floor;
  for (auto _ : state) {
    floor.write();
    benchmark::ClobberMemory();
  }
}

void BM_FloorRead(benchmark::State& state) {
  Floor floor;
  floor.write();
  for (auto _ : state) {
    floor.read();
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_WriteAndRead);
BENCHMARK(BM_FloorWriteAndRead);
BENCHMARK(BM_Write);
BENCHMARK(BM_FloorWrite);
BENCHMARK(BM_Read);
BENCHMARK(BM_FloorRead);
BENCHMARK(BM_TablesWriteAndReadPlain);
BENCHMARK(BM_TablesMap10);
BENCHMARK(BM_FlatMap10);
BENCHMARK(BM_TablesList100);
BENCHMARK(BM_FlatList100);

// Console output as usual, keeping each benchmark's CPU time per iteration for the summary:
// the median of its repetitions (the library's median aggregate when it reports only those).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Iteration) {
        times_[name].push_back(run.GetAdjustedCPUTime());
      } else if (run.aggregate_name == "median") {
        medians_[name] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void printRatio(const char* what, const std::string& ours, const std::string& floor,
                  const char* to = "to floor,") {
    const double a = median(ours), b = median(floor);
    if (a > 0 && b > 0) std::printf("ratio %s %-15s %.3f\n", to, what, a / b);
  }

 private:
  double median(const std::string& name) {
    if (medians_.count(name) != 0) return medians_[name];
    std::vector<double>& t = times_[name];
    if (t.empty()) return 0;
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
  }

  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  reporter.printRatio("write + read:", "BM_WriteAndRead", "BM_FloorWriteAndRead");
  reporter.printRatio("write:", "BM_Write", "BM_FloorWrite");
  reporter.printRatio("read:", "BM_Read", "BM_FloorRead");
  reporter.printRatio("16 values:", "BM_TablesWriteAndReadPlain", "BM_WriteAndRead",
                      "tables to plain,");
  reporter.printRatio("map of 10 pairs:", "BM_TablesMap10", "BM_FlatMap10", "tables to plain,");
  reporter.printRatio("list of 100:", "BM_TablesList100", "BM_FlatList100", "tables to plain,");
  benchmark::Shutdown();
  return 0;
}
