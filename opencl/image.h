// An image in a block of device memory, with the layout description of the
// host images (pixel-format code, row stride in bytes, width, height). Pixel
// (x, y) of an interleaved format starts at byte y * stride + x * bytes per pixel.
// Device images travel by shared pointer.
#pragma once

#include <cstdint>
#include <memory>

#include "image/image.h"
#include "image/plain/planar_map.h"
#include "opencl/buffer.h"

namespace opencl {

class Allocator;
class Queue;

class Image {
 public:
  // stride 0 means width x bytes per pixel of the format; allocates height x stride.
  Image(std::shared_ptr<Allocator> allocator, uint32_t format, int64_t stride, uint32_t width,
        uint32_t height);
  // The host image's layout; copies no pixels.
  Image(std::shared_ptr<Allocator> allocator, const image::Image& host);
  // Over an existing memory object, with no allocator.
  Image(cl::Buffer memory, uint32_t format, int64_t stride, uint32_t width, uint32_t height);
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  const Buffer& buffer() const { return buffer_; }
  const cl::Buffer& memory() const { return buffer_.memory(); }
  cl_mem handle() const { return buffer_.handle(); }
  uint32_t format() const { return format_; }
  int64_t stride() const { return stride_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  int64_t size() const { return stride_ * static_cast<int64_t>(height_); }

  // Blocking copies after the layout checks (std::runtime_error "width mismatch",
  // "height mismatch", "stride mismatch", "format mismatch", in that order).
  void Write(Queue& queue, const image::Image& host);
  void Read(Queue& queue, const image::Image& host) const;

 private:
  Buffer buffer_;
  uint32_t format_;
  int64_t stride_;
  uint32_t width_;
  uint32_t height_;
};

std::shared_ptr<Image> MakeImage(std::shared_ptr<Allocator> allocator, uint32_t format,
                                 int64_t stride, uint32_t width, uint32_t height);

// A device image made of planes, each under its own code (the NV12 output).
using ImagePlanarMap = image::ImagePlanarMap<Image>;

}  // namespace opencl
