/*
 * Closes a control loop between a measured colour card and the camera. For each tuner, measure
 * turns the card into one signed error against the printed colours, and apply turns the resulting
 * step into a new control value. That value is clamped, remembered, published on the bus, and the
 * run is reset if the step went past a limit. Bus handlers write the same remembered values, so a
 * setting reported from elsewhere becomes the start of the next step. The green and warmth tuners
 * keep theirs in an AwbGainState; the others hold theirs directly under a lock.
 */
#include "ai/colorcorrection/card_tuners.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace ai::colorcorrection {
namespace {

using Patch = math::Color<unsigned char> schema::ColorCorrectionCard::Colors::*;

// Pointers to members let one loop read the same patch from both the measured and the printed set.
// The white balance, green and warmth errors are taken over these three.
constexpr Patch kGreys[] = {&schema::ColorCorrectionCard::Colors::periwinkle_gray,
                            &schema::ColorCorrectionCard::Colors::heather,
                            &schema::ColorCorrectionCard::Colors::slate_gray};

constexpr const char* kOutOfLimit = "forced to stop because tune value is out of limit!";

struct Difference {
  double r, g, b;
};

// Measured minus printed, per channel, in 0..1 units.
Difference difference(const CardColors& card, Patch patch) {
  const math::Color<unsigned char>& m = card.colors.*patch;
  const math::Color<unsigned char>& ref = reference_colors(card).colors.*patch;
  // The unsigned char channels are promoted to int before the subtraction, so a darker channel
  // gives a negative number: 100 against 120 is -20 / 255, about -0.078.
  return {(m.r - ref.r) / 255.0, (m.g - ref.g) / 255.0, (m.b - ref.b) / 255.0};
}

// The callable reduces one patch's difference to a signed number, and so decides which colour cast
// counts as positive. signed_rms then folds the three numbers into one error.
template <typename F>
double grey_error(const CardColors& card, F&& of) {
  std::vector<double> values;
  for (Patch patch : kGreys) values.push_back(of(difference(card, patch)));
  return signed_rms(values);
}

// Nothing for a parameter that was not reported or whose minimum lies above its maximum; the
// handlers then keep the limits they had.
std::optional<Limits> range_of(const std::optional<schema::UvcInfoParameter>& p) {
  if (!p) return std::nullopt;
  return platform::base::OrderedRange(p->min, p->max);
}

// Works in 64 bits so that callers can add a step to an int32_t value and clamp afterwards,
// without overflowing near the ends of the type.
int64_t clamp_to(int64_t v, Limits limits) { return std::clamp<int64_t>(v, limits.min, limits.max); }

// Keeps only the direction: these controls move by one unit per measurement however large the
// error is.
int64_t sign_of(double step) { return static_cast<int64_t>(step_sign(step)); }

}  // namespace

// --- white balance ---

WhiteBalanceTuner::WhiteBalanceTuner(std::shared_ptr<pubsub::UvcPubsub> client)
    : ErrorTuner<CardColors>(300, 0.02), client_(std::move(client)) {
  if (!client_) return;
  subscriptions_ += client_->subscribe_info([this](const schema::UvcInfo& info) {
    std::optional<Limits> range = range_of(info.whitebalance);
    if (!range) return;
    platform::MutexLock lock(mutex_);
    // The remembered value is not pulled into the new range here; the next step clamps the sum.
    limits_ = *range;
  });
  subscriptions_ += client_->subscribe_set([this](const schema::Uvc& values) {
    // An automatic setting carries no number to step from, so the last manual value stays the
    // starting point.
    if (!values.whitebalance || values.whitebalance->is_auto) return;
    platform::MutexLock lock(mutex_);
    whitebalance_ = values.whitebalance->value;
  });
}

int32_t WhiteBalanceTuner::whitebalance() const {
  platform::MutexLock lock(mutex_);
  return whitebalance_;
}

// Positive when the greys are bluer than printed, which raises the temperature. Blue 13 too high
// on all three gives 13 / 255, about 0.051.
double WhiteBalanceTuner::measure(const CardColors& card) {
  return grey_error(card, [](const Difference& d) { return d.b - d.r; });
}

absl::Status WhiteBalanceTuner::apply(double step) {
  schema::Uvc record;
  bool out_of_limit;
  {
    platform::MutexLock lock(mutex_);
    // The step size counts here, unlike in the other tuners: 15.3 rounds to 15 and takes 4650 to
    // 4665.
    int64_t t = static_cast<int64_t>(whitebalance_) + static_cast<int64_t>(std::llround(step));
    int64_t clamped = clamp_to(t, limits_);
    // Landing exactly on a limit is still a normal step; only a target beyond it ends the run.
    out_of_limit = t != clamped;
    whitebalance_ = static_cast<int32_t>(clamped);
    record.whitebalance = schema::UvcHasAutoInt{false, whitebalance_};
  }
  // Without a client the remembered value has still moved, so the steps go on counting.
  if (!client_) {
    logger_.error("uvc pubsub does not exist!");
  } else {
    client_->publish_set(record);
  }
  // The clamped value is already published by now, so the camera is left at its limit when the run
  // ends.
  if (out_of_limit) {
    logger_.warn("%s", kOutOfLimit);
    return reset();
  }
  return absl::OkStatus();
}

// --- AWB gains ---

AwbGainState::AwbGainState(const std::shared_ptr<pubsub::AwbGainPubsub>& client) {
  if (!client) return;
  subscriptions_ += client->subscribe_info([this](const schema::UvcInfoParameter& info) {
    platform::MutexLock lock(mutex_);
    // An unusable range leaves the earlier one in place, or the default limits if none ever
    // arrived.
    if (std::optional<Limits> range = platform::base::OrderedRange(info.min, info.max)) gain_range_ = range;
    // The default seeds all three gains, but only while none are known; a repeated info record
    // must not overwrite gains already reported or stepped to.
    if (!gains_ && info.def) gains_ = schema::AwbGain{*info.def, *info.def, *info.def};
  });
  // A gain record replaces all three values at once, so gains set by someone else become the base
  // of the next step.
  subscriptions_ += client->subscribe_gain([this](const schema::AwbGain& gains) { set_gains(gains); });
}

// Empty until a gain record or a range with a default has arrived; the tuners must not step before
// that.
std::optional<schema::AwbGain> AwbGainState::gains() const {
  platform::MutexLock lock(mutex_);
  return gains_;
}

void AwbGainState::set_gains(const schema::AwbGain& gains) {
  platform::MutexLock lock(mutex_);
  gains_ = gains;
}

Limits AwbGainState::limits() const {
  platform::MutexLock lock(mutex_);
  return gain_range_.value_or(kDefaultLimits);
}

// state_ is built from the member, not the parameter, which has been moved from by then. This
// relies on client_ being declared before state_.
GreenTuner::GreenTuner(std::shared_ptr<pubsub::AwbGainPubsub> client)
    : ErrorTuner<CardColors>(1, 0.02), client_(std::move(client)), state_(client_) {}

// The mean of red and blue less green, so too little green is positive and raises the gain. Green
// 13 too low gives about 0.051.
double GreenTuner::measure(const CardColors& card) {
  return grey_error(card, [](const Difference& d) { return (d.r + d.b) * 0.5 - d.g; });
}

absl::Status GreenTuner::apply(double step) {
  std::optional<schema::AwbGain> gains = state_.gains();
  if (!gains) {
    logger_.warn("unknown initial value for AWB gain!");
    // An OK status keeps the run going, so a later measurement can step once the gains are known.
    return absl::OkStatus();
  }
  Limits limits = state_.limits();
  int64_t t = static_cast<int64_t>(gains->g_gain) + sign_of(step);
  // Only green changes; red and blue go out again as last known, because the record carries all
  // three.
  gains->g_gain = static_cast<int32_t>(clamp_to(t, limits));
  state_.set_gains(*gains);
  if (!client_) {
    logger_.error("awb gain pubsub does not exist!");
  } else {
    client_->publish_gain(*gains);
  }
  // Tests the unclamped target: 121 against a maximum of 120 publishes 120 and then stops.
  if (t < limits.min || t > limits.max) {
    logger_.warn("%s", kOutOfLimit);
    return reset();
  }
  return absl::OkStatus();
}

// As in GreenTuner, state_ must come from the member, since the parameter is already empty.
WarmthTuner::WarmthTuner(std::shared_ptr<pubsub::AwbGainPubsub> client)
    : ErrorTuner<CardColors>(1, 0.02), client_(std::move(client)), state_(client_) {}

// Positive when the greys are redder than printed, so apply has to subtract the step.
double WarmthTuner::measure(const CardColors& card) {
  return grey_error(card, [](const Difference& d) { return d.r - d.b; });
}

absl::Status WarmthTuner::apply(double step) {
  std::optional<schema::AwbGain> gains = state_.gains();
  if (!gains) {
    logger_.warn("unknown initial value for AWB gain!");
    return absl::OkStatus();
  }
  Limits limits = state_.limits();
  const int64_t lo = limits.min, hi = limits.max;
  // The warmth that best fits the current red and blue gains (r = w, b = lo + hi - w).
  int64_t w = (lo + gains->r_gain + hi - gains->b_gain) / 2;
  int64_t t = w - sign_of(step);
  int64_t warmth = clamp_to(t, limits);
  // Red and blue add up to lo + hi after every step, even if the reported pair did not. With
  // limits 88..168 and gains 100/140, w is (88 + 100 + 168 - 140) / 2 = 108; one step against red
  // gives 107 for red and 256 - 107 = 149 for blue.
  gains->r_gain = static_cast<int32_t>(warmth);
  gains->b_gain = static_cast<int32_t>(lo + hi - warmth);
  state_.set_gains(*gains);
  if (!client_) {
    logger_.error("awb gain pubsub does not exist!");
  } else {
    client_->publish_gain(*gains);
  }
  if (t < lo || t > hi) {
    logger_.warn("%s", kOutOfLimit);
    return reset();
  }
  return absl::OkStatus();
}

// --- exposure ---

ExposureTuner::ExposureTuner(std::shared_ptr<pubsub::UvcPubsub> client,
                             std::shared_ptr<const platform::base::Clock> clock)
    : ErrorTuner<CardColors>(1, 0.015), client_(std::move(client)), clock_(std::move(clock)) {
  if (!client_) return;
  subscriptions_ += client_->subscribe_info([this](const schema::UvcInfo& info) {
    std::optional<Limits> range = range_of(info.backlight);
    if (!range) return;
    platform::MutexLock lock(mutex_);
    backlight_limits_ = *range;
  });
  subscriptions_ += client_->subscribe_set([this](const schema::Uvc& values) {
    platform::MutexLock lock(mutex_);
    // A record may carry only some of the fields, so each one present is merged and the rest keep
    // their last known values.
    if (values.backlight) camera_.backlight = values.backlight;
    if (values.exposure) camera_.exposure = values.exposure;
    if (values.gain) camera_.gain = values.gain;
  });
}

schema::Uvc ExposureTuner::camera() const {
  platform::MutexLock lock(mutex_);
  return camera_;
}

// From 0 to 50 the exposure climbs from -6 to -2 with no gain; above 50 it stays at -2 and the
// excess becomes gain. So 6 gives -6 (0.48 rounds to 0), 7 gives -5 (0.56 rounds to 1) and 80
// gives -2 with gain 30. Other fields are left alone.
void ExposureTuner::from_composite(int64_t k, schema::Uvc& camera) {
  int64_t exposure = k < 0 ? -6 : -6 + std::llround(4.0 * static_cast<double>(std::min<int64_t>(k, 50)) / 50.0);
  camera.exposure = schema::UvcHasAutoInt{false, static_cast<int32_t>(exposure)};
  camera.gain = static_cast<int32_t>(k > 50 ? k - 50 : 0);
}

std::optional<int64_t> ExposureTuner::to_composite(const schema::Uvc& camera) {
  if (!camera.exposure || camera.exposure->is_auto || !camera.gain) return std::nullopt;
  // Exposures outside -6..-2 count as the nearer end: 0 with gain 10 is 50 + 10 = 60.
  int64_t e = std::clamp<int64_t>(camera.exposure->value, -6, -2);
  return static_cast<int64_t>(*camera.gain) + std::llround(50.0 * static_cast<double>(e + 6) / 4.0);
}

double ExposureTuner::measure(const CardColors& card) {
  // Brightness is the largest channel, taken from the lightest grey alone. With 240 printed and
  // 214 measured the error is 26 / 255, about 0.102, and positive means too dark.
  auto value = [](const math::Color<unsigned char>& c) { return std::max({c.r, c.g, c.b}); };
  int measured = value(card.colors.periwinkle_gray);
  int reference = value(reference_colors(card).colors.periwinkle_gray);
  return (reference - measured) / 255.0;
}

absl::Status ExposureTuner::apply(double step) {
  std::vector<std::string> keys;
  schema::Uvc record;
  bool out_of_limit;
  {
    platform::MutexLock lock(mutex_);
    // A numeric exposure without a gain has no composite value; it starts
    // over from the middle like an exposure never reported.
    bool numeric = camera_.exposure && !camera_.exposure->is_auto;
    if (!camera_.exposure || (numeric && !camera_.gain)) {
      from_composite(kInitialComposite, camera_);
      logger_.warn("unknown exposure value at start! initialize composite exposure to %d.",
                   static_cast<int>(to_composite(camera_).value_or(kInitialComposite)));
    }
    // The exposure holds a value here, and a numeric one comes with a gain, because the block
    // above filled in whatever was lacking. The dereferences below depend on that.
    if (camera_.exposure->is_auto) {
      int64_t now = platform::base::NowNanoseconds(*clock_);
      // A measurement that comes too early is dropped before any state changes; one exactly half a
      // second after the last step is let through.
      if (now - last_step_ < kStepIntervalNs) return absl::OkStatus();
      last_step_ = now;
      if (!camera_.backlight) {
        // The sum is taken in 64 bits. The default limits 0..17 give 8, so the first step
        // publishes 9 or 7.
        int32_t middle =
            static_cast<int32_t>((static_cast<int64_t>(backlight_limits_.min) + backlight_limits_.max) / 2);
        camera_.backlight = middle;
        logger_.warn("unknown backlight value at start! initialize to  %d.", middle);
      }
      int64_t t = static_cast<int64_t>(*camera_.backlight) + sign_of(step);
      int64_t clamped = clamp_to(t, backlight_limits_);
      out_of_limit = t != clamped;
      camera_.backlight = static_cast<int32_t>(clamped);
      // The record is a copy of everything known of the camera; the keys limit the message to the
      // control that was moved.
      keys = {"backlight"};
    } else {
      int64_t k = *to_composite(camera_);
      // Below 50 one exposure stands for about 12 composite values, and its
      // pair leads back to one of them: recomputed from the pair, a single
      // step would never reach the next exposure. While the camera still shows
      // the pair of the value last stepped to, go on from that value.
      if (composite_) {
        // Starting from exposure -4, k goes 25, 26 and on to 32 while the pair reads -4/0 up to
        // 31. A pair that differs was set elsewhere, and k is then taken from it.
        schema::Uvc last;
        from_composite(*composite_, last);
        if (last.exposure->value == camera_.exposure->value && last.gain == camera_.gain) k = *composite_;
      }
      int64_t t = k + sign_of(step);
      int64_t clamped = std::clamp<int64_t>(t, 0, 100);
      out_of_limit = t != clamped;
      composite_ = clamped;
      from_composite(clamped, camera_);
      keys = {"exposure", "gain"};
    }
    record = camera_;
  }
  if (!client_) {
    logger_.error("uvc pubsub does not exist!");
  } else {
    client_->publish_set(record, keys);
  }
  if (out_of_limit) {
    logger_.warn("%s", kOutOfLimit);
    return reset();
  }
  return absl::OkStatus();
}

// --- skin tone ---

SkinToneTuner::SkinToneTuner(std::shared_ptr<pubsub::UvcPubsub> client)
    : ErrorTuner<CardColors>(1, 0.02), client_(std::move(client)) {
  if (!client_) return;
  subscriptions_ += client_->subscribe_info([this](const schema::UvcInfo& info) {
    std::optional<Limits> range = range_of(info.hue);
    if (!range) return;
    platform::MutexLock lock(mutex_);
    limits_ = *range;
  });
  subscriptions_ += client_->subscribe_set([this](const schema::Uvc& values) {
    if (!values.hue) return;
    platform::MutexLock lock(mutex_);
    hue_ = *values.hue;
  });
}

int32_t SkinToneTuner::hue() const {
  platform::MutexLock lock(mutex_);
  return hue_;
}

namespace {
constexpr double kPi = 3.14159265359;
constexpr double kTwoPi = 6.28318530718;
}  // namespace

// Red-dominant colours fall around 0 degrees, green around 120 and blue around 240; ties go to the
// earlier branch. For (167, 117, 92) the spread is 75, so the hue is 60 x 25 / 75 = 20 degrees.
double SkinToneTuner::hue_radians(double r, double g, double b) {
  double mx = std::max({r, g, b});
  double mn = std::min({r, g, b});
  double c = mx - mn;
  double h = 0.0;
  // A grey has no hue and would divide by zero, so it counts as 0 degrees.
  if (c != 0.0) {
    if (r >= g && r >= b) {
      h = 60.0 * std::fmod((g - b) / c, 6.0);
    } else if (g >= r && g >= b) {
      h = 60.0 * ((b - r) / c + 2.0);
    } else {
      h = 60.0 * ((r - g) / c + 4.0);
    }
  }
  return (h + 180.0) * kTwoPi / 360.0 - kPi;
}

double SkinToneTuner::hue_difference_degrees(double reference_radians, double measured_radians) {
  double x = reference_radians - measured_radians;
  // fmod keeps the sign of its input, so a full turn is added and the remainder taken again. For
  // 10 - 350 = -340 degrees: -160, then 200, and less half a turn 20.
  double y = std::fmod(std::fmod(x + kPi, kTwoPi) + kTwoPi, kTwoPi) - kPi;
  return (y + kPi) * 360.0 / kTwoPi - 180.0;
}

double SkinToneTuner::measure(const CardColors& card) {
  auto hue_of = [](const math::Color<unsigned char>& c) { return hue_radians(c.r / 255.0, c.g / 255.0, c.b / 255.0); };
  const CardColors& reference = reference_colors(card);
  std::vector<double> differences;
  for (Patch patch : {&schema::ColorCorrectionCard::Colors::coral_tree, &schema::ColorCorrectionCard::Colors::cameo}) {
    differences.push_back(hue_difference_degrees(hue_of(reference.colors.*patch), hue_of(card.colors.*patch)));
  }
  // Half a turn is the largest possible difference, so dividing by 180 brings the error into
  // -1..1.
  return signed_rms(differences) / 180.0;
}

absl::Status SkinToneTuner::apply(double step) {
  schema::Uvc record;
  bool stop;
  {
    platform::MutexLock lock(mutex_);
    int64_t t = static_cast<int64_t>(hue_) + sign_of(step);
    int64_t clamped = clamp_to(t, limits_);
    hue_ = static_cast<int32_t>(clamped);
    record.hue = hue_;
    // A camera whose hue range ends short of +-15 stops the tuner at its end:
    // past it the steps would be clamped away and the run would never end.
    stop = t != clamped || t >= kStopHue || t <= -kStopHue;
  }
  if (!client_) {
    logger_.error("uvc pubsub does not exist!");
  } else {
    client_->publish_set(record);
  }
  // The value that triggers the stop is published first: from 14 a step up sends 15 and then ends
  // the run.
  if (stop) {
    logger_.warn("%s", kOutOfLimit);
    return reset();
  }
  return absl::OkStatus();
}

}  // namespace ai::colorcorrection
