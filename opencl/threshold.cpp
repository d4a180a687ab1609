/*
 * Validates the row layout, then binds source and result to one kernel and launches it in the
 * queue's current shape. The result is created with the same packed stride that the source was
 * checked against, which is why a single stride argument serves both.
 */
#include "opencl/threshold.h"

#include <stdexcept>
#include <string>

#include "image/pixel_format.h"
#include "opencl/effect_launch.h"
#include "opencl/launch.h"

namespace opencl {

std::shared_ptr<Image> Threshold(Queue& queue, const std::shared_ptr<Image>& source, int32_t threshold,
                                 bool invert) {
  const uint32_t step = image::BytesPerPixel(source->format());
  const int64_t packed = int64_t{source->width()} * step;
  if (source->stride() != packed) {
    throw std::invalid_argument("[opencl::Threshold] source rows must be packed: stride " +
                                std::to_string(source->stride()) + " for " +
                                std::to_string(source->width()) + " pixels of " +
                                std::to_string(step) + " bytes");
  }
  cl::Kernel kernel = queue.GetKernel("Threshold");
  auto dst = MakeImage(queue.allocator(), source->format(), packed, source->width(), source->height());
  // Inversion only swaps the two output values; the comparison stays the same, so a byte equal to
  // the threshold always gets low.
  const cl_int low = invert ? 255 : 0;
  const cl_int high = invert ? 0 : 255;
  SetArgs(kernel, dst, source, KernelInt(packed, "stride"), KernelInt(source->width(), "width"),
          KernelInt(source->height(), "height"), static_cast<cl_int>(threshold), low, high,
          static_cast<cl_int>(step));
  LaunchShaped(queue, kernel, ImageRanges(source->width(), source->height(), step), {source, dst});
  return dst;
}

}  // namespace opencl
