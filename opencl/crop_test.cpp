#include "opencl/crop.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "opencl/test_support.h"
#include "opencl/testing/effect_images.h"
#include "opencl/testing/effects_reference.h"

namespace opencl {
namespace {

using testing::FirstDiff;
using testing::InBothShapes;
using testing::MaxDiff;
using testing::RandomMat;
using testing::Roi8Ref;
using testing::ToDevice;
using testing::ToHost;

class CropTest : public testing::ClTest {};

TEST_F(CropTest, Roi8MatchesReference) {
  struct Case {
    int w, h, channels, pad;
    CropRect rect;
    uint32_t out_w, out_h;
  };
  const Case cases[] = {
      {20, 14, 3, 0, {3, 2, 11, 9}, 20, 14},   // enlarge
      {21, 13, 4, 7, {0, 0, 21, 13}, 40, 25},  // whole image, odd sizes, strided
      {16, 12, 1, 0, {5, 4, 9, 7}, 1, 1},      // single output pixel
      {16, 12, 3, 0, {5, 4, 9, 7}, 1, 9},      // one column
      {30, 20, 3, 2, {10, 5, 30, 20}, 6, 4},   // shrink, crop at the image's edge
      {30, 20, 4, 0, {0, 0, 30, 20}, 7, 3},    // strong shrink of everything
      {1600, 6, 3, 5, {200, 1, 1400, 6}, 1601, 7},  // auto-framing zoom, rows split into runs
      {1200, 4, 4, 0, {0, 0, 1200, 4}, 1500, 5},    // four channels, runs
      {5000, 3, 1, 3, {17, 0, 4990, 3}, 4500, 4},   // one channel, runs
      {900, 3, 2, 1, {1, 0, 899, 3}, 1100, 3},      // two-byte pixels, runs
      // Bands of rows (a last band cut short), zooms whose samples fall
      // within 16 bytes per step and a shrink whose samples do not.
      {700, 30, 3, 1, {50, 3, 650, 27}, 800, 37},
      {300, 9, 1, 0, {0, 0, 250, 9}, 290, 19},
      {2000, 5, 3, 0, {0, 0, 2000, 5}, 1500, 11},
      {640, 12, 4, 3, {1, 1, 639, 12}, 641, 17},
      // Zooms of two and more: output rows that repeat the one before, bands
      // of rows, steps at the crop's right edge.
      {120, 80, 3, 2, {10, 5, 70, 45}, 200, 140},
      {300, 40, 1, 0, {0, 0, 300, 40}, 900, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " -> " << c.out_w << "x" << c.out_h);
    const cv::Mat src = RandomMat(c.w, c.h, c.channels, 11, c.pad);
    auto dev = c.channels == 2 ? ToDevice(queue_, src, PixelFormat_UV) : ToDevice(queue_, src);
    const cv::Mat got =
        InBothShapes(queue_, [&] { return ToHost(queue_, Roi8(queue_, dev, c.rect, c.out_w, c.out_h)); });
    const cv::Mat want = Roi8Ref(src, c.rect.l, c.rect.t, c.rect.r, c.rect.b, static_cast<int>(c.out_w),
                                 static_cast<int>(c.out_h));
    EXPECT_EQ(MaxDiff(got, want), 0) << FirstDiff(got, want);
  }
}

TEST_F(CropTest, OutputOfCropSizeIsTheCropAndOnePixelIsTheCorner) {
  const cv::Mat src = RandomMat(17, 11, 3, 12, 3);
  auto dev = ToDevice(queue_, src);
  const CropRect rect{4, 3, 13, 10};
  const cv::Mat same = ToHost(queue_, Roi8(queue_, dev, rect, 9, 7));
  EXPECT_EQ(MaxDiff(same, src(cv::Rect(4, 3, 9, 7))), 0);
  const cv::Mat corner = ToHost(queue_, Roi8(queue_, dev, rect, 1, 1));
  EXPECT_EQ(MaxDiff(corner, src(cv::Rect(4, 3, 1, 1))), 0);
  // The default output size is the source's.
  EXPECT_EQ(Roi8(queue_, dev, rect)->width(), 17u);
}

TEST_F(CropTest, Roi8AveragesByTruncation) {
  // Three rows onto two: the first output row takes four samples from row 0
  // (10) and four from row 1 (11).
  const cv::Mat src = (cv::Mat_<uint8_t>(3, 1) << 10, 11, 200);
  const cv::Mat got = ToHost(queue_, Roi8(queue_, ToDevice(queue_, src), {0, 0, 1, 3}, 1, 2));
  EXPECT_EQ(got.at<uint8_t>(0, 0), 10);
}

TEST_F(CropTest, Roi8RejectsInvalidRectangles) {
  auto src = MakeImage(queue_.allocator(), PixelFormat_RGB, 0, 640, 480);
  for (const CropRect& rect : {CropRect{10, 0, 10, 100}, CropRect{0, 7, 100, 7}, CropRect{0, 0, 641, 480},
                               CropRect{0, 0, 640, 481}, CropRect{static_cast<uint32_t>(-2), 0, 100, 100}}) {
    EXPECT_THROW(Roi8(queue_, src, rect), std::runtime_error) << rect.l << " " << rect.r;
  }
  EXPECT_NO_THROW(Roi8(queue_, src, {0, 0, 640, 480}, 2, 2));
  try {
    Roi8(queue_, src, {10, 0, 5, 100});
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "[Roi8] Invalid crop size! {l: 10, r: 5, t: 0, b: 100} on {w: 640, h: 480}.");
  }
  try {
    Roi8(queue_, src, {static_cast<uint32_t>(-1), 0, 5, 100});
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "[Roi8] Invalid crop size! {l: 4294967295, r: 5, t: 0, b: 100} on {w: 640, h: 480}.");
  }
}

}  // namespace
}  // namespace opencl
