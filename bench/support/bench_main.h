// The main function of a JNI benchmark program: reads Google Benchmark's arguments, prepares
// the program, runs the benchmarks through a RatioReporter and prints the program's ratio
// lines after them.
#ifndef TORVANEL_BENCH_SUPPORT_BENCH_MAIN_H
#define TORVANEL_BENCH_SUPPORT_BENCH_MAIN_H

#include "support/ratio_reporter.h"

namespace torvanel {
namespace bench {

struct BenchProgram {
  void (*setUp)();                               // starts the host and prepares what is measured
  void (*warmUp)();                              // runs the measured code before the timings
  void (*printRatios)(RatioReporter& reporter);  // the ratio lines, after an empty line
  // Keeps the Lua thread on one CPU from the warm-up on (see runBenchProgram). Off for a
  // program whose Java threads, started from the Lua thread, would inherit the one CPU.
  bool pinLuaThread;
};

// With pinLuaThread, the Lua thread (this one) is kept on the CPU it runs on once the host is
// set up, or on the CPU that the environment variable TORVANEL_BENCH_CPU names ("none": not
// pinned). On a virtual machine whose CPUs share cores with other work, a thread that moves
// between CPUs runs at two speeds, up to twice apart, within one run; on one CPU a floor and
// the code it is compared with run at the same speed.
//
// Returns 1 on an unrecognised argument; otherwise ends the process with status 0 once the
// ratio lines are printed (the VM's threads are not waited for).
int runBenchProgram(int argc, char** argv, const BenchProgram& program);

}  // namespace bench
}  // namespace torvanel

#endif
