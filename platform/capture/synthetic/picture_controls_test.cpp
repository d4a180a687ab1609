#include "platform/capture/synthetic/picture_controls.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <opencv2/imgproc.hpp>

#include "platform/capture/synthetic/frame_number.h"
#include "platform/capture/synthetic/synthetic_camera.h"

namespace platform::capture::synthetic {
namespace {

constexpr int kWidth = 1280, kHeight = 720;

// A skin tone, neither grey nor at the edge of the colours, over part of the bars.
const cv::Rect kSkin(40, 100, 200, 150);

// The picture of frame 0 (the frame without its number's band) with the skin patch.
cv::Mat Picture(const PictureControls& controls) {
  const Scene skin = PictureScene(cv::Mat(2, 2, CV_8UC3, cv::Scalar(110, 140, 200)),
                                  [](uint64_t, cv::Size) { return kSkin; });
  return RenderTestPicture(0, kWidth, kHeight, skin, controls).rowRange(0, FrameNumberBandTop(kHeight)).clone();
}

cv::Mat Luma(const cv::Mat& bgr) {
  cv::Mat luma;
  cv::cvtColor(bgr, luma, cv::COLOR_BGR2GRAY);
  return luma;
}

// The grey ramp in the lower third: mid tones, neither black nor white.
cv::Mat Ramp(const cv::Mat& bgr) { return bgr.rowRange(bgr.rows * 3 / 4, bgr.rows); }
double MeanLuma(const cv::Mat& bgr) { return cv::mean(Luma(Ramp(bgr)))[0]; }
double LumaSpread(const cv::Mat& bgr) {
  cv::Scalar mean, spread;
  cv::meanStdDev(Luma(bgr), mean, spread);
  return spread[0];
}
double Colourfulness(const cv::Mat& bgr) {
  cv::Mat hsv;
  cv::cvtColor(bgr(kSkin), hsv, cv::COLOR_BGR2HSV);
  return cv::mean(hsv)[1];
}
double Detail(const cv::Mat& bgr) {
  cv::Mat lap;
  cv::Laplacian(Luma(bgr), lap, CV_32F);
  return cv::mean(cv::abs(lap))[0];
}
double Blueness(const cv::Mat& bgr) {
  const cv::Scalar m = cv::mean(Ramp(bgr));
  return m[0] - m[2];
}
double Greenness(const cv::Mat& bgr) {
  const cv::Scalar m = cv::mean(Ramp(bgr));
  return m[1] - (m[0] + m[2]) / 2;
}
// The red bar (sixth of eight): green minus blue, which grows as its hue turns towards yellow.
double RedTowardsYellow(const cv::Mat& bgr) {
  const cv::Scalar m = cv::mean(bgr(cv::Rect(kWidth * 5 / 8 + 10, 10, kWidth / 8 - 20, 100)));
  return m[1] - m[0];
}

// Each control the camera lists moves what it should, the way it should; the
// default values change nothing.
TEST(PictureControls, EachControlMovesThePictureItsWay) {
  using Measure = std::function<double(const cv::Mat&)>;
  struct Case {
    const char* what;
    std::function<void(PictureControls&)> set;
    Measure measure;
    int direction;  // +1: up, -1: down, 0: unchanged
  };
  const Case cases[] = {
      {"brightness +64", [](PictureControls& c) { c.brightness = 64; }, MeanLuma, +1},
      {"brightness -64", [](PictureControls& c) { c.brightness = -64; }, MeanLuma, -1},
      {"contrast 95", [](PictureControls& c) { c.contrast = 95; }, LumaSpread, +1},
      {"contrast 0", [](PictureControls& c) { c.contrast = 0; }, LumaSpread, -1},
      {"saturation 0", [](PictureControls& c) { c.saturation = 0; }, Colourfulness, -1},
      {"saturation 100", [](PictureControls& c) { c.saturation = 100; }, Colourfulness, +1},
      {"hue +2000", [](PictureControls& c) { c.hue = 2000; }, RedTowardsYellow, +1},
      {"hue -2000", [](PictureControls& c) { c.hue = -2000; }, RedTowardsYellow, -1},
      {"gamma 300", [](PictureControls& c) { c.gamma = 300; }, MeanLuma, +1},
      {"sharpness 7", [](PictureControls& c) { c.sharpness = 7; }, Detail, +1},
      {"sharpness 0", [](PictureControls& c) { c.sharpness = 0; }, Detail, -1},
      {"white balance 2800", [](PictureControls& c) { c.white_balance_auto = false, c.white_balance = 2800; }, Blueness, +1},
      {"white balance 6500", [](PictureControls& c) { c.white_balance_auto = false, c.white_balance = 6500; }, Blueness, -1},
      {"white balance 2800, auto", [](PictureControls& c) { c.white_balance = 2800; }, Blueness, 0},
      {"exposure -6", [](PictureControls& c) { c.exposure_auto = false, c.exposure = -6; }, MeanLuma, 0},
      {"exposure -8", [](PictureControls& c) { c.exposure_auto = false, c.exposure = -8; }, MeanLuma, -1},
      {"exposure -4", [](PictureControls& c) { c.exposure_auto = false, c.exposure = -4; }, MeanLuma, +1},
      {"exposure -11, auto", [](PictureControls& c) { c.exposure = -11; }, MeanLuma, 0},
      {"gain 100", [](PictureControls& c) { c.gain = 100; }, MeanLuma, +1},
      {"backlight 2", [](PictureControls& c) { c.backlight = 2; }, MeanLuma, +1},
      {"backlight 0", [](PictureControls& c) { c.backlight = 0; }, MeanLuma, -1},
      // The chip's gains, as the warmth and colour sliders set them.
      {"chip red 168", [](PictureControls& c) { c.chip_red = 168; }, Blueness, -1},
      {"chip blue 168", [](PictureControls& c) { c.chip_blue = 168; }, Blueness, +1},
      {"chip warmer", [](PictureControls& c) { c.chip_red = 150, c.chip_blue = 100; }, Blueness, -1},
      {"chip green 88", [](PictureControls& c) { c.chip_green = 88; }, Greenness, -1},
      {"chip all 168", [](PictureControls& c) { c.chip_red = c.chip_green = c.chip_blue = 168; }, MeanLuma, +1},
  };
  const cv::Mat before = Picture({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PictureControls controls;
    c.set(controls);
    const cv::Mat after = Picture(controls);
    const double was = c.measure(before), now = c.measure(after);
    if (c.direction == 0) {
      EXPECT_EQ(cv::norm(before, after, cv::NORM_INF), 0) << "measured " << was << ", now " << now;
    } else {
      // A change the eye sees: a tenth of the value (one level from nothing).
      const double least = was != 0 ? 0.1 * std::abs(was) : 1.0;
      EXPECT_GT(c.direction * (now - was), least) << "measured " << was << ", now " << now;
    }
  }
  // The defaults leave the sensor's picture as it is, bit for bit.
  EXPECT_TRUE(PictureProcessor().identity());
  cv::Mat out;
  PictureProcessor().Process(before, out);
  EXPECT_EQ(cv::norm(before, out, cv::NORM_INF), 0);
}

// Zoom crops the middle of the sensor picture and scales it back; pan and
// tilt move that view to the edges (pan right, tilt up) and do nothing
// without zoom. Roll reads the sensor out mirrored (1), upside down (2) or
// both (3), and pan and tilt act on the picture as read out. The colour bars
// tell where the view is: eight across the upper two thirds, 160 wide at
// 1280, white first and a dark grey last; the grey ramp below.
TEST(PictureControls, ZoomPanTiltAndRollMoveACroppedView) {
  const cv::Vec3b kWhite(255, 255, 255), kYellowBar(0, 255, 255), kCyanBar(255, 255, 0), kGreenBar(0, 255, 0),
      kMagentaBar(255, 0, 255), kDarkBar(40, 40, 40);
  struct Case {
    const char* what;
    int zoom, pan, tilt, roll;
    cv::Vec3b left;  // the colour at the picture's left edge, in the bars' rows
    bool ramp_at_bottom;
  };
  const Case cases[] = {
      {"no zoom", 100, 0, 0, 0, kWhite, true},
      {"no zoom, panned", 100, 180, 180, 0, kWhite, true},
      {"zoom 2", 200, 0, 0, 0, kCyanBar, true},
      {"zoom 2, panned right", 200, 180, 0, 0, kMagentaBar, true},
      {"zoom 2, panned left", 200, -180, 0, 0, kWhite, true},
      {"zoom 2, tilted up", 200, 0, 180, 0, kCyanBar, false},
      {"zoom 4, half left", 400, -90, 0, 0, kYellowBar, false},
      {"mirrored", 100, 0, 0, 1, kDarkBar, true},
      {"upside down", 100, 0, 0, 2, kWhite, false},
      {"mirrored and upside down", 100, 0, 0, 3, kDarkBar, false},
      {"zoom 2, panned right, mirrored", 200, 180, 0, 1, kGreenBar, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PictureControls controls;
    controls.zoom = c.zoom, controls.pan = c.pan, controls.tilt = c.tilt, controls.roll = c.roll;
    const cv::Mat picture = Picture(controls);
    EXPECT_EQ(picture.at<cv::Vec3b>(300, 2), c.left);
    const cv::Vec3b bottom = picture.at<cv::Vec3b>(picture.rows - 3, 200);
    const bool grey = bottom[0] == bottom[1] && bottom[1] == bottom[2];
    EXPECT_EQ(grey, c.ramp_at_bottom);
  }
}

// A scene changes part of each frame: processing only what that part reaches
// gives the picture that processing it all would, whatever the view and the
// sharpening, in the middle and at the edges.
TEST(PictureControls, ProcessingAChangedPartGivesTheWholePicturesResult) {
  PictureControls zoomed;
  zoomed.zoom = 230, zoomed.pan = -70, zoomed.tilt = 40, zoomed.sharpness = 7, zoomed.hue = 500;
  zoomed.roll = 3;
  PictureControls soft;
  soft.sharpness = 1, soft.gamma = 180;
  PictureControls mirrored;
  mirrored.roll = 1, mirrored.hue = 500;
  const cv::Mat sensor = Picture({});
  for (const PictureControls& controls : {zoomed, soft, mirrored}) {
    const PictureProcessor processor(controls);
    cv::Mat before;
    processor.Process(sensor, before);
    for (cv::Rect changed : {cv::Rect(500, 200, 120, 90), cv::Rect(0, 0, 60, 633), cv::Rect(1200, 560, 80, 73)}) {
      SCOPED_TRACE(std::to_string(changed.x) + "," + std::to_string(changed.y));
      cv::Mat now = sensor.clone();
      cv::randu(now(changed), 0, 256);
      cv::Mat want, got = before.clone();
      processor.Process(now, want);
      processor.ProcessChange(now, changed, got);
      EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
    }
    // So the camera does with a scene that moves over the frames.
    const Scene scene = DriftingPictureScene(cv::Mat(40, 30, CV_8UC3, cv::Scalar(110, 140, 200)));
    for (uint64_t frame : {0, 100, 333}) {
      SCOPED_TRACE(frame);
      const int rows = FrameNumberBandTop(kHeight);
      const cv::Mat seen = RenderTestPicture(frame, kWidth, kHeight, scene).rowRange(0, rows);
      cv::Mat want;
      processor.Process(seen, want);
      const cv::Mat got = RenderTestPicture(frame, kWidth, kHeight, scene, controls).rowRange(0, rows);
      EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
      // Without a scene the square is drawn into the processed still part;
      // without zoom or sharpening that is exact.
      if (controls.zoom == 100 && controls.sharpness == 3) {
        processor.Process(RenderTestPicture(frame, kWidth, kHeight).rowRange(0, rows), want);
        const cv::Mat drawn = RenderTestPicture(frame, kWidth, kHeight, nullptr, controls).rowRange(0, rows);
        EXPECT_EQ(cv::norm(drawn, want, cv::NORM_INF), 0) << "the square without a scene";
      }
    }
  }
}

}  // namespace
}  // namespace platform::capture::synthetic
