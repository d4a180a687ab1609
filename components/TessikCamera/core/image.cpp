/*
 * Creates, decodes, resizes and converts pictures held in malloc'd buffers. Create and Decode pass
 * ownership of the pixels to the object they return, while ResizeImage and RgbToYuvPlanes write
 * into buffers from Create and leave their source unchanged. Rejected input gives an empty
 * pointer, so a result has to be tested before use.
 */
#include "components/TessikCamera/core/image.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#include "stb_image.h"
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include "stb_image_resize.h"
#pragma GCC diagnostic pop

namespace image {

// Create uses malloc and so does stb_image by default, so one free() serves buffers from both
// factories.
STBImage::~STBImage() { std::free(data()); }

std::shared_ptr<STBImage> STBImage::Create(uint32_t format, int32_t width, int32_t height,
                                           int bytes_per_pixel) {
  if (width <= 0 || height <= 0 || bytes_per_pixel <= 0) return nullptr;
  // The cast on the first factor makes the whole product 64-bit; as int, 40000 x 30000 x 2 would
  // already overflow.
  const uint64_t bytes = static_cast<uint64_t>(width) * height * bytes_per_pixel;
  // Half of size_t's range is the largest offset a signed pointer difference can hold.
  if (bytes > std::numeric_limits<size_t>::max() / 2) return nullptr;
  auto* data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)));
  if (!data) return nullptr;
  return std::shared_ptr<STBImage>(new STBImage(data, format, static_cast<uint32_t>(width),
                                                static_cast<uint32_t>(height),
                                                static_cast<int64_t>(width) * bytes_per_pixel));
}

std::shared_ptr<STBImage> STBImage::Decode(const uint8_t* bytes, size_t size) {
  if (!bytes || size == 0 || size > static_cast<size_t>(std::numeric_limits<int>::max())) return nullptr;
  int w = 0, h = 0, channels = 0;
  // The last argument forces three channels whatever the picture holds, which is why the stride is
  // w * 3 and the reported channel count goes unused.
  stbi_uc* data = stbi_load_from_memory(bytes, static_cast<int>(size), &w, &h, &channels, 3);
  if (!data) return nullptr;
  return std::shared_ptr<STBImage>(new STBImage(data, PixelFormat_RGB, static_cast<uint32_t>(w),
                                                static_cast<uint32_t>(h), static_cast<int64_t>(w) * 3));
}

std::shared_ptr<Image> ResizeImage(const std::shared_ptr<Image>& source, int32_t width, int32_t height) {
  if (!source) return nullptr;
  const int channels = static_cast<int>(BytesPerPixel(source->format()));
  auto out = STBImage::Create(source->format(), width, height, channels);
  if (!out) return nullptr;
  if (!stbir_resize_uint8(source->data(), static_cast<int>(source->width()), static_cast<int>(source->height()),
                          static_cast<int>(source->stride()), out->data(), width, height,
                          static_cast<int>(out->stride()), channels)) {
    return nullptr;
  }
  return out;
}

// The luma weights add up to 65536, so white stays 255, and 0x8000 rounds to nearest. Each chroma
// row of weights adds up to zero, so greys land on the 128 in 0x808000. The smallest chroma sum is
// 65536, giving 1, so no lower clamp is needed; pure blue or red reaches exactly 0x1000000, which
// would be 256 and wrap to 0 without the upper one.
Yuv RgbToYuv(uint8_t r, uint8_t g, uint8_t b) {
  const int32_t y = (19595 * r + 38470 * g + 7471 * b + 0x8000) >> 16;
  const int32_t u_sum = 32768 * b - 11056 * r - 21712 * g + 0x808000;
  const int32_t v_sum = 32768 * r - 27440 * g - 5328 * b + 0x808000;
  const int32_t u = u_sum >= 0x1000000 ? 255 : u_sum >> 16;
  const int32_t v = v_sum >= 0x1000000 ? 255 : v_sum >> 16;
  return {static_cast<uint8_t>(y), static_cast<uint8_t>(u), static_cast<uint8_t>(v)};
}

std::shared_ptr<ImagePlanarMap<Image>> RgbToYuvPlanes(const std::shared_ptr<Image>& rgb) {
  if (!rgb || BytesPerPixel(rgb->format()) != 3) return nullptr;
  const int32_t w = static_cast<int32_t>(rgb->width()), h = static_cast<int32_t>(rgb->height());
  auto y_plane = STBImage::Create(PixelFormat_Y, w, h, 1);
  auto uv_plane = STBImage::Create(PixelFormat_UV, w, h, 2);
  if (!y_plane || !uv_plane) return nullptr;
  for (int32_t row = 0; row < h; ++row) {
    // Rows are found by stride, so a source with padding after its pixels works too.
    const uint8_t* src = rgb->data() + row * rgb->stride();
    uint8_t* y_out = y_plane->data() + row * y_plane->stride();
    uint8_t* uv_out = uv_plane->data() + row * uv_plane->stride();
    for (int32_t x = 0; x < w; ++x) {
      const Yuv p = RgbToYuv(src[3 * x], src[3 * x + 1], src[3 * x + 2]);
      y_out[x] = p.y;
      uv_out[2 * x] = p.u;
      uv_out[2 * x + 1] = p.v;
    }
  }
  auto planes = std::make_shared<ImagePlanarMap<Image>>(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  planes->add(y_plane);
  planes->add(uv_plane);
  return planes;
}

}  // namespace image
