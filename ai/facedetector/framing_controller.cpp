/*
 * Turns the face boxes of one frame into a crop window in pixels. step joins the boxes into one
 * square, smooths it with a Kalman filter and asks the threshold box whether the result is still
 * close to the displayed box; if not, the smoothed box becomes the new target. The easing then
 * steps the displayed box towards the target, and the crop window is built around it, offset and
 * kept inside the frame. The moving state found in one step selects the tolerances of the next.
 * Boxes are fractions of the frame until step returns.
 */
#include "ai/facedetector/framing_controller.h"

#include <algorithm>
#include <cmath>

namespace {

double centre_x(const FaceBox& b) { return (b.x1 + b.x2) / 2; }
double centre_y(const FaceBox& b) { return (b.y1 + b.y2) / 2; }

// One axis of a window of half size `half` around `centre`: slid back inside
// [0, 1] with its size kept, or the whole axis when it is larger than that.
std::pair<double, double> fit_axis(double centre, double half) {
  // The latest start that leaves room for the whole window. Centre 0.9 with half 0.2 gives low
  // 0.6, so 0.7 to 1.1 becomes 0.6 to 1.0; with half 0.6, low is 0 and the whole axis is used.
  const double low = std::max(1.0 - 2 * half, 0.0);
  const double start = std::min(std::max(centre - half, 0.0), low);
  const double end = centre + half > 1.0 ? 1.0 : std::max(std::min(1.0, 2 * half), centre + half);
  return {start, end};
}

FaceBox fit(double cx, double cy, double half_x, double half_y) {
  const auto [x1, x2] = fit_axis(cx, half_x);
  const auto [y1, y2] = fit_axis(cy, half_y);
  return {x1, y1, x2, y2};
}

// The crop-window extent a face of size `size` gives at `scale`: at least 1.5
// face sides, side / 0.3 at scale 1.
double window_extent(double scale, double size) { return std::max(scale * size / 0.3, 1.5 * size); }

}  // namespace

ThresholdBox::ThresholdBox() : logger_("cameraman") {}

const ThresholdBox::Tolerances& ThresholdBox::select() {
  logger_.changed("threshold moving", moving_).debug(moving_ ? "threshold is moving" : "threshold is not moving");
  return moving_ ? moving_set_ : still_;
}

std::pair<double, double> ThresholdBox::center_tolerance(const FaceBox& current, double scale) {
  const Tolerances& set = select();
  const float half_x = set[0] * 0.5f;
  const float half_y = set[1] * 0.5f;
  return {window_extent(scale, current.x2 - current.x1) * half_x,
          window_extent(scale, current.y2 - current.y1) * half_y};
}

std::pair<float, float> ThresholdBox::width_range(const FaceBox& current) {
  // Adding 1 makes the tolerance a ratio that works alike both ways: 0.25 would let a width of 0.2
  // range from 0.16 to 0.25.
  const float a = select()[2] + 1.0f;
  const double w = current.x2 - current.x1;
  return {static_cast<float>(w / a), static_cast<float>(w * a)};
}

std::pair<float, float> ThresholdBox::height_range(const FaceBox& current) {
  const float a = select()[3] + 1.0f;
  const double h = current.y2 - current.y1;
  return {static_cast<float>(h / a), static_cast<float>(h * a)};
}

bool ThresholdBox::within(const FaceBox& current, const FaceBox& candidate, double scale) {
  const double width = candidate.x2 - candidate.x1;
  const double height = candidate.y2 - candidate.y1;
  // An empty or NaN candidate counts as within, so the caller keeps its target.
  if (!(width > 0.0) || !(height > 0.0)) {
    logger_.warn("threshold newbox is invalid");
    return true;
  }
  const auto [tx, ty] = center_tolerance(current, scale);
  if (!(tx >= std::abs(centre_x(candidate) - centre_x(current)))) {
    width_range(current);
    height_range(current);
    return false;
  }
  const auto [width_low, width_high] = width_range(current);
  const auto [height_low, height_high] = height_range(current);
  if (!(ty >= std::abs(centre_y(candidate) - centre_y(current)))) return false;
  return width_low <= width && width <= width_high && height_low <= height && height <= height_high;
}

FramingController::FramingController(std::shared_ptr<platform::base::Clock> clock)
    : kalman_(clock), easing_(clock), logger_("cameraman") {
  reset();
}

void FramingController::reset() {
  platform::MutexLock lock(mutex_);
  kalman_.reset();
  easing_.set(kalman_.box());
  initialized_ = false;
}

FramingController::Rect FramingController::step(const std::vector<FaceBox>& boxes, const Frame& frame) {
  platform::MutexLock lock(mutex_);
  const double W = frame.width;
  const double H = frame.height;
  // Each setting is read once, so one step works with one consistent value.
  const double scale = this->scale();
  const double offset_x = this->offset_x();
  const double offset_y = this->offset_y();

  // Without faces this value goes straight to the window: filter, target and easing are not
  // stepped.
  FaceBox current = easing_.value();
  logger_.changed("face boxes empty", boxes.empty())
      .debug(boxes.empty() ? "face boxes is empty" : "face boxes is not empty");
  if (!boxes.empty()) {
    FaceBox all = boxes.front();
    for (const FaceBox& b : boxes) {
      all.x1 = std::min(all.x1, b.x1);
      all.y1 = std::min(all.y1, b.y1);
      all.x2 = std::max(all.x2, b.x2);
      all.y2 = std::max(all.y2, b.y2);
    }
    // A square in pixels around every face.
    const double cx = centre_x(all), cy = centre_y(all);
    // On a 1920 by 1080 frame a 0.1 by 0.1 box is 192 by 108 pixels; half is 96, which is 0.05 of
    // the width but about 0.089 of the height. Both frame sizes must be above zero.
    const double half = std::max((all.x2 - all.x1) * W, (all.y2 - all.y1) * H) / 2;
    const FaceBox measured{cx - half / W, cy - half / H, cx + half / W, cy + half / H};

    kalman_.update(measured);
    const FaceBox k = kalman_.box();
    const bool reached = std::abs(k.x1 - measured.x1) + std::abs(k.y1 - measured.y1) +
                             std::abs(k.x2 - measured.x2) + std::abs(k.y2 - measured.y2) <=
                         1e-4;
    logger_.changed("inner box kalman reached", reached)
        .debug(reached ? "inner box kalman is reached" : "inner box kalman is not reached");

    // The first faces set the easing directly, so the view does not glide in from the box left by
    // reset.
    if (!initialized_) {
      logger_.info("cameraman is initialized");
      target_ = k;
      easing_.set(k);
      initialized_ = true;
    }
    // Compares with the box displayed before this step, not with the target, so a slow drift adds
    // up until it leaves the tolerance.
    const bool still = threshold_.within(current, k, scale);
    threshold_.set_moving(!still);
    is_moving_.store(!still, std::memory_order_relaxed);
    if (!still) target_ = k;
    easing_.step(target_);
    current = easing_.value();
  }
  const FaceBox w = apply_offsets(crop_box(current, scale), offset_x, offset_y);
  return {w.x1 * W, w.y1 * H, w.x2 * W, w.y2 * H};
}

FaceBox FramingController::crop_box(const FaceBox& box) const { return crop_box(box, scale()); }

FaceBox FramingController::apply_offsets(const FaceBox& window) const {
  return apply_offsets(window, offset_x(), offset_y());
}

FaceBox FramingController::crop_box(const FaceBox& b, double scale) {
  const double side = std::max(b.x2 - b.x1, b.y2 - b.y1);
  // Equal fractions on both axes keep the frame's aspect ratio: a longer side of 0.15 at scale 1
  // gives 0.5, or 960 by 540 pixels of 1920 by 1080.
  const double half = window_extent(scale, side) / 2;
  return fit(centre_x(b), centre_y(b), half, half);
}

FaceBox FramingController::apply_offsets(const FaceBox& w, double offset_x, double offset_y) {
  const double size_x = w.x2 - w.x1, size_y = w.y2 - w.y1;
  // Offsets are fractions of the window, not of the frame: 0.5 shifts a window spanning 0.2 to 0.6
  // by 0.2, to 0.4 to 0.8.
  const double cx = centre_x(w) + size_x * offset_x;
  const double cy = centre_y(w) + size_y * offset_y;
  return fit(cx, cy, size_x / 2, size_y / 2);
}

bool FramingController::initialized() const {
  platform::MutexLock lock(mutex_);
  return initialized_;
}

FaceBox FramingController::target() const {
  platform::MutexLock lock(mutex_);
  return target_;
}

FaceBox FramingController::displayed() const {
  platform::MutexLock lock(mutex_);
  return easing_.value();
}
