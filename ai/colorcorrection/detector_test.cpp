#include "ai/colorcorrection/color_card_detector.h"

#include <gtest/gtest.h>

#include "ai/colorcorrection/testing/card_generator.h"

namespace ai::colorcorrection {
namespace {

using testing::CardSpec;
using testing::draw_card;
using testing::grey_frame;

struct DetectCase {
  const char* name;
  int width, height;
  CardSpec spec;
};

class DetectOnFrame : public ::testing::TestWithParam<DetectCase> {};

void ExpectNear(const math::Point2<double>& got, const cv::Point2d& want, int w, int h) {
  EXPECT_NEAR(got.x * w, want.x, 0.01 * w) << "x";
  EXPECT_NEAR(got.y * h, want.y, 0.01 * h) << "y";
}

TEST_P(DetectOnFrame, FindsCardWithItsColours) {
  const auto& c = GetParam();
  cv::Mat frame = grey_frame(c.width, c.height);
  const auto drawn = draw_card(frame, c.spec);
  auto clock = std::make_shared<platform::base::SimulatedClock>();
  ColorCardDetector detector(clock);
  std::optional<ColorCardDetection> result;
  detector.detect(frame, result, nullptr);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->card_id, c.spec.text);
  EXPECT_EQ(result->card.card_id, c.spec.text);
  const auto& got = result->card_corners;
  ExpectNear(got.tl, drawn.card[0], c.width, c.height);
  ExpectNear(got.tr, drawn.card[1], c.width, c.height);
  ExpectNear(got.br, drawn.card[2], c.width, c.height);
  ExpectNear(got.bl, drawn.card[3], c.width, c.height);
  ExpectNear(result->code_corners.tl, drawn.code[0], c.width, c.height);
  ExpectNear(result->code_corners.br, drawn.code[2], c.width, c.height);
  for (int row = 0; row < 6; ++row) {
    for (int col = 0; col < 4; ++col) {
      const auto* want = patch_for_cell(drawn.colors, col, row);
      if (!want) continue;
      const auto* have = patch_for_cell(result->card.colors, col, row);
      SCOPED_TRACE(::testing::Message() << "cell " << col << "," << row);
      EXPECT_NEAR(have->r, want->r, 2);
      EXPECT_NEAR(have->g, want->g, 2);
      EXPECT_NEAR(have->b, want->b, 2);
    }
  }
}

CardSpec Spec(const char* text, double x, double y, double side, double degrees = 0) {
  CardSpec s;
  s.text = text;
  s.centre = {x, y};
  s.side = side;
  s.degrees = degrees;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, DetectOnFrame,
    ::testing::Values(DetectCase{"upright", 1280, 720, Spec("TC01", 700, 200, 100)},
                      DetectCase{"turned90", 1280, 720, Spec("TC02", 700, 360, 100, 90)},
                      DetectCase{"turned180", 1280, 720, Spec("TC01", 700, 500, 100, 180)},
                      DetectCase{"turned270", 1280, 720, Spec("TC01", 700, 360, 100, 270)},
                      DetectCase{"turned30", 1280, 720, Spec("Hello :)", 700, 250, 100, 30)},
                      DetectCase{"side50", 1280, 720, Spec("TC02", 700, 200, 50)},
                      DetectCase{"side140", 1280, 720, Spec("TC01", 800, 160, 140)},
                      DetectCase{"side200at1080p", 1920, 1080, Spec("TC01", 1000, 250, 200)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ai::colorcorrection
