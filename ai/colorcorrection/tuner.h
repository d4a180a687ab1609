// Tuners: objects that are started, fed one measurement at a time, move one
// camera control a little after each, and report how far they have come (0..1).
//
// No locking of their own for the run state (running, errors, sequence index):
// the colour-correction node serialises start/reset with tune/progress. The
// card and luma tuners guard only the camera state their bus handlers refresh.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "ai/colorcorrection/card_colors.h"

namespace ai::colorcorrection {

template <typename T>
class BaseTuner {
 public:
  virtual ~BaseTuner() = default;
  // Begins a new run.
  virtual absl::Status start() = 0;
  // Abandons the run; the tuner counts as finished.
  virtual absl::Status reset() = 0;
  // Takes one measurement, acts on it and returns the progress after acting.
  virtual absl::StatusOr<double> tune(const T& measurement) = 0;
  // 1 when finished or not running.
  virtual double progress() const = 0;
};

// -1 below zero, +1 otherwise (zero and NaN step up).
double step_sign(double v);
// sign(m) * sqrt(|m|) with m the mean of sign(v) * v^2; lists are never empty.
double signed_rms(const std::vector<double>& values);

// Measures a signed error, stops once it is within tolerance, otherwise hands
// apply() a step of error x gain.
template <typename T>
class ErrorTuner : public BaseTuner<T> {
 public:
  ErrorTuner(double gain, double tolerance) : gain_(gain), tolerance_(tolerance), min_error_(tolerance) {}

  absl::Status start() final {
    absl::Status status = reset();
    if (!status.ok()) return status;
    running_ = true;
    return absl::OkStatus();
  }

  absl::Status reset() final {
    running_ = false;
    first_error_.reset();
    min_error_ = tolerance_;
    return absl::OkStatus();
  }

  absl::StatusOr<double> tune(const T& measurement) final {
    double e = measure(measurement);
    double a = e < 0 ? -e : e;
    if (!first_error_) {
      first_error_ = a;
      min_error_ = a;
    }
    if (a < min_error_) min_error_ = a;
    double tolerance = tolerance_ < 0 ? -tolerance_ : tolerance_;
    // A NaN error compares false and ends the run like a small one.
    absl::Status status = a > tolerance ? apply(e * gain_) : reset();
    if (!status.ok()) return status;
    return progress();
  }

  double progress() const final {
    if (!running_) return 1.0;
    if (!first_error_) return 0.0;
    double p = 0.99999 - (min_error_ - tolerance_) / (*first_error_ - tolerance_);
    return p > 0.0 ? p : 0.0;
  }

  double gain() const { return gain_; }
  double tolerance() const { return tolerance_; }
  bool running() const { return running_; }

 protected:
  // The signed error of a measurement; 0 is on target.
  virtual double measure(const T& measurement) = 0;
  // Moves the camera by step (error x gain).
  virtual absl::Status apply(double step) = 0;

 private:
  double gain_;
  double tolerance_;
  bool running_ = false;
  std::optional<double> first_error_;
  double min_error_;
};

// Runs the configured card tuners one after the other.
class SequentialTuner final : public BaseTuner<CardColors> {
 public:
  using Tuners = std::vector<std::shared_ptr<BaseTuner<CardColors>>>;

  // Takes effect at the next start; a run in progress keeps its own copy.
  void configure(Tuners tuners) { tuners_ = std::move(tuners); }

  absl::Status start() override;
  absl::Status reset() override;
  absl::StatusOr<double> tune(const CardColors& measurement) override;
  double progress() const override;

 private:
  absl::StatusOr<BaseTuner<CardColors>*> current() const;

  Tuners tuners_;
  Tuners active_;
  uint64_t index_ = 0;
};

}  // namespace ai::colorcorrection
