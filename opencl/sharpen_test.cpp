#include "opencl/sharpen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "opencl/cl.h"
#include "opencl/context.h"
#include "opencl/test_support.h"
#include "opencl/testing/effect_images.h"
#include "opencl/testing/effects_reference.h"

namespace opencl {
namespace {

using testing::AdaptiveSharpenRef;
using testing::FirstDiff;
using testing::InBothShapes;
using testing::MaxDiff;
using testing::RandomMat;
using testing::SharpenRef;
using testing::SmoothMat;
using testing::ToDevice;
using testing::ToHost;

class SharpenTest : public testing::ClTest {};

TEST_F(SharpenTest, SharpenMatchesReferenceOnEveryPixel) {
  struct Case {
    int w, h, channels, pad;
    float ratio;
  };
  // Width or height 1 and the last column and row are where the neighbours clamp.
  // Wider rows take whole 16-byte steps and, in the row shape, several runs.
  const Case cases[] = {{13, 9, 3, 0, 0.7f}, {13, 9, 4, 6, 1.0f}, {1, 6, 3, 0, 0.5f},   {6, 1, 1, 0, 0.5f},
                        {2, 2, 1, 1, 2.0f},  {16, 8, 3, 0, 0.0f}, {61, 5, 3, 2, 0.6f},  {1500, 3, 3, 1, 0.9f},
                        {40, 4, 1, 0, 1.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.channels << " ratio " << c.ratio);
    const cv::Mat src = RandomMat(c.w, c.h, c.channels, 41, c.pad);
    auto dev = ToDevice(queue_, src);
    const cv::Mat got = InBothShapes(queue_, [&] {
      auto out = Sharpen(queue_, dev, c.ratio);
      EXPECT_EQ(out->stride(), c.w * c.channels);
      return ToHost(queue_, out);
    });
    const cv::Mat want = SharpenRef(src, c.ratio);
    EXPECT_EQ(MaxDiff(got, want), 0) << FirstDiff(got, want);
    if (c.ratio == 0.0f) {
      EXPECT_EQ(MaxDiff(got, src), 0);
    }
  }
}

TEST_F(SharpenTest, LoneBrightPixel) {
  // Ratio 1, a pixel of 100 in a field of 50. Inside: 5 x 100 - 4 x 50 = 300
  // clamps to 255, each neighbour 5 x 50 - (100 + 3 x 50) = 0. In the last column
  // and row the missing neighbours repeat the pixel itself.
  struct Case {
    int x, y;
    uint8_t centre, up, left, far;
  } cases[] = {{2, 1, 255, 0, 0, 50}, {4, 3, 200, 0, 0, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "bright pixel at " << c.x << ", " << c.y);
    cv::Mat src(4, 5, CV_8UC1, cv::Scalar(50));
    src.at<uint8_t>(c.y, c.x) = 100;
    const cv::Mat got = ToHost(queue_, Sharpen(queue_, ToDevice(queue_, src), 1.0f));
    EXPECT_EQ(got.at<uint8_t>(c.y, c.x), c.centre);
    EXPECT_EQ(got.at<uint8_t>(c.y - 1, c.x), c.up);
    EXPECT_EQ(got.at<uint8_t>(c.y, c.x - 1), c.left);
    if (c.x + 1 < src.cols) {
      EXPECT_EQ(got.at<uint8_t>(c.y, c.x + 1), 0);
      EXPECT_EQ(got.at<uint8_t>(c.y + 1, c.x), 0);
    }
    EXPECT_EQ(got.at<uint8_t>(0, c.x < 3 ? 4 : 0), c.far);
  }
}

TEST_F(SharpenTest, SharpenWithMaskCopiesFrom150Up) {
  const cv::Mat src = RandomMat(52, 7, 3, 42, 3);
  cv::Mat mask = RandomMat(52, 7, 1, 43, 2);
  mask.at<uint8_t>(0, 0) = 150;
  mask.at<uint8_t>(0, 1) = 149;
  mask.at<uint8_t>(3, 20) = 150;
  mask.at<uint8_t>(3, 21) = 149;
  auto dev = ToDevice(queue_, src);
  auto dev_mask = ToDevice(queue_, mask);
  const cv::Mat got =
      InBothShapes(queue_, [&] { return ToHost(queue_, SharpenWithMask(queue_, dev, dev_mask, 0.8f)); });
  const cv::Mat want = SharpenRef(src, 0.8f, mask);
  EXPECT_EQ(MaxDiff(got, want), 0) << FirstDiff(got, want);
}

TEST_F(SharpenTest, AdaptiveSharpenMatchesReference) {
  struct Case {
    cv::Mat src;
    float strength;
  };
  // Rows of one partial step up to rows split into several runs.
  const Case cases[] = {{SmoothMat(37, 23, 1), 0.8f},         {SmoothMat(16, 16, 2), 2.0f},
                        {RandomMat(11, 9, 3, 44, 5), 0.5f},   {RandomMat(1, 4, 3, 45), 1.0f},
                        {RandomMat(7, 2, 3, 46, 1), 1.0f},    {SmoothMat(100, 9, 4), 1.0f},
                        {RandomMat(1500, 4, 3, 47, 2), 1.3f}, {RandomMat(19, 5, 3, 52, 3), 0.7f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.src.cols << "x" << c.src.rows << " strength " << c.strength);
    auto dev = ToDevice(queue_, c.src);
    const cv::Mat got = InBothShapes(queue_, [&] {
      auto out = AdaptiveSharpen(queue_, dev, c.strength);
      EXPECT_EQ(out->stride(), c.src.cols * 3);
      return ToHost(queue_, out);
    });
    const cv::Mat want = AdaptiveSharpenRef(c.src, c.strength);
    EXPECT_LE(MaxDiff(got, want), 1) << FirstDiff(got, want, 1);
  }
}

TEST_F(SharpenTest, AdaptiveSharpenShapesAgreeOnWholeFrames) {
  // A lane whose arithmetic is a rounding off the per-pixel code's shows in
  // an output byte only now and then: whole camera-sized frames, textured and
  // smooth, bare and under a person-like mask, in both shapes; every byte
  // must agree.
  struct Case {
    const char* name;
    cv::Mat src;
  };
  const Case cases[] = {{"noise", RandomMat(1920, 1080, 3, 71)},
                        {"smooth", SmoothMat(1920, 1080, 72)}};
  cv::Mat mask(1080, 1920, CV_8UC1, cv::Scalar(255));
  cv::ellipse(mask, {960, 1080}, {480, 810}, 0, 0, 360, cv::Scalar(0), -1);
  cv::GaussianBlur(mask, mask, {31, 31}, 0);
  auto dev_mask = ToDevice(queue_, mask);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dev = ToDevice(queue_, c.src);
    InBothShapes(queue_, [&] { return ToHost(queue_, AdaptiveSharpen(queue_, dev, 1.0f)); });
    InBothShapes(queue_, [&] {
      return ToHost(queue_, AdaptiveSharpenWithMask(queue_, dev, dev_mask, 1.0f));
    });
  }
}

TEST_F(SharpenTest, AdaptiveSharpenActsOnEdgesAndKeepsFlatAreas) {
  cv::Mat src(12, 12, CV_8UC3, cv::Scalar(90, 120, 60));
  const cv::Mat flat = ToHost(queue_, AdaptiveSharpen(queue_, ToDevice(queue_, src), 1.0f));
  EXPECT_EQ(MaxDiff(flat, src), 0);
  src.colRange(6, 12).setTo(cv::Scalar(160, 190, 130));
  const cv::Mat edge = ToHost(queue_, AdaptiveSharpen(queue_, ToDevice(queue_, src), 1.0f));
  EXPECT_GT(MaxDiff(edge, src), 0);
  EXPECT_LE(MaxDiff(edge, AdaptiveSharpenRef(src, 1.0f)), 1);
}

// Exact properties of the adaptive kernels themselves (the reference twin
// checks the formula within one level).
TEST_F(SharpenTest, AdaptiveSharpenLeavesEveryFlatNeighbourhoodExactlyAlone) {
  // 16 x 16 flat blocks of 7 x 7 pixels: the centre of each block sees only its
  // own colour, one block per grey level, with the other channels varied.
  constexpr int kBlock = 7;
  cv::Mat src(16 * kBlock, 16 * kBlock, CV_8UC3);
  for (int v = 0; v < 256; ++v) {
    src(cv::Rect(v % 16 * kBlock, v / 16 * kBlock, kBlock, kBlock))
        .setTo(cv::Vec3b(static_cast<uint8_t>(v), static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v * 7)));
  }
  cv::Mat mask(src.size(), CV_8UC1, cv::Scalar(0));
  const cv::Mat plain = ToHost(queue_, AdaptiveSharpen(queue_, ToDevice(queue_, src), 2.0f));
  const cv::Mat masked =
      ToHost(queue_, AdaptiveSharpenWithMask(queue_, ToDevice(queue_, src), ToDevice(queue_, mask), 2.0f));
  for (int v = 0; v < 256; ++v) {
    const cv::Point centre(v % 16 * kBlock + kBlock / 2, v / 16 * kBlock + kBlock / 2);
    EXPECT_EQ(plain.at<cv::Vec3b>(centre), src.at<cv::Vec3b>(centre)) << "grey level " << v;
    EXPECT_EQ(masked.at<cv::Vec3b>(centre), src.at<cv::Vec3b>(centre)) << "grey level " << v;
  }
}

TEST_F(SharpenTest, AdaptiveSharpenWithMaskSharpensUpTo150AndCopiesAbove) {
  // Wide enough for whole 16-pixel steps, with a run of masked-out pixels
  // longer than a step.
  const cv::Mat src = RandomMat(71, 11, 3, 50, 0, 30, 220);
  cv::Mat mask(src.size(), CV_8UC1);
  const uint8_t levels[] = {0, 149, 150, 151, 255};
  for (int y = 0; y < mask.rows; ++y)
    for (int x = 0; x < mask.cols; ++x) mask.at<uint8_t>(y, x) = x >= 30 && x < 60 ? 255 : levels[(x + 2 * y) % 5];
  auto dev = ToDevice(queue_, src);
  auto dev_mask = ToDevice(queue_, mask);
  const cv::Mat sharpened = InBothShapes(queue_, [&] { return ToHost(queue_, AdaptiveSharpen(queue_, dev, 1.5f)); });
  const cv::Mat got =
      InBothShapes(queue_, [&] { return ToHost(queue_, AdaptiveSharpenWithMask(queue_, dev, dev_mask, 1.5f)); });
  int changed_at_150 = 0;
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      const int m = mask.at<uint8_t>(y, x);
      const cv::Vec3b want = m > 150 ? src.at<cv::Vec3b>(y, x) : sharpened.at<cv::Vec3b>(y, x);
      ASSERT_EQ(got.at<cv::Vec3b>(y, x), want) << "at " << x << ", " << y << " mask " << m;
      if (m == 150 && want != src.at<cv::Vec3b>(y, x)) ++changed_at_150;
    }
  EXPECT_GT(changed_at_150, 0) << "the picture must have pixels that sharpening changes";
}

TEST_F(SharpenTest, AdaptiveSharpenWithMaskKeepsWholeMaskedAreasBesideSharpenedOnes) {
  // Masks that keep whole rectangles of rows and columns (in the row shape,
  // whole blocks of a run by a band of rows) next to pixels that are
  // sharpened, whose neighbourhoods reach into the kept area.
  struct Case {
    int w, h, pad;
    cv::Rect kept;  // mask 255 here, 0 elsewhere
  };
  const Case cases[] = {{71, 11, 0, {0, 0, 71, 8}},    {71, 11, 2, {0, 8, 71, 3}},  {300, 19, 1, {0, 0, 150, 16}},
                        {300, 19, 0, {150, 3, 150, 16}}, {37, 9, 0, {0, 0, 37, 9}}, {257, 10, 3, {5, 0, 240, 10}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " kept " << c.kept);
    const cv::Mat src = RandomMat(c.w, c.h, 3, 61, c.pad, 30, 220);
    cv::Mat mask(src.size(), CV_8UC1, cv::Scalar(0));
    mask(c.kept).setTo(255);
    auto dev = ToDevice(queue_, src);
    auto dev_mask = ToDevice(queue_, mask);
    const cv::Mat sharpened = InBothShapes(queue_, [&] { return ToHost(queue_, AdaptiveSharpen(queue_, dev, 1.5f)); });
    const cv::Mat got =
        InBothShapes(queue_, [&] { return ToHost(queue_, AdaptiveSharpenWithMask(queue_, dev, dev_mask, 1.5f)); });
    for (int y = 0; y < src.rows; ++y)
      for (int x = 0; x < src.cols; ++x) {
        const bool kept = c.kept.contains({x, y});
        ASSERT_EQ(got.at<cv::Vec3b>(y, x), kept ? src.at<cv::Vec3b>(y, x) : sharpened.at<cv::Vec3b>(y, x))
            << "at " << x << ", " << y;
      }
  }
}

TEST_F(SharpenTest, AdaptiveSharpenWithMaskSharpensFewColumnsOfAKeptPicture) {
  // Masks that keep nearly everything: in the row shape a block's columns
  // that are kept in all its rows are copied and the sharpener takes the
  // rest, so the selected pixels lie at a run's first or last column, in
  // its middle, in two places of one run, across two runs, at the picture's
  // edges and across bands of rows; last, a person's shape.
  struct Case {
    int w, h;
    std::vector<cv::Rect> sharpened;  // mask 0 here, 255 elsewhere
    bool ellipse;  // a filled ellipse, as a person in a portrait, is sharpened too
  };
  const Case cases[] = {{300, 20, {{70, 5, 1, 1}}, false},
                        {300, 20, {{150, 3, 2, 10}}, false},
                        {300, 20, {{149, 0, 1, 20}}, false},
                        {300, 20, {{140, 8, 20, 4}}, false},
                        {300, 20, {{20, 2, 3, 3}, {120, 9, 4, 2}}, false},
                        {300, 20, {{0, 0, 3, 20}, {297, 10, 3, 10}}, false},
                        {300, 40, {{60, 14, 30, 4}, {200, 31, 5, 2}}, false},
                        {37, 9, {{30, 4, 2, 2}}, false},
                        {400, 240, {}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " first "
                                      << (c.sharpened.empty() ? cv::Rect() : c.sharpened[0]));
    const cv::Mat src = RandomMat(c.w, c.h, 3, 62, 1, 30, 220);
    cv::Mat mask(src.size(), CV_8UC1, cv::Scalar(255));
    for (const cv::Rect& r : c.sharpened) mask(r).setTo(0);
    if (c.ellipse)
      cv::ellipse(mask, {c.w / 2, c.h}, {c.w / 4, c.h * 3 / 4}, 0, 0, 360, cv::Scalar(0), -1);
    auto dev = ToDevice(queue_, src);
    auto dev_mask = ToDevice(queue_, mask);
    const cv::Mat sharpened =
        InBothShapes(queue_, [&] { return ToHost(queue_, AdaptiveSharpen(queue_, dev, 1.5f)); });
    const cv::Mat got = InBothShapes(queue_, [&] {
      return ToHost(queue_, AdaptiveSharpenWithMask(queue_, dev, dev_mask, 1.5f));
    });
    for (int y = 0; y < src.rows; ++y)
      for (int x = 0; x < src.cols; ++x) {
        const bool kept = mask.at<uint8_t>(y, x) > 150;
        ASSERT_EQ(got.at<cv::Vec3b>(y, x),
                  kept ? src.at<cv::Vec3b>(y, x) : sharpened.at<cv::Vec3b>(y, x))
            << "at " << x << ", " << y;
      }
  }
}

TEST_F(SharpenTest, AdaptiveSharpenRepeatsEdgePixelsBeyondTheBorder) {
  // The kernel reaches three pixels out: an image framed by three repeated edge
  // pixels must sharpen exactly as the bare image does.
  const cv::Mat src = RandomMat(9, 8, 3, 51);
  cv::Mat framed;
  cv::copyMakeBorder(src, framed, 3, 3, 3, 3, cv::BORDER_REPLICATE);
  const cv::Mat bare = ToHost(queue_, AdaptiveSharpen(queue_, ToDevice(queue_, src), 1.0f));
  const cv::Mat inner =
      ToHost(queue_, AdaptiveSharpen(queue_, ToDevice(queue_, framed), 1.0f))(cv::Rect(3, 3, src.cols, src.rows));
  EXPECT_EQ(MaxDiff(bare, inner.clone()), 0) << FirstDiff(bare, inner.clone());
}

TEST_F(SharpenTest, AdaptiveSharpenConvertsToRgb) {
  const cv::Mat rgb = SmoothMat(10, 8, 3);
  cv::Mat bgr;
  cv::Mat ch[3];
  cv::split(rgb, ch);
  cv::merge(std::vector<cv::Mat>{ch[2], ch[1], ch[0]}, bgr);
  auto out = AdaptiveSharpen(queue_, ToDevice(queue_, bgr, PixelFormat_BGR), 1.0f);
  EXPECT_EQ(out->format(), PixelFormat_RGB);
  EXPECT_LE(MaxDiff(ToHost(queue_, out), AdaptiveSharpenRef(rgb, 1.0f)), 1);
  const cv::Mat from_rgb = ToHost(queue_, AdaptiveSharpen(queue_, ToDevice(queue_, rgb), 1.0f));
  EXPECT_EQ(MaxDiff(ToHost(queue_, out), from_rgb), 0);
}

// The row shape's quotients by constants, a product corrected by its
// remainder, against the division for every operand they take: the 256 byte
// values (by 255) and every float of [2^-26, 1] (by 12), read as
// consecutive bit patterns, 16 lanes at a time. Built from the program's
// text with its row code; counts the lanes that differ.
TEST_F(SharpenTest, RowShapeQuotientsAreTheDivisionsOwn) {
  std::ifstream file(TESSIK_OPENCL_TESTING_DIR "/sharpen_quotients.cl");
  ASSERT_TRUE(file) << "no " TESSIK_OPENCL_TESTING_DIR "/sharpen_quotients.cl";
  const std::string check((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> sources = CollectKernelSources();
  sources.push_back(check);
  cl::Program program(context_->context(), sources);
  program.build("-DTESSIK_ROW_SHAPE");
  cl::Kernel kernel(program, "check_sharpen_quotients");
  const cl_uint first = 0x32800000u, count = 0x3f800000u - first + 1;  // 2^-26 ... 1
  const size_t items = (count + 1023) / 1024;
  cl::Buffer differ(context_->context(), CL_MEM_WRITE_ONLY, items * sizeof(cl_uint));
  kernel.setArg(0, differ);
  kernel.setArg(1, first);
  kernel.setArg(2, count);
  queue_.queue().enqueueNDRangeKernel(kernel, cl::NullRange, cl::NDRange(items));
  std::vector<cl_uint> counts(items);
  queue_.queue().enqueueReadBuffer(differ, CL_TRUE, 0, items * sizeof(cl_uint), counts.data());
  uint64_t total = 0;
  for (cl_uint n : counts) total += n;
  EXPECT_EQ(total, 0u);
}

TEST_F(SharpenTest, MasksSmallerThanTheImageAreRejected) {
  auto src = ToDevice(queue_, RandomMat(8, 8, 3, 48));
  auto mask = ToDevice(queue_, RandomMat(8, 7, 1, 49));
  EXPECT_THROW(SharpenWithMask(queue_, src, mask, 1.0f), std::invalid_argument);
  EXPECT_THROW(AdaptiveSharpenWithMask(queue_, src, mask, 1.0f), std::invalid_argument);
}

}  // namespace
}  // namespace opencl
