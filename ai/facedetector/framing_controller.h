// Decides, frame by frame, which part of the camera picture auto-framing
// crops: one square measurement around all faces, smoothed by a Kalman
// filter; a hysteresis test that decides whether the framing should move; a
// spring that glides the displayed box towards the chosen target; the box
// widened by the zoom scale into a crop window, shifted by the offsets and
// kept inside the frame.
//
// Threads: step runs on the camera frame thread; reset on the frame thread or
// the backend loop thread; both hold the controller's mutex. The settings
// (scale, offsets, stiffness) are written from the backend loop thread while
// step runs: each is an atomic, and step reads each one once.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "ai/facedetector/easing_box.h"
#include "ai/facedetector/detector.h"
#include "ai/facedetector/kalman_box.h"
#include "platform/base/clock.h"
#include "platform/base/mutex.h"
#include "platform/log/logger.h"

// The hysteresis of the framing: a loose set of tolerances while the framing
// stands still, a tight one while it follows the faces, so that it neither
// twitches at every small move nor stops short of its goal.
class ThresholdBox {
 public:
  // Centre x, centre y, width and height tolerances.
  using Tolerances = std::array<float, 4>;

  ThresholdBox();

  // The tolerances that apply now: the tight set while moving.
  const Tolerances& select();
  // The centre drift allowed around `current` on each axis: half the
  // tolerance of the crop-window extent that `current` would give at `scale`.
  std::pair<double, double> center_tolerance(const FaceBox& current, double scale);
  // The allowed width (height) of a candidate, from the width (height) of current.
  std::pair<float, float> width_range(const FaceBox& current);
  std::pair<float, float> height_range(const FaceBox& current);
  // True when `candidate` lies within the tolerances of `current`, so that the
  // framing need not move. A degenerate candidate counts as within.
  bool within(const FaceBox& current, const FaceBox& candidate, double scale);

  bool moving() const { return moving_; }
  void set_moving(bool moving) { moving_ = moving; }

 private:
  Tolerances still_{0.25f, 0.25f, 0.2f, 0.2f};
  Tolerances moving_set_{0.1f, 0.1f, 0.05f, 0.05f};
  bool moving_ = false;
  Logger logger_;
};

class FramingController {
 public:
  // A crop rectangle in pixels.
  struct Rect {
    double x1 = 0.0, y1 = 0.0, x2 = 0.0, y2 = 0.0;
    bool operator==(const Rect&) const = default;
  };
  // The frame as (x, y, width, height); only the width and height are used.
  struct Frame {
    float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
  };

  // Both filters measure time on `clock`.
  explicit FramingController(std::shared_ptr<platform::base::Clock> clock = platform::base::RealClock::Instance());

  // Starts over: the Kalman filter and the displayed box on the whole frame,
  // and the next step with faces initialises the framing on them.
  void reset();
  // The crop window for this frame's face boxes, in pixels of `frame`.
  Rect step(const std::vector<FaceBox>& boxes, const Frame& frame);

  // A face box widened into a crop window at the current scale, and a window
  // shifted by the current offsets; both stay inside the frame.
  FaceBox crop_box(const FaceBox& box) const;
  FaceBox apply_offsets(const FaceBox& window) const;

  // Settings; any thread.
  float scale() const { return scale_.load(std::memory_order_relaxed); }
  void set_scale(float scale) { scale_.store(scale, std::memory_order_relaxed); }
  double offset_x() const { return offset_x_.load(std::memory_order_relaxed); }
  void set_offset_x(double offset) { offset_x_.store(offset, std::memory_order_relaxed); }
  double offset_y() const { return offset_y_.load(std::memory_order_relaxed); }
  void set_offset_y(double offset) { offset_y_.store(offset, std::memory_order_relaxed); }
  double stiffness() const { return easing_.stiffness(); }
  void set_stiffness(double stiffness) { easing_.set_stiffness(stiffness); }

  // State after the last step; any thread.
  bool is_moving() const { return is_moving_.load(std::memory_order_relaxed); }
  bool initialized() const;
  FaceBox target() const;
  // The displayed (eased) face box.
  FaceBox displayed() const;

 private:
  static FaceBox crop_box(const FaceBox& box, double scale);
  static FaceBox apply_offsets(const FaceBox& window, double offset_x, double offset_y);

  mutable platform::Mutex mutex_;
  bool initialized_ ABSL_GUARDED_BY(mutex_) = false;
  std::atomic<bool> is_moving_{false};
  KalmanBox kalman_ ABSL_GUARDED_BY(mutex_);
  // Its stiffness is atomic and written without the mutex; the rest is guarded.
  EasingBox easing_;
  FaceBox target_ ABSL_GUARDED_BY(mutex_);
  ThresholdBox threshold_ ABSL_GUARDED_BY(mutex_);
  std::atomic<float> scale_{1.0f};
  Logger logger_;
  std::atomic<double> offset_x_{0.0};
  std::atomic<double> offset_y_{-0.2};
};
