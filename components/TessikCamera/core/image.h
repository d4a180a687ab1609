// The virtual camera DLL's owned pictures for the placeholder (decoded with
// stb_image, resized with stb_image_resize), over the plain containers it
// shares with the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "image/plain/image.h"
#include "image/plain/planar_map.h"

namespace image {

// A picture that owns its pixels (released with free(), as stb_image allocates).
class STBImage : public Unsafe {
 public:
  ~STBImage() override;
  STBImage(const STBImage&) = delete;
  STBImage& operator=(const STBImage&) = delete;

  // An uninitialised buffer of width x height x bytes_per_pixel; empty when
  // the size is not positive or the memory is not there.
  static std::shared_ptr<STBImage> Create(uint32_t format, int32_t width, int32_t height,
                                          int bytes_per_pixel);
  // Decodes an encoded picture (JPEG, PNG, ...) to RGB; empty when it is not one.
  static std::shared_ptr<STBImage> Decode(const uint8_t* bytes, size_t size);

 private:
  STBImage(uint8_t* data, uint32_t format, uint32_t width, uint32_t height, int64_t stride)
      : Unsafe(data, format, width, height, stride) {}
};

// The picture resized to width x height (stb_image_resize, clamped edges,
// channels = the format's bytes per pixel); empty on bad sizes.
std::shared_ptr<Image> ResizeImage(const std::shared_ptr<Image>& source, int32_t width, int32_t height);

// BT.601 full-range conversion of an RGB picture into a luma plane and a
// full-resolution interleaved chroma plane.
std::shared_ptr<ImagePlanarMap<Image>> RgbToYuvPlanes(const std::shared_ptr<Image>& rgb);

// The fixed-point arithmetic of that conversion, for one pixel.
struct Yuv {
  uint8_t y, u, v;
};
Yuv RgbToYuv(uint8_t r, uint8_t g, uint8_t b);

}  // namespace image
