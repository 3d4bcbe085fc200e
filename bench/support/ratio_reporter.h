// Console output as usual, plus the time per call of every benchmark, for the ratio lines
// printed after the run. A benchmark that makes several calls per iteration says how many in
// its counter "calls"; the time per call is the iteration's real (or manual) time divided by
// it. With repetitions, the median repetition counts.
#ifndef TORVANEL_BENCH_SUPPORT_RATIO_REPORTER_H
#define TORVANEL_BENCH_SUPPORT_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace torvanel {
namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}
  void ReportRuns(const std::vector<Run>& runs) override;

  // Median nanoseconds per call of a benchmark, by its name as Google Benchmark shows it
  // without the time suffix ("BM_CallJava", "BM_NativeCallLua/8"); 0 when it did not run.
  double nsPerCall(const std::string& name);

  // The fastest, median and slowest repetition, in nanoseconds per call; zeros when the
  // benchmark did not run.
  struct Spread {
    double min, median, max;
    size_t repetitions;
  };
  Spread spread(const std::string& name);

  // Prints "ratio <label> = <median of ours / median of floor>", the goal when there is one
  // (goal > 0) and whether it is met, and the min/median/max per call of both. Prints nothing
  // when either benchmark did not run.
  void printRatio(const std::string& label, const std::string& ours, const std::string& floor,
                  double goal);

 private:
  std::map<std::string, std::vector<double>> nsPerCall_;
};

}  // namespace bench
}  // namespace torvanel

#endif
