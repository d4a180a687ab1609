/*
 * Tests how a frame is cut to a square around a person and how detections made on that cut are
 * mapped back to the frame. The geometry is tested on its own through CropFor; the other tests run
 * filter() on device images with a mask the test supplies. filter() replaces the caller's frame
 * and keeps the corners it used, and an Output over the same filter uses them afterwards, so
 * filter() has to come first. Log lines are part of what is checked, so the platform state is
 * reset before each test.
 */
#include "ai/facedetector/person_crop_filter.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "image/pixel_format.h"
#include "opencl/test_support.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace ai::facedetector {
namespace {

namespace vt = platform::vandrel::testing;
using Corners = PersonSegmentCropFilter::CropCorners;

// The expected squares all follow the same steps: the larger of width and height is the side, the
// square is centred on the extremes, its top left is held at 0, and the side is added to that
// before the far end is held to the frame. In the first case 100 x 300 pixels around x 650 give
// 500 to 800.
TEST(PersonCropGeometry, SquareAroundTheExtremePointsHeldToTheFrame) {
  struct Case {
    const char* name;
    double w, h;
    std::vector<cv::Point> extremes;  // top, bottom, left, right
    Corners expected;
  };
  // An extent of 0 or 1 pixel counts as the whole frame's. The one-pixel-wide person gets side
  // 1280 around x 640.5, which is 0.5 to 1280.5, cut at 1280.
  const Case cases[] = {
      {"the 1280 x 720 example", 1280, 720, {{650, 100}, {650, 400}, {600, 250}, {700, 250}},
       {{500, 100}, {800, 400}}},
      // Centre x 100, side 300: starts at -50, cut at 0, still reaching side.
      {"near the left edge", 1280, 720, {{100, 100}, {100, 400}, {50, 250}, {150, 250}}, {{0, 100}, {300, 400}}},
      // Sticking out at the right is cut at the edge and not moved back.
      {"near the right edge", 1280, 720, {{1240, 300}, {1240, 400}, {1200, 350}, {1279, 350}},
       {{1189.5, 300}, {1280, 400}}},
      {"near the top", 1280, 720, {{640, 0}, {640, 100}, {600, 50}, {680, 50}}, {{590, 0}, {690, 100}}},
      // No person: every point (0, 0), width and height become the frame's.
      {"no person", 1280, 720, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}, {{0, 0}, {1280, 720}}},
      {"a one-pixel-wide person takes the frame width", 1280, 720, {{640, 100}, {640, 200}, {640, 150}, {641, 150}},
       {{0.5, 0}, {1280, 720}}},
      {"a one-row person takes the frame height", 1280, 720, {{600, 300}, {600, 301}, {600, 300}, {700, 300}},
       {{290, 0}, {1010, 720}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Corners got = PersonSegmentCropFilter::CropFor(c.w, c.h, c.extremes);
    EXPECT_DOUBLE_EQ(got.top_left.x, c.expected.top_left.x);
    EXPECT_DOUBLE_EQ(got.top_left.y, c.expected.top_left.y);
    EXPECT_DOUBLE_EQ(got.bottom_right.x, c.expected.bottom_right.x);
    EXPECT_DOUBLE_EQ(got.bottom_right.y, c.expected.bottom_right.y);
  }
}

// A crop filter whose mask is scripted (a frame-sized mask: 0 on the person's
// rectangle, 255 elsewhere) and whose cut can be made to fail.
class ScriptedCrop : public PersonSegmentCropFilter {
 public:
  // The base can be given null here because person_mask is overridden and hands back the scripted
  // mask.
  ScriptedCrop() : PersonSegmentCropFilter(nullptr) {}
  std::shared_ptr<opencl::Image> mask;
  bool fail = false;

 protected:
  std::shared_ptr<opencl::Image> person_mask(opencl::Queue&, const std::shared_ptr<opencl::Image>&) override {
    return mask;
  }
  std::shared_ptr<opencl::Image> crop(opencl::Queue& queue, const std::shared_ptr<opencl::Image>& frame, uint32_t l,
                                      uint32_t r, uint32_t t, uint32_t b) override {
    // Thrown in place of the real cut; the failed-crop case expects this text inside the logged
    // warning.
    if (fail) throw std::runtime_error("[opencl::Crop] Invalid crop size! scripted");
    return PersonSegmentCropFilter::crop(queue, frame, l, r, t, b);
  }
};

class PersonCropTest : public opencl::testing::ClTest {
 protected:
  void SetUp() override { vt::reset(); }
  // Person on columns l..r and rows t..b, inclusive; none when l < 0.
  std::shared_ptr<opencl::Image> Mask(uint32_t w, uint32_t h, int l, int r, int t, int b) {
    // r must be below w and b below h, as the loops write without checking. A negative l skips
    // them and leaves 255 everywhere.
    std::vector<uint8_t> px(static_cast<size_t>(w) * h, 255);
    for (int y = std::max(t, 0); l >= 0 && y <= b; ++y)
      for (int x = l; x <= r; ++x) px[static_cast<size_t>(y) * w + x] = 0;
    return DeviceImage(PixelFormat_Mono, w, h, px);
  }
  std::shared_ptr<opencl::Image> Frame(uint32_t w, uint32_t h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
    // The values repeat every 253 bytes while a row of 1280 pixels has 3840, so each row starts 45
    // further into the pattern than the one above. A cut displaced by one row or one column
    // therefore shows different values.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i % 253);
    return DeviceImage(PixelFormat_RGB, w, h, px);
  }
  // One valid keypoint at the centre and one marked invalid, so that a test can see which of them
  // the mapping moves.
  static FaceDetection Centred() {
    FaceDetection d;
    d.box = {0.25, 0.25, 0.75, 0.75};
    d.keypoints[0] = {0.5, 0.5, true};
    d.keypoints[1] = {0.9, 0.9, false};
    return d;
  }
};

TEST_F(PersonCropTest, CutsTheFrameToTheSquareAroundThePersonAndMapsBack) {
  auto filter = std::make_shared<ScriptedCrop>();
  filter->mask = Mask(1280, 720, 600, 700, 100, 400);
  auto frame = Frame(1280, 720);
  const std::vector<uint8_t> whole = Pixels(frame);
  filter->filter(queue_, frame);
  ASSERT_EQ(frame->width(), 300u);
  ASSERT_EQ(frame->height(), 300u);
  // The crop's pixels are the frame's from (500, 100) on.
  const std::vector<uint8_t> cut = Pixels(frame);
  for (uint32_t y : {0u, 150u, 299u})
    for (uint32_t x : {0u, 123u, 299u})
      for (uint32_t c = 0; c < 3; ++c)
        ASSERT_EQ(cut[(y * 300 + x) * 3 + c], whole[((y + 100) * 1280 + x + 500) * 3 + c]) << x << "," << y;

  std::vector<FaceDetection> d = {Centred()};
  // A fraction of the cut becomes a fraction of the frame: the keypoint's x is (500 + 0.5 * 300) /
  // 1280, the box's left side (500 + 0.25 * 300) / 1280.
  PersonSegmentCropFilter::Output(filter.get()).filter(d);
  EXPECT_DOUBLE_EQ(d[0].keypoints[0].x, 650.0 / 1280);
  EXPECT_DOUBLE_EQ(d[0].keypoints[0].y, 250.0 / 720);
  EXPECT_DOUBLE_EQ(d[0].box.x1, 575.0 / 1280);
  EXPECT_DOUBLE_EQ(d[0].box.y2, 325.0 / 720);
  EXPECT_EQ(d[0].keypoints[1].x, 0.9);  // invalid keypoints are left alone
  EXPECT_TRUE(vt::logged().empty());
}

TEST_F(PersonCropTest, APersonAtTheLeftEdgeIsCutAtZero) {
  auto filter = std::make_shared<ScriptedCrop>();
  // The person's centre is at x 100, so a side of 300 would start at -50. The square starts at 0
  // instead and keeps its 300 columns.
  filter->mask = Mask(1280, 720, 50, 150, 100, 400);
  auto frame = Frame(1280, 720);
  filter->filter(queue_, frame);
  EXPECT_EQ(filter->corners().top_left.x, 0);
  EXPECT_EQ(filter->corners().bottom_right.x, 300);
  EXPECT_EQ(frame->width(), 300u);
  EXPECT_EQ(frame->height(), 300u);
}

TEST_F(PersonCropTest, WithoutAPersonOrAfterAFailedCutTheMappingIsTheIdentity) {
  struct Case {
    const char* name;
    bool person;
    bool fail;
  };
  // Corners that span the whole frame make the mapping the identity: (0 + 0.5 * 1280) / 1280 is
  // 0.5 again. After a failed cut the corners must be the frame's too, not those of the square
  // that was tried.
  for (const Case c : {Case{"no person", false, false}, Case{"failed crop", true, true}}) {
    SCOPED_TRACE(c.name);
    vt::reset();
    auto filter = std::make_shared<ScriptedCrop>();
    filter->mask = c.person ? Mask(1280, 720, 600, 700, 100, 400) : Mask(1280, 720, -1, 0, 0, 0);
    filter->fail = c.fail;
    auto frame = Frame(1280, 720);
    const auto original = frame;
    filter->filter(queue_, frame);
    EXPECT_EQ(frame->width(), 1280u);
    EXPECT_EQ(frame->height(), 720u);
    // The same image object is demanded only after a failure; without a person the test fixes just
    // the size.
    if (c.fail) {
      EXPECT_EQ(frame, original);
    }
    EXPECT_EQ(filter->corners().top_left.x, 0);
    EXPECT_EQ(filter->corners().top_left.y, 0);
    EXPECT_EQ(filter->corners().bottom_right.x, 1280);
    EXPECT_EQ(filter->corners().bottom_right.y, 720);
    std::vector<FaceDetection> d = {Centred()};
    PersonSegmentCropFilter::Output(filter.get()).filter(d);
    EXPECT_DOUBLE_EQ(d[0].keypoints[0].x, 0.5);
    EXPECT_DOUBLE_EQ(d[0].keypoints[0].y, 0.5);
    EXPECT_DOUBLE_EQ(d[0].box.x1, 0.25);
    EXPECT_DOUBLE_EQ(d[0].box.y2, 0.75);
    std::vector<std::string> warnings;
    for (const auto& l : vt::logged())
      if (l.level == 1 && l.tag == "facedetector") warnings.push_back(l.message);
    if (c.fail) {
      EXPECT_EQ(warnings, std::vector<std::string>{
                              "person segment crop filter ROI crop failed! [opencl::Crop] Invalid crop size! scripted"});
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
}

TEST_F(PersonCropTest, WithoutAFrameNothingHappensAndWithoutACropFilterNoMapping) {
  auto filter = std::make_shared<ScriptedCrop>();
  std::shared_ptr<opencl::Image> none;
  filter->filter(queue_, none);  // the mask is never asked for
  EXPECT_EQ(none, nullptr);
  std::vector<FaceDetection> d = {Centred()};
  // No arithmetic is expected on this path, so the value is compared exactly.
  PersonSegmentCropFilter::Output(nullptr).filter(d);
  EXPECT_EQ(d[0].keypoints[0].x, 0.5);
}

}  // namespace
}  // namespace ai::facedetector
