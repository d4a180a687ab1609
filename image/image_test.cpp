/*
 * Checks the host image types by exact numbers and by pointer identity: code fields, default
 * strides, plane offsets, matrix types and channel order. Pixels start in a local buffer or a Heap
 * and are then wrapped by a view, a planar splitter or a matrix. Comparing data() addresses
 * afterwards tells sharing from copying. Views do not own their bytes, so a buffer is declared
 * before whatever looks at it.
 */
#include "image/image.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "image/plain/planar_map.h"

namespace image {
namespace {

TEST(PixelFormat, FieldsOfCodes) {
  EXPECT_EQ(BytesPerPixel(PixelFormat_RGBA), 4u);
  EXPECT_EQ(FormatKind(PixelFormat_UV), kKindYuv);
  // The low byte of BGR is 0x90, binary 10 01 00 00: red at 2, green at 1, blue at 0.
  EXPECT_EQ(RedPos(PixelFormat_BGR), 2u);
  EXPECT_EQ(BluePos(PixelFormat_BGR), 0u);
  EXPECT_EQ(AlphaPos(PixelFormat_ARGB), 0u);
  EXPECT_EQ(RedPos(PixelFormat_ARGB), 1u);
  EXPECT_EQ(RedPos(PixelFormat_Mono), 0u);
  // 641 x 3 = 1923: the default stride is not rounded up to an alignment.
  EXPECT_EQ(DefaultStride(PixelFormat_RGB, 641), 1923);
}

TEST(Heap, DefaultStrideZeroFillAndEmptyThrows) {
  Heap heap(PixelFormat_RGBA, 3, 2, 0);
  EXPECT_EQ(heap.stride(), 12);
  EXPECT_EQ(heap.size(), 24);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(heap.data()[i], 0);
  EXPECT_EQ(heap.dims(), std::make_pair(3u, 2u));
  EXPECT_EQ(heap.area(), 6u);

  // Width 0 makes the default stride 0 x 3 = 0, so four rows still hold no bytes and data() has no
  // first byte to give.
  Heap empty(PixelFormat_RGB, 0, 4, 0);
  EXPECT_THROW(empty.data(), std::out_of_range);
}

TEST(Unsafe, KeepsZeroStride) {
  uint8_t byte = 0;
  // Heap would turn this 0 into 30; a view keeps it, so size() is 0 x 10 = 0 although the
  // dimensions are not zero.
  Unsafe view(&byte, PixelFormat_RGB, 10, 10, 0);
  EXPECT_EQ(view.stride(), 0);
  EXPECT_EQ(view.size(), 0);
  EXPECT_EQ(view.data(), &byte);
}

TEST(NV12, PlanesAndOddSizes) {
  struct Case {
    uint32_t w, h, cw, ch;
    ptrdiff_t uv_offset;
  };
  // The odd case pins the rounding: luma takes 641 x 481 = 308321 bytes, and the chroma size
  // rounds down to 320 x 240.
  for (const Case& c : {Case{640, 480, 320, 240, 307200}, Case{641, 481, 320, 240, 308321}}) {
    std::vector<uint8_t> buf(c.w * c.h + c.w * (c.h / 2));
    NV12 nv12(buf.data(), c.w, c.h);
    auto y = nv12.plane(PixelFormat_Y);
    auto uv = nv12.plane(PixelFormat_UV);
    ASSERT_TRUE(y && uv);
    EXPECT_EQ(y->data(), buf.data());
    EXPECT_EQ(y->stride(), c.w);
    EXPECT_EQ(y->dims(), std::make_pair(c.w, c.h));
    EXPECT_EQ(uv->data() - buf.data(), c.uv_offset);
    EXPECT_EQ(uv->dims(), std::make_pair(c.cw, c.ch));
    // Chroma rows keep the luma stride: 320 pairs fill 640 bytes, yet the next row starts 641
    // bytes on.
    EXPECT_EQ(uv->stride(), c.w);
    EXPECT_EQ(nv12.width(), c.w);
    EXPECT_EQ(nv12.plane(PixelFormat_Mono), nullptr);
  }
}

TEST(CVImage, StrideOfPaddedMatrixAndHeaders) {
  std::vector<uint8_t> buf(16 * 2);
  // Five RGB pixels fill 15 bytes of a 16-byte row, so a stride computed from the width would give
  // 15 and fail below.
  cv::Mat padded(2, 5, CV_8UC3, buf.data(), 16);
  auto img = MakeCVImage(padded, PixelFormat_RGB);
  EXPECT_EQ(img->stride(), 16);
  EXPECT_EQ(img->width(), 5u);
  EXPECT_EQ(img->data(), buf.data());

  CVImage header(*img);
  EXPECT_EQ(header.data(), buf.data());
  EXPECT_EQ(header.stride(), 16);
  EXPECT_EQ(header.format(), PixelFormat_RGB);
}

TEST(ToMat, TypeFromCode) {
  struct Case {
    uint32_t code;
    int type;
  };
  // For the float kind the channels follow from the bytes: RGBF has 12 per pixel, hence three
  // floats. UV and UYVY have two bytes per group but still map to a single 8-bit channel.
  for (const Case& c : {Case{PixelFormat_RGBF, CV_32FC3}, Case{PixelFormat_UV, CV_8UC1},
                        Case{PixelFormat_RGBA, CV_8UC4}, Case{PixelFormat_Mono, CV_8UC1},
                        Case{PixelFormat_MonoF, CV_32FC1}, Case{PixelFormat_UYVY, CV_8UC1}}) {
    auto heap = std::make_shared<Heap>(c.code, 4, 2, 0);
    cv::Mat m = ToMat(heap);
    EXPECT_EQ(m.type(), c.type) << std::hex << c.code;
    EXPECT_EQ(m.data, heap->data());
    EXPECT_EQ(static_cast<int64_t>(m.step[0]), heap->stride());
  }
}

// Two pixels, each channel byte distinct, through a padded source.
TEST(CVImage, ConvertingCopyMovesChannelsByPosition) {
  struct Case {
    uint32_t from, to;
    std::vector<uint8_t> src, want;  // two pixels
  };
  // BGRA to ARGB traced: 1, 2, 3, 4 are B, G, R, A and come out as A, R, G, B = 4, 3, 2, 1. A
  // source without alpha gets 255, and a target without alpha drops it.
  const Case cases[] = {
      {PixelFormat_RGB, PixelFormat_RGB, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
      {PixelFormat_BGR, PixelFormat_RGB, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
      {PixelFormat_RGB, PixelFormat_RGBA, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 255, 4, 5, 6, 255}},
      {PixelFormat_BGRA, PixelFormat_ARGB, {1, 2, 3, 4, 5, 6, 7, 8}, {4, 3, 2, 1, 8, 7, 6, 5}},
      {PixelFormat_RGBA, PixelFormat_BGR, {1, 2, 3, 4, 5, 6, 7, 8}, {3, 2, 1, 7, 6, 5}},
  };
  for (const Case& c : cases) {
    const size_t bpp = BytesPerPixel(c.from);
    std::vector<uint8_t> buf(32, 0xEE);  // stride 32: padded rows must not leak in
    std::copy(c.src.begin(), c.src.end(), buf.begin());
    Unsafe src(buf.data(), c.from, 2, 1, 32);
    CVImage copy(src, c.to);
    EXPECT_EQ(copy.format(), c.to);
    EXPECT_NE(copy.data(), buf.data());
    // With a single row, the expected byte count is also the packed stride, 8 for two RGBA pixels,
    // whatever the source stride of 32.
    EXPECT_EQ(copy.stride(), static_cast<int64_t>(c.want.size())) << bpp;  // packed
    EXPECT_EQ(std::vector<uint8_t>(copy.data(), copy.data() + c.want.size()), c.want)
        << std::hex << c.from << " -> " << c.to;
  }
}

TEST(ImagePlanarMap, PlanesByOwnCode) {
  ImagePlanarMap<Image> map(4, 2);
  auto y = std::make_shared<Heap>(PixelFormat_Y, 4, 2, 0);
  auto uv = std::make_shared<Heap>(PixelFormat_UV, 2, 1, 0);
  map.add(y);
  map.add(uv);
  auto y2 = std::make_shared<Heap>(PixelFormat_Y, 4, 2, 0);
  map.add(y2);  // replaces the first plane of that code
  EXPECT_EQ(map.plane(PixelFormat_Y), y2);
  EXPECT_EQ(map.plane(PixelFormat_UV), uv);
  EXPECT_EQ(map.plane(PixelFormat_Mono), nullptr);
  // The size comes from the constructor, not from a plane; the UV plane here is only 2 wide.
  EXPECT_EQ(map.width(), 4u);
}

}  // namespace
}  // namespace image
