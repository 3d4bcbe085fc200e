#include "bench_main.h"

#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_host.h"

namespace torvanel {
namespace bench {

namespace {

void pinThisThread() {
  const char* chosen = std::getenv("TORVANEL_BENCH_CPU");
  if (chosen != nullptr && std::strcmp(chosen, "none") == 0) return;
  const int cpu = chosen != nullptr ? std::atoi(chosen) : sched_getcpu();
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) {
    std::fprintf(stderr, "benchmark: cannot keep the Lua thread on CPU %d\n", cpu);
    return;
  }
  std::fprintf(stderr, "The Lua thread runs on CPU %d only.\n", cpu);
}

}  // namespace

int runBenchProgram(int argc, char** argv, const BenchProgram& program) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  program.setUp();
  if (program.pinLuaThread) pinThisThread();
  program.warmUp();

  RatioReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                               : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n");
  program.printRatios(reporter);
  finish(0);
}

}  // namespace bench
}  // namespace torvanel
