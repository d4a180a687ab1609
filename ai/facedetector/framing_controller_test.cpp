#include "ai/facedetector/framing_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ai/facedetector/testing/box_equality.h"
#include "platform/testing/test_home.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

using platform::base::SimulatedClock;
using std::chrono::nanoseconds;

constexpr nanoseconds kFrame{33'333'333};
const FramingController::Frame kFrame720{0, 0, 1280, 720};

double cx(const FaceBox& b) { return (b.x1 + b.x2) / 2; }
double cy(const FaceBox& b) { return (b.y1 + b.y2) / 2; }

FaceBox shifted(const FaceBox& b, double dx, double dy) { return {b.x1 + dx, b.y1 + dy, b.x2 + dx, b.y2 + dy}; }

void expect_box_near(const FaceBox& got, const FaceBox& want, double tolerance, const std::string& what) {
  EXPECT_NEAR(got.x1, want.x1, tolerance) << what;
  EXPECT_NEAR(got.y1, want.y1, tolerance) << what;
  EXPECT_NEAR(got.x2, want.x2, tolerance) << what;
  EXPECT_NEAR(got.y2, want.y2, tolerance) << what;
}

size_t count_lines(int level, const std::string& message) {
  size_t n = 0;
  for (const auto& line : platform::vandrel::testing::logged()) {
    if (line.tag == "cameraman" && line.level == level && line.message == message) ++n;
  }
  return n;
}

class FramingTest : public ::testing::Test {
 protected:
  // A frame later, one step with these faces.
  FramingController::Rect next(const std::vector<FaceBox>& faces) {
    clock->Advance(kFrame);
    return framing->step(faces, kFrame720);
  }

  platform::testing::TempHome home;
  std::shared_ptr<SimulatedClock> clock = std::make_shared<SimulatedClock>();
  std::unique_ptr<FramingController> framing = [this] {
    platform::vandrel::testing::reset();
    return std::make_unique<FramingController>(clock);
  }();
};

// A face about square in pixels of a 1280 x 720 frame, in the middle.
const FaceBox kFace{0.45, 0.4, 0.55, 0.58};

TEST_F(FramingTest, WithoutFacesTheCropIsTheWholeFrameAfterConstructionAndReset) {
  const FramingController::Rect whole{0, 0, 1280, 720};
  EXPECT_EQ(framing->step({}, kFrame720), whole);
  EXPECT_EQ(next({}), whole);
  EXPECT_FALSE(framing->initialized());

  framing->set_scale(0.6f);
  for (int i = 0; i < 30; ++i) next({kFace});
  EXPECT_NE(next({}), whole) << "without faces the framing holds where it was";
  framing->reset();
  EXPECT_FALSE(framing->initialized());
  EXPECT_EQ(framing->displayed(), (FaceBox{0, 0, 1, 1}));
  EXPECT_EQ(next({}), whole);
}

TEST_F(FramingTest, CropBoxWidensTheFaceByTheScaleAndStaysInsideTheFrame) {
  struct Case {
    float scale;
    FaceBox face, window;
  };
  const Case cases[] = {
      {0.6f, {0.44375, 0.4, 0.55625, 0.6}, {0.3, 0.3, 0.7, 0.7}},
      {0.6f, {0.9, 0.4, 1.0, 0.6}, {0.6, 0.3, 1.0, 0.7}},     // slides inside the right edge
      {0.6f, {0.0, 0.0, 0.1, 0.2}, {0.0, 0.0, 0.4, 0.4}},     // and the top-left corner
      {0.6f, {0.25, 0.25, 0.75, 0.75}, {0.0, 0.0, 1.0, 1.0}}, // larger than the frame
      {0.0f, {0.45, 0.45, 0.55, 0.55}, {0.425, 0.425, 0.575, 0.575}},  // at least 1.5 sides
      {1.0f, {0.45, 0.45, 0.55, 0.55}, {0.5 - 0.1 / 0.6, 0.5 - 0.1 / 0.6, 0.5 + 0.1 / 0.6, 0.5 + 0.1 / 0.6}},
  };
  for (const Case& c : cases) {
    framing->set_scale(c.scale);
    expect_box_near(framing->crop_box(c.face), c.window, 1e-6,
                    "scale " + std::to_string(c.scale) + " face x1 " + std::to_string(c.face.x1));
  }
}

TEST_F(FramingTest, OffsetsShiftTheWindowByItsOwnSizeWithinTheFrame) {
  struct Case {
    double offset_x, offset_y;
    FaceBox window, shifted;
  };
  const Case cases[] = {
      {0.0, -0.2, {0.3, 0.3, 0.7, 0.7}, {0.3, 0.22, 0.7, 0.62}},
      {0.5, 0.0, {0.3, 0.3, 0.7, 0.7}, {0.5, 0.3, 0.9, 0.7}},
      {0.5, 0.0, {0.6, 0.3, 1.0, 0.7}, {0.6, 0.3, 1.0, 0.7}},  // already at the edge: the size is kept
      {0.0, -0.2, {0.0, 0.0, 1.0, 1.0}, {0.0, 0.0, 1.0, 1.0}},
      {0.25, -0.5, {0.2, 0.3, 0.6, 0.5}, {0.3, 0.2, 0.7, 0.4}},  // each axis by its own size
  };
  for (const Case& c : cases) {
    framing->set_offset_x(c.offset_x);
    framing->set_offset_y(c.offset_y);
    expect_box_near(framing->apply_offsets(c.window), c.shifted, 1e-12, "offsets " + std::to_string(c.offset_x));
  }
  // The defaults leave room above the faces: the example face's window at
  // scale 0.6, moved up by a fifth of its height.
  FramingController fresh(clock);
  fresh.set_scale(0.6f);
  expect_box_near(fresh.apply_offsets(fresh.crop_box({0.44375, 0.4, 0.55625, 0.6})), {0.3, 0.22, 0.7, 0.62}, 1e-6,
                  "crop and default offsets");
  fresh.set_scale(1.0f);
  EXPECT_EQ(fresh.offset_x(), 0.0);
  EXPECT_EQ(fresh.offset_y(), -0.2);
  EXPECT_EQ(fresh.scale(), 1.0f);
}

TEST_F(FramingTest, FacesFarApartMakeOneSquareAroundBoth) {
  const FaceBox left{0.1, 0.4, 0.2, 0.5}, right{0.7, 0.45, 0.8, 0.55};
  next({left, right});
  // Union (0.1, 0.4)-(0.8, 0.55) is 896 x 108 pixels; the square is 896 on a side.
  const double half_y = 448.0 / 720.0;
  const FaceBox square{0.1, 0.475 - half_y, 0.8, 0.475 + half_y};
  expect_box_near(framing->displayed(), square, 0.01, "first step");
}

TEST_F(FramingTest, StepReturnsTheOffsetCropOfTheDisplayedBoxInPixels) {
  framing->set_scale(0.6f);
  for (int i = 0; i < 300; ++i) next({kFace});
  const FramingController::Rect rect = next({kFace});
  const FaceBox w = framing->apply_offsets(framing->crop_box(framing->displayed()));
  EXPECT_DOUBLE_EQ(rect.x1, w.x1 * 1280);
  EXPECT_DOUBLE_EQ(rect.y1, w.y1 * 720);
  EXPECT_DOUBLE_EQ(rect.x2, w.x2 * 1280);
  EXPECT_DOUBLE_EQ(rect.y2, w.y2 * 720);
  // The settled window has the frame's aspect ratio, is centred on the face
  // across and is 0.6 / 0.3 = 2 face sides high (the face's 129.6 px are 0.18
  // of the height), give or take the 5 % the framing may stop short by, and
  // sits above the face by a fifth of its height.
  EXPECT_NEAR((rect.x2 - rect.x1) / (rect.y2 - rect.y1), 1280.0 / 720.0, 1e-9);
  EXPECT_NEAR((rect.x1 + rect.x2) / 2, 640, 0.01 * 1280);
  const double height = (rect.y2 - rect.y1) / 720;
  EXPECT_NEAR(height, 2 * 0.18, 0.05 * 2 * 0.18);
  EXPECT_NEAR((rect.y1 + rect.y2) / 2 / 720, cy(framing->displayed()) - 0.2 * height, 1e-9);
}

TEST_F(FramingTest, SmallMovesKeepTheFramingStillAndLargeOnesAreFollowedHome) {
  framing->set_scale(0.6f);
  for (int i = 0; i < 300; ++i) next({kFace});
  ASSERT_FALSE(framing->is_moving());
  const FaceBox rest = framing->target();

  // Inside the loose tolerance (an eighth of the window that the face box's
  // width gives, 2 x 0.101 across, so 0.025): nothing moves, ever.
  for (int i = 0; i < 150; ++i) {
    next({shifted(kFace, 0.02, 0.0)});
    ASSERT_FALSE(framing->is_moving()) << "frame " << i;
    ASSERT_EQ(framing->target(), rest) << "frame " << i;
    ASSERT_NEAR(cx(framing->displayed()), cx(rest), 0.002) << "frame " << i;
  }

  // Beyond it: the framing follows, on the tight set (a fortieth of the
  // window), until the displayed box has caught up with the estimate.
  const FaceBox away = shifted(kFace, 0.15, 0.0);
  bool started = false, stopped = false, tight_seen = false;
  for (int i = 0; i < 300 && !stopped; ++i) {
    const FaceBox shown = framing->displayed();
    next({away});
    const double window = 2 * (shown.x2 - shown.x1);  // extent across at scale 0.6
    const double gap = std::abs(cx(framing->target()) - cx(shown));
    if (framing->is_moving()) {
      started = true;
      // The estimate is chased: the target follows it every frame.
      if (gap < 0.125 * window * 0.9) tight_seen = true;
    } else if (started) {
      stopped = true;
      // The estimate it stopped on is where the target last chased it to.
      EXPECT_LE(gap, 0.05 * window + 0.002) << "frame " << i;
    }
  }
  EXPECT_TRUE(started);
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(tight_seen) << "the loose tolerance would have stopped it sooner";
  EXPECT_NEAR(cx(framing->displayed()), cx(away), 0.02);
}

TEST_F(FramingTest, ThresholdToleratesDriftByTheSetInForce) {
  // A face box 0.1 square: at scale 0.6 its window is 0.2 on both axes, so the
  // loose set allows 0.025 of centre drift and a factor 1.2 in size, the tight
  // one 0.01 and 1.05. At scale 0 the window is 1.5 sides: 0.01875 loose.
  const FaceBox current{0.45, 0.45, 0.55, 0.55};
  auto grown = [&](double fx, double fy) {
    const double hw = 0.05 * fx, hh = 0.05 * fy;
    return FaceBox{0.5 - hw, 0.5 - hh, 0.5 + hw, 0.5 + hh};
  };
  struct Case {
    bool moving;
    double scale;
    FaceBox candidate;
    bool within;
  };
  const Case cases[] = {
      {false, 0.6, shifted(current, 0.024, 0.0), true},
      {false, 0.6, shifted(current, 0.026, 0.0), false},
      {false, 0.6, shifted(current, 0.0, -0.024), true},
      {false, 0.6, shifted(current, 0.0, -0.026), false},
      {false, 0.6, grown(1.19, 1.0), true},
      {false, 0.6, grown(1.21, 1.0), false},
      {false, 0.6, grown(1.0, 1.0 / 1.19), true},
      {false, 0.6, grown(1.0, 1.0 / 1.21), false},
      {false, 0.0, shifted(current, 0.018, 0.0), true},
      {false, 0.0, shifted(current, 0.020, 0.0), false},
      {true, 0.6, shifted(current, 0.009, 0.0), true},
      {true, 0.6, shifted(current, 0.011, 0.0), false},
      {true, 0.6, shifted(current, 0.0, 0.011), false},
      {true, 0.6, grown(1.04, 1.0), true},
      {true, 0.6, grown(1.06, 1.0), false},
      {true, 0.6, grown(1.0, 1.06), false},
  };
  for (const Case& c : cases) {
    ThresholdBox threshold;
    threshold.set_moving(c.moving);
    EXPECT_EQ(threshold.within(current, c.candidate, c.scale), c.within)
        << (c.moving ? "moving" : "still") << " scale " << c.scale << " candidate " << c.candidate.x1 << ","
        << c.candidate.y1 << "," << c.candidate.x2 << "," << c.candidate.y2;
  }
  EXPECT_EQ(count_lines(kLogWarn, "threshold newbox is invalid"), 0u);
}

TEST_F(FramingTest, DegenerateEstimateCountsAsWithinAndWarns) {
  ThresholdBox threshold;
  const FaceBox current{0.45, 0.45, 0.55, 0.55};
  const FaceBox degenerate[] = {
      {0.5, 0.4, 0.5, 0.6}, {0.4, 0.5, 0.6, 0.5}, {0.6, 0.4, 0.4, 0.6}, {0.4, NAN, 0.6, 0.6}, {0.9, 0.9, 0.9, 0.9}};
  for (const FaceBox& b : degenerate) EXPECT_TRUE(threshold.within(current, b, 0.6)) << b.x1 << "," << b.x2;
  EXPECT_EQ(count_lines(kLogWarn, "threshold newbox is invalid"), std::size(degenerate));
}

TEST_F(FramingTest, InitialisationIsLoggedEveryTimeAndStateLinesOnlyWhenTheyFlip) {
  framing->set_scale(0.6f);
  // Empty, a face for a while, empty again, the face again, a reset and the face.
  next({});
  next({});
  for (int i = 0; i < 5; ++i) next({kFace});
  // Close, but not yet within 1e-4 of the measurement.
  EXPECT_EQ(count_lines(kLogDebug, "inner box kalman is not reached"), 1u);
  EXPECT_EQ(count_lines(kLogDebug, "inner box kalman is reached"), 0u);
  for (int i = 0; i < 200; ++i) next({kFace});
  EXPECT_FALSE(framing->is_moving());
  next({});
  next({});
  next({kFace});
  EXPECT_EQ(count_lines(kLogInfo, "cameraman is initialized"), 1u);
  framing->reset();
  for (int i = 0; i < 200; ++i) next({kFace});
  EXPECT_EQ(count_lines(kLogInfo, "cameraman is initialized"), 2u);

  EXPECT_EQ(count_lines(kLogDebug, "face boxes is empty"), 2u);
  EXPECT_EQ(count_lines(kLogDebug, "face boxes is not empty"), 2u);
  // The estimate converges on the still face once; the reset sends it away and back.
  EXPECT_EQ(count_lines(kLogDebug, "inner box kalman is not reached"), 2u);
  EXPECT_EQ(count_lines(kLogDebug, "inner box kalman is reached"), 2u);
  // Still at first, moving once the face is seen, still again when the
  // displayed box has arrived; after the reset, moving from the whole frame
  // to the face and still again.
  EXPECT_EQ(count_lines(kLogDebug, "threshold is not moving"), 3u);
  EXPECT_EQ(count_lines(kLogDebug, "threshold is moving"), 2u);
  // The Kalman box's own line at construction and at each reset.
  EXPECT_EQ(count_lines(kLogInfo, "kalman box reset"), 2u);
}

TEST_F(FramingTest, SettingsWrittenFromAnotherThreadDuringSteps) {
  // The backend loop writes the settings (and resets on a zoom change) while
  // the frame thread steps; every step must see whole values and stay in frame.
  std::atomic<bool> done{false};
  std::thread settings([&] {
    for (int i = 0; !done.load(); ++i) {
      framing->set_scale(i % 2 ? 0.6f : 0.3f);
      framing->set_offset_x(i % 3 ? 0.1 : -0.1);
      framing->set_offset_y(i % 2 ? -0.2 : 0.0);
      framing->set_stiffness(i % 2 ? 3.0 : 1.5);
      if (i % 5000 == 0) framing->reset();
      (void)framing->scale(), (void)framing->offset_x(), (void)framing->offset_y(), (void)framing->stiffness();
      (void)framing->is_moving();
    }
  });
  for (int i = 0; i < 10000; ++i) {
    const FramingController::Rect r = next({shifted(kFace, 0.2 * std::sin(i * 0.01), 0.0)});
    ASSERT_TRUE(r.x1 >= 0 && r.x2 <= 1280 && r.x1 < r.x2) << i;
    ASSERT_TRUE(r.y1 >= 0 && r.y2 <= 720 && r.y1 < r.y2) << i;
  }
  done = true;
  settings.join();
}

}  // namespace
