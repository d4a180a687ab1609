/*
 * Maps a box onto four independent springs in the order x1, y1, x2, y2, which set, value and step
 * must share.
 */
#include "ai/facedetector/easing_box.h"

EasingBox::EasingBox(std::shared_ptr<platform::base::Clock> clock) : EasingFilter(std::move(clock)) {}

void EasingBox::set(const FaceBox& box) {
  position_ = {box.x1, box.y1, box.x2, box.y2};
  velocity_ = {};
  restart_clock();
}

FaceBox EasingBox::value() const { return {position_[0], position_[1], position_[2], position_[3]}; }

void EasingBox::step(const FaceBox& target) {
  // Read once before the loop: each call restarts the measurement, so later coordinates would
  // otherwise barely move.
  const double dt = elapsed_seconds();
  const double stiffness = this->stiffness();
  const double goal[4] = {target.x1, target.y1, target.x2, target.y2};
  for (size_t i = 0; i < 4; ++i) advance(dt, stiffness, mass(), damping(), position_[i], velocity_[i], goal[i]);
}
