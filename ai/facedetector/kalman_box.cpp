/*
 * Runs a predict and correct cycle over a box's centre, size and their rates. Each update first
 * carries the state forward by the elapsed time, then pulls it towards the measurement by the
 * gain. reset must come first: it alone fills H_, and with H_ zero the gain is zero and
 * measurements change nothing.
 */
#include "ai/facedetector/kalman_box.h"

#include <Eigen/LU>

KalmanBox::KalmanBox(std::shared_ptr<platform::base::Clock> clock)
    : clock_(std::move(clock)), logger_("cameraman") {}

void KalmanBox::reset() {
  logger_.info("kalman box reset");
  x_ << 0.5, 0.5, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0;
  P_ = 1000.0 * Eigen::Matrix<double, 8, 8>::Identity();
  Q_.setZero();
  R_.setZero();
  F_.setZero();
  K_.setZero();
  H_.setZero();
  H_.leftCols<4>().setIdentity();
  steps_.Restart();
}

void KalmanBox::update(const FaceBox& measured) {
  const double dt = steps_.Step(*clock_);

  using Mat4 = Eigen::Matrix<double, 4, 4>;
  using Mat8 = Eigen::Matrix<double, 8, 8>;
  F_.setIdentity();
  F_.topRightCorner<4, 4>() = dt * Mat4::Identity();
  const double variance = sigma_ * sigma_;
  R_ = variance * Mat4::Identity();
  Q_.topLeftCorner<4, 4>() = dt * dt * Mat4::Identity();
  Q_.topRightCorner<4, 4>() = dt * Mat4::Identity();
  Q_.bottomLeftCorner<4, 4>() = dt * Mat4::Identity();
  Q_.bottomRightCorner<4, 4>() = Mat4::Identity();
  Q_ *= variance;

  x_ = F_ * x_;
  P_ = F_ * P_ * F_.transpose() + Q_;

  Eigen::Matrix<double, 4, 1> z;
  z << (measured.x1 + measured.x2) / 2, (measured.y1 + measured.y2) / 2, measured.x2 - measured.x1,
      measured.y2 - measured.y1;
  const Mat4 S = H_ * P_ * H_.transpose() + R_;
  // With dt 0 on the first update after a reset, the gain is 1000 / (1000 + 9), about 0.991: a
  // width of 1 measured as 0.2 becomes about 0.207.
  K_ = P_ * H_.transpose() * S.inverse();
  x_ = x_ + K_ * (z - H_ * x_);
  P_ = (Mat8::Identity() - K_ * H_) * P_;
}

FaceBox KalmanBox::box() const {
  return {x_(0) - x_(2) / 2, x_(1) - x_(3) / 2, x_(0) + x_(2) / 2, x_(1) + x_(3) / 2};
}
