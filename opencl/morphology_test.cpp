#include "opencl/morphology.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "opencl/test_support.h"
#include "opencl/testing/effect_images.h"

namespace opencl {
namespace {

using testing::FirstDiff;
using testing::MaxDiff;
using testing::RandomMat;
using testing::ToDevice;
using testing::ToHost;
using testing::InBothShapes;

class MorphologyTest : public testing::ClTest {};

cv::Mat Square(int radius) {
  const int side = 2 * std::abs(radius) + 1;
  return cv::getStructuringElement(cv::MORPH_RECT, {side, side});
}

TEST_F(MorphologyTest, MatchesOpenCvWithTheSameElement) {
  struct Case {
    int w, h, channels, pad, radius;
  };
  const Case cases[] = {
      {20, 14, 1, 0, 0},  {20, 14, 1, 0, 3}, {17, 11, 3, 5, 1}, {9, 13, 4, 0, 2},
      {12, 8, 3, 0, -3},  {6, 5, 1, 3, 40},  {1, 7, 3, 0, 2},   {7, 1, 1, 0, 2},
      // Windows wider than one kernel pass reaches.
      {40, 30, 1, 0, 7},  {33, 29, 3, 2, -5},
      // Rows of several 16-byte steps, and rows split into runs.
      {70, 9, 1, 2, 3},   {45, 8, 3, 0, 2},  {1100, 5, 4, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.channels << " r " << c.radius);
    const cv::Mat src = RandomMat(c.w, c.h, c.channels, 31, c.pad);
    auto dev = ToDevice(queue_, src);
    cv::Mat eroded, dilated;
    // Radii beyond the image are the whole image; OpenCV's element is capped alike.
    // A copy, so that OpenCV does not read beyond the view's edges.
    cv::erode(src.clone(), eroded, Square(std::min(std::abs(c.radius), 2 * std::max(c.w, c.h))));
    cv::dilate(src.clone(), dilated, Square(std::min(std::abs(c.radius), 2 * std::max(c.w, c.h))));
    const cv::Mat got_e = InBothShapes(queue_, [&] { return ToHost(queue_, Erosion(queue_, dev, c.radius)); });
    const cv::Mat got_d = InBothShapes(queue_, [&] { return ToHost(queue_, Dilation(queue_, dev, c.radius)); });
    EXPECT_EQ(MaxDiff(got_e, eroded), 0) << FirstDiff(got_e, eroded);
    EXPECT_EQ(MaxDiff(got_d, dilated), 0) << FirstDiff(got_d, dilated);
  }
}

TEST_F(MorphologyTest, ClosingFillsNarrowGapsOnly) {
  cv::Mat src(9, 30, CV_8UC1, cv::Scalar(255));
  src.colRange(5, 9).setTo(0);    // 4 wide: filled with r = 3 (window 7)
  src.colRange(15, 25).setTo(0);  // 10 wide: kept
  const cv::Mat closed = ToHost(queue_, Erosion(queue_, Dilation(queue_, ToDevice(queue_, src), 3), 3));
  EXPECT_EQ(cv::countNonZero(closed.colRange(5, 9) == 255), 4 * 9);
  EXPECT_EQ(cv::countNonZero(closed.colRange(15, 25) == 0), 10 * 9);
}

TEST_F(MorphologyTest, RejectsUnsupportedCalls) {
  auto rgb = ToDevice(queue_, RandomMat(4, 4, 3, 32));
  EXPECT_THROW(MorphologyPass(queue_, "sharpen", rgb, 1), std::invalid_argument);
  auto floats = MakeImage(queue_.allocator(), PixelFormat_RGBF, 0, 4, 4);
  EXPECT_THROW(Erosion(queue_, floats, 1), std::invalid_argument);
  EXPECT_NO_THROW(MorphologyPass(queue_, std::string("dilation").c_str(), rgb, 1));
}

}  // namespace
}  // namespace opencl
