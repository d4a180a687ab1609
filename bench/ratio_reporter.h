// Each benchmark judges a hot path against a reference measured in the same
// run; this reporter prints the usual table and keeps every run's time per
// iteration (ns_per_op, by full benchmark name) so that main() can print ratios.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.iterations > 0) {
        ns_per_op[run.benchmark_name()] = run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
      }
    }
  }
  std::map<std::string, double> ns_per_op;
};

}  // namespace bench
