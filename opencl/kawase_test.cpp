#include "opencl/kawase.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "opencl/test_support.h"
#include "opencl/testing/effect_images.h"
#include "opencl/testing/effects_reference.h"

namespace opencl {
namespace {

using testing::FirstDiff;
using testing::KawaseRef;
using testing::MaxDiff;
using testing::RandomMat;
using testing::ToDevice;
using testing::ToHost;

class KawaseTest : public testing::ClTest {};

struct KawaseCase {
  int w, h, channels, pad, iteration;
  float ratio;
};
// Corners inside, clamped at the border, beyond the whole image, and a negative
// pass number; strided sources read their centre with their own stride.
// The last rows are wide enough for 16-byte steps and, in the row shape, runs;
// the ratios outside [0, 1] mix to values beyond the byte range.
const KawaseCase kCases[] = {
    {10, 6, 3, 0, 2, 1.0f},   {17, 11, 4, 5, 1, 0.83f},  {12, 9, 1, 0, 40, 0.5f},
    {9, 9, 3, 2, -4, 0.83f},  {1, 5, 3, 0, 1, 0.83f},    {16, 8, 3, 0, 3, 0.0f},
    {57, 6, 3, 1, 2, 0.83f},  {1400, 4, 3, 0, 1, 0.83f}, {40, 5, 1, 0, 4, 0.6f},
    {30, 7, 4, 2, -4, 0.83f}, {64, 5, 3, 0, 2, 1.5f},    {48, 4, 3, 0, 1, -0.5f}};

TEST_F(KawaseTest, KawaseBlurMatchesReference) {
  for (const KawaseCase& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.channels << " pass " << c.iteration);
    const cv::Mat src = RandomMat(c.w, c.h, c.channels, 51, c.pad);
    auto dev = ToDevice(queue_, src);
    const cv::Mat got = testing::InBothShapes(queue_, [&] {
      cl::Event done;
      auto out = KawaseBlur(queue_, dev, c.iteration, c.ratio, &done);
      done.wait();
      return ToHost(queue_, out);
    });
    const cv::Mat want = KawaseRef(src, c.iteration + 1, c.ratio);
    EXPECT_EQ(MaxDiff(got, want), 0) << FirstDiff(got, want);
    if (c.ratio == 0.0f) {
      EXPECT_EQ(MaxDiff(got, src), 0);
    }
  }
}

TEST_F(KawaseTest, KawaseBlurWithMaskMatchesReference) {
  for (const KawaseCase& c : kCases) {
    // Out of [0, 1] the masked pass's 16-bit intermediate saturates, which the
    // reference does not model.
    if (c.ratio < 0.0f || c.ratio > 1.0f) continue;
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.channels << " pass " << c.iteration);
    const cv::Mat src = RandomMat(c.w, c.h, c.channels, 52, c.pad);
    // 0 copies, 1 ... 70 never count as corners, above 70 count, 255 fades in fully.
    cv::Mat mask = RandomMat(c.w, c.h, 1, 53, 3);
    mask.row(0).setTo(0);
    if (c.h > 2) mask.row(c.h - 1).setTo(255);
    auto dev = ToDevice(queue_, src);
    auto dev_mask = ToDevice(queue_, mask);
    const cv::Mat got = testing::InBothShapes(
        queue_, [&] { return ToHost(queue_, KawaseBlurWithMask(queue_, dev, dev_mask, c.iteration, c.ratio)); });
    const cv::Mat want = KawaseRef(src, c.iteration + 1, c.ratio, mask);
    EXPECT_EQ(MaxDiff(got, want), 0) << FirstDiff(got, want);
  }
}

// A person-like mask, a soft-edged ellipse of 255 on 0, over rows wide enough
// for runs: whole 16-byte steps outside it, inside it and across its edges,
// where a step's centres lie outside the mask and its corners inside.
TEST_F(KawaseTest, PersonLikeMaskMatchesReference) {
  struct Case {
    int channels, iteration;
  };
  const int w = 1500, h = 40;
  cv::Mat mask(h, w, CV_8UC1, cv::Scalar(0));
  cv::ellipse(mask, {w / 2, h}, {w / 4, h * 3 / 4}, 0, 0, 360, cv::Scalar(255), -1);
  cv::GaussianBlur(mask, mask, {7, 7}, 0);
  auto dev_mask = ToDevice(queue_, mask);
  for (const Case& c : {Case{3, 1}, Case{3, 4}, Case{4, 2}, Case{1, 1}, Case{3, -3}}) {
    SCOPED_TRACE(::testing::Message() << c.channels << " channels, pass " << c.iteration);
    const cv::Mat src = RandomMat(w, h, c.channels, 56);
    auto dev = ToDevice(queue_, src);
    const cv::Mat got = testing::InBothShapes(queue_, [&] {
      return ToHost(queue_, KawaseBlurWithMask(queue_, dev, dev_mask, c.iteration, 0.83f));
    });
    const cv::Mat want = KawaseRef(src, c.iteration + 1, 0.83f, mask);
    EXPECT_EQ(MaxDiff(got, want), 0) << FirstDiff(got, want);
  }
}

TEST_F(KawaseTest, MaskWithoutCountingCornersKeepsTheSource) {
  const cv::Mat src = RandomMat(8, 8, 3, 54);
  // Every pixel fades in, but no corner counts: the mix ratio drops to 0.
  const cv::Mat mask(8, 8, CV_8UC1, cv::Scalar(70));
  const cv::Mat got =
      ToHost(queue_, KawaseBlurWithMask(queue_, ToDevice(queue_, src), ToDevice(queue_, mask), 1, 1.0f));
  EXPECT_EQ(MaxDiff(got, src), 0);
  EXPECT_THROW(KawaseBlurWithMask(queue_, ToDevice(queue_, src), ToDevice(queue_, RandomMat(7, 8, 1, 55)), 1, 1.0f),
               std::invalid_argument);
}

}  // namespace
}  // namespace opencl
