// A constant-velocity Kalman filter over a box's centre and size: each
// measured face box goes in, a steadier estimate comes out. Time between
// updates is measured on the given steady clock.
//
// Threads: none of its own and no lock; the framing controller calls it only
// under its mutex.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <memory>

#include "ai/facedetector/detector.h"
#include "platform/base/clock.h"
#include "platform/log/logger.h"

class KalmanBox {
 public:
  using State = Eigen::Matrix<double, 8, 1>;

  // The owner calls reset before the first update.
  explicit KalmanBox(std::shared_ptr<platform::base::Clock> clock = platform::base::RealClock::Instance());

  // Back to the whole frame at rest, with a covariance that lets the next
  // measurement through almost unchanged.
  void reset();
  // One predict and correct step with a measured box.
  void update(const FaceBox& measured);
  FaceBox box() const;
  // (cx, cy, w, h, vx, vy, vw, vh); rates per second.
  const State& state() const { return x_; }

 private:
  std::shared_ptr<platform::base::Clock> clock_;
  platform::base::StepTimer steps_;
  State x_ = State::Zero();
  Eigen::Matrix<double, 8, 8> P_ = Eigen::Matrix<double, 8, 8>::Zero();
  Eigen::Matrix<double, 8, 8> Q_ = Eigen::Matrix<double, 8, 8>::Zero();
  Eigen::Matrix<double, 4, 4> R_ = Eigen::Matrix<double, 4, 4>::Zero();
  Eigen::Matrix<double, 4, 8> H_ = Eigen::Matrix<double, 4, 8>::Zero();
  Eigen::Matrix<double, 8, 8> F_ = Eigen::Matrix<double, 8, 8>::Zero();
  Eigen::Matrix<double, 8, 4> K_ = Eigen::Matrix<double, 8, 4>::Zero();
  Logger logger_;
  double sigma_ = 3.0;
};
