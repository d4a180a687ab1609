/*
 * Holds the two device blending calls to host-side references byte for byte, and pins down their
 * rounding, their shortcut and their rejections. Images are made on the host, uploaded with
 * ToDevice, blended on the fixture's queue_, read back with ToHost and compared with a tolerance
 * of zero. The two reference tests pass launch and read-back to testing::InBothShapes as one
 * callable, so one expected image serves whichever launch shape is in force.
 */
#include "opencl/blend.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "opencl/test_support.h"
#include "opencl/testing/effect_images.h"
#include "opencl/testing/effects_reference.h"

namespace opencl {
namespace {

using testing::AlphaBlending2Ref;
using testing::AlphaBlendingRef;
using testing::FirstDiff;
using testing::MaxDiff;
using testing::RandomMat;
using testing::ToDevice;
using testing::ToHost;

class BlendTest : public testing::ClTest {};

TEST_F(BlendTest, AlphaBlendingMatchesReference) {
  struct Case {
    int w, h, channels, pad;
  };
  // The last ones take whole 16-pixel steps and, in the row shape, runs.
  for (const Case& c : {Case{1, 1, 1, 0}, Case{7, 5, 3, 5}, Case{33, 17, 4, 0}, Case{16, 9, 3, 0},
                        Case{45, 4, 1, 1}, Case{1500, 3, 3, 2}, Case{1100, 2, 4, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.channels << " pad " << c.pad);
    const cv::Mat back = RandomMat(c.w, c.h, c.channels, 1, c.pad);
    const cv::Mat fore = RandomMat(c.w, c.h, c.channels, 2);
    const cv::Mat alpha = RandomMat(c.w + 2, c.h + 1, 1, 3, 3);  // larger than back, strided
    auto dev_back = ToDevice(queue_, back), dev_fore = ToDevice(queue_, fore), dev_alpha = ToDevice(queue_, alpha);
    const cv::Mat got = testing::InBothShapes(queue_, [&] {
      auto out = AlphaBlending(queue_, dev_back, dev_fore, dev_alpha);
      // Output rows are packed, however the background was padded on the host: width 7 with 3
      // channels must give stride 21, also in the case with pad 5.
      EXPECT_EQ(out->stride(), c.w * c.channels);
      return ToHost(queue_, out);
    });
    // The mask may be larger than the background; its top-left part counts, so the reference gets
    // just that cut out, such as 7x5 of a 9x6 mask.
    const cv::Mat want = AlphaBlendingRef(back, fore, alpha(cv::Rect(0, 0, c.w, c.h)));
    EXPECT_EQ(MaxDiff(got, want), 0) << FirstDiff(got, want);
  }
}

TEST_F(BlendTest, AlphaBlendingDividesBy256) {
  const cv::Mat back = (cv::Mat_<uint8_t>(1, 5) << 0, 1, 2, 128, 255);
  const cv::Mat white(1, 5, CV_8UC1, cv::Scalar(255));
  const cv::Mat none(1, 5, CV_8UC1, cv::Scalar(0));
  const cv::Mat full(1, 5, CV_8UC1, cv::Scalar(255));
  auto b = ToDevice(queue_, back);
  auto f = ToDevice(queue_, white);
  // Mask 0 keeps the background, yet not unchanged. The expected bytes fit (255 * v + 1) / 256
  // rounded down: 1 gives 256 / 256 = 1, 2 gives 511 / 256 = 1, and 255 gives 65026 / 256 = 254.
  const cv::Mat under = ToHost(queue_, AlphaBlending(queue_, b, f, ToDevice(queue_, none)));
  EXPECT_EQ(MaxDiff(under, (cv::Mat_<uint8_t>(1, 5) << 0, 1, 1, 127, 254)), 0);
  // Under a full mask the background drops out, so all five pixels agree; white loses one step
  // here too and ends at 254.
  const cv::Mat over = ToHost(queue_, AlphaBlending(queue_, b, f, ToDevice(queue_, full)));
  EXPECT_EQ(MaxDiff(over, cv::Mat(1, 5, CV_8UC1, cv::Scalar(254))), 0);
}

TEST_F(BlendTest, AlphaBlendingRejectsImagesThatDoNotFit) {
  auto back = ToDevice(queue_, RandomMat(8, 6, 3, 1));
  auto alpha = ToDevice(queue_, RandomMat(8, 6, 1, 2));
  // Each call breaks one rule and keeps the others: first the width (7 against 8), then the
  // channel count (4 against 3).
  EXPECT_THROW(AlphaBlending(queue_, back, ToDevice(queue_, RandomMat(7, 6, 3, 3)), alpha), std::invalid_argument);
  EXPECT_THROW(AlphaBlending(queue_, back, ToDevice(queue_, RandomMat(8, 6, 4, 3)), alpha), std::invalid_argument);
  // The background doubles as a foreground that surely fits, which leaves the mask, one row short,
  // as the sole reason to throw.
  EXPECT_THROW(AlphaBlending(queue_, back, back, ToDevice(queue_, RandomMat(8, 5, 1, 3))), std::invalid_argument);
}

TEST_F(BlendTest, AlphaBlending2WithoutForegroundReturnsBackground) {
  auto back = ToDevice(queue_, RandomMat(4, 4, 3, 1), PixelFormat_BGR);
  // Compares the pointers, not the pixels: the very same image comes back, still BGR, whereas a
  // real blend yields a new RGBA one.
  EXPECT_EQ(AlphaBlending2(queue_, back, nullptr), back);
}

TEST_F(BlendTest, AlphaBlending2MatchesReference) {
  struct Case {
    int back_w, back_h, fore_w, fore_h, offset_x, offset_y;
    float rotate_rad;
  };
  // Smaller foreground at the corner, shifted either way, larger than the
  // frame, turned about its centre.
  // Wide rows (runs in the row shape): a foreground that starts and ends
  // inside a step of four pixels, one reaching past the frame's left edge, a
  // turned one, and offsets beyond every pixel.
  for (const Case& c : {Case{13, 9, 5, 4, 0, 0, 0.0f}, Case{13, 9, 6, 7, 2, -3, 0.0f},
                        Case{6, 5, 9, 8, -1, 1, 0.0f}, Case{12, 10, 8, 6, 1, 0, 0.3f},
                        Case{1501, 4, 703, 3, 13, 1, 0.0f}, Case{1100, 3, 1000, 4, -35, -1, 0.0f},
                        Case{1203, 3, 301, 2, 5, 0, 0.2f}, Case{1030, 2, 20, 2, 1 << 24, 0, 0.0f},
                        Case{1030, 2, 1040, 2, -(1 << 24) + 3, 0, 0.0f}}) {
    SCOPED_TRACE(::testing::Message() << c.fore_w << "x" << c.fore_h << " offset " << c.offset_x << ","
                                      << c.offset_y);
    const cv::Mat back_bgr = RandomMat(c.back_w, c.back_h, 3, 4, 2);
    const cv::Mat fore = RandomMat(c.fore_w, c.fore_h, 4, 5, c.fore_w > 100 ? 3 : 0);
    const cv::Mat got = testing::InBothShapes(queue_, [&] {
      auto out = AlphaBlending2(queue_, ToDevice(queue_, back_bgr, PixelFormat_BGR), ToDevice(queue_, fore),
                                c.offset_x, c.offset_y, c.rotate_rad);
      EXPECT_EQ(out->format(), PixelFormat_RGBA);
      return ToHost(queue_, out);
    });
    cv::Mat back_rgba;
    cv::Mat channels[3];
    cv::split(back_bgr, channels);
    // The output is RGBA, so the reference starts from the same frame with its planes reversed
    // from BGR and an opaque fourth channel of 255 added.
    cv::merge(std::vector<cv::Mat>{channels[2], channels[1], channels[0],
                                   cv::Mat(back_bgr.size(), CV_8UC1, cv::Scalar(255))},
              back_rgba);
    const cv::Mat want = AlphaBlending2Ref(back_rgba, fore, c.offset_x, c.offset_y, c.rotate_rad);
    EXPECT_EQ(MaxDiff(got, want), 0) << FirstDiff(got, want);
  }
}

TEST_F(BlendTest, AlphaBlending2RejectsNonInterleavedFormats) {
  auto rgb = ToDevice(queue_, RandomMat(4, 4, 3, 1));
  // Allocated but not filled: the format alone has to cause the rejection, before any pixel
  // matters.
  auto floats = MakeImage(queue_.allocator(), PixelFormat_RGBF, 0, 4, 4);
  // Caught by hand because the message is checked as well: it tells whether the background or the
  // foreground was refused. The other argument is a valid RGB image in both calls.
  try {
    AlphaBlending2(queue_, floats, rgb);
    FAIL() << "no throw";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "AlphaBlending background with transform only support RGB format");
  }
  try {
    AlphaBlending2(queue_, rgb, floats);
    FAIL() << "no throw";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "AlphaBlending foreground with transform only support RGB(A) format");
  }
}

}  // namespace
}  // namespace opencl
