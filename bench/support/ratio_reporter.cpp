#include "ratio_reporter.h"

#include <algorithm>
#include <cstdio>

namespace torvanel {
namespace bench {

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
    double calls = 1;
    auto counter = run.counters.find("calls");
    if (counter != run.counters.end() && counter->second.value > 0) calls = counter->second.value;
    const double ns =
        run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
    std::string name = run.run_name.function_name;
    if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
    nsPerCall_[name].push_back(ns / calls);
  }
  ConsoleReporter::ReportRuns(runs);
}

double RatioReporter::nsPerCall(const std::string& name) {
  auto found = nsPerCall_.find(name);
  if (found == nsPerCall_.end() || found->second.empty()) return 0;
  std::vector<double> times = found->second;
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void RatioReporter::printRatio(const std::string& label, const std::string& ours,
                               const std::string& floor, double goal) {
  const double a = nsPerCall(ours);
  const double b = nsPerCall(floor);
  if (a <= 0 || b <= 0) return;
  char goalText[32] = "";
  if (goal > 0) std::snprintf(goalText, sizeof goalText, " (goal <= %.2f)", goal);
  std::printf("ratio %s = %.2f%s   [%s %.1f ns, %s %.1f ns per call]\n", label.c_str(), a / b,
              goalText, ours.c_str(), a, floor.c_str(), b);
}

}  // namespace bench
}  // namespace torvanel
