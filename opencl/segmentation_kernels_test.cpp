// Threshold, FindIdx and Crop, the person crop's kernels, against the plain
// arithmetic they stand for.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "opencl/crop.h"
#include "opencl/find_idx.h"
#include "opencl/test_support.h"
#include "opencl/testing/effect_images.h"
#include "opencl/threshold.h"

namespace opencl {
namespace {

using testing::FirstDiff;
using testing::InBothShapes;
using testing::MaxDiff;
using testing::RandomMat;
using testing::ToDevice;
using testing::ToHost;

// Adds nothing to ClTest, which supplies the queue_ that the tests upload, launch and download
// through. Tests that need no device use plain TEST instead.
class SegmentationKernelsTest : public testing::ClTest {};

// The comparison is strict, so a byte equal to the threshold gets the low value. invert only swaps
// the two output values. The inner loop runs over cols * channels because each channel byte is
// judged by itself, and rows are reached through ptr so that a padded source reads correctly.
cv::Mat ThresholdRef(const cv::Mat& src, int threshold, bool invert) {
  cv::Mat out(src.size(), src.type());
  const uint8_t low = invert ? 255 : 0, high = invert ? 0 : 255;
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols * src.channels(); ++x)
      out.ptr<uint8_t>(y)[x] = src.ptr<uint8_t>(y)[x] > threshold ? high : low;
  return out;
}

TEST_F(SegmentationKernelsTest, ThresholdMatchesTheByteRule) {
  // The edge values first: 105 is not above 105, 106 is.
  const cv::Mat edge = (cv::Mat_<uint8_t>(1, 4) << 104, 105, 106, 255);
  // 104 and 105 are not above 105 and become 255 when inverted; 106 and 255 become 0. The
  // uninverted run below must give the exact complement.
  const cv::Mat inverted = ToHost(queue_, Threshold(queue_, ToDevice(queue_, edge), 105, true));
  EXPECT_EQ(MaxDiff(inverted, (cv::Mat_<uint8_t>(1, 4) << 255, 255, 0, 0)), 0) << FirstDiff(inverted, edge);
  const cv::Mat plain = ToHost(queue_, Threshold(queue_, ToDevice(queue_, edge), 105, false));
  EXPECT_EQ(MaxDiff(plain, (cv::Mat_<uint8_t>(1, 4) << 0, 0, 255, 255)), 0);

  struct Case {
    int w, h, channels, threshold;
    bool invert;
  };
  // Thresholds 0 and 254 test the ends of the byte range: inverted, 0 turns only zero bytes to
  // 255, and 254 turns only 255 bytes to 0.
  const Case cases[] = {
      {7, 5, 1, 105, true},    {7, 5, 1, 105, false},   {9, 4, 3, 128, false},  {9, 4, 3, 0, true},
      {256, 144, 1, 105, true},  // the person mask
      {1283, 3, 3, 60, false},   // rows split into runs, with a tail
      {2000, 2, 1, 254, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.channels << " t " << c.threshold
                                      << (c.invert ? " inverted" : ""));
    const cv::Mat src = RandomMat(c.w, c.h, c.channels, 5 + c.w);
    auto dev = ToDevice(queue_, src);
    // The launch sits inside the lambda so that it is repeated for each shape; the uploaded source
    // is shared by both.
    const cv::Mat got =
        InBothShapes(queue_, [&] { return ToHost(queue_, Threshold(queue_, dev, c.threshold, c.invert)); });
    const cv::Mat want = ThresholdRef(src, c.threshold, c.invert);
    EXPECT_EQ(MaxDiff(got, want), 0) << FirstDiff(got, want);
    // The result must keep the format and have no row padding: the 1283 x 3 channel case needs a
    // stride of 3849.
    auto out = Threshold(queue_, dev, c.threshold, c.invert);
    EXPECT_EQ(out->format(), dev->format());
    EXPECT_EQ(out->stride(), int64_t{c.w} * c.channels);
  }
}

TEST_F(SegmentationKernelsTest, ThresholdRefusesPaddedRows) {
  // With one stride for both images, the result (packed) would be written
  // past its end.
  auto padded = ToDevice(queue_, RandomMat(10, 6, 3, 1, 5));
  // 10 pixels of 3 bytes plus 5 bytes of padding. Over 6 rows that stride spans 210 bytes, while a
  // packed result holds only 180.
  ASSERT_EQ(padded->stride(), 35);
  // Caught by hand rather than with EXPECT_THROW because the message must name the operation too.
  // FAIL is reached only when nothing was thrown.
  try {
    Threshold(queue_, padded, 105, true);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("[opencl::Threshold]"), std::string::npos) << e.what();
  }
}

// Rectangles are x, y, width, height and must lie inside the mask, since OpenCV rejects a region
// that leaves the matrix. They may overlap.
cv::Mat Mask(int w, int h, const std::vector<cv::Rect>& foreground) {
  cv::Mat m(h, w, CV_8UC1, cv::Scalar(0));
  for (const cv::Rect& r : foreground) m(r).setTo(255);
  return m;
}

// Turns the points into one string, so a single comparison covers their number, order and
// coordinates, and a failure prints them readably.
std::string Text(const std::vector<cv::Point>& points) {
  std::string s;
  for (const cv::Point& p : points) s += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
  return s;
}

// Ties go to the smallest other coordinate: top and bottom take the leftmost pixel of their row,
// left and right the uppermost of their column. The rectangle {10, 5, 10, 4} covers columns 10 to
// 19 and rows 5 to 8, hence (10,5), (10,8), (10,5), (19,5). An empty mask yields four (0,0)
// points, the same answer as a lone foreground pixel at the origin, so callers cannot tell these
// apart by the points.
TEST_F(SegmentationKernelsTest, FindIdxGivesTopBottomLeftRight) {
  struct Case {
    const char* name;
    cv::Mat mask;
    std::vector<cv::Point> want;
  };
  cv::Mat diagonal = Mask(40, 30, {});
  // at() takes row before column, so these two pixels are the points (30,3) and (5,20) in the
  // expected list.
  diagonal.at<uint8_t>(3, 30) = 1;  // any byte above 0 counts
  diagonal.at<uint8_t>(20, 5) = 200;
  const Case cases[] = {
      {"rectangle", Mask(40, 30, {{10, 5, 10, 4}}), {{10, 5}, {10, 8}, {10, 5}, {19, 5}}},
      {"empty", Mask(40, 30, {}), {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
      {"one pixel", Mask(40, 30, {{7, 11, 1, 1}}), {{7, 11}, {7, 11}, {7, 11}, {7, 11}}},
      // Positions 0 are real: column 0 and row 0 count.
      {"column 0", Mask(40, 30, {{0, 12, 6, 9}}), {{0, 12}, {0, 20}, {0, 12}, {5, 12}}},
      {"row 0", Mask(40, 30, {{15, 0, 4, 3}}), {{15, 0}, {15, 2}, {15, 0}, {18, 0}}},
      {"last row and column", Mask(40, 30, {{36, 27, 4, 3}}), {{36, 27}, {36, 29}, {36, 27}, {39, 27}}},
      {"whole", Mask(40, 30, {{0, 0, 40, 30}}), {{0, 0}, {0, 29}, {0, 0}, {39, 0}}},
      {"two blobs", diagonal, {{30, 3}, {5, 20}, {5, 20}, {30, 3}}},
      // Rows longer than the kernel's 16-byte steps, foreground past them.
      {"wide", Mask(1280, 20, {{1000, 4, 279, 2}, {1279, 19, 1, 1}}),
       {{1000, 4}, {1279, 19}, {1000, 4}, {1279, 19}}},
      // Columns found at different rows within one block of 16, and a last
      // block shorter than 16 columns.
      {"staircase", Mask(37, 40, {{16, 30, 1, 1}, {17, 3, 1, 1}, {31, 12, 1, 1}, {36, 39, 1, 1}}),
       {{17, 3}, {36, 39}, {16, 30}, {36, 39}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mask = ToDevice(queue_, c.mask);
    for (LaunchShape shape : {LaunchShape::kRows, LaunchShape::kPixels}) {  // rows first: no entry it misses is left over from the other shape
      queue_.set_shape(shape);
      EXPECT_EQ(Text(FindIdx(queue_, mask)), Text(c.want)) << (shape == LaunchShape::kRows ? "rows" : "pixels");
    }
  }
}

TEST_F(SegmentationKernelsTest, FindIdxReadsAPaddedMask) {
  cv::Mat wide(12, 30, CV_8UC1, cv::Scalar(0));
  wide.colRange(20, 30).setTo(255);  // outside the view: must not be seen
  // The view shares the 30-byte rows of its parent, so the 255 bytes of columns 20 to 29 lie
  // between its rows. Were they counted, the top point would move to row 0. The foreground proper
  // is columns 3 to 4 and rows 4 to 5.
  cv::Mat view = wide.colRange(0, 20);
  view(cv::Rect(3, 4, 2, 2)).setTo(9);
  auto dev = ToDevice(queue_, view);
  ASSERT_EQ(dev->stride(), 30);
  for (LaunchShape shape : {LaunchShape::kPixels, LaunchShape::kRows}) {
    queue_.set_shape(shape);
    EXPECT_EQ(Text(FindIdx(queue_, dev)), "(3,4)(3,5)(3,4)(4,4)");
  }
}

TEST(ExtremePoints, ColumnValuesComeFirstThenRowValues) {
  // A 3 x 2 mask with foreground at (2, 0) and (1, 1): columns {-1, 1, 0},
  // rows {2, 1}.
  const int16_t index[] = {-1, 1, 0, 2, 1};
  EXPECT_EQ(Text(ExtremePoints(index, 3, 2)), "(2,0)(1,1)(1,1)(2,0)");
}

// Index entries are int16_t, whose largest value is 32767, so a side of 32768 is refused in either
// direction. RGB is refused because the search takes one byte per pixel.
TEST_F(SegmentationKernelsTest, FindIdxRefusesWhatItsIndexCannotHold) {
  for (auto [format, w, h] : {std::tuple{PixelFormat_RGB, 4u, 4u}, std::tuple{PixelFormat_Mono, 32768u, 1u},
                              std::tuple{PixelFormat_Mono, 1u, 32768u}}) {
    auto src = MakeImage(queue_.allocator(), format, 0, w, h);
    EXPECT_THROW(FindIdx(queue_, src), std::invalid_argument) << w << "x" << h;
  }
  // The longest accepted side. The pixels are never set, so only the absence of an exception is
  // checked, not the points.
  auto largest = MakeImage(queue_.allocator(), PixelFormat_Mono, 0, 32767, 1);
  EXPECT_NO_THROW(FindIdx(queue_, largest));
}

TEST_F(SegmentationKernelsTest, CropCopiesTheRectangle) {
  struct Case {
    int w, h, channels, pad;
    uint32_t l, r, t, b;
  };
  // Bounds are half open: l and t are included, r and b are not. {7, 29, 3, 17} therefore gives 22
  // x 14 pixels, read at a stride of 125 and written at 66.
  const Case cases[] = {
      {1280, 720, 3, 0, 0, 1280, 0, 720},  // the full copy
      {1280, 720, 4, 0, 0, 1280, 0, 720},
      {40, 30, 3, 5, 7, 29, 3, 17},        // strided source
      {40, 30, 4, 0, 39, 40, 29, 30},      // the last pixel
      {40, 30, 1, 3, 1, 40, 0, 1},         // one row
      {1000, 9, 3, 0, 13, 997, 2, 9},      // runs with a tail
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.channels << " {" << c.l << "," << c.r
                                      << "," << c.t << "," << c.b << "}");
    const cv::Mat src = RandomMat(c.w, c.h, c.channels, 3 + c.l, c.pad);
    auto dev = ToDevice(queue_, src);
    auto out = Crop(queue_, dev, c.l, c.r, c.t, c.b);
    EXPECT_EQ(out->width(), c.r - c.l);
    EXPECT_EQ(out->height(), c.b - c.t);
    EXPECT_EQ(out->format(), dev->format());
    EXPECT_EQ(out->stride(), int64_t(c.r - c.l) * c.channels);
    const cv::Mat got = InBothShapes(queue_, [&] { return ToHost(queue_, Crop(queue_, dev, c.l, c.r, c.t, c.b)); });
    // cv::Rect wants a corner and a size, so the bounds are converted here. The result is a view
    // into src, not a copy.
    const cv::Mat want = src(cv::Rect(c.l, c.t, c.r - c.l, c.b - c.t));
    EXPECT_EQ(MaxDiff(got, want), 0) << FirstDiff(got, want);
  }
}

TEST_F(SegmentationKernelsTest, CropRefusesRectanglesOutsideOrEmpty) {
  auto src = MakeImage(queue_.allocator(), PixelFormat_RGB, 0, 1280, 720);
  struct Case {
    uint32_t l, r, t, b;
  };
  // One past the right or bottom edge, then zero width or height, then reversed bounds. Reversed
  // bounds need a comparison of their own: in uint32_t, 10 - 20 wraps to 4294967286 instead of
  // going negative.
  for (const Case& c : {Case{0, 1281, 0, 720}, Case{0, 1280, 0, 721}, Case{10, 10, 0, 720},
                        Case{0, 1280, 7, 7}, Case{20, 10, 0, 720}, Case{0, 1280, 9, 3}}) {
    try {
      Crop(queue_, src, c.l, c.r, c.t, c.b);
      ADD_FAILURE() << "no exception for " << c.l << " " << c.r << " " << c.t << " " << c.b;
    } catch (const std::runtime_error& e) {
      // The text is part of the contract, including the order l, r, t, b. Only std::runtime_error
      // is caught; std::invalid_argument, which the other two operations throw, is not derived
      // from it and would fail the test.
      EXPECT_EQ(std::string(e.what()), "[opencl::Crop] Invalid crop size! {l: " + std::to_string(c.l) +
                                           ", r: " + std::to_string(c.r) + ", t: " + std::to_string(c.t) +
                                           ", b: " + std::to_string(c.b) + "} on {w: 1280, h: 720}.");
    }
  }
  // The same bounds as the loop's first case, this time against a message written out in full, so
  // that the expected text does not depend on string building.
  try {
    Crop(queue_, src, 0, 1281, 0, 720);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "[opencl::Crop] Invalid crop size! {l: 0, r: 1281, t: 0, b: 720} on {w: 1280, h: 720}.");
  }
}

}  // namespace
}  // namespace opencl
