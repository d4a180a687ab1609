/*
 * Nudges the camera's backlight value until the measured luma is close to the target. Bus handlers
 * keep the range and current value up to date, measure turns a luma into a signed error, and apply
 * moves the value by one and publishes it. Handlers and apply share the backlight fields under the
 * mutex. Without a bus the defaults stay and steps are only counted locally.
 */
#include "ai/colorcorrection/luma_exposure_tuner.h"

#include <algorithm>

#include "platform/base/ordered_range.h"

namespace ai::colorcorrection {

LumaExposureTuner::LumaExposureTuner(std::shared_ptr<pubsub::UvcPubsub> uvc,
                                     std::shared_ptr<const platform::base::Clock> clock)
    : ErrorTuner<int32_t>(1.0, 0.015), uvc_(std::move(uvc)), clock_(std::move(clock)) {
  if (!uvc_) return;
  subscriptions_ += uvc_->subscribe_info([this](const schema::UvcInfo& info) {
    if (!info.backlight) return;
    // A range that is not whole and in order keeps the old one.
    const auto range = platform::base::OrderedRange(info.backlight->min, info.backlight->max);
    if (!range) return;
    platform::MutexLock lock(mutex_);
    backlight_min_ = range->min;
    backlight_max_ = range->max;
  });
  subscriptions_ += uvc_->subscribe_set([this](const schema::Uvc& values) {
    if (!values.backlight) return;
    platform::MutexLock lock(mutex_);
    backlight_ = *values.backlight;
  });
}

int32_t LumaExposureTuner::backlight() const {
  platform::MutexLock lock(mutex_);
  return backlight_;
}

int64_t LumaExposureTuner::now_ns() const {
  return platform::base::NowNanoseconds(*clock_);
}

double LumaExposureTuner::measure(const int32_t& luma) {
  return static_cast<double>(static_cast<int64_t>(kTarget) - luma) / 255.0;
}

absl::Status LumaExposureTuner::apply(double step) {
  int64_t now = now_ns();
  // A throttled call succeeds without publishing and leaves last_step_ alone, so frequent calls
  // can't postpone the next step.
  if (now - last_step_ < kStepIntervalNs) return absl::OkStatus();
  last_step_ = now;
  schema::Uvc record;
  bool out_of_range = false;
  {
    platform::MutexLock lock(mutex_);
    // Only the sign of the step counts; 64 bits keep the addition from overflowing at the ends of
    // int32.
    int64_t t = static_cast<int64_t>(backlight_) + static_cast<int64_t>(step_sign(step));
    int32_t clamped = static_cast<int32_t>(std::clamp<int64_t>(t, backlight_min_, backlight_max_));
    out_of_range = t != clamped;
    backlight_ = clamped;
    record.backlight = clamped;
  }
  if (uvc_) uvc_->publish_set(record);
  if (out_of_range) return reset();
  return absl::OkStatus();
}

}  // namespace ai::colorcorrection
