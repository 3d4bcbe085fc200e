// The main function of a JNI benchmark program: reads Google Benchmark's arguments, prepares
// the program, runs the benchmarks through a RatioReporter and prints the program's ratio
// lines after them.
#ifndef TORVANEL_BENCH_SUPPORT_BENCH_MAIN_H
#define TORVANEL_BENCH_SUPPORT_BENCH_MAIN_H

#include "support/ratio_reporter.h"

namespace torvanel {
namespace bench {

struct BenchProgram {
  void (*setUp)();   // starts the host and prepares what is measured
  void (*warmUp)();  // runs the measured code before the timings
  void (*printRatios)(RatioReporter& reporter);  // the ratio lines, after an empty line
};

// Returns 1 on an unrecognised argument; otherwise ends the process with status 0 once the
// ratio lines are printed (the VM's threads are not waited for).
int runBenchProgram(int argc, char** argv, const BenchProgram& program);

}  // namespace bench
}  // namespace torvanel

#endif
