#include "ai/facedetector/kalman_box.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "ai/facedetector/testing/box_equality.h"
#include "platform/testing/test_home.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

using platform::base::SimulatedClock;
using std::chrono::milliseconds;

double distance(const FaceBox& a, const FaceBox& b) {
  return std::abs(a.x1 - b.x1) + std::abs(a.y1 - b.y1) + std::abs(a.x2 - b.x2) + std::abs(a.y2 - b.y2);
}

class KalmanBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::vandrel::testing::reset();
    kalman.reset();
  }
  platform::testing::TempHome home;
  std::shared_ptr<SimulatedClock> clock = std::make_shared<SimulatedClock>();
  KalmanBox kalman{clock};
};

TEST_F(KalmanBoxTest, ResetRestsOnTheWholeFrameAndSaysSo) {
  EXPECT_EQ(kalman.box(), (FaceBox{0, 0, 1, 1}));
  const auto lines = platform::vandrel::testing::logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 0);
  EXPECT_EQ(lines[0].tag, "cameraman");
  EXPECT_EQ(lines[0].message, "kalman box reset");

  // A reset forgets what the filter had learnt.
  kalman.update({0.4, 0.3, 0.6, 0.5});
  clock->Advance(milliseconds(33));
  kalman.update({0.45, 0.3, 0.65, 0.5});
  kalman.reset();
  EXPECT_EQ(kalman.box(), (FaceBox{0, 0, 1, 1}));
  EXPECT_EQ(kalman.state().tail<4>().norm(), 0.0);
  // Nor does the first update after it measure the time since the last one,
  // which would read the jump as a motion.
  clock->Advance(std::chrono::seconds(10));
  kalman.update({0.1, 0.1, 0.3, 0.3});
  EXPECT_EQ(kalman.state().tail<4>().norm(), 0.0);
}

TEST_F(KalmanBoxTest, FirstMeasurementAfterResetLandsAlmostOnItAndTheNextComesCloser) {
  const FaceBox face{0.4, 0.3, 0.6, 0.5};
  // Time spent before the first update does not count: the clock restarts.
  clock->Advance(std::chrono::seconds(10));
  kalman.update(face);
  const double first = distance(kalman.box(), face);
  EXPECT_GT(first, 0.0);
  EXPECT_LT(first, 0.02);
  clock->Advance(milliseconds(33));
  kalman.update(face);
  const double second = distance(kalman.box(), face);
  EXPECT_LT(second, first);
  for (int i = 0; i < 100; ++i) {
    clock->Advance(milliseconds(33));
    kalman.update(face);
  }
  EXPECT_LT(distance(kalman.box(), face), 1e-4);
}

TEST_F(KalmanBoxTest, LearnsTheRateOfAMovingFaceOnTheInjectedClock) {
  // A face that drifts right at 0.3 frame widths per second while it grows
  // by 0.1 per second, measured every 50 ms.
  for (int i = 0; i <= 60; ++i) {
    const double t = i * 0.05;
    kalman.update({0.1 + 0.3 * t, 0.4, 0.2 + 0.3 * t + 0.1 * t, 0.5});
    clock->Advance(milliseconds(50));
  }
  EXPECT_NEAR(kalman.state()(4), 0.35, 0.01);  // centre x: 0.3 + 0.1 / 2
  EXPECT_NEAR(kalman.state()(6), 0.1, 0.01);   // width
  EXPECT_NEAR(kalman.state()(5), 0.0, 0.01);
}

TEST_F(KalmanBoxTest, RealClockMeasuresTheTimeBetweenUpdates) {
  KalmanBox real;
  real.reset();
  real.update({0.1, 0.4, 0.2, 0.5});
  std::this_thread::sleep_for(milliseconds(20));
  real.update({0.2, 0.4, 0.3, 0.5});
  // A rate needs a positive time step; a zero one would leave it at rest.
  EXPECT_GT(real.state()(4), 0.0);
}

}  // namespace
