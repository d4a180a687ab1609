// Resize, YUV and channel-order kernels against CPU references of the same
// arithmetic, on small images (odd sizes included).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "opencl/resize.h"
#include "opencl/test_support.h"
#include "opencl/transfer.h"
#include "opencl/yuv.h"

namespace opencl {
namespace {

using testing::ClTest;

std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> v(n);
  uint32_t s = seed;
  for (auto& b : v) {
    s = s * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(s >> 24);
  }
  return v;
}

// ---- CPU references --------------------------------------------------------

struct Plain {
  uint32_t w, h, step;
  std::vector<uint8_t> px;  // packed rows
  const uint8_t* at(int x, int y) const { return &px[(static_cast<size_t>(y) * w + x) * step]; }
};

float Ratio(uint32_t src, uint32_t dst) {
  return dst < 2 ? 0.0f : static_cast<float>(src - 1) / static_cast<float>(dst - 1);
}
int Clampi(int v, int hi) { return std::clamp(v, 0, hi); }

std::vector<uint8_t> RefNearest(const Plain& s, uint32_t w, uint32_t h) {
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = s.at(x * s.w / w, y * s.h / h);
      out.insert(out.end(), p, p + s.step);
    }
  return out;
}

// Textbook bilinear: each corner weighted by the area of the opposite sub-rectangle.
std::vector<float> RefBilinear(const Plain& s, uint32_t w, uint32_t h) {
  const float xr = Ratio(s.w, w), yr = Ratio(s.h, h);
  std::vector<float> out;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const float xp = xr * x, yp = yr * y;
      const int xl = Clampi(int(std::floor(xp)), s.w - 1), xh = Clampi(int(std::ceil(xp)), s.w - 1);
      const int yl = Clampi(int(std::floor(yp)), s.h - 1), yh = Clampi(int(std::ceil(yp)), s.h - 1);
      const float fx = xp - std::floor(xp), fy = yp - std::floor(yp);
      for (uint32_t i = 0; i < s.step; ++i) {
        out.push_back(s.at(xl, yl)[i] * (1 - fx) * (1 - fy) + s.at(xh, yl)[i] * fx * (1 - fy) +
                      s.at(xl, yh)[i] * (1 - fx) * fy + s.at(xh, yh)[i] * fx * fy);
      }
    }
  return out;
}

std::vector<uint8_t> RefScaleDown(const Plain& s, uint32_t w, uint32_t h,
                                  const std::vector<std::pair<float, float>>& offsets_dy_dx) {
  const float xr = Ratio(s.w, w), yr = Ratio(s.h, h);
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t i = 0; i < s.step; ++i) {
        int sum = 0;
        for (auto [dy, dx] : offsets_dy_dx) {
          const int sy = Clampi(int(yr * (float(y) + dy)), s.h - 1);
          const int sx = Clampi(int(xr * (float(x) + dx)), s.w - 1);
          sum += s.at(sx, sy)[i];
        }
        out.push_back(static_cast<uint8_t>(sum * (1.0f / offsets_dy_dx.size())));
      }
  return out;
}

const std::vector<std::pair<float, float>> kOffsets4 = {
    {0.25f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.25f}, {0.75f, 0.75f}};
const std::vector<std::pair<float, float>> kOffsets8 = {
    {0.5625f, 0.3125f}, {0.4375f, 0.6875f}, {0.8125f, 0.5625f}, {0.3125f, 0.1875f},
    {0.1875f, 0.8125f}, {0.0625f, 0.4375f}, {0.6875f, 0.9375f}, {0.9375f, 0.0625f}};

int RefY(int r, int g, int b) { return (19595 * r + 38470 * g + 7471 * b + 32768) >> 16; }
// Chroma with the two fused multiply-adds the kernel makes on every target.
void RefUV(int r, int g, int b, int& cb, int& cr) {
  const float fr = float(r), fg = float(g), fb = float(b);
  cr = std::clamp(int(std::fma(-0.071f, fb, std::fma(0.439f, fr, -(0.368f * fg))) + 128.0f), 0, 255);
  cb = std::clamp(int(std::fma(0.439f, fb, std::fma(-0.148f, fr, -(0.291f * fg))) + 128.0f), 0, 255);
}
void RefRGB(int y, int cb, int cr, uint8_t* out) {
  const float u = float(cb - 128), v = float(cr - 128);
  out[0] = uint8_t(std::clamp(int(float(y) + 1.40200f * v), 0, 255));
  out[1] = uint8_t(std::clamp(int(float(y) - 0.34414f * u - 0.71414f * v), 0, 255));
  out[2] = uint8_t(std::clamp(int(float(y) + 1.77200f * u), 0, 255));
}

// ---- resizing --------------------------------------------------------------

class ResizeTest : public ClTest {
 protected:
  Plain Source(uint32_t w, uint32_t h, uint32_t format, uint32_t seed) {
    const uint32_t step = image::BytesPerPixel(format);
    return Plain{w, h, step, Pattern(size_t(w) * h * step, seed)};
  }
};

TEST_F(ResizeTest, MatchCpuReferencesOnOddAndShrinkingSizes) {
  struct Case {
    uint32_t format, sw, sh, dw, dh;
  };
  // Ratios up to 4 carry the downscalers' sub-pixel samples past the last column
  // and row; the references clamp them, so any read past the edge shows.
  const Case cases[] = {{PixelFormat_RGB, 7, 5, 3, 2},   {PixelFormat_RGBA, 9, 9, 3, 3},
                        {PixelFormat_Mono, 13, 7, 4, 3}, {PixelFormat_RGB, 5, 3, 11, 7},
                        {PixelFormat_BGR, 16, 9, 5, 4},  {PixelFormat_RGB, 6, 6, 1, 1},
                        // wide rows: the quotients of the nearest-neighbour columns
                        {PixelFormat_Mono, 1000, 2, 333, 1}, {PixelFormat_RGB, 257, 2, 1023, 3},
                        {PixelFormat_RGB, 1500, 3, 1700, 4}, {PixelFormat_RGBA, 1300, 2, 1200, 3}};
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    const Plain s = Source(c.sw, c.sh, c.format, seed++);
    auto src = DeviceImage(c.format, c.sw, c.sh, s.px);

    EXPECT_EQ(Pixels(Resize(queue_, src, c.dw, c.dh)), RefNearest(s, c.dw, c.dh));
    EXPECT_EQ(Pixels(ScaleDown4(queue_, src, c.dw, c.dh)), RefScaleDown(s, c.dw, c.dh, kOffsets4));
    EXPECT_EQ(Pixels(ScaleDown8(queue_, src, c.dw, c.dh)), RefScaleDown(s, c.dw, c.dh, kOffsets8));

    const std::vector<uint8_t> got = Pixels(ResizeBilinear(queue_, src, c.dw, c.dh));
    const std::vector<float> want = RefBilinear(s, c.dw, c.dh);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i], std::trunc(want[i]), 1.0) << i;  // float rounding may differ by one
    }
  }
}

// The resizers with a row shape, against their references in both shapes: odd
// sizes, rows long enough for several runs and for the sixteen-byte steps, up-
// and downscaling, heights that leave a short last band of rows, sources with
// padded strides and a launcher given a padded result.
TEST_F(ResizeTest, RowShapedResizersInBothShapes) {
  struct Case {
    uint32_t format, sw, sh, dw, dh;
    int64_t src_stride;  // 0: packed
  };
  const Case cases[] = {{PixelFormat_Mono, 256, 144, 1280, 9, 0}, {PixelFormat_Mono, 37, 5, 4133, 3, 40},
                        {PixelFormat_Mono, 4100, 3, 1033, 2, 4111}, {PixelFormat_Mono, 7, 3, 17, 5, 0},
                        {PixelFormat_RGB, 1921, 4, 1500, 3, 5771},  {PixelFormat_RGBA, 301, 3, 1399, 2, 0},
                        {PixelFormat_BGR, 5, 5, 5, 5, 17},          {PixelFormat_Mono, 9, 2, 1, 1, 0},
                        // scales just below one: sixteen columns spread over up to sixteen bytes
                        {PixelFormat_Mono, 1000, 3, 1200, 2, 1003}, {PixelFormat_Mono, 60, 3, 61, 3, 0},
                        {PixelFormat_Mono, 64, 2, 61, 2, 0},
                        // downscales whose 16 lanes span up to 32 source bytes, and beyond
                        {PixelFormat_RGB, 1920, 4, 1280, 3, 0},     {PixelFormat_RGBA, 903, 3, 600, 2, 3613},
                        {PixelFormat_Mono, 1000, 3, 480, 2, 0},     {PixelFormat_RGB, 2000, 2, 640, 3, 6001},
                        // bands of rows: full ones and a short last one
                        {PixelFormat_Mono, 40, 23, 333, 17, 0},      {PixelFormat_RGB, 97, 9, 130, 19, 293},
                        {PixelFormat_RGBA, 1920, 11, 1280, 9, 0},   {PixelFormat_Mono, 3, 2, 50, 3, 0},
                        // three-byte pixels just below one: a step's last lane in a repeated
                        // column below the lane before it (the upper neighbour's bytes)
                        {PixelFormat_RGB, 82, 5, 102, 4, 0},        {PixelFormat_BGR, 146, 3, 182, 2, 0},
                        // one-pixel rows, more of them than a band
                        {PixelFormat_Mono, 5, 12, 1, 10, 0},         {PixelFormat_RGB, 3, 4, 1, 17, 0},
                        // enlargements of two and more (the blur's mask to the frame): rows that
                        // repeat the one before, several bands of rows, steps at the row's end
                        {PixelFormat_Mono, 64, 36, 240, 135, 0},     {PixelFormat_RGB, 48, 27, 97, 70, 150},
                        {PixelFormat_RGBA, 30, 20, 100, 71, 0},      {PixelFormat_Mono, 35, 9, 101, 40, 0},
                        // one-byte enlargements 64 bytes at a time: the blur node's ratio over
                        // several bands, the narrowest source those steps take, scales just below
                        // one and just above it (whose steps' pairs fit one 64-byte window only in
                        // places)
                        {PixelFormat_Mono, 128, 72, 480, 270, 131},  {PixelFormat_Mono, 65, 4, 200, 9, 0},
                        {PixelFormat_Mono, 400, 3, 406, 2, 0},       {PixelFormat_Mono, 405, 3, 400, 2, 0},
                        // two-byte pixels; a last row whose position rounds past the source's last
                        // row, so that its lower row is its upper one with a weight above zero
                        {PixelFormat_UV, 114, 30, 340, 23, 237}};
  struct Resizer {
    const char* name;
    std::shared_ptr<Image> (*make)(Queue&, const std::shared_ptr<Image>&, uint32_t, uint32_t);
    void (*into)(Queue&, const std::shared_ptr<Image>&, const std::shared_ptr<Image>&);
  };
  const Resizer resizers[] = {{"ScaleDown8", ScaleDown8, _Resize8},
                              {"Resize", Resize, _Resize},
                              {"ResizeBilinear", ResizeBilinear, _ResizeBilinear}};
  uint32_t seed = 40;
  for (const Resizer& r : resizers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << r.name << " " << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh
                                        << " step " << image::BytesPerPixel(c.format) << " stride " << c.src_stride);
      const Plain s = Source(c.sw, c.sh, c.format, seed++);
      auto src = Upload(queue_, HostImage(c.format, c.sw, c.sh, s.px, c.src_stride));
      const std::vector<uint8_t> got_new = BothShapes([&] { return Pixels(r.make(queue_, src, c.dw, c.dh)); });
      std::vector<uint8_t> want;
      if (r.into == _ResizeBilinear) {
        // The float reference may round differently by one; both shapes agree exactly.
        const std::vector<float> ref = RefBilinear(s, c.dw, c.dh);
        ASSERT_EQ(got_new.size(), ref.size());
        for (size_t i = 0; i < ref.size(); ++i) ASSERT_NEAR(got_new[i], std::trunc(ref[i]), 1.0) << "byte " << i;
        want = got_new;
      } else {
        want = r.into == _Resize ? RefNearest(s, c.dw, c.dh) : RefScaleDown(s, c.dw, c.dh, kOffsets8);
        EXPECT_EQ(got_new, want);
      }
      // A result with padding after each row: the padding stays as it was.
      const uint32_t row = c.dw * s.step;
      auto padded = Upload(queue_, HostImage(c.format, c.dw, c.dh, std::vector<uint8_t>(size_t{row + 5} * c.dh, 7),
                                             row + 5));
      const std::vector<uint8_t> before = Pixels(padded, row + 5);
      const std::vector<uint8_t> got = BothShapes([&] {
        r.into(queue_, padded, src);
        return Pixels(padded, row + 5);
      });
      for (uint32_t y = 0; y < c.dh; ++y) {
        EXPECT_TRUE(std::equal(want.begin() + size_t{y} * row, want.begin() + size_t{y + 1} * row,
                               got.begin() + size_t{y} * (row + 5)))
            << "row " << y;
        EXPECT_EQ(std::vector<uint8_t>(got.begin() + size_t{y} * (row + 5) + row, got.begin() + size_t{y + 1} * (row + 5)),
                  std::vector<uint8_t>(before.begin() + size_t{y} * (row + 5) + row,
                                       before.begin() + size_t{y + 1} * (row + 5)))
            << "padding of row " << y;
      }
    }
  }
}

TEST_F(ResizeTest, BilinearWeightsAndRatios) {
  auto src = DeviceImage(PixelFormat_Mono, 2, 1, {0, 100});
  EXPECT_EQ(Pixels(ResizeBilinear(queue_, src, 3, 1)), (std::vector<uint8_t>{0, 50, 100}));
  // x_p = 0.25 weights the left pixel by 0.75.
  EXPECT_EQ(Pixels(ResizeBilinear(queue_, src, 5, 1)), (std::vector<uint8_t>{0, 25, 50, 75, 100}));
  // A result of width 1 uses ratio 0: source column 0.
  EXPECT_EQ(Pixels(ResizeBilinear(queue_, src, 1, 2)), (std::vector<uint8_t>{0, 0}));
}

TEST_F(ResizeTest, NearestColumnsAndIdentity) {
  auto src = DeviceImage(PixelFormat_Mono, 4, 1, {10, 20, 30, 40});
  EXPECT_EQ(Pixels(Resize(queue_, src, 2, 1)), (std::vector<uint8_t>{10, 30}));
  EXPECT_EQ(Pixels(Resize(queue_, src, 8, 1)),
            (std::vector<uint8_t>{10, 10, 20, 20, 30, 30, 40, 40}));

  EXPECT_EQ(Resize(queue_, src, 4, 1), src);
  EXPECT_EQ(ResizeBilinear(queue_, src, 4, 1), src);
  EXPECT_EQ(ResizeBilinear(queue_, nullptr, 4, 1), nullptr);
  auto same = ScaleDown8(queue_, src, 4, 1);
  EXPECT_NE(same, src);
  EXPECT_EQ(Pixels(same), (std::vector<uint8_t>{10, 20, 30, 40}));
}

TEST_F(ResizeTest, ScaleDown4TruncatesTheAverage) {
  // 3x3 -> 2x2 (ratio 2): output (0, 0) samples pixels (0..1, 0..1), whose sum
  // 1019 times 0.25 is 254.75.
  auto src = DeviceImage(PixelFormat_Mono, 3, 3, {255, 255, 255, 255, 254, 255, 255, 255, 255});
  EXPECT_EQ(Pixels(ScaleDown4(queue_, src, 2, 2))[0], 254);
}

TEST_F(ResizeTest, LauncherRejectsDifferentFormats) {
  auto src = MakeImage(allocator_, PixelFormat_BGR, 0, 4, 4);
  auto result = MakeImage(allocator_, PixelFormat_RGB, 0, 2, 2);
  struct Case {
    void (*launcher)(Queue&, const std::shared_ptr<Image>&, const std::shared_ptr<Image>&);
    const char* prefix;
  };
  for (const Case& c : {Case{_Resize, "[_Resize]"}, Case{_Resize4, "[_Resize4]"},
                        Case{_Resize8, "[_Resize8]"}, Case{_ResizeBilinear, "[_ResizeBilinear]"}}) {
    try {
      c.launcher(queue_, result, src);
      FAIL() << c.prefix;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string(c.prefix) + " Different pixel format! from 16843544 to 16843664");
    }
  }
}

// ---- YUV -------------------------------------------------------------------

class YuvTest : public ClTest {};

TEST_F(YuvTest, RedBlockAndFullRangeLuma) {
  struct Case {
    uint8_t r, g, b;
    uint8_t y, cb, cr;
  };
  // White's neutral chroma, and colours whose chroma rounding after every
  // multiply and add (instead of the two fused steps) puts one off, either way.
  for (const Case& c : {Case{255, 0, 0, 76, 90, 239}, Case{255, 255, 255, 255, 128, 128},
                        Case{0, 0, 0, 0, 128, 128}, Case{37, 225, 133, 158, 115, 52},
                        Case{46, 255, 174, 183, 123, 41}, Case{163, 161, 25, 146, 68, 138}}) {
    std::vector<uint8_t> px;
    for (int i = 0; i < 4; ++i) px.insert(px.end(), {c.r, c.g, c.b});
    auto planes = ColorConvertRGBToYUV420(queue_, DeviceImage(PixelFormat_RGB, 2, 2, px));
    auto y = planes->plane(PixelFormat_Mono);
    auto uv = planes->plane(PixelFormat_UV);
    ASSERT_TRUE(y && uv);
    EXPECT_EQ(Pixels(y), std::vector<uint8_t>(4, c.y));
    EXPECT_EQ(Pixels(uv), (std::vector<uint8_t>{c.cb, c.cr}));
  }
  std::vector<uint8_t> red;
  for (int i = 0; i < 4; ++i) red.insert(red.end(), {255, 0, 0});
  auto planes = ColorConvertRGBToYUV420(queue_, DeviceImage(PixelFormat_RGB, 2, 2, red));
  auto back = ColorConvertYUV420ToRGB(queue_, planes->plane(PixelFormat_Mono),
                                      planes->plane(PixelFormat_UV));
  EXPECT_EQ(Pixels(back), (std::vector<uint8_t>{231, 9, 8, 231, 9, 8, 231, 9, 8, 231, 9, 8}));
}

// Layout as an NV12 view of the same size; every luma pixel written, also for
// odd sizes (a reused block must not show through).
TEST_F(YuvTest, RGBToYUV420MatchesReferenceOnOddSizes) {
  // Leave bright stale bytes in the luma bucket first.
  { auto stale = ColorConvertRGBToYUV420(queue_, DeviceImage(PixelFormat_RGB, 7, 5,
                                                             std::vector<uint8_t>(105, 255))); }
  queue_.Finish();
  // Padded source rows too: an odd stride of an even-sized frame takes the
  // byte-wise path, an even one the whole-word path.
  struct Case {
    uint32_t w, h;
    int64_t stride;
  };
  for (auto [w, h, stride] : {Case{7, 5, 0}, Case{3, 3, 0}, Case{8, 6, 0}, Case{1, 1, 0},
                              Case{8, 4, 25}, Case{8, 4, 26}}) {
    SCOPED_TRACE(::testing::Message() << w << "x" << h << " stride " << stride);
    const std::vector<uint8_t> px = Pattern(size_t(w) * h * 3, w * 31 + h);
    auto planes = ColorConvertRGBToYUV420(
        queue_, Upload(queue_, HostImage(PixelFormat_RGB, w, h, px, stride)));
    auto y = planes->plane(PixelFormat_Mono);
    auto uv = planes->plane(PixelFormat_UV);
    EXPECT_EQ(planes->width(), w);
    EXPECT_EQ(y->stride(), w);
    EXPECT_EQ(uv->stride(), w);
    EXPECT_EQ(uv->width(), w / 2);
    EXPECT_EQ(uv->height(), h / 2);

    std::vector<uint8_t> want_y;
    for (size_t i = 0; i < size_t(w) * h; ++i) want_y.push_back(RefY(px[3 * i], px[3 * i + 1], px[3 * i + 2]));
    EXPECT_EQ(Pixels(y), want_y);

    std::vector<uint8_t> want_uv;
    for (uint32_t by = 0; by < h / 2; ++by)
      for (uint32_t bx = 0; bx < w / 2; ++bx) {
        int sb = 0, sr = 0;
        for (int d = 0; d < 4; ++d) {
          const size_t i = (size_t(2 * by + d / 2) * w + 2 * bx + d % 2) * 3;
          int cb, cr;
          RefUV(px[i], px[i + 1], px[i + 2], cb, cr);
          sb += cb;
          sr += cr;
        }
        want_uv.push_back(uint8_t((sb + 2) >> 2));
        want_uv.push_back(uint8_t((sr + 2) >> 2));
      }
    if (uv->height() > 0 && uv->width() > 0) {
      EXPECT_EQ(Pixels(uv), want_uv);
    }
  }
}

TEST_F(YuvTest, DecodersMatchReference) {
  const uint32_t w = 6, h = 4;
  const std::vector<uint8_t> y = Pattern(w * h, 5);
  const std::vector<uint8_t> uv = Pattern(w * h / 2, 6);  // (w/2) pairs per row, h/2 rows
  auto rgb = ColorConvertYUV420ToRGB(queue_, DeviceImage(PixelFormat_Mono, w, h, y),
                                     DeviceImage(PixelFormat_UV, w / 2, h / 2, uv));
  std::vector<uint8_t> want(w * h * 3);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c) {
      const uint8_t* p = &uv[(r / 2) * w + (c & ~1u)];
      RefRGB(y[r * w + c], p[0], p[1], &want[(r * w + c) * 3]);
    }
  EXPECT_EQ(Pixels(rgb), want);

  const std::vector<uint8_t> uyvy = Pattern(w * h * 2, 7);
  // UYVY rows hold 2 bytes per pixel.
  auto packed = std::make_shared<image::Unsafe>(const_cast<uint8_t*>(uyvy.data()), PixelFormat_UYVY,
                                                w, h, 2 * w);
  auto rgb2 = ColorConvertYUV422ToRGB(queue_, Upload(queue_, packed));
  std::vector<uint8_t> want2(w * h * 3);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t pair = 0; pair < w / 2; ++pair) {
      const uint8_t* s = &uyvy[r * w * 2 + pair * 4];
      RefRGB(s[1], s[0], s[2], &want2[(r * w + 2 * pair) * 3]);
      RefRGB(s[3], s[0], s[2], &want2[(r * w + 2 * pair + 1) * 3]);
    }
  EXPECT_EQ(Pixels(rgb2), want2);
}

TEST_F(YuvTest, UYVYReadsChannelsByPosition) {
  const uint32_t w = 4, h = 2;
  const std::vector<uint8_t> bgra = Pattern(w * h * 4, 9);
  auto out = ColorConvertRGBToUYVY(queue_, DeviceImage(PixelFormat_BGRA, w, h, bgra));
  EXPECT_EQ(out->stride(), 8);
  std::vector<uint8_t> want;
  for (uint32_t i = 0; i < w * h; i += 2) {
    const uint8_t* p0 = &bgra[i * 4];
    const uint8_t* p1 = p0 + 4;
    int cb0, cr0, cb1, cr1;
    RefUV(p0[2], p0[1], p0[0], cb0, cr0);
    RefUV(p1[2], p1[1], p1[0], cb1, cr1);
    want.insert(want.end(), {uint8_t((cb0 + cb1 + 1) >> 1), uint8_t(RefY(p0[2], p0[1], p0[0])),
                             uint8_t((cr0 + cr1 + 1) >> 1), uint8_t(RefY(p1[2], p1[1], p1[0]))});
  }
  EXPECT_EQ(Pixels(out, 2 * w), want);
}

TEST_F(YuvTest, YUV420ToRGBChecksPlanes) {
  struct Case {
    uint32_t yf, yw, yh, uvf, uvw, uvh;
    const char* message;
  };
  const Case cases[] = {
      {PixelFormat_Y, 640, 480, PixelFormat_UV, 320, 240, "y must be PixelFormat_Mono"},
      {PixelFormat_Mono, 640, 480, PixelFormat_Mono, 320, 240, "uv must be PixelFormat_UV"},
      {PixelFormat_Mono, 640, 480, PixelFormat_UV, 321, 240, "width mismatch"},
      {PixelFormat_Mono, 640, 480, PixelFormat_UV, 320, 241, "height mismatch"},
  };
  for (const Case& c : cases) {
    auto y = MakeImage(allocator_, c.yf, 0, c.yw, c.yh);
    auto uv = MakeImage(allocator_, c.uvf, 0, c.uvw, c.uvh);
    try {
      ColorConvertYUV420ToRGB(queue_, y, uv);
      FAIL() << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// ---- transfer and channel order ---------------------------------------------

class TransferTest : public ClTest {};

TEST(ColorConvertMapping, MappingsInUse) {
  struct Case {
    uint32_t from, to;
    int p[4];
  };
  const Case cases[] = {
      {PixelFormat_BGR, PixelFormat_RGB, {2, 1, 0, -1}},   {PixelFormat_RGBA, PixelFormat_RGB, {0, 1, 2, -1}},
      {PixelFormat_BGRA, PixelFormat_RGB, {2, 1, 0, -1}},  {PixelFormat_ARGB, PixelFormat_RGB, {1, 2, 3, -1}},
      {PixelFormat_RGB, PixelFormat_RGBA, {0, 1, 2, 4}},   {PixelFormat_BGR, PixelFormat_RGBA, {2, 1, 0, 4}},
      {PixelFormat_BGRA, PixelFormat_RGBA, {2, 1, 0, 3}},  {PixelFormat_Mono, PixelFormat_RGB, {0, 0, 0, -1}},
  };
  for (const Case& c : cases) {
    const ChannelMap m = ColorConvertMapping(c.from, c.to);
    EXPECT_EQ(std::vector<int>(m.p, m.p + 4), std::vector<int>(c.p, c.p + 4))
        << std::hex << c.from << " -> " << c.to;
  }
}

TEST_F(TransferTest, ColorConvertOnDevice) {
  auto bgr = DeviceImage(PixelFormat_BGR, 2, 2, {10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30});
  EXPECT_EQ(ColorConvert(queue_, bgr, PixelFormat_BGR), bgr);
  auto rgb = ColorConvert(queue_, bgr, PixelFormat_RGB);
  EXPECT_EQ(rgb->stride(), 6);
  EXPECT_EQ(Pixels(rgb, 6), (std::vector<uint8_t>{30, 20, 10, 30, 20, 10, 30, 20, 10, 30, 20, 10}));
  EXPECT_EQ(Pixels(ColorConvert(queue_, bgr, PixelFormat_RGBA)),
            (std::vector<uint8_t>{30, 20, 10, 255, 30, 20, 10, 255, 30, 20, 10, 255, 30, 20, 10, 255}));
  auto bgra = DeviceImage(PixelFormat_BGRA, 1, 1, {1, 2, 3, 4});
  EXPECT_EQ(Pixels(ColorConvert(queue_, bgra, PixelFormat_RGBA)), (std::vector<uint8_t>{3, 2, 1, 4}));
  auto mono = DeviceImage(PixelFormat_Mono, 2, 1, {7, 9});
  EXPECT_EQ(Pixels(ColorConvert(queue_, mono, PixelFormat_RGB)), (std::vector<uint8_t>{7, 7, 7, 9, 9, 9}));
}

// Rows of many pixels, and rows split into runs in the row shape: every
// conversion in use, byte for byte as its mapping says, in both shapes.
TEST_F(TransferTest, ColorConvertWideRowsInBothShapes) {
  struct Case {
    uint32_t from, to, w;
  };
  for (const Case& c : {Case{PixelFormat_BGR, PixelFormat_RGB, 37}, Case{PixelFormat_BGR, PixelFormat_RGB, 1500},
                        Case{PixelFormat_RGB, PixelFormat_RGBA, 1100}, Case{PixelFormat_BGRA, PixelFormat_RGB, 45},
                        Case{PixelFormat_Mono, PixelFormat_RGB, 4200}}) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.from << " -> " << c.to << std::dec << " width " << c.w);
    const uint32_t h = 3, sbpp = image::BytesPerPixel(c.from), tbpp = image::BytesPerPixel(c.to);
    const std::vector<uint8_t> px = Pattern(size_t{c.w} * h * sbpp, c.w);
    auto src = DeviceImage(c.from, c.w, h, px);
    const ChannelMap m = ColorConvertMapping(c.from, c.to);
    std::vector<uint8_t> want(size_t{c.w} * h * tbpp);
    for (size_t p = 0; p < size_t{c.w} * h; ++p)
      for (uint32_t i = 0; i < tbpp; ++i) want[p * tbpp + i] = m.p[i] == 4 ? 255 : px[p * sbpp + m.p[i]];
    EXPECT_EQ(BothShapes([&] { return Pixels(ColorConvert(queue_, src, c.to)); }), want);
  }
}

TEST_F(TransferTest, RoundTripKeepsPaddedStride) {
  auto host = HostImage(PixelFormat_RGB, 5, 3, Pattern(45, 3), 16);
  auto device = Upload(queue_, host);
  EXPECT_EQ(device->stride(), 16);
  auto back = Download(queue_, device);
  EXPECT_EQ(back->stride(), 16);
  EXPECT_EQ(back->format(), PixelFormat_RGB);
  EXPECT_EQ(back->dims(), host->dims());
  EXPECT_TRUE(std::equal(host->data(), host->data() + host->size(), back->data()));

  image::Heap other(PixelFormat_RGB, 5, 3, 15);
  std::vector<uint8_t> before(other.data(), other.data() + other.size());
  try {
    Download(queue_, device, other);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "stride mismatch");
  }
  EXPECT_EQ(std::vector<uint8_t>(other.data(), other.data() + other.size()), before);
}

}  // namespace
}  // namespace opencl
