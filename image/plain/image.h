// The plain image containers: one abstract interface (pixel pointer, row stride
// in bytes, pixel-format code, width, height), a view over memory somebody else
// keeps, and the planar views of NV12 and I420 buffers. Free of OpenCV and
// OpenCL, so that the virtual camera DLL builds the same types as the program;
// each side puts its own owning holders on top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "image/plain/pixel_format.h"

namespace image {

class Image {
 public:
  virtual ~Image() = default;
  // First byte of the first row; writable through any holder.
  virtual uint8_t* data() const = 0;
  virtual int64_t stride() const = 0;
  virtual uint32_t format() const = 0;
  virtual uint32_t width() const = 0;
  virtual uint32_t height() const = 0;

  // stride x height: the stride counts, not width x bytes per pixel.
  int64_t size() const { return stride() * static_cast<int64_t>(height()); }
  std::pair<uint32_t, uint32_t> dims() const { return {width(), height()}; }
  uint32_t area() const { return width() * height(); }
};

// A view over memory somebody else keeps; the memory must outlive the view.
// A stride of 0 stays 0.
class Unsafe : public Image {
 public:
  Unsafe(uint8_t* data, uint32_t format, uint32_t width, uint32_t height, int64_t stride)
      : data_(data), format_(format), width_(width), height_(height), stride_(stride) {}
  uint8_t* data() const override { return data_; }
  int64_t stride() const override { return stride_; }
  uint32_t format() const override { return format_; }
  uint32_t width() const override { return width_; }
  uint32_t height() const override { return height_; }

 private:
  uint8_t* data_;
  uint32_t format_;
  uint32_t width_;
  uint32_t height_;
  int64_t stride_;
};

// A picture made of planes, each found by its pixel-format code.
template <typename Plane>
class ImagePlanar {
 public:
  virtual ~ImagePlanar() = default;
  virtual uint32_t width() const = 0;
  virtual uint32_t height() const = 0;
  // Empty when there is no plane of that code.
  virtual std::shared_ptr<Plane> plane(uint32_t format) const = 0;
};

// Splits one NV12 buffer (at least width*height + width*(height/2) bytes, kept by
// the caller) into a PixelFormat_Y plane and a PixelFormat_UV plane.
class NV12 : public ImagePlanar<Image> {
 public:
  NV12(uint8_t* data, uint32_t width, uint32_t height)
      : y_(std::make_shared<Unsafe>(data, PixelFormat_Y, width, height, width)),
        uv_(std::make_shared<Unsafe>(data + y_->size(), PixelFormat_UV, width / 2, height / 2,
                                     width)) {}
  uint32_t width() const override { return y_->width(); }
  uint32_t height() const override { return y_->height(); }
  std::shared_ptr<Image> plane(uint32_t format) const override {
    if (format == PixelFormat_Y) return y_;
    if (format == PixelFormat_UV) return uv_;
    return nullptr;
  }

 private:
  std::shared_ptr<Unsafe> y_;
  std::shared_ptr<Unsafe> uv_;
};

// Splits one I420 buffer of width x height (both even; kept by the caller) into
// the luma plane, then the U plane, then the V plane.
class I420 : public ImagePlanar<Image> {
 public:
  I420(uint8_t* data, uint32_t width, uint32_t height) {
    const size_t luma = static_cast<size_t>(width) * height;
    const size_t quarter = static_cast<size_t>(width / 2) * (height / 2);
    y_ = std::make_shared<Unsafe>(data, PixelFormat_Y, width, height, width);
    u_ = std::make_shared<Unsafe>(data + luma, PixelFormat_U, width / 2, height / 2, width / 2);
    v_ = std::make_shared<Unsafe>(data + luma + quarter, PixelFormat_V, width / 2, height / 2,
                                  width / 2);
  }
  uint32_t width() const override { return y_->width(); }
  uint32_t height() const override { return y_->height(); }
  std::shared_ptr<Image> plane(uint32_t format) const override {
    if (format == PixelFormat_Y) return y_;
    if (format == PixelFormat_U) return u_;
    if (format == PixelFormat_V) return v_;
    return nullptr;
  }

 private:
  std::shared_ptr<Unsafe> y_;
  std::shared_ptr<Unsafe> u_;
  std::shared_ptr<Unsafe> v_;
};

}  // namespace image
