// The brightness phase with the presenter's face in view: steps the UVC
// backlight compensation one unit at a time, at most every 1.5 s, until the
// face luma is within 127..133.
#pragma once

#include <cstdint>
#include <memory>

#include "absl/base/thread_annotations.h"
#include "ai/colorcorrection/tuner.h"
#include "bus/pubsub.h"
#include "platform/base/clock.h"
#include "platform/base/mutex.h"

namespace ai::colorcorrection {

class LumaExposureTuner final : public ErrorTuner<int32_t> {
 public:
  static constexpr int32_t kTarget = 130;
  static constexpr int64_t kStepIntervalNs = 1'500'000'000;

  // Subscribes to the camera's backlight range and value on uvc (which may be null).
  explicit LumaExposureTuner(std::shared_ptr<pubsub::UvcPubsub> uvc,
                             std::shared_ptr<const platform::base::Clock> clock =
                                 platform::base::RealClock::Instance());

  int32_t backlight() const;

 protected:
  double measure(const int32_t& luma) override;
  absl::Status apply(double step) override;

 private:
  int64_t now_ns() const;

  std::shared_ptr<pubsub::UvcPubsub> uvc_;
  std::shared_ptr<const platform::base::Clock> clock_;
  int64_t last_step_ = 0;
  // Refreshed by the bus handlers on the backend loop while apply runs on the worker.
  mutable platform::Mutex mutex_;
  int32_t backlight_min_ ABSL_GUARDED_BY(mutex_) = 0;
  int32_t backlight_max_ ABSL_GUARDED_BY(mutex_) = 17;
  int32_t backlight_ ABSL_GUARDED_BY(mutex_) = 8;
  bus::Subscriptions subscriptions_;  // last: the handlers end before the state goes
};

}  // namespace ai::colorcorrection
