// Reference colours and the debug drawings.
#include <gtest/gtest.h>

#include "ai/colorcorrection/card_colors.h"
#include "ai/colorcorrection/color_card_detector.h"
#include "ai/colorcorrection/overlay.h"
#include "ai/colorcorrection/patch_grid.h"
#include "ai/colorcorrection/testing/card_generator.h"

namespace ai::colorcorrection {
namespace {

// The '#' is optional, text may stand before it and lower case is read too. A text that is too
// short or has a wrong digit gives black as a whole: "#F5B1zz" keeps nothing of its valid F5 and
// B1.
TEST(ParseHexColor, Texts) {
  const struct {
    const char* text;
    int r, g, b;
  } cases[] = {
      {"#F5B18E", 245, 177, 142}, {"A7755C", 167, 117, 92}, {"colour #F5B18E", 245, 177, 142},
      {"#F5B1", 0, 0, 0},         {"#F5B1zz", 0, 0, 0},     {"#da7953", 218, 121, 83},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parseHexColor(c.text);
    EXPECT_EQ(got.r, c.r);
    EXPECT_EQ(got.g, c.g);
    EXPECT_EQ(got.b, c.b);
  }
}

// TC01 and TC02 have reference colours of their own; other identifiers, including the lower-case
// "tc02", share one default set, told apart here by japonica's red of 218. The reference itself
// carries no card_id.
TEST(ReferenceColors, ByIdentifier) {
  const struct {
    const char* id;
    int cameo_r, japonica_r;
  } cases[] = {
      {"TC02", 202, 0}, {"TC01", 208, 0}, {"Hello :)", 245, 218}, {"TC03", 245, 218}, {"tc02", 245, 218},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    CardColors measured;
    measured.card_id = c.id;
    const CardColors& ref = reference_colors(measured);
    EXPECT_EQ(ref.colors.cameo.r, c.cameo_r);
    EXPECT_EQ(ref.colors.japonica.r, c.japonica_r);
    EXPECT_TRUE(ref.card_id.empty());
  }
  CardColors tc02;
  tc02.card_id = "TC02";
  const auto& t = reference_colors(tc02).colors;
  EXPECT_EQ(t.periwinkle_gray.b, 213);
  EXPECT_EQ(t.coral_tree.g, 91);
}

TEST(TileText, ColourAndDifference) {
  // Both colours add up to 200, yet one takes black text and the other white, so the choice cannot
  // rest on the plain sum of the channels.
  EXPECT_EQ(tile_text_colour({60, 50, 90}), cv::Scalar(0, 0, 0));
  EXPECT_EQ(tile_text_colour({40, 40, 120}), cv::Scalar(255, 255, 255));
  EXPECT_EQ(difference_percent({10, 20, 30}, {10, 20, 30}), 0);
  // sqrt(3 * 51^2 / 3) = 51 -> 20 %.
  EXPECT_EQ(difference_percent({0, 0, 0}, {51, 51, 51}), 20);
  EXPECT_EQ(hue_degrees({255, 0, 0}), 0);
  EXPECT_EQ(hue_degrees({0, 255, 0}), 120);
  // Saturation is (max - min) / max, here (200 - 100) / 200.
  EXPECT_EQ(saturation_percent({200, 100, 100}), 50);
}

TEST(PatchTile, HalvesShowMeasuredAndReference) {
  CardColors measured;
  // Only this patch is set, so cell 3,3 must be the one that shows confetti. Pixels are read by
  // row, then column, with red first.
  measured.colors.confetti = {10, 20, 30};
  cv::Mat tile(90, 90, CV_8UC3, cv::Scalar(0, 0, 0));
  draw_patch_tile(tile, measured, 3, 3);
  const auto ref = reference_colors(measured).colors.confetti;
  EXPECT_EQ(tile.at<cv::Vec3b>(40, 50), cv::Vec3b(10, 20, 30)) << "lower left half: measured";
  EXPECT_EQ(tile.at<cv::Vec3b>(5, 85), cv::Vec3b(ref.r, ref.g, ref.b)) << "upper right: reference";
}

// Each input has a flat colour of its own, so one pixel tells what was drawn there. The 360 wide
// mosaic starts at column 1280 - 360 = 920, which leaves 919 black. A 320 wide frame cannot hold
// it and gets the card view alone.
TEST(Overlay, MosaicTopRightOnlyWhenItFits) {
  const std::optional<cv::Mat> tiles = cv::Mat(540, 360, CV_8UC3, cv::Scalar(7, 8, 9));
  const std::optional<cv::Mat> view = cv::Mat(100, 50, CV_8UC3, cv::Scalar(1, 2, 3));
  OverlayState state;
  state.patch_tiles = &tiles;
  state.card_view = &view;
  cv::Mat wide(720, 1280, CV_8UC3, cv::Scalar(0, 0, 0));
  draw_overlay(wide, state);
  EXPECT_EQ(wide.at<cv::Vec3b>(0, 1279), cv::Vec3b(7, 8, 9));
  EXPECT_EQ(wide.at<cv::Vec3b>(539, 920), cv::Vec3b(7, 8, 9));
  EXPECT_EQ(wide.at<cv::Vec3b>(0, 919), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(wide.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
  cv::Mat narrow(720, 320, CV_8UC3, cv::Scalar(0, 0, 0));
  draw_overlay(narrow, state);
  EXPECT_EQ(narrow.at<cv::Vec3b>(0, 319), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(narrow.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
}

TEST(Overlay, FailedRunStillDrawsBoxesAndTheLastCard) {
  auto clock = std::make_shared<platform::base::SimulatedClock>();
  ColorCardDetector detector(clock);
  cv::Mat frame = testing::grey_frame(1280, 720);
  testing::draw_card(frame, {.text = "TC01", .centre = {900, 200}, .side = 100});
  std::optional<ColorCardDetection> result;
  cv::Mat debug = frame.clone();
  detector.detect(frame, result, &debug);
  ASSERT_TRUE(result.has_value());
  // The mosaic shows the card's measured patches.
  EXPECT_NE(debug.at<cv::Vec3b>(45, 1280 - 360 + 20), cv::Vec3b(128, 128, 128));
  // Past the 100 ms of hold and run interval, so the next call really runs instead of repeating
  // the first card.
  clock->Advance(std::chrono::milliseconds(150));
  // A frame with a card-sized square but no code: the run fails.
  cv::Mat blank = testing::grey_frame(1280, 720);
  // Its edges give find_code a candidate box, which is stored before the scan finds no code in it.
  cv::rectangle(blank, cv::Rect(600, 300, 200, 200), cv::Scalar(0, 0, 0), cv::FILLED);
  cv::Mat debug2 = blank.clone();
  detector.detect(blank, result, &debug2);
  EXPECT_FALSE(result.has_value());
  ASSERT_FALSE(detector.candidate_boxes().empty());
  const PixelBox box = detector.candidate_boxes().front();
  // One pixel inside the corner lies on the green box line.
  EXPECT_EQ(debug2.at<cv::Vec3b>(box.tl.y + 1, box.tl.x + 1), cv::Vec3b(0, 255, 0));
  // card view at the top left and the mosaic at the top right, from the last card.
  // (Right of the first frame's card outline.)
  const cv::Rect right(1020, 0, 260, 540);
  // A norm of 0 means the two strips are equal pixel by pixel, so the failed run drew the same
  // mosaic again.
  EXPECT_EQ(cv::norm(debug(right), debug2(right)), 0);
  EXPECT_NE(debug2.at<cv::Vec3b>(5, 5), cv::Vec3b(128, 128, 128));
}

}  // namespace
}  // namespace ai::colorcorrection
