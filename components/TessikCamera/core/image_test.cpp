/*
 * Checks the colour conversion, the plane layout of the views, picture decoding and resizing
 * against values worked out by hand. The pictures are built in memory, so no image files are
 * needed.
 */
#include "components/TessikCamera/core/image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// White and black show that greys keep chroma at 128. Blue and red each push one chroma sum to
// 256, which has to come out as 255 and not wrap to 0.
TEST(RgbToYuv, FullRangeBt601WithClampedChroma) {
  struct {
    uint8_t r, g, b, y, u, v;
  } cases[] = {
      {255, 255, 255, 255, 128, 128},
      {0, 0, 0, 0, 128, 128},
      {0, 0, 255, 29, 255, 107},   // U clamps
      {255, 0, 0, 76, 85, 255},    // V clamps
      {0, 255, 0, 150, 44, 21},
  };
  for (const auto& c : cases) {
    const image::Yuv p = image::RgbToYuv(c.r, c.g, c.b);
    EXPECT_EQ(p.y, c.y) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(p.u, c.u) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(p.v, c.v) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
}

TEST(RgbToYuvPlanes, FullSizeLumaAndInterleavedChroma) {
  auto rgb = image::STBImage::Create(PixelFormat_RGB, 4, 2, 3);
  ASSERT_TRUE(rgb);
  // Create leaves the pixels uninitialised, so the black background has to be written first.
  std::memset(rgb->data(), 0, static_cast<size_t>(rgb->size()));
  rgb->data()[3 * 5 + 2] = 255;  // pixel (1, 1) blue
  auto planes = image::RgbToYuvPlanes(rgb);
  ASSERT_TRUE(planes);
  auto y = planes->plane(PixelFormat_Y);
  auto uv = planes->plane(PixelFormat_UV);
  ASSERT_TRUE(y && uv);
  EXPECT_EQ(uv->width(), 4u);
  EXPECT_EQ(uv->stride(), 8);
  EXPECT_EQ(y->data()[5], 29);
  // Chroma has two bytes per pixel and a stride of 8, so pixel (1, 1) starts at 8 + 2, U before V.
  EXPECT_EQ(uv->data()[8 + 2], 255);
  EXPECT_EQ(uv->data()[8 + 3], 107);
  EXPECT_EQ(uv->data()[0], 128);
}

TEST(ImageViews, I420PlanesAndPlanarMap) {
  // The views only place their planes in the buffer; they never touch its bytes.
  std::vector<uint8_t> frame(1280 * 720 * 3 / 2);
  image::I420 view(frame.data(), 1280, 720);
  auto u = view.plane(PixelFormat_U);
  auto v = view.plane(PixelFormat_V);
  ASSERT_TRUE(u && v);
  // U follows the 1280 x 720 luma bytes, and V comes another 640 x 360 = 230400 bytes later.
  EXPECT_EQ(u->data() - frame.data(), 921600);
  EXPECT_EQ(v->data() - frame.data(), 1152000);
  EXPECT_EQ(u->width(), 640u);
  EXPECT_EQ(v->height(), 360u);
  EXPECT_FALSE(view.plane(PixelFormat_UV));

  image::NV12 nv12(frame.data(), 1280, 720);
  EXPECT_EQ(nv12.plane(PixelFormat_UV)->data() - frame.data(), 921600);

  image::ImagePlanarMap<image::Image> map(8, 8);
  auto first = std::make_shared<image::Unsafe>(nullptr, PixelFormat_Y, 8, 8, 8);
  auto second = std::make_shared<image::Unsafe>(nullptr, PixelFormat_Y, 4, 4, 4);
  map.add(first);
  map.add(second);
  // Planes are looked up by format, and the one added last wins even though its size differs from
  // the map's.
  EXPECT_EQ(map.plane(PixelFormat_Y), second);
  EXPECT_FALSE(map.plane(PixelFormat_UV));
}

TEST(STBImage, DecodeRejectsWhatIsNoPicture) {
  // These bytes pass the null and size checks, so the refusal comes from the decoder itself.
  const uint8_t junk[] = {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'g'};
  EXPECT_FALSE(image::STBImage::Decode(junk, sizeof junk));
  EXPECT_FALSE(image::STBImage::Decode(nullptr, 0));
  EXPECT_FALSE(image::STBImage::Create(PixelFormat_RGB, 0, 10, 3));
}

// The two channels hold different values, so a resize that mixed them, or whose filter weights did
// not add up to one, would change some byte. 255 also sits at the top of the range, where an
// overshoot would show.
TEST(ResizeImage, UniformPictureStaysUniformAtAnySize) {
  auto rgb = image::STBImage::Create(PixelFormat_UV, 16, 9, 2);
  ASSERT_TRUE(rgb);
  for (int64_t i = 0; i < rgb->size(); i += 2) {
    rgb->data()[i] = 255;
    rgb->data()[i + 1] = 107;
  }
  auto out = image::ResizeImage(rgb, 640, 360);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->format(), PixelFormat_UV);
  EXPECT_EQ(out->stride(), 1280);
  for (int64_t i = 0; i < out->size(); i += 2) {
    ASSERT_EQ(out->data()[i], 255);
    ASSERT_EQ(out->data()[i + 1], 107);
  }
}

}  // namespace
