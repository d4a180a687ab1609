/*
 * Exercises Extrude, KernelMult1D and FillGaussian, on the device where one is involved. Random
 * images go up with ToDevice, pass through the operation inside InBothShapes, and come back with
 * ToHost to be compared with an OpenCV or reference result, with no difference allowed. Small
 * hand-written rows then pin the exact arithmetic, so a mistake shared with the reference would
 * still show. The remaining tests fix which sizes, formats and kernel lengths are refused, and for
 * KernelMult1D also which message wins when several checks could fail.
 */
#include "opencl/extrude.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>

#include "opencl/test_support.h"
#include "opencl/testing/effect_images.h"
#include "opencl/testing/effects_reference.h"

namespace opencl {
namespace {

using testing::FirstDiff;
using testing::InBothShapes;
using testing::KernelMult1DRef;
using testing::MaxDiff;
using testing::RandomMat;
using testing::ToDevice;
using testing::ToHost;

class ExtrudeTest : public testing::ClTest {};

TEST_F(ExtrudeTest, ExtrudeEqualsReflect101Border) {
  struct Case {
    int w, h, channels, pad, border;
  };
  // Up to the largest border the mirror allows, 2 x size - 2.
  // Rows long enough to be split into runs, and a negative border (a crop).
  const Case cases[] = {{4, 3, 1, 0, 0},     {4, 3, 1, 0, 2},     {11, 7, 3, 5, 3},   {2, 2, 4, 0, 2},
                        {5, 9, 3, 0, 8},     {6, 5, 3, 1, 8},     {1500, 4, 3, 2, 3}, {3000, 12, 1, 0, 9},
                        {40, 6, 4, 3, 5},    {1400, 5, 4, 0, 0},  {30, 9, 3, 0, -4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.channels << " border " << c.border);
    const cv::Mat src = RandomMat(c.w, c.h, c.channels, 61, c.pad);
    cv::Mat want;
    // BORDER_ISOLATED makes OpenCV mirror only the pixels of src itself, even when src is a view
    // into a wider matrix whose extra columns could otherwise be taken as the border.
    if (c.border >= 0)
      cv::copyMakeBorder(src, want, c.border, c.border, c.border, c.border, cv::BORDER_REFLECT_101 | cv::BORDER_ISOLATED);
    // A negative border cuts that many pixels from each side: 30 x 9 with border -4 leaves the 22
    // x 1 rectangle that starts at (4, 4).
    if (c.border < 0) want = src(cv::Rect(-c.border, -c.border, c.w + 2 * c.border, c.h + 2 * c.border)).clone();
    auto dev = ToDevice(queue_, src);
    const cv::Mat got = InBothShapes(queue_, [&] { return ToHost(queue_, Extrude(queue_, dev, c.border)); });
    EXPECT_EQ(MaxDiff(got, want), 0) << FirstDiff(got, want);
  }
  // Two equal rows, because a side of one pixel is refused even for border 0.
  const cv::Mat row = (cv::Mat_<uint8_t>(2, 4) << 10, 20, 30, 40, 10, 20, 30, 40);
  const cv::Mat grown = ToHost(queue_, Extrude(queue_, ToDevice(queue_, row), 2));
  // Row 2 of the 8 x 6 result is the first source row. The mirror turns on the edge pixel without
  // repeating it, so 10 is preceded by 30, 20 and 40 is followed by 30, 20.
  EXPECT_EQ(MaxDiff(grown.row(2), (cv::Mat_<uint8_t>(1, 8) << 30, 20, 10, 20, 30, 40, 30, 20)), 0);
}

TEST_F(ExtrudeTest, ExtrudeRejectsWhatTheMirrorCannotReach) {
  struct Case {
    int w, h, border;
  };
  // The limit 2 x size - 2 is 6 for a side of 4, so 7 fails, once for the width and once for the
  // height. A side of 1 fails even where the border is 0, and a crop of 2 on each side of a 4 x 4
  // image leaves nothing.
  for (const Case& c : {Case{1, 5, 0}, Case{5, 1, 1}, Case{4, 6, 7}, Case{6, 4, 7}, Case{4, 4, -2}}) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " border " << c.border);
    EXPECT_THROW(Extrude(queue_, ToDevice(queue_, RandomMat(c.w, c.h, 3, 62)), c.border), std::runtime_error);
  }
}

// Only positions where the whole kernel fits produce output, so n taps shorten the filtered side
// to size - n + 1 and leave the other side alone. The 72-tap kernel on 80 pixels gives 9, and 6
// taps on 6 pixels give 1.
TEST_F(ExtrudeTest, KernelMult1DMatchesReference) {
  struct Case {
    int w, h, channels, pad;
    std::vector<float> kern;
    bool vertical;
  };
  std::vector<float> gauss(7);
  FillGaussian(gauss, 1.5f);
  // 72 taps is the longest kernel used here; KernelMult1DChecks expects 73 to be refused.
  std::vector<float> wide(72);
  FillGaussian(wide, 12.0f);
  // Rows from a few bytes to several 64-byte blocks and a tail.
  const Case cases[] = {
      {13, 9, 3, 0, gauss, false},  {13, 9, 3, 4, gauss, true},     {7, 5, 4, 0, {1.0f}, false},
      {7, 5, 1, 2, {1.0f}, true},   {9, 4, 3, 0, {-1.0f, 3.0f, -1.0f}, false},
      {80, 3, 1, 0, wide, false},   {3, 80, 1, 0, wide, true},      {6, 3, 3, 0, std::vector<float>(6, 0.5f), false},
      {2, 9, 3, 0, gauss, true},    {101, 6, 3, 5, gauss, false},   {101, 12, 4, 3, gauss, true},
      {1, 9, 3, 0, gauss, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.channels << " taps " << c.kern.size()
                                      << (c.vertical ? " vertical" : " horizontal"));
    const cv::Mat src = RandomMat(c.w, c.h, c.channels, 63, c.pad);
    const Vector<float> kern(queue_, c.kern);
    auto dev = ToDevice(queue_, src);
    const cv::Mat got = InBothShapes(queue_, [&] { return ToHost(queue_, KernelMult1D(queue_, dev, kern, c.vertical)); });
    const cv::Mat want = KernelMult1DRef(src, c.kern, c.vertical);
    EXPECT_EQ(MaxDiff(got, want), 0) << FirstDiff(got, want);
  }
  // Into destinations with padded rows: the padding is not written.
  for (const bool vertical : {false, true}) {
    SCOPED_TRACE(vertical ? "vertical" : "horizontal");
    const cv::Mat src = RandomMat(70, 20, 3, 64, 2);
    const Vector<float> kern(queue_, gauss);
    auto dev = ToDevice(queue_, src);
    // The destination must have exactly the size the 7 taps leave: 70 - 7 + 1 = 64 columns, or 20
    // - 7 + 1 = 14 rows.
    const uint32_t w = vertical ? 70 : 64, h = vertical ? 14 : 20;
    const cv::Mat got = InBothShapes(queue_, [&] {
      // Made anew on each call of the lambda, so every run starts with all bytes at 77. The
      // one-channel layout makes the 9 padding bytes of each row ordinary columns that can be read
      // back.
      auto dst = ToDevice(queue_, cv::Mat(h, w * 3 + 9, CV_8UC1, cv::Scalar(77)));
      // A second description of the same memory: RGB pixels of width w, with the longer stride
      // kept, so the last 9 bytes of a row lie outside the picture.
      auto padded = std::make_shared<Image>(dst->memory(), PixelFormat_RGB, dst->stride(), w, h);
      KernelMult1D(queue_, padded, dev, kern, vertical);
      cv::Mat whole = ToHost(queue_, dst);
      EXPECT_EQ(cv::countNonZero(whole.colRange(w * 3, w * 3 + 9) != 77), 0) << "padding written";
      // Drops the padding columns and regroups the w * 3 bytes of each row into w pixels of three
      // channels, the form the reference returns.
      return cv::Mat(whole.colRange(0, w * 3).clone().reshape(3));
    });
    EXPECT_EQ(MaxDiff(got, KernelMult1DRef(src, gauss, vertical)), 0);
  }
  // The means are 15 and 25.5, and the expected 25 shows that the result is truncated, not
  // rounded.
  const cv::Mat line = (cv::Mat_<uint8_t>(1, 3) << 10, 20, 31);
  const Vector<float> half(queue_, {0.5f, 0.5f});
  const cv::Mat mean = ToHost(queue_, KernelMult1D(queue_, ToDevice(queue_, line), half, false));
  EXPECT_EQ(MaxDiff(mean, (cv::Mat_<uint8_t>(1, 2) << 15, 25)), 0);
}

// The source is 6 x 5 RGB, so three taps need a 4 x 5 destination horizontally and 6 x 3
// vertically. Each case departs from that, and the exact message shows which check fired.
TEST_F(ExtrudeTest, KernelMult1DChecks) {
  auto src = ToDevice(queue_, RandomMat(6, 5, 3, 64));
  const Vector<float> taps3(queue_, {0.25f, 0.5f, 0.25f});
  const Vector<float> taps6(queue_, std::vector<float>(6, 0.1f));
  const Vector<float> taps7(queue_, std::vector<float>(7, 0.1f));
  const Vector<float> empty(queue_, {});
  const Vector<float> too_long(queue_, std::vector<float>(73, 0.01f));
  // Stride 0 gives tightly packed rows; the pixels stay unset, since every call with these
  // destinations has to throw.
  auto a = [&](uint32_t format, uint32_t w, uint32_t h) { return MakeImage(queue_.allocator(), format, 0, w, h); };
  struct Case {
    std::shared_ptr<Image> dst;
    const Vector<float>* kern;
    bool vertical;
    const char* message;
  };
  // Some cases break more than one rule and so fix the order of the checks. RGBF also differs from
  // the source format but must be reported as unsupported, and 73 taps also exceed the source
  // width but must be reported as a kernel size out of range.
  const Case cases[] = {
      {a(PixelFormat_RGBF, 4, 5), &taps3, false, "unsupported PixelFormat"},
      {a(PixelFormat_BGR, 4, 5), &taps3, false, "format mismatch"},
      {a(PixelFormat_RGB, 1, 5), &taps7, false, "src width too small"},
      {a(PixelFormat_RGB, 6, 1), &taps6, true, "src height too small"},
      {a(PixelFormat_RGB, 5, 5), &taps3, false, "width mismatch"},
      {a(PixelFormat_RGB, 4, 4), &taps3, false, "height mismatch"},
      {a(PixelFormat_RGB, 5, 3), &taps3, true, "width mismatch"},
      {a(PixelFormat_RGB, 6, 2), &taps3, true, "height mismatch"},
      {a(PixelFormat_RGB, 6, 5), &empty, false, "kernel size out of range"},
      {a(PixelFormat_RGB, 6, 5), &too_long, false, "kernel size out of range"},
  };
  for (const Case& c : cases) {
    try {
      KernelMult1D(queue_, c.dst, src, *c.kern, c.vertical);
      ADD_FAILURE() << "no throw for " << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // n equal to the width gives a one-pixel-wide result; the returning form checks first.
  EXPECT_EQ(KernelMult1D(queue_, src, taps6, false)->width(), 1u);
  // Seven taps on 6 columns, and below six taps on 5 rows, would leave a side of 0, so the
  // returning form throws as well.
  EXPECT_THROW(KernelMult1D(queue_, src, taps7, false), std::runtime_error);
  EXPECT_THROW(KernelMult1D(queue_, src, taps6, true), std::runtime_error);
}

TEST(FillGaussian, SymmetricDensities) {
  std::vector<float> v(5);
  FillGaussian(v, 1.0f);
  // The density at the centre for sigma 1 is 1 / sqrt(2 pi). The taps are not scaled to sum to 1:
  // that would give about 0.4026 here, outside the tolerance.
  EXPECT_NEAR(v[2], 0.39894f, 1e-5f);
  EXPECT_FLOAT_EQ(v[0], v[4]);
  EXPECT_FLOAT_EQ(v[1], v[3]);
  EXPECT_GT(v[1], v[0]);
  std::vector<float> shifted(3);
  // The third argument is the centre, so index 0 gets the peak and index 2 the density at distance
  // 2. Without it the centre is the middle tap.
  FillGaussian(shifted, 2.0f, 0.0f);
  EXPECT_FLOAT_EQ(shifted[0], GaussianDensity(0.0f, 2.0f));
  EXPECT_FLOAT_EQ(shifted[2], GaussianDensity(2.0f, 2.0f));
}

}  // namespace
}  // namespace opencl
