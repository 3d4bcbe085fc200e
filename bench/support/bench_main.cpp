#include "bench_main.h"

#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// The file reporter for --benchmark_out_format=csv. Google Benchmark's CSV reporter takes its
// columns from the first run it reports and aborts the process on a later run with a counter
// it has not seen; the loops report their "calls" and the single calls report none, and with
// random interleaving either may come first. Every run is passed on with "calls" (1 where the
// benchmark set none), so the columns are the same for all. (The library marks its CSV
// reporter deprecated, yet makes the same one for --benchmark_out_format=csv.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
class CsvWithCallsReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context& context) override {
    csv_.SetOutputStream(&GetOutputStream());
    csv_.SetErrorStream(&GetErrorStream());
    return csv_.ReportContext(context);
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> counted(runs);
    for (Run& run : counted) run.counters.emplace("calls", benchmark::Counter(1));
    csv_.ReportRuns(counted);
  }

  void Finalize() override { csv_.Finalize(); }

 private:
  benchmark::CSVReporter csv_;
};
#pragma GCC diagnostic pop

// Whether the arguments ask for a CSV file of the results (--benchmark_out=<file> with
// --benchmark_out_format=csv).
bool wantsCsvFile(int argc, char** argv) {
  bool out = false;
  bool csv = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--benchmark_out=", 0) == 0) {
      out = argument.size() > std::strlen("--benchmark_out=");
    } else if (argument.rfind("--benchmark_out_format=", 0) == 0) {
      csv = argument == "--benchmark_out_format=csv";
    }
  }
  return out && csv;
}

}  // namespace

int runBenchProgram(int argc, char** argv, const BenchProgram& program) {
  const bool csvFile = wantsCsvFile(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  program.setUp();
  if (program.pinLuaThread) pinThisThread();
  program.warmUp();

  RatioReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                               : benchmark::ConsoleReporter::OO_Tabular);
  CsvWithCallsReporter csv;
  benchmark::RunSpecifiedBenchmarks(&reporter, csvFile ? &csv : nullptr);
  benchmark::Shutdown();

  std::printf("\n");
  program.printRatios(reporter);
  finish(0);
}

}  // namespace bench
}  // namespace torvanel
