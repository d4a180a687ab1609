/*
 * Checks ToFloat and FromFloat by running them on the device and comparing the pixels read back
 * with values worked out on the host. Bytes from Ramp or written by hand go up through
 * DeviceImage, pass the conversion under test and come back through Pixels or Floats. ToFloatRef
 * supplies the expected floats; the inverse is judged by a round trip and by values at the
 * rounding and clamping edges.
 */
#include "opencl/to_float.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "image/pixel_format.h"
#include "opencl/test_support.h"

namespace opencl {
namespace {

class ToFloatTest : public testing::ClTest {
 protected:
  // Copies the bytes read back into floats, since reading them through a cast pointer would break
  // the aliasing rules. The integer division ignores a tail shorter than 4 bytes.
  std::vector<float> Floats(const std::shared_ptr<Image>& device) {
    const auto bytes = Pixels(device);
    std::vector<float> f(bytes.size() / 4);
    std::memcpy(f.data(), bytes.data(), f.size() * 4);
    return f;
  }
};

// The reference twin: every byte in order becomes min + byte * (max - min) / 255.
std::vector<float> ToFloatRef(const std::vector<uint8_t>& bytes, float min, float max) {
  const float c = (max - min) / 255.0f;
  std::vector<float> out;
  for (uint8_t b : bytes) out.push_back(min + static_cast<float>(b) * c);
  return out;
}

// Bytes 0, step, 2 x step and so on, wrapped at 256: with step 7, index 37 gives 259 % 256 = 3. An
// odd step passes through all 256 values before repeating, so neighbouring channels differ and a
// swap shows.
std::vector<uint8_t> Ramp(size_t n, int step = 7) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * step) % 256);
  return v;
}

TEST_F(ToFloatTest, CodeTableAndStrides) {
  struct Case {
    uint32_t in, out;
    uint32_t bytes_per_pixel;
  };
  const Case cases[] = {
      {PixelFormat_RGB, 0x03010C18, 12},  {PixelFormat_BGR, 0x03010C90, 12},  {PixelFormat_RGBA, 0x0301101B, 16},
      {PixelFormat_ARGB, 0x0301106C, 16}, {PixelFormat_BGRA, 0x03011093, 16}, {PixelFormat_ABGR, 0x030110E4, 16},
      {PixelFormat_Mono, 0x03010400, 4},  {PixelFormat_Y, 0x03010400, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.in);
    const uint32_t w = 5, h = 3;
    const auto bytes = Ramp(static_cast<size_t>(w) * h * image::BytesPerPixel(c.in));
    auto out = ToFloat(queue_, DeviceImage(c.in, w, h, bytes), 0.0f, 1.0f);
    EXPECT_EQ(out->format(), c.out);
    EXPECT_EQ(out->stride(), int64_t{c.bytes_per_pixel} * w);
    EXPECT_EQ(out->width(), w);
    EXPECT_EQ(out->height(), h);
    const auto got = Floats(out);
    const auto want = ToFloatRef(bytes, 0.0f, 1.0f);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_FLOAT_EQ(got[i], want[i]) << "value " << i;
  }
}

TEST_F(ToFloatTest, DetectorInputOf128By128Rgb) {
  std::vector<uint8_t> bytes(128 * 128 * 3, 0);
  bytes[0] = 255;               // first pixel's red
  // Pixel (1, 1) is number 1 x 128 + 1 = 129, so its third channel is byte 389.
  bytes[3 * 129 + 2] = 255;     // blue of pixel (1, 1)
  bytes.back() = 128;
  auto out = ToFloat(queue_, DeviceImage(PixelFormat_RGB, 128, 128, bytes), 0.0f, 1.0f);
  EXPECT_EQ(out->format(), 0x03010C18u);
  EXPECT_EQ(out->stride(), 1536);
  const auto f = Floats(out);
  ASSERT_EQ(f.size(), 128u * 128 * 3);
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_EQ(f[1], 0.0f);
  EXPECT_EQ(f[3 * 129 + 2], 1.0f);
  EXPECT_FLOAT_EQ(f.back(), 128.0f / 255.0f);
}

TEST_F(ToFloatTest, BgrKeepsItsChannelOrderAndOtherRangesScale) {
  const std::vector<uint8_t> bytes = {10, 20, 30, 255, 0, 128};
  auto out = ToFloat(queue_, DeviceImage(PixelFormat_BGR, 2, 1, bytes), -1.0f, 1.0f);
  EXPECT_EQ(out->format(), 0x03010C90u);
  const auto got = Floats(out);
  const auto want = ToFloatRef(bytes, -1.0f, 1.0f);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << i;
  // Over a range of 2, byte 255 gives -1 + 255 x 2 / 255 = 1 and byte 0 gives min itself.
  EXPECT_FLOAT_EQ(got[3], 1.0f);
  EXPECT_FLOAT_EQ(got[4], -1.0f);
}

TEST_F(ToFloatTest, FormatsWiderThanOneByteOutsideTheTableAreRefused) {
  // Four bytes per pixel would become 16 bytes in an output with room for 4.
  for (uint32_t code : {PixelFormat_UYVY, PixelFormat_UV, PixelFormat_RGBF, PixelFormat_MonoF}) {
    SCOPED_TRACE(::testing::Message() << std::hex << code);
    // No pixels are written, because the refusal must come from the format alone.
    auto src = MakeImage(queue_.allocator(), code, 0, 4, 2);
    EXPECT_THROW(ToFloat(queue_, src, 0.0f, 1.0f), std::invalid_argument);
  }
}

TEST_F(ToFloatTest, FromFloatIsTheClampedInverse) {
  const auto bytes = Ramp(6 * 4 * 4, 11);
  auto dev = DeviceImage(PixelFormat_BGRA, 6, 4, bytes);
  auto back = FromFloat(queue_, ToFloat(queue_, dev, -2.0f, 3.0f), -2.0f, 3.0f);
  EXPECT_EQ(back->format(), PixelFormat_BGRA);
  EXPECT_EQ(back->stride(), 24);
  // One byte step is 5 / 255, about 0.0196, far more than the float error here, so rounding to
  // nearest restores each byte exactly.
  EXPECT_EQ(Pixels(back), bytes);

  // Values outside the range clamp; halves round to nearest.
  std::vector<float> values = {-0.5f, 0.0f, 0.5f / 255.0f * 0.999f, 1.5f / 255.0f * 1.001f, 1.0f, 7.0f};
  // Times 255 the values are -127.5, 0, 0.4995, 1.5015, 255 and 1785, hence the expected bytes 0,
  // 0, 0, 2, 255, 255.
  std::vector<uint8_t> raw(values.size() * 4);
  std::memcpy(raw.data(), values.data(), raw.size());
  auto floats = DeviceImage(PixelFormat_MonoF, 6, 1, raw);
  auto mono = FromFloat(queue_, floats, 0.0f, 1.0f);
  EXPECT_EQ(mono->format(), PixelFormat_Mono);
  EXPECT_EQ(Pixels(mono), (std::vector<uint8_t>{0, 0, 0, 2, 255, 255}));

  // dev still holds 8-bit BGRA, which is no float code; the next call would divide by max - min =
  // 0.
  EXPECT_THROW(FromFloat(queue_, dev, 0.0f, 1.0f), std::invalid_argument);
  EXPECT_THROW(FromFloat(queue_, floats, 1.0f, 1.0f), std::invalid_argument);
}

}  // namespace
}  // namespace opencl
