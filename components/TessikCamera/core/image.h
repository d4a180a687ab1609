// The image containers the virtual camera DLL carries for itself: plain views
// over memory, planar views of NV12 and I420 buffers, and owned pictures for
// the placeholder (decoded with stb_image, resized with stb_image_resize).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "components/TessikCamera/core/pixel_format.h"

namespace image {

class Image {
 public:
  virtual ~Image() = default;
  virtual uint8_t* data() const = 0;
  virtual int64_t stride() const = 0;
  virtual uint32_t format() const = 0;
  virtual int32_t width() const = 0;
  virtual int32_t height() const = 0;
  size_t size_bytes() const { return static_cast<size_t>(stride()) * static_cast<size_t>(height()); }
};

// A view over memory it does not own.
class Unsafe : public Image {
 public:
  Unsafe(uint8_t* data, uint32_t format, int32_t width, int32_t height, int64_t stride)
      : data_(data), format_(format), width_(width), height_(height), stride_(stride) {}
  uint8_t* data() const override { return data_; }
  int64_t stride() const override { return stride_; }
  uint32_t format() const override { return format_; }
  int32_t width() const override { return width_; }
  int32_t height() const override { return height_; }

 protected:
  uint8_t* data_;
  uint32_t format_;
  int32_t width_;
  int32_t height_;
  int64_t stride_;
};

class ImagePlanar {
 public:
  virtual ~ImagePlanar() = default;
  virtual int32_t width() const = 0;
  virtual int32_t height() const = 0;
  // The plane stored under that format code, or empty.
  virtual std::shared_ptr<Image> plane(uint32_t format) const = 0;
};

// NV12 buffer of w x h: luma plane, then interleaved U/V rows. Owns nothing.
class NV12 : public ImagePlanar {
 public:
  NV12(uint8_t* data, int32_t width, int32_t height);
  int32_t width() const override { return y_->width(); }
  int32_t height() const override { return y_->height(); }
  std::shared_ptr<Image> plane(uint32_t format) const override;

 private:
  std::shared_ptr<Image> y_, uv_;
};

// I420 buffer of w x h (both even): luma, then the U plane, then the V plane.
class I420 : public ImagePlanar {
 public:
  I420(uint8_t* data, int32_t width, int32_t height);
  int32_t width() const override { return y_->width(); }
  int32_t height() const override { return y_->height(); }
  std::shared_ptr<Image> plane(uint32_t format) const override;

 private:
  std::shared_ptr<Image> y_, u_, v_;
};

// Planes kept by their own format code; adding a code again replaces the plane.
class ImagePlanarMap : public ImagePlanar {
 public:
  ImagePlanarMap(int32_t width, int32_t height) : width_(width), height_(height) {}
  int32_t width() const override { return width_; }
  int32_t height() const override { return height_; }
  std::shared_ptr<Image> plane(uint32_t format) const override;
  void add(std::shared_ptr<Image> plane);

 private:
  int32_t width_, height_;
  std::map<uint32_t, std::shared_ptr<Image>> planes_;
};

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
  STBImage(uint8_t* data, uint32_t format, int32_t width, int32_t height, int64_t stride)
      : Unsafe(data, format, width, height, stride) {}
};

// The picture resized to width x height (stb_image_resize, clamped edges,
// channels = the format's bytes per pixel); empty on bad sizes.
std::shared_ptr<Image> ResizeImage(const std::shared_ptr<Image>& source, int32_t width, int32_t height);

// BT.601 full-range conversion of an RGB picture into a luma plane and a
// full-resolution interleaved chroma plane.
std::shared_ptr<ImagePlanarMap> RgbToYuvPlanes(const std::shared_ptr<Image>& rgb);

// The fixed-point arithmetic of that conversion, for one pixel.
struct Yuv {
  uint8_t y, u, v;
};
Yuv RgbToYuv(uint8_t r, uint8_t g, uint8_t b);

}  // namespace image
