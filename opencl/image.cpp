/*
 * Pairs a block of device memory with the layout needed to address pixels in it. Write and Read
 * move the whole block in one copy, row padding included, so host and device must agree on the
 * stride as well as on size and format. CheckLayout enforces that before any byte moves.
 */
#include "opencl/image.h"

#include <stdexcept>

#include "opencl/allocator.h"
#include "opencl/queue.h"

namespace opencl {
namespace {

int64_t StrideOr(int64_t stride, uint32_t format, uint32_t width) {
  return stride == 0 ? image::DefaultStride(format, width) : stride;
}

void CheckLayout(const Image& device, const image::Image& host) {
  if (host.width() != device.width()) throw std::runtime_error("width mismatch");
  if (host.height() != device.height()) throw std::runtime_error("height mismatch");
  if (host.stride() != device.stride()) throw std::runtime_error("stride mismatch");
  if (host.format() != device.format()) throw std::runtime_error("format mismatch");
}

}  // namespace

// The stride is worked out twice because buffer_ is declared, and so initialised, before stride_,
// and its size cannot use that member yet. The product is formed in 64 bits.
Image::Image(std::shared_ptr<Allocator> allocator, uint32_t format, int64_t stride, uint32_t width,
             uint32_t height)
    : buffer_(std::move(allocator),
              static_cast<uint64_t>(StrideOr(stride, format, width)) * height),
      format_(format),
      stride_(StrideOr(stride, format, width)),
      width_(width),
      height_(height) {}

Image::Image(std::shared_ptr<Allocator> allocator, const image::Image& host)
    : Image(std::move(allocator), host.format(), host.stride(), host.width(), host.height()) {}

// The caller supplies memory that holds height rows of stride bytes; several images may describe
// the same memory.
Image::Image(cl::Buffer memory, uint32_t format, int64_t stride, uint32_t width, uint32_t height)
    : buffer_(nullptr, std::move(memory)),
      format_(format),
      stride_(StrideOr(stride, format, width)),
      width_(width),
      height_(height) {}

void Image::Write(Queue& queue, const image::Image& host) {
  CheckLayout(*this, host);
  if (host.size() > 0) buffer_.Write(queue, host.data(), 0, static_cast<uint64_t>(host.size()));
}

// The pixels land in the memory host points to, although host itself is a const reference.
void Image::Read(Queue& queue, const image::Image& host) const {
  CheckLayout(*this, host);
  // An image of no bytes passes the layout check and starts no transfer.
  if (host.size() > 0) buffer_.Read(queue, host.data(), 0, static_cast<uint64_t>(host.size()));
}

std::shared_ptr<Image> MakeImage(std::shared_ptr<Allocator> allocator, uint32_t format,
                                 int64_t stride, uint32_t width, uint32_t height) {
  return std::make_shared<Image>(std::move(allocator), format, stride, width, height);
}

}  // namespace opencl
