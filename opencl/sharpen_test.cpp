#include "opencl/sharpen.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "opencl/test_support.h"
#include "opencl/testing/effect_images.h"
#include "opencl/testing/effects_reference.h"

namespace opencl {
namespace {

using testing::AdaptiveSharpenRef;
using testing::FirstDiff;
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
  const Case cases[] = {{13, 9, 3, 0, 0.7f}, {13, 9, 4, 6, 1.0f}, {1, 6, 3, 0, 0.5f},
                        {6, 1, 1, 0, 0.5f},  {2, 2, 1, 1, 2.0f},  {16, 8, 3, 0, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.channels << " ratio " << c.ratio);
    const cv::Mat src = RandomMat(c.w, c.h, c.channels, 41, c.pad);
    auto out = Sharpen(queue_, ToDevice(queue_, src), c.ratio);
    EXPECT_EQ(out->stride(), c.w * c.channels);
    const cv::Mat got = ToHost(queue_, out);
    const cv::Mat want = SharpenRef(src, c.ratio);
    EXPECT_EQ(MaxDiff(got, want), 0) << FirstDiff(got, want);
    if (c.ratio == 0.0f) {
      EXPECT_EQ(MaxDiff(got, src), 0);
    }
  }
}

TEST_F(SharpenTest, LoneBrightPixelInTheCorner) {
  // At the last column and row the missing neighbours repeat the pixel itself.
  cv::Mat src(4, 5, CV_8UC1, cv::Scalar(50));
  src.at<uint8_t>(3, 4) = 100;
  const cv::Mat got = ToHost(queue_, Sharpen(queue_, ToDevice(queue_, src), 1.0f));
  EXPECT_EQ(got.at<uint8_t>(3, 4), 200);  // 500 - (50 + 100 + 50 + 100)
  EXPECT_EQ(got.at<uint8_t>(3, 3), 0);    // 250 - 300 clamps
  EXPECT_EQ(got.at<uint8_t>(2, 4), 0);
  EXPECT_EQ(got.at<uint8_t>(0, 0), 50);
}

TEST_F(SharpenTest, SharpenWithMaskCopiesFrom150Up) {
  const cv::Mat src = RandomMat(12, 7, 3, 42, 3);
  cv::Mat mask = RandomMat(12, 7, 1, 43, 2);
  mask.at<uint8_t>(0, 0) = 150;
  mask.at<uint8_t>(0, 1) = 149;
  const cv::Mat got = ToHost(queue_, SharpenWithMask(queue_, ToDevice(queue_, src), ToDevice(queue_, mask), 0.8f));
  const cv::Mat want = SharpenRef(src, 0.8f, mask);
  EXPECT_EQ(MaxDiff(got, want), 0) << FirstDiff(got, want);
}

TEST_F(SharpenTest, AdaptiveSharpenMatchesReference) {
  struct Case {
    cv::Mat src;
    float strength;
  };
  const Case cases[] = {{SmoothMat(37, 23, 1), 0.8f},         {SmoothMat(16, 16, 2), 2.0f},
                        {RandomMat(11, 9, 3, 44, 5), 0.5f},   {RandomMat(1, 4, 3, 45), 1.0f},
                        {RandomMat(7, 2, 3, 46, 1), 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.src.cols << "x" << c.src.rows << " strength " << c.strength);
    auto out = AdaptiveSharpen(queue_, ToDevice(queue_, c.src), c.strength);
    EXPECT_EQ(out->stride(), c.src.cols * 3);
    const cv::Mat got = ToHost(queue_, out);
    const cv::Mat want = AdaptiveSharpenRef(c.src, c.strength);
    EXPECT_LE(MaxDiff(got, want), 1) << FirstDiff(got, want, 1);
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

TEST_F(SharpenTest, AdaptiveSharpenConvertsToRgb) {
  const cv::Mat rgb = SmoothMat(10, 8, 3);
  cv::Mat bgr;
  cv::Mat ch[3];
  cv::split(rgb, ch);
  cv::merge(std::vector<cv::Mat>{ch[2], ch[1], ch[0]}, bgr);
  auto out = AdaptiveSharpen(queue_, ToDevice(queue_, bgr, PixelFormat_BGR), 1.0f);
  EXPECT_EQ(out->format(), PixelFormat_RGB);
  EXPECT_LE(MaxDiff(ToHost(queue_, out), AdaptiveSharpenRef(rgb, 1.0f)), 1);
}

TEST_F(SharpenTest, AdaptiveSharpenWithMaskCopiesAbove150) {
  const cv::Mat src = SmoothMat(19, 13, 4);
  cv::Mat mask = RandomMat(19, 13, 1, 47, 4, 120, 180);
  mask.at<uint8_t>(0, 0) = 150;
  mask.at<uint8_t>(0, 1) = 151;
  const cv::Mat got =
      ToHost(queue_, AdaptiveSharpenWithMask(queue_, ToDevice(queue_, src), ToDevice(queue_, mask), 1.5f));
  const cv::Mat want = AdaptiveSharpenRef(src, 1.5f, mask);
  EXPECT_LE(MaxDiff(got, want), 1) << FirstDiff(got, want, 1);
  EXPECT_EQ(got.at<cv::Vec3b>(0, 1), src.at<cv::Vec3b>(0, 1));
}

TEST_F(SharpenTest, MasksSmallerThanTheImageAreRejected) {
  auto src = ToDevice(queue_, RandomMat(8, 8, 3, 48));
  auto mask = ToDevice(queue_, RandomMat(8, 7, 1, 49));
  EXPECT_THROW(SharpenWithMask(queue_, src, mask, 1.0f), std::invalid_argument);
  EXPECT_THROW(AdaptiveSharpenWithMask(queue_, src, mask, 1.0f), std::invalid_argument);
}

}  // namespace
}  // namespace opencl
