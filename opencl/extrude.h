// Building blocks for separable filters: a mirrored border (Extrude), a
// valid-part 1-D convolution of rows or columns with a float kernel vector
// resident on the device (KernelMult1D), and Gaussian kernel vectors.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "opencl/allocator.h"
#include "opencl/buffer.h"
#include "opencl/image.h"
#include "opencl/queue.h"

namespace opencl {

// A host array copied into a device buffer from the queue's allocator, with its
// element count. Launchers that read it keep the buffer alive until they have run.
template <typename T>
class Vector {
 public:
  Vector(Queue& queue, const std::vector<T>& values)
      : size_(values.size()),
        buffer_(std::make_shared<Buffer>(queue.allocator(), std::max<uint64_t>(values.size() * sizeof(T), 1))) {
    if (!values.empty()) buffer_->Write(queue, values.data(), 0, values.size() * sizeof(T));
  }
  size_t size() const { return size_; }
  const std::shared_ptr<Buffer>& buffer() const { return buffer_; }

 private:
  size_t size_;
  std::shared_ptr<Buffer> buffer_;
};

// The most taps KernelMult1D holds.
inline constexpr size_t kMaxKernelTaps = 72;

// src grown by a border of `border` pixels on every side, mirrored about the
// first and last column and row without repeating them (OpenCV's
// BORDER_REFLECT_101). Tightly packed; flushes without waiting.
// std::runtime_error when src is narrower or lower than 2 pixels, or the border
// is larger than 2 x width - 2 or 2 x height - 2 or shrinks the image to nothing.
std::shared_ptr<Image> Extrude(Queue& queue, const std::shared_ptr<Image>& src, int32_t border);

// One pass into dst: output i of every row (vertical: column) is
// sum_k src[i + k] x kern[k], clamped to 0 ... 255 and truncated. Flushes
// without waiting. std::runtime_error "unsupported PixelFormat", "format
// mismatch", "src width too small" / "src height too small", "width mismatch",
// "height mismatch", and "kernel size out of range" for an empty kernel or one
// longer than kMaxKernelTaps.
void KernelMult1D(Queue& queue, const std::shared_ptr<Image>& dst, const std::shared_ptr<Image>& src,
                  const Vector<float>& kern, bool vertical);
// The same into a new tightly packed image of the valid size.
std::shared_ptr<Image> KernelMult1D(Queue& queue, const std::shared_ptr<Image>& src,
                                    const Vector<float>& kern, bool vertical);

// exp(-0.5 (x / sigma)^2) / (sigma sqrt(2 pi)), in single precision.
float GaussianDensity(float x, float sigma);
// Element i becomes GaussianDensity(i - centre, sigma); not renormalised. The
// first form centres on (n - 1) / 2.
void FillGaussian(std::vector<float>& values, float sigma);
void FillGaussian(std::vector<float>& values, float sigma, float centre);

}  // namespace opencl
