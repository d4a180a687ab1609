#include "opencl/morphology.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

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

// Few image sizes, many cases on each: a CPU device compiles the per-pixel
// kernels once per work-group size it picks, and that follows the image size
// (not the channels, padding or radius), so each further size costs seconds
// of compilation and tests nothing the size classes below do not.
TEST_F(MorphologyTest, MatchesOpenCvWithTheSameElement) {
  struct Size {
    int w, h;
    std::vector<int> channels, pads;  // pairwise
    std::vector<int> radii;
  };
  const Size sizes[] = {
      // Odd sizes, rows of several 16-byte steps and a tail, windows within one
      // kernel pass (0 to 3, either sign), wider ones (several passes) and ones
      // beyond the image; one, three and four channels, padded and not.
      {33, 29, {1, 3, 4, 1}, {0, 2, 5, 3}, {0, 1, 2, 3, -3, 7, -5, 40}},
      // Rows shorter than one 16-byte step, a single column, a single row.
      {7, 5, {1, 3, 4}, {3, 0, 0}, {1, 2, -3, 40}},
      {1, 7, {3, 1}, {0, 2}, {2, 5}},
      {7, 1, {1, 4}, {0, 0}, {2, -4}},
      // Rows split into runs in the row shape (and into the closing's shorter ones).
      {1100, 5, {4, 1}, {3, 0}, {3, 7}},
      // Rows of several 64-byte strips (the first and last of a one-byte row, ones
      // inside, a last one overlapping the one before) down bands of rows whose
      // windows reach into the next band and past the image's top and bottom.
      {200, 101, {1, 3}, {0, 5}, {3, -3, 2}},
  };
  for (const Size& im : sizes) {
    for (size_t i = 0; i < im.channels.size(); ++i) {
      const cv::Mat src = RandomMat(im.w, im.h, im.channels[i], 31 + static_cast<int>(i), im.pads[i]);
      auto dev = ToDevice(queue_, src);
      for (const int radius : im.radii) {
        SCOPED_TRACE(::testing::Message() << im.w << "x" << im.h << "x" << im.channels[i] << " pad " << im.pads[i]
                                          << " r " << radius);
        cv::Mat eroded, dilated, closed;
        // Radii beyond the image are the whole image; OpenCV's element is capped alike.
        // A copy, so that OpenCV does not read beyond the view's edges.
        const cv::Mat element = Square(std::min(std::abs(radius), 2 * std::max(im.w, im.h)));
        cv::erode(src.clone(), eroded, element);
        cv::dilate(src.clone(), dilated, element);
        cv::erode(dilated, closed, element);
        const cv::Mat got_e = InBothShapes(queue_, [&] { return ToHost(queue_, Erosion(queue_, dev, radius)); });
        const cv::Mat got_d = InBothShapes(queue_, [&] { return ToHost(queue_, Dilation(queue_, dev, radius)); });
        const cv::Mat got_c = InBothShapes(queue_, [&] { return ToHost(queue_, Closing(queue_, dev, radius)); });
        EXPECT_EQ(MaxDiff(got_e, eroded), 0) << FirstDiff(got_e, eroded);
        EXPECT_EQ(MaxDiff(got_d, dilated), 0) << FirstDiff(got_d, dilated);
        EXPECT_EQ(MaxDiff(got_c, closed), 0) << "closing " << FirstDiff(got_c, closed);
      }
    }
  }
}

TEST_F(MorphologyTest, ClosingFillsNarrowGapsOnly) {
  cv::Mat src(9, 30, CV_8UC1, cv::Scalar(255));
  src.colRange(5, 9).setTo(0);    // 4 wide: filled with r = 3 (window 7)
  src.colRange(15, 25).setTo(0);  // 10 wide: kept
  auto dev = ToDevice(queue_, src);
  const cv::Mat closed = InBothShapes(queue_, [&] { return ToHost(queue_, Closing(queue_, dev, 3)); });
  EXPECT_EQ(cv::countNonZero(closed.colRange(5, 9) == 255), 4 * 9);
  EXPECT_EQ(cv::countNonZero(closed.colRange(15, 25) == 0), 10 * 9);
}

// The clipped window at the border never reaches beyond the image: a white
// image stays white under erosion, a black one black under dilation, up to
// every edge (rows of one 16-byte step and less, of several 32-byte steps).
TEST_F(MorphologyTest, FlatImagesStayFlatUpToTheBorder) {
  struct Case {
    int w, h, channels, radius;
  };
  const Case cases[] = {{70, 20, 1, 3}, {70, 20, 3, 1}, {9, 5, 4, 3}, {40, 3, 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.channels << " r " << c.radius);
    const cv::Mat white(c.h, c.w, CV_8UC(c.channels), cv::Scalar::all(255));
    const cv::Mat black(c.h, c.w, CV_8UC(c.channels), cv::Scalar::all(0));
    auto dev_white = ToDevice(queue_, white);
    auto dev_black = ToDevice(queue_, black);
    EXPECT_EQ(MaxDiff(InBothShapes(queue_, [&] { return ToHost(queue_, Erosion(queue_, dev_white, c.radius)); }), white),
              0);
    EXPECT_EQ(MaxDiff(InBothShapes(queue_, [&] { return ToHost(queue_, Dilation(queue_, dev_black, c.radius)); }), black),
              0);
  }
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
