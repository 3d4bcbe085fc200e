#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench_host.h"

namespace torvanel {
namespace bench {

int runBenchProgram(int argc, char** argv, const BenchProgram& program) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  program.setUp();
  program.warmUp();

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n");
  program.printRatios(reporter);
  finish(0);
}

}  // namespace bench
}  // namespace torvanel
