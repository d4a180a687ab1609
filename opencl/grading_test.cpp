/*
 * Checks ColorGrading in two stages. A table of worked byte values is first applied to the host
 * reference, without a device, and then to the kernel, so neither is trusted just because it
 * agrees with the other. Random pixels then compare kernel and reference under mixed settings. The
 * last tests use neutral settings, where only the layout conversion may change anything.
 */
#include "opencl/grading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "opencl/test_support.h"
#include "opencl/testing/effect_images.h"
#include "opencl/testing/effects_reference.h"

namespace opencl {
namespace {

using testing::ColorGradingRef;
using testing::FirstDiff;
using testing::InBothShapes;
using testing::MaxDiff;
using testing::RandomMat;
using testing::ToDevice;
using testing::ToHost;

class GradingTest : public testing::ClTest {};

// The member order matches the parameter order of ColorGrading; the brace lists below rely on it.
struct Curve {
  float lift, offset, gain, gamma;
};

// Worked examples of each setting alone: input byte -> output byte, per channel.
struct Example {
  Curve curve;
  // Both lists need the same length, since each becomes a one-row image and the two images are
  // compared pixel by pixel.
  std::vector<uint8_t> in, out;
};
// With lift 0.20, byte 64 becomes 64 x 0.8 + 51 = 102.2, stored as 102. With gain 1.0, byte 200
// would reach 400 and is clamped to 255. Gamma 1.0 makes the exponent 0, so even 0 becomes 255,
// and gamma 1.5 behaves the same because the exponent stops at 0.
const Example kExamples[] = {
    {{0.20f, 0, 0, 0}, {0, 64, 128, 255}, {51, 102, 153, 255}},
    {{0, 0.10f, 0, 0}, {0, 128, 255}, {25, 153, 255}},
    {{0, 0, 1.0f, 0}, {64, 128, 200, 255}, {128, 255, 255, 255}},
    {{0, 0, 0, 0.30f}, {64, 128}, {96, 157}},
    {{0, 0, 0, -0.30f}, {64, 128}, {42, 104}},
    {{0, 0, 0, 1.0f}, {0, 64, 255}, {255, 255, 255}},
    {{0, 0, 0, 1.5f}, {0, 1, 128}, {255, 255, 255}},
};

// One pixel per example value, the same value in R, G and B.
cv::Mat GreyRow(const std::vector<uint8_t>& values) {
  cv::Mat row(1, static_cast<int>(values.size()), CV_8UC3);
  for (size_t i = 0; i < values.size(); ++i) row.at<cv::Vec3b>(0, static_cast<int>(i)) = cv::Vec3b::all(values[i]);
  return row;
}

std::string Trace(const Curve& c) {
  return "lift " + std::to_string(c.lift) + " offset " + std::to_string(c.offset) + " gain " +
         std::to_string(c.gain) + " gamma " + std::to_string(c.gamma);
}

TEST(ColorGradingFormula, SingleSettings) {
  for (const Example& c : kExamples) {
    SCOPED_TRACE(Trace(c.curve));
    const cv::Mat out = ColorGradingRef(GreyRow(c.in), c.curve.lift, c.curve.offset, c.curve.gain, c.curve.gamma);
    EXPECT_EQ(MaxDiff(out, GreyRow(c.out)), 0) << FirstDiff(out, GreyRow(c.out));
  }
}

// The kernel itself meets the worked examples byte for byte.
TEST_F(GradingTest, KernelMeetsTheWorkedExamples) {
  for (const Example& c : kExamples) {
    SCOPED_TRACE(Trace(c.curve));
    auto dev = ToDevice(queue_, GreyRow(c.in));
    const cv::Mat got = InBothShapes(queue_, [&] {
      return ToHost(queue_, ColorGrading(queue_, dev, c.curve.lift, c.curve.offset, c.curve.gain, c.curve.gamma));
    });
    EXPECT_EQ(MaxDiff(got, GreyRow(c.out)), 0) << FirstDiff(got, GreyRow(c.out));
  }
}

TEST_F(GradingTest, ColorGradingMatchesReference) {
  // Tall enough for several bands of rows in the row shape.
  const cv::Mat src = RandomMat(23, 75, 3, 71, 4);
  // One upload serves every curve, as ColorGrading writes to an image of its own.
  auto dev = ToDevice(queue_, src);
  for (const Curve& c : {Curve{0.2f, 0, 0, 0}, Curve{0, -0.1f, 0, 0}, Curve{0, 0, 1.0f, 0}, Curve{0, 0, 0, 0.3f},
                         Curve{-0.2f, 0.1f, 0.5f, -0.3f}, Curve{0, 0, 0, 1.5f}}) {
    SCOPED_TRACE(::testing::Message() << c.lift << " " << c.offset << " " << c.gain << " " << c.gamma);
    const cv::Mat got = InBothShapes(queue_, [&] {
      auto out = ColorGrading(queue_, dev, c.lift, c.offset, c.gain, c.gamma);
      // The source rows are padded, but the result must be packed: 69 bytes per row.
      EXPECT_EQ(out->stride(), 23 * 3);
      return ToHost(queue_, out);
    });
    const cv::Mat want = ColorGradingRef(src, c.lift, c.offset, c.gain, c.gamma);
    // One step of difference is allowed because the result is truncated: a tiny difference between
    // the device's and the host's power function can move a value across a whole number.
    EXPECT_LE(MaxDiff(got, want), 1) << FirstDiff(got, want, 1);
  }
}

TEST_F(GradingTest, NeutralSettingKeepsEveryValue) {
  cv::Mat all(1, 256, CV_8UC3);
  // Green runs opposite to red and blue, so mixing it up with either would show. All 256 bytes
  // must survive the division by 255, the power and the truncation without slipping to the value
  // below.
  for (int v = 0; v < 256; ++v) all.at<cv::Vec3b>(0, v) = cv::Vec3b(v, 255 - v, v);
  EXPECT_EQ(MaxDiff(ToHost(queue_, ColorGrading(queue_, ToDevice(queue_, all), 0, 0, 0, 0)), all), 0);
}

TEST_F(GradingTest, OtherLayoutsComeBackAsRgb) {
  const cv::Mat rgba = RandomMat(6, 4, 4, 72);
  // Neutral settings leave the colours alone, so the comparison sees only the dropped alpha
  // channel.
  auto out = ColorGrading(queue_, ToDevice(queue_, rgba, PixelFormat_RGBA), 0, 0, 0, 0);
  EXPECT_EQ(out->format(), PixelFormat_RGB);
  cv::Mat rgb;
  cv::Mat ch[4];
  cv::split(rgba, ch);
  cv::merge(std::vector<cv::Mat>{ch[0], ch[1], ch[2]}, rgb);
  EXPECT_EQ(MaxDiff(ToHost(queue_, out), rgb), 0);
  cv::Mat bgr;
  // The same colours stored in reverse order must give the same RGB result as the RGBA source.
  cv::merge(std::vector<cv::Mat>{ch[2], ch[1], ch[0]}, bgr);
  EXPECT_EQ(MaxDiff(ToHost(queue_, ColorGrading(queue_, ToDevice(queue_, bgr, PixelFormat_BGR), 0, 0, 0, 0)), rgb), 0);
}

}  // namespace
}  // namespace opencl
