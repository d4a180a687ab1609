// Running statistics over a fixed number of samples, reported once per period.
#pragma once

#include <cstdint>

namespace counter {

// min/max/total over `period` values, then one report and a new period. The
// first value of a period overwrites the previous period's figures.
template <typename Duration>
class Counter {
 public:
  explicit Counter(int32_t period_frames) : period(period_frames) {}
  virtual ~Counter() = default;

  void add(Duration value) {
    if (count++ == 0) {
      min = max = total = value;
    } else {
      total += value;
      if (value < min) min = value;
      if (value > max) max = value;
    }
    if (count >= period) {
      report(min, max, total / count);
      count = 0;
    }
  }

  // Called from add with the period's minimum, maximum and average.
  virtual void report(Duration minimum, Duration maximum, Duration average) = 0;

  int32_t count = 0;
  int32_t period;
  Duration total{};
  Duration min{};
  Duration max{};
};

}  // namespace counter
