#include "opencl/sparse_blur.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <random>

#include <opencv2/imgproc.hpp>

#include "opencl/buffer.h"
#include "opencl/launch.h"
#include "opencl/morphology.h"
#include "opencl/test_support.h"
#include "opencl/testing/effect_images.h"
#include "opencl/testing/effects_reference.h"

namespace opencl {
namespace {

using testing::Blur16Offsets;
using testing::Blur16Ref;
using testing::Blur8Ref;
using testing::FirstDiff;
using testing::InBothShapes;
using testing::MaxDiff;
using testing::RandomMat;
using testing::ToDevice;
using testing::ToHost;

class SparseBlurTest : public testing::ClTest {};

struct BlurCase {
  int w, h, channels, pad;
  float scale;
};
// Odd and strided sizes; scales from no-op to taps far beyond every edge;
// rows long enough to be split into several runs in the row shape; a tall
// image whose taps reach more rows than the row shape keeps converted.
const BlurCase kBlurCases[] = {
    {20, 12, 3, 0, 0.9f},  {20, 12, 3, 0, 6.0f},  {31, 17, 4, 5, 30.0f}, {16, 16, 1, 0, 12.5f},
    {9, 7, 3, 2, 100.0f},  {1, 5, 3, 0, 8.0f},    {5, 1, 1, 0, 8.0f},    {24, 10, 3, 0, -9.0f},
    {1501, 4, 3, 7, 30.0f}, {4099, 3, 1, 1, 9.0f}, {6, 3, 4, 0, 3.0f},   {17, 100, 1, 0, 120.0f},
};

TEST(SparseBlurOffsets, SpreadOverTheScale) {
  EXPECT_EQ(Blur16Offsets(30.0f),
            (std::array<int, 16>{-13, -11, -9, -7, -6, -4, -2, 0, 1, 3, 5, 7, 8, 10, 12, 14}));
  EXPECT_EQ(Blur16Offsets(1.0f), (std::array<int, 16>{}));
}

// The row shape works its offsets out on the host instead of launching
// init_blur16_const: both agree wherever the scale lies, at the bounds and on
// NaN too.
TEST_F(SparseBlurTest, HostTapOffsetsMatchTheOffsetKernel) {
  const float kScales[] = {0.0f,   0.9f,    16.0f / 15.0f, std::nextafter(16.0f / 15.0f, 0.0f), 2.9999998f,
                           18.0f,  24.0f,   33.333336f,    -9.0f,   -0.7f,  777.7f,  4.0e7f,  -3.0e9f,
                           INFINITY, -INFINITY, NAN};
  cl::Kernel init = queue_.GetKernel("init_blur16_const");
  for (const float scale : kScales) {
    SCOPED_TRACE(::testing::Message() << "scale " << scale);
    Buffer offsets(allocator_, 16 * sizeof(cl_int));
    SetArgs(init, offsets, static_cast<cl_float>(scale));
    Launch(queue_, init, {16}, {});
    std::array<int32_t, 16> device{};
    offsets.Read(queue_, device.data(), 0, sizeof(device));
    EXPECT_EQ(Blur16TapOffsets(scale), device);
  }
}

TEST_F(SparseBlurTest, Blur16MatchesReference) {
  for (const BlurCase& c : kBlurCases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.channels << " scale " << c.scale);
    const cv::Mat src = RandomMat(c.w, c.h, c.channels, 21, c.pad);
    auto dev = ToDevice(queue_, src);
    const cv::Mat got = InBothShapes(queue_, [&] {
      auto out = Blur16(queue_, dev, c.scale);
      EXPECT_EQ(out->stride(), static_cast<int64_t>(src.step[0]));
      return ToHost(queue_, out);
    });
    const cv::Mat want = Blur16Ref(src, c.scale);
    EXPECT_EQ(MaxDiff(got, want), 0) << FirstDiff(got, want);
  }
}

TEST_F(SparseBlurTest, Blur8MatchesReference) {
  for (const BlurCase& c : kBlurCases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.channels << " scale " << c.scale);
    const cv::Mat src = RandomMat(c.w, c.h, c.channels, 22, c.pad);
    auto dev = ToDevice(queue_, src);
    const cv::Mat got = InBothShapes(queue_, [&] { return ToHost(queue_, Blur8(queue_, dev, c.scale)); });
    const cv::Mat want = Blur8Ref(src, c.scale);
    EXPECT_EQ(MaxDiff(got, want), 0) << FirstDiff(got, want);
  }
}

TEST_F(SparseBlurTest, Blur16MaskKeepsTapsOnTheMaskedArea) {
  const cv::Mat src = RandomMat(61, 18, 3, 23, 4);
  auto dev = ToDevice(queue_, src);
  struct Case {
    cv::Mat mask;
    int thr;
  };
  const Case cases[] = {
      {RandomMat(11, 7, 1, 24, 1), 150},                 // smaller mask, scaled onto the image
      {RandomMat(61, 18, 1, 25), 1},                     // same size, nearly every tap counts
      {RandomMat(61, 18, 1, 29), 128},                   // same size, about half the taps count
      {RandomMat(61, 18, 1, 33), 256},                   // above every byte: every tap falls back
      {cv::Mat(6, 6, CV_8UC1, cv::Scalar(100)), 150},    // every tap falls back to the centre
      {cv::Mat(6, 6, CV_8UC1, cv::Scalar(100)), 0},      // threshold 0: mask test off
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mask.cols << "x" << c.mask.rows << " thr " << c.thr);
    auto mask = ToDevice(queue_, c.mask);
    const cv::Mat got =
        InBothShapes(queue_, [&] { return ToHost(queue_, Blur16(queue_, dev, 9.0f, mask, c.thr)); });
    const cv::Mat want = Blur16Ref(src, 9.0f, c.mask, c.thr);
    EXPECT_EQ(MaxDiff(got, want), 0) << FirstDiff(got, want);
  }
}

// One-byte images (the person mask blurred with itself as the tap mask) take
// the masked taps 64 bytes at a time; masks of the same, a smaller and a
// larger width than the image.
TEST_F(SparseBlurTest, Blur16MaskOnOneBytePixels) {
  const cv::Mat src = RandomMat(300, 12, 1, 30, 3);
  auto dev = ToDevice(queue_, src);
  struct Case {
    cv::Mat mask;
    int thr;
  };
  // Thresholds at the top of the byte range and above it (every tap falls back).
  const Case cases[] = {{src, 120}, {RandomMat(170, 9, 1, 31, 2), 120}, {RandomMat(451, 20, 1, 32), 120},
                        {src, 255}, {src, 256}, {src, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mask " << c.mask.cols << "x" << c.mask.rows << " thr " << c.thr);
    auto dev_mask = ToDevice(queue_, c.mask);
    const cv::Mat got =
        InBothShapes(queue_, [&] { return ToHost(queue_, Blur16(queue_, dev, 11.0f, dev_mask, c.thr)); });
    const cv::Mat want = Blur16Ref(src, 11.0f, c.mask, c.thr);
    EXPECT_EQ(MaxDiff(got, want), 0) << FirstDiff(got, want);
  }
}

// Masks are mostly flat: the one-byte blur sums a row whose taps read no
// masked position without the test, and one whose taps read nothing else by a
// table of the centre's byte. A mask of a masked band, a clear band and a
// random band, a clear column through all three; rows of one step and less,
// of whole blocks and of tails of each length, several runs.
TEST_F(SparseBlurTest, Blur16MaskWithFlatAreas) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{12, 30}, {40, 30}, {100, 30}, {200, 40}, {300, 30}, {1100, 36}};
  for (const Size& sz : sizes) {
    SCOPED_TRACE(::testing::Message() << sz.w << "x" << sz.h);
    const cv::Mat src = RandomMat(sz.w, sz.h, 1, 40);
    cv::Mat mask = RandomMat(sz.w, sz.h, 1, 41);
    mask.rowRange(0, sz.h / 3).setTo(0);
    mask.rowRange(sz.h / 3, 2 * sz.h / 3).setTo(255);
    mask.colRange(sz.w / 2, sz.w / 2 + std::min(sz.w / 2, 8)).setTo(255);
    auto dev = ToDevice(queue_, src);
    auto dev_mask = ToDevice(queue_, mask);
    const cv::Mat got =
        InBothShapes(queue_, [&] { return ToHost(queue_, Blur16(queue_, dev, 11.0f, dev_mask, 150)); });
    const cv::Mat want = Blur16Ref(src, 11.0f, mask, 150);
    EXPECT_EQ(MaxDiff(got, want), 0) << FirstDiff(got, want);
  }
}

// A mask-like one-byte image: areas of 0, 255 and 77 with hard edges (each
// flat area touches image edges, where taps reflect), a corner of noise, and
// lone bytes one off inside the flat areas (blocks flat but for one byte),
// and a lone 100 amid the 255 area at the bottom row.
cv::Mat FlatAreas(int w, int h, uint32_t seed, int pad) {
  cv::Mat m = RandomMat(w, h, 1, seed, pad);
  const cv::Rect noise(w * 3 / 4, 0, w - w * 3 / 4, h / 3);
  const cv::Mat kept = m(noise).clone();
  m.setTo(0);
  cv::ellipse(m, {w / 2, h}, {w / 3, h * 3 / 4}, 0, 0, 360, cv::Scalar(255), -1);
  cv::rectangle(m, cv::Rect(0, h / 2, w / 5 + 1, h - h / 2), cv::Scalar(77), -1);
  kept.copyTo(m(noise));
  std::mt19937 gen(seed);
  for (int i = 0; i < w * h / 2000 + 1; ++i) {
    const int x = static_cast<int>(gen() % w), y = static_cast<int>(gen() % h);
    if (std::abs(x - w / 2) < 64) continue;  // keeps the 100's surroundings flat
    uint8_t& p = m.at<uint8_t>(y, x);
    p = p == 255 ? 254 : p + 1;
  }
  m.at<uint8_t>(h - 1, w / 2) = 100;
  return m;
}

// Where all 16 taps of a pixel read one value (with a tap mask: or only
// masked positions), the one-byte blur writes that value's byte (or the
// centre's table) without the sums. Rows of whole 64-byte steps and of tails
// of each kind, one run and several, taps reaching a few and many blocks
// (and far beyond the image); without a tap mask, with the image as its
// own (masking the 0 areas only, and the 77 ones too), and with a mask that
// masks the left two thirds (there a pixel is its centre's table, which
// differs from its taps' value at the lone bytes where no tap is on the
// centre's row).
TEST_F(SparseBlurTest, Blur16OfFlatAreas) {
  struct Case {
    int w, h, pad;
    float scale;
  };
  const Case cases[] = {{64, 40, 0, 9.0f},  {100, 50, 3, 24.0f},  {511, 30, 1, 18.0f}, {512, 60, 0, 12.0f},
                        {513, 24, 0, 24.0f}, {1100, 36, 5, 40.0f}, {1920, 20, 0, 24.0f}, {400, 60, 0, 60.0f},
                        {300, 40, 0, 300.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " scale " << c.scale);
    const cv::Mat src = FlatAreas(c.w, c.h, 50, c.pad);
    auto dev = ToDevice(queue_, src);
    const cv::Mat got = InBothShapes(queue_, [&] { return ToHost(queue_, Blur16(queue_, dev, c.scale)); });
    const cv::Mat want = Blur16Ref(src, c.scale);
    EXPECT_EQ(MaxDiff(got, want), 0) << FirstDiff(got, want);
    for (const int thr : {150, 78}) {
      SCOPED_TRACE(::testing::Message() << "masked by itself, thr " << thr);
      const cv::Mat masked =
          InBothShapes(queue_, [&] { return ToHost(queue_, Blur16(queue_, dev, c.scale, dev, thr)); });
      const cv::Mat masked_want = Blur16Ref(src, c.scale, src, thr);
      EXPECT_EQ(MaxDiff(masked, masked_want), 0) << FirstDiff(masked, masked_want);
    }
    cv::Mat left(c.h, c.w, CV_8UC1, cv::Scalar(255));
    left.colRange(0, c.w * 2 / 3).setTo(0);
    auto dev_left = ToDevice(queue_, left);
    const cv::Mat by_left =
        InBothShapes(queue_, [&] { return ToHost(queue_, Blur16(queue_, dev, c.scale, dev_left, 150)); });
    const cv::Mat by_left_want = Blur16Ref(src, c.scale, left, 150);
    EXPECT_EQ(MaxDiff(by_left, by_left_want), 0) << "masked on the left " << FirstDiff(by_left, by_left_want);
  }
}

TEST_F(SparseBlurTest, Blur16RegionCopiesPixelsOutsideIt) {
  const cv::Mat src = RandomMat(50, 14, 3, 26);
  auto dev = ToDevice(queue_, src);
  auto none = ToDevice(queue_, cv::Mat(5, 4, CV_8UC1, cv::Scalar(0)));
  EXPECT_EQ(MaxDiff(InBothShapes(queue_, [&] { return ToHost(queue_, Blur16(queue_, dev, 7.0f, nullptr, 0, none)); }),
                    src),
            0);
  cv::Mat half(7, 9, CV_8UC1, cv::Scalar(0));
  half(cv::Rect(0, 0, 4, 7)).setTo(255);
  half.at<uint8_t>(3, 6) = 255;
  auto region = ToDevice(queue_, half);
  const cv::Mat got =
      InBothShapes(queue_, [&] { return ToHost(queue_, Blur16(queue_, dev, 7.0f, nullptr, 0, region)); });
  const cv::Mat want = Blur16Ref(src, 7.0f, {}, 0, half);
  EXPECT_EQ(MaxDiff(got, want), 0) << FirstDiff(got, want);
}

// The mask smoothing's three steps done apart: both blurs, then the closing
// by OpenCV with the square of the given radius.
cv::Mat SmoothMaskRef(const cv::Mat& src, float first, float second, int radius) {
  const int side = 2 * std::abs(radius) + 1;
  const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, {side, side});
  cv::Mat dilated, closed;
  cv::dilate(Blur16Ref(Blur16Ref(src, first), second), dilated, element);
  cv::erode(dilated, closed, element);
  return closed;
}

// The mask smoothing's one launch against its three steps' references: the
// node's size and scales, bands of rows several and one, rows shorter than a
// band's halo, taps far beyond every edge, a negative radius; and the calls
// it hands to the three launchers (rows too long, radii it does not reach,
// several bytes a pixel).
TEST_F(SparseBlurTest, SmoothMaskIsBothBlursThenTheClosing) {
  struct Case {
    int w, h, channels, pad;
    float first, second;
    int radius;
  };
  const Case cases[] = {
      {512, 288, 1, 0, 18.0f, 12.0f, 3}, {512, 600, 1, 5, 30.0f, 20.0f, 2}, {300, 5, 1, 0, 18.0f, 12.0f, 3},
      {17, 40, 1, 2, 120.0f, 33.0f, 1},  {16, 9, 1, 0, 4.0f, 0.5f, -3},     {513, 20, 1, 0, 9.0f, 6.0f, 3},
      {40, 30, 1, 0, 9.0f, 6.0f, 0},     {40, 30, 1, 0, 9.0f, 6.0f, 4},     {40, 30, 3, 0, 9.0f, 6.0f, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.channels << " scales " << c.first << ", "
                                      << c.second << " r " << c.radius);
    const cv::Mat src = RandomMat(c.w, c.h, c.channels, 34, c.pad);
    auto dev = ToDevice(queue_, src);
    const cv::Mat got =
        InBothShapes(queue_, [&] { return ToHost(queue_, SmoothMask(queue_, dev, c.first, c.second, c.radius)); });
    const cv::Mat want = SmoothMaskRef(src, c.first, c.second, c.radius);
    EXPECT_EQ(MaxDiff(got, want), 0) << FirstDiff(got, want);
  }
}

// The mask smoothing of a mask-like image: its second blur reads the flat
// areas the first one made (values other than 0 and 255).
TEST_F(SparseBlurTest, SmoothMaskOfFlatAreas) {
  for (const cv::Size size : {cv::Size(512, 288), cv::Size(300, 40)}) {
    SCOPED_TRACE(::testing::Message() << size);
    const cv::Mat src = FlatAreas(size.width, size.height, 51, 0);
    auto dev = ToDevice(queue_, src);
    const cv::Mat got = InBothShapes(queue_, [&] { return ToHost(queue_, SmoothMask(queue_, dev, 18.0f, 12.0f, 3)); });
    const cv::Mat want = SmoothMaskRef(src, 18.0f, 12.0f, 3);
    EXPECT_EQ(MaxDiff(got, want), 0) << FirstDiff(got, want);
  }
}

TEST_F(SparseBlurTest, EventSlotReceivesTheBlursEvent) {
  const cv::Mat src = RandomMat(32, 8, 3, 27);
  auto dev = ToDevice(queue_, src);
  cl::Event slot;
  Blur8(queue_, dev, 4.0f, &slot);
  const cl::Event first = slot;
  auto out = Blur16(queue_, dev, 5.0f, nullptr, 0, nullptr, &slot);
  ASSERT_NE(slot(), nullptr);
  EXPECT_NE(slot(), first());
  slot.wait();
  EXPECT_EQ(slot.getInfo<CL_EVENT_COMMAND_EXECUTION_STATUS>(), CL_COMPLETE);
  EXPECT_EQ(MaxDiff(ToHost(queue_, out), Blur16Ref(src, 5.0f)), 0);
  auto kawase_like = Blur8(queue_, dev, 3.0f, &slot);
  slot.wait();
  EXPECT_EQ(MaxDiff(ToHost(queue_, kawase_like), Blur8Ref(src, 3.0f)), 0);
}

// While the queue is held up, neither the blur's offsets nor the morphology's
// intermediate image may reach the free lists, where another queue could take them.
TEST_F(SparseBlurTest, IntermediatesStayHeldUntilTheirKernelsRan) {
  auto src = ToDevice(queue_, RandomMat(64, 32, 1, 28));
  cl::UserEvent gate(context_->context());
  cl_event gate_handle = gate();
  Check(clEnqueueMarkerWithWaitList(queue_.handle(), 1, &gate_handle, nullptr), "clEnqueueMarkerWithWaitList");
  auto blurred = Blur16(queue_, src, 9.0f);
  auto closed = Erosion(queue_, src, 2);
  EXPECT_EQ(allocator_->CachedBlocks(), 0u);
  gate.setStatus(CL_COMPLETE);
  queue_.Finish();
  EXPECT_EQ(MaxDiff(ToHost(queue_, blurred), Blur16Ref(RandomMat(64, 32, 1, 28), 9.0f)), 0);
}

}  // namespace
}  // namespace opencl
