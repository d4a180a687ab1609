#include "ai/facedetector/easing_box.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "ai/facedetector/testing/box_equality.h"

namespace {

using platform::base::SimulatedClock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr nanoseconds kFrame{33'333'333};  // 1/30 s

struct EasingRig {
  std::shared_ptr<SimulatedClock> clock = std::make_shared<SimulatedClock>();
  EasingBox box{clock};
};

bool finite(const FaceBox& b) {
  return std::isfinite(b.x1) && std::isfinite(b.y1) && std::isfinite(b.x2) && std::isfinite(b.y2);
}

TEST(EasingBox, SetHoldsTheBoxAndAStepWithoutElapsedTimeChangesNothing) {
  EasingRig rig;
  const FaceBox b{0.1, 0.2, 0.35, 0.6};
  rig.box.set(b);
  EXPECT_EQ(rig.box.value(), b);

  // The first step after set measures no time, whatever passed before it.
  rig.clock->Advance(std::chrono::seconds(5));
  rig.box.step({0.9, 0.9, 1.0, 1.0});
  EXPECT_EQ(rig.box.value(), b);

  // Under way, a second step at the same instant neither moves the box nor
  // touches its velocity: the next frame lands where it would have anyway.
  EasingRig twin;
  twin.box.set(b);
  twin.box.step({0.9, 0.9, 1.0, 1.0});
  for (EasingRig* r : {&rig, &twin}) r->clock->Advance(kFrame);
  rig.box.step({0.9, 0.9, 1.0, 1.0});
  twin.box.step({0.9, 0.9, 1.0, 1.0});
  const FaceBox moved = rig.box.value();
  ASSERT_NE(moved, b);
  rig.box.step({0.9, 0.9, 1.0, 1.0});
  EXPECT_EQ(rig.box.value(), moved);
  for (EasingRig* r : {&rig, &twin}) {
    r->clock->Advance(kFrame);
    r->box.step({0.9, 0.9, 1.0, 1.0});
  }
  EXPECT_EQ(rig.box.value(), twin.box.value());

  // Set mid-flight stops the box there: no velocity is left over, and the
  // time since the last step is not integrated.
  rig.clock->Advance(kFrame);
  rig.box.set(b);
  rig.box.step(b);
  EXPECT_EQ(rig.box.value(), b);
  rig.clock->Advance(kFrame);
  rig.box.step(b);
  EXPECT_EQ(rig.box.value(), b);
  rig.clock->Advance(std::chrono::seconds(2));
  rig.box.set(b);
  rig.box.step({0.9, 0.9, 1.0, 1.0});
  EXPECT_EQ(rig.box.value(), b);
}

TEST(EasingBox, DefaultSpringGlidesUpEveryFrameWithoutOvershoot) {
  EasingRig rig;
  rig.box.set({0, 0, 0, 0});
  rig.box.step({1, 1, 1, 1});
  double last = 0.0;
  for (int frame = 0; frame < 300; ++frame) {
    rig.clock->Advance(kFrame);
    rig.box.step({1, 1, 1, 1});
    const FaceBox b = rig.box.value();
    EXPECT_GT(b.x1, last) << "frame " << frame;
    EXPECT_LT(b.x1, 1.0) << "frame " << frame;
    EXPECT_EQ(b.x1, b.y2) << "every coordinate follows the same spring";
    last = b.x1;
  }
  // Ten seconds bring it all but home.
  EXPECT_GT(last, 0.99);
  // The first frame moves it only a little: the spring starts from rest.
  EasingRig first;
  first.box.set({0, 0, 0, 0});
  first.box.step({1, 1, 1, 1});
  first.clock->Advance(kFrame);
  first.box.step({1, 1, 1, 1});
  EXPECT_GT(first.box.value().x1, 0.0);
  EXPECT_LT(first.box.value().x1, 0.05);
}

TEST(EasingBox, LongPauseLandsBetweenStartAndTarget) {
  // After colour correction the framing resumes with no reset, and its next
  // step covers the whole pause.
  for (const auto pause : {milliseconds(250), milliseconds(2000), milliseconds(30'000), milliseconds(3'600'000)}) {
    EasingRig rig;
    rig.box.set({0.2, 0.2, 0.4, 0.4});
    rig.box.step({0.6, 0.6, 0.8, 0.8});
    rig.clock->Advance(pause);
    rig.box.step({0.6, 0.6, 0.8, 0.8});
    const FaceBox b = rig.box.value();
    EXPECT_GT(b.x1, 0.2) << pause.count() << " ms";
    EXPECT_LE(b.x1, 0.6) << pause.count() << " ms";
    EXPECT_LE(b.y2, 0.8) << pause.count() << " ms";
    if (pause >= milliseconds(2000)) {
      EXPECT_NEAR(b.x2, 0.8, 0.01) << pause.count() << " ms";
    }
  }
}

TEST(EasingBox, StiffSpringsStayFiniteAndSettleAtFrameRate) {
  // Far above the speeds the settings offer (0.1 to 5), as a bus event could
  // still send; 1000 already breaks a single integration step per frame.
  for (const double stiffness : {3.0, 100.0, 1000.0}) {
    EasingRig rig;
    rig.box.set_stiffness(stiffness);
    rig.box.set({0.1, 0.1, 0.3, 0.3});
    rig.box.step({0.5, 0.5, 0.7, 0.7});
    for (int frame = 0; frame < 300; ++frame) {
      rig.clock->Advance(kFrame);
      rig.box.step({0.5, 0.5, 0.7, 0.7});
      ASSERT_TRUE(finite(rig.box.value())) << "stiffness " << stiffness << " frame " << frame;
      ASSERT_LT(std::abs(rig.box.value().x1 - 0.5), 1.0) << "stiffness " << stiffness << " frame " << frame;
    }
    EXPECT_NEAR(rig.box.value().x1, 0.5, 1e-3) << "stiffness " << stiffness;
    EXPECT_NEAR(rig.box.value().y2, 0.7, 1e-3) << "stiffness " << stiffness;
  }
}

TEST(EasingBox, SpringMatchesTheClosedFormOverAnyFrameRate) {
  // x'' = 30 (1 - x) - 15 x' from rest at 0: x(t) = 1 + (l2 e^{l1 t} - l1 e^{l2 t}) / (l1 - l2).
  const double l1 = (-15 + std::sqrt(105.0)) / 2, l2 = (-15 - std::sqrt(105.0)) / 2;
  auto exact = [&](double t) { return 1 + (l2 * std::exp(l1 * t) - l1 * std::exp(l2 * t)) / (l1 - l2); };
  for (const nanoseconds frame : {nanoseconds(16'666'667), kFrame, nanoseconds(100'000'000), nanoseconds(400'000'000)}) {
    EasingRig rig;
    rig.box.set({0, 0, 0, 0});
    rig.box.step({1, 1, 1, 1});
    double t = 0;
    while (t < 2.0) {
      rig.clock->Advance(frame);
      t += std::chrono::duration<double>(frame).count();
      rig.box.step({1, 1, 1, 1});
      EXPECT_NEAR(rig.box.value().x1, exact(t), 1e-4) << "frame " << frame.count() << " ns, t " << t;
    }
  }
}

TEST(EasingBox, RealClockStepsMoveTowardsTheTarget) {
  EasingBox box;
  box.set({0, 0, 0, 0});
  box.step({1, 1, 1, 1});
  std::this_thread::sleep_for(milliseconds(20));
  box.step({1, 1, 1, 1});
  EXPECT_GT(box.value().x1, 0.0);
  EXPECT_LT(box.value().x1, 1.0);
}

TEST(Rk4, IntegratesExponentialGrowthWithFourthOrderAccuracy) {
  // y' = y from 1 over [0, 1]: e, with an error that falls ~16-fold per halving.
  auto derivative = [](double, const std::array<double, 1>& y, std::array<double, 1>& dydt) { dydt[0] = y[0]; };
  double previous_error = 0;
  for (const size_t steps : {4, 8, 16}) {
    std::vector<double> times(steps + 1);
    std::vector<std::array<double, 1>> states(steps + 1);
    math::rk4<1>(derivative, 0.0, 1.0, {1.0}, steps, times, states);
    EXPECT_EQ(times.front(), 0.0);
    EXPECT_NEAR(times.back(), 1.0, 1e-12);
    EXPECT_EQ(states.front()[0], 1.0);
    const double error = std::abs(states.back()[0] - std::exp(1.0));
    EXPECT_LT(error, 1e-3);
    if (previous_error > 0) {
      EXPECT_NEAR(previous_error / error, 16.0, 2.0) << steps << " steps";
    }
    previous_error = error;
  }
}

}  // namespace
