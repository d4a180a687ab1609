// Each benchmark judges a hot path against a reference measured in the same
// run; this reporter prints the usual table and keeps every run's figures by
// full run name, so that main() can print ratios of medians over repetitions.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// The middle value; for an even count the mean of the two middle ones. 0 for
// no values.
inline double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // One benchmark's figures, one entry per repetition (one without
  // --benchmark_repetitions).
  struct Runs {
    std::vector<double> real_ns;  // wall time per iteration
    std::vector<double> cpu_ns;   // CPU time per iteration (the process's with MeasureProcessCPUTime)
    std::map<std::string, std::vector<double>> counters;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.iterations <= 0) continue;
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate) {
        // With --benchmark_report_aggregates_only the single repetitions never
        // arrive (they come before the aggregates otherwise): the library's
        // median stands in for them. Other aggregates are left out.
        if (run.aggregate_name != "median" || runs_.count(name)) continue;
      }
      Runs& kept = runs_[name];
      const double iterations = static_cast<double>(run.iterations);
      kept.real_ns.push_back(run.real_accumulated_time * 1e9 / iterations);
      kept.cpu_ns.push_back(run.cpu_accumulated_time * 1e9 / iterations);
      for (const auto& [counter, value] : run.counters) kept.counters[counter].push_back(value.value);
    }
  }

  // Medians over the repetitions of the benchmark named `name` (as the table
  // prints it, without an aggregate's suffix); nullopt when it did not run.
  std::optional<double> real_ns(const std::string& name) const {
    auto it = runs_.find(name);
    if (it == runs_.end()) return std::nullopt;
    return Median(it->second.real_ns);
  }
  std::optional<double> cpu_ns(const std::string& name) const {
    auto it = runs_.find(name);
    if (it == runs_.end()) return std::nullopt;
    return Median(it->second.cpu_ns);
  }
  std::optional<double> counter(const std::string& name, const std::string& counter) const {
    auto it = runs_.find(name);
    if (it == runs_.end()) return std::nullopt;
    auto values = it->second.counters.find(counter);
    if (values == it->second.counters.end()) return std::nullopt;
    return Median(values->second);
  }

  // Every benchmark that ran, by name.
  const std::map<std::string, Runs>& runs() const { return runs_; }

 private:
  std::map<std::string, Runs> runs_;
};

}  // namespace bench
