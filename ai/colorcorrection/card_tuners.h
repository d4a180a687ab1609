// The card tuners: each compares the measured card with its printed reference,
// moves one camera control a step per measurement, keeps its own picture of
// that control from the bus (the echo of its own publishes included) and stops
// itself when the control is driven past a limit.
//
// A tuner built without a client counts its steps and logs instead of publishing.
// Bus handlers run on the backend loop while measure/apply run on the node's
// worker; the camera state is guarded by the tuner's own lock, released
// before publishing so that an echo delivered at once cannot deadlock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "absl/base/thread_annotations.h"
#include "ai/colorcorrection/card_colors.h"
#include "ai/colorcorrection/tuner.h"
#include "bus/pubsub.h"
#include "platform/base/clock.h"
#include "platform/base/mutex.h"
#include "platform/base/ordered_range.h"
#include "platform/log/logger.h"

namespace ai::colorcorrection {

using Limits = platform::base::Range<int32_t>;

// UVC white-balance temperature; a bluer picture raises it.
class WhiteBalanceTuner final : public ErrorTuner<CardColors> {
 public:
  explicit WhiteBalanceTuner(std::shared_ptr<pubsub::UvcPubsub> client);
  int32_t whitebalance() const;

 protected:
  double measure(const CardColors& card) override;
  absl::Status apply(double step) override;

 private:
  Logger logger_{"WhiteBalanceTuner"};
  std::shared_ptr<pubsub::UvcPubsub> client_;
  mutable platform::Mutex mutex_;
  int32_t whitebalance_ ABSL_GUARDED_BY(mutex_) = 4650;
  Limits limits_ ABSL_GUARDED_BY(mutex_){2800, 6500};
  bus::Subscriptions subscriptions_;  // last: the handlers end before the state goes
};

// What the green and warmth tuners know of the chip's AWB gains.
class AwbGainState {
 public:
  static constexpr Limits kDefaultLimits{88, 168};
  explicit AwbGainState(const std::shared_ptr<pubsub::AwbGainPubsub>& client);
  AwbGainState(const AwbGainState&) = delete;
  AwbGainState& operator=(const AwbGainState&) = delete;

  std::optional<schema::AwbGain> gains() const;
  void set_gains(const schema::AwbGain& gains);
  Limits limits() const;

 private:
  mutable platform::Mutex mutex_;
  std::optional<schema::AwbGain> gains_ ABSL_GUARDED_BY(mutex_);
  std::optional<Limits> gain_range_ ABSL_GUARDED_BY(mutex_);
  bus::Subscriptions subscriptions_;  // last: the handlers end before the state goes
};

// The chip's green gain; a less green picture raises it.
class GreenTuner final : public ErrorTuner<CardColors> {
 public:
  explicit GreenTuner(std::shared_ptr<pubsub::AwbGainPubsub> client);
  std::optional<schema::AwbGain> gains() const { return state_.gains(); }

 protected:
  double measure(const CardColors& card) override;
  absl::Status apply(double step) override;

 private:
  Logger logger_{"GreenTuner"};
  std::shared_ptr<pubsub::AwbGainPubsub> client_;
  AwbGainState state_;
};

// The chip's red and blue gains moved in opposite directions; a redder picture
// lowers the red gain.
class WarmthTuner final : public ErrorTuner<CardColors> {
 public:
  explicit WarmthTuner(std::shared_ptr<pubsub::AwbGainPubsub> client);
  std::optional<schema::AwbGain> gains() const { return state_.gains(); }

 protected:
  double measure(const CardColors& card) override;
  absl::Status apply(double step) override;

 private:
  Logger logger_{"WarmthTuner"};
  std::shared_ptr<pubsub::AwbGainPubsub> client_;
  AwbGainState state_;
};

// UVC backlight while exposure is automatic, else exposure and gain as one
// composite value 0..100; a darker picture steps up.
class ExposureTuner final : public ErrorTuner<CardColors> {
 public:
  static constexpr int64_t kStepIntervalNs = 500'000'000;
  static constexpr int32_t kInitialComposite = 50;

  explicit ExposureTuner(std::shared_ptr<pubsub::UvcPubsub> client,
                         std::shared_ptr<const platform::base::Clock> clock = platform::base::RealClock::Instance());
  schema::Uvc camera() const;

  // The (exposure, gain) pair a composite value stands for, and back.
  static void from_composite(int64_t k, schema::Uvc& camera);
  // Nothing unless camera holds a numeric exposure and a gain.
  static std::optional<int64_t> to_composite(const schema::Uvc& camera);

 protected:
  double measure(const CardColors& card) override;
  absl::Status apply(double step) override;

 private:
  Logger logger_{"ExposureTuner"};
  std::shared_ptr<pubsub::UvcPubsub> client_;
  std::shared_ptr<const platform::base::Clock> clock_;
  int64_t last_step_ = 0;
  mutable platform::Mutex mutex_;
  schema::Uvc camera_ ABSL_GUARDED_BY(mutex_);
  // The composite value last stepped to: the lower half packs 51 values onto
  // five exposures, so the pair alone would swallow most single steps.
  std::optional<int64_t> composite_ ABSL_GUARDED_BY(mutex_);
  Limits backlight_limits_ ABSL_GUARDED_BY(mutex_){0, 17};
  bus::Subscriptions subscriptions_;  // last: the handlers end before the state goes
};

// UVC hue, from the two skin patches; stops once the hue reaches +-15 or is
// driven past the camera's range.
class SkinToneTuner final : public ErrorTuner<CardColors> {
 public:
  static constexpr int32_t kStopHue = 15;
  explicit SkinToneTuner(std::shared_ptr<pubsub::UvcPubsub> client);
  int32_t hue() const;

  // The hue of a colour with channels in 0..1: (degrees + 180) in radians, less pi.
  static double hue_radians(double r, double g, double b);
  // Reference minus measurement, brought into [-180, 180) degrees.
  static double hue_difference_degrees(double reference_radians, double measured_radians);

 protected:
  double measure(const CardColors& card) override;
  absl::Status apply(double step) override;

 private:
  Logger logger_{"SkinToneTuner"};
  std::shared_ptr<pubsub::UvcPubsub> client_;
  mutable platform::Mutex mutex_;
  int32_t hue_ ABSL_GUARDED_BY(mutex_) = 0;
  Limits limits_ ABSL_GUARDED_BY(mutex_){-40, 40};
  bus::Subscriptions subscriptions_;  // last: the handlers end before the state goes
};

}  // namespace ai::colorcorrection
