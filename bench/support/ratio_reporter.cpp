/*
 * Gathers nanoseconds per call while benchmarks report, then compares them afterwards. ReportRuns
 * files one figure per successful repetition under the benchmark's name; spread summarises those
 * figures, and printRatio divides two medians, so it has to follow the runs.
 */
#include "ratio_reporter.h"

#include <algorithm>
#include <cstdio>

namespace torvanel {
namespace bench {

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    // Aggregate rows such as mean and stddev would otherwise count as extra repetitions.
    if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
    double calls = 1;
    auto counter = run.counters.find("calls");
    if (counter != run.counters.end() && counter->second.value > 0) calls = counter->second.value;
    // The adjusted time is per iteration in the run's unit: 2.5 us becomes 2.5 / 1e6 * 1e9 = 2500
    // ns, which 1000 calls make 2.5 ns each.
    const double ns =
        run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
    std::string name = run.run_name.function_name;
    if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
    nsPerCall_[name].push_back(ns / calls);
  }
  ConsoleReporter::ReportRuns(runs);
}

RatioReporter::Spread RatioReporter::spread(const std::string& name) {
  auto found = nsPerCall_.find(name);
  if (found == nsPerCall_.end() || found->second.empty()) return {0, 0, 0, 0};
  std::vector<double> times = found->second;
  std::sort(times.begin(), times.end());
  const size_t n = times.size();
  // An even count averages the middle two: 1, 2, 4, 9 give 3.
  const double median = n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  return {times.front(), median, times.back(), n};
}

double RatioReporter::nsPerCall(const std::string& name) { return spread(name).median; }

void RatioReporter::printRatio(const std::string& label, const std::string& ours,
                               const std::string& floor, double goal) {
  const Spread a = spread(ours);
  const Spread b = spread(floor);
  // Zero stands for a benchmark without results, and as the floor it would be a zero divisor.
  if (a.median <= 0 || b.median <= 0) return;
  const double ratio = a.median / b.median;
  char goalText[48] = "";
  if (goal > 0) {
    std::snprintf(goalText, sizeof goalText, " (goal <= %.2f: %s)", goal,
                  ratio <= goal ? "met" : "NOT MET");
  }
  // The ratio of the fastest repetitions goes with it: on a machine whose CPUs run at two
  // speeds, a median can land on either, the minimums far less often.
  std::printf(
      "ratio %s = %.2f%s   [ns per call, min/median/max of %zu: %s %.1f/%.1f/%.1f, "
      "%s %.1f/%.1f/%.1f; ratio of minimums %.2f]\n",
      label.c_str(), ratio, goalText, a.repetitions, ours.c_str(), a.min, a.median, a.max,
      floor.c_str(), b.min, b.median, b.max, b.min > 0 ? a.min / b.min : 0.0);
}

}  // namespace bench
}  // namespace torvanel
