/*
 * Runs a list of tuners one after another, with index_ marking the place: below the size of
 * active_ it names the running tuner, at that size the run is over. start() must come before
 * tune(), which fails when no tuner is current.
 */
#include "ai/colorcorrection/tuner.h"

#include <cmath>
#include <string>

namespace ai::colorcorrection {

double step_sign(double v) { return v < 0 ? -1.0 : 1.0; }

double signed_rms(const std::vector<double>& values) {
  if (values.empty()) return 0.0;
  double sum = 0.0;
  // Squares keep their sign, so opposite errors cancel: 3 and -1 give (9 - 1) / 2 = 4, hence 2.
  for (double v : values) sum += step_sign(v) * v * v;
  double m = sum / static_cast<double>(values.size());
  return step_sign(m) * std::sqrt(std::fabs(m));
}

absl::StatusOr<BaseTuner<CardColors>*> SequentialTuner::current() const {
  if (index_ >= active_.size() || !active_[index_]) {
    return absl::InternalError("tuner in index " + std::to_string(index_) + " is out of range (size is " +
                               std::to_string(active_.size()) + ")");
  }
  return active_[index_].get();
}

absl::Status SequentialTuner::start() {
  absl::Status status = reset();
  if (!status.ok()) return status;
  active_ = tuners_;
  index_ = 0;
  absl::StatusOr<BaseTuner<CardColors>*> tuner = current();
  if (!tuner.ok()) return tuner.status();
  return (*tuner)->start();
}

absl::Status SequentialTuner::reset() {
  absl::StatusOr<BaseTuner<CardColors>*> tuner = current();
  if (!tuner.ok()) {
    // Having no current tuner is not an error here, so start() can call this before the first run.
    index_ = active_.size();
    return absl::OkStatus();
  }
  absl::Status status = (*tuner)->reset();
  if (status.ok()) index_ = active_.size();
  return status;
}

absl::StatusOr<double> SequentialTuner::tune(const CardColors& measurement) {
  absl::StatusOr<BaseTuner<CardColors>*> tuner = current();
  if (!tuner.ok()) return tuner.status();
  absl::StatusOr<double> p = (*tuner)->tune(measurement);
  if (!p.ok()) return p.status();
  // A finished tuner hands over at once, but the next one sees its first measurement only on the
  // following call.
  if (*p >= 1.0) {
    ++index_;
    if (index_ < active_.size()) {
      absl::StatusOr<BaseTuner<CardColors>*> next = current();
      if (!next.ok()) return next.status();
      absl::Status status = (*next)->start();
      if (!status.ok()) return status;
    }
  }
  return progress();
}

double SequentialTuner::progress() const {
  if (index_ >= active_.size()) return 1.0;
  absl::StatusOr<BaseTuner<CardColors>*> tuner = current();
  if (!tuner.ok()) return 1.0;
  // With three tuners, the second one half done gives (1 + 0.5) / 3 = 0.5.
  return (static_cast<double>(index_) + (*tuner)->progress()) / static_cast<double>(active_.size());
}

}  // namespace ai::colorcorrection
