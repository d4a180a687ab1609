/*
 * Prepares and launches the two blur kernels. Both functions allocate a packed destination, set
 * the arguments by position, launch over ranges derived from the image size, and return without
 * waiting. The caller therefore has to wait for the event, or read through the queue, before
 * relying on the pixels.
 */
#include "opencl/kawase.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "image/pixel_format.h"
#include "opencl/effect_launch.h"
#include "opencl/launch.h"

namespace opencl {
namespace {

// iteration + 1; a distance beyond the image reaches the same clamped corners,
// so it is bounded to keep the kernel's arithmetic from overflowing.
cl_int Mod(int32_t iteration, const Image& src) {
  // For a 12 x 9 image, iteration 40 gives 41, bounded to 12, which already leads past the edge
  // from every pixel; iteration -4 gives -3. The sum is formed in 64 bits, so the largest
  // iteration does not overflow.
  const int64_t extent = std::max<int64_t>(src.width(), src.height());
  return static_cast<cl_int>(std::clamp<int64_t>(int64_t{iteration} + 1, -extent, extent));
}

}  // namespace

std::shared_ptr<Image> KawaseBlur(Queue& queue, const std::shared_ptr<Image>& src, int32_t iteration,
                                  float ratio, cl::Event* event_slot) {
  cl::Kernel kernel = queue.GetKernel("KawaseBlur");
  auto dst = MakeImage(queue.allocator(), src->format(), 0, src->width(), src->height());
  // The kernel takes the last column and row, not the size. Widening first turns a width of 0 into
  // -1 instead of a huge unsigned number.
  SetArgs(kernel, dst, KernelInt(dst->stride(), "stride"), src, KernelInt(src->stride(), "stride"),
          static_cast<cl_int>(int64_t{src->width()} - 1), static_cast<cl_int>(int64_t{src->height()} - 1),
          static_cast<cl_int>(image::BytesPerPixel(src->format())), Mod(iteration, *src),
          static_cast<cl_float>(ratio));
  LaunchShaped(queue, kernel,
               ImageRanges(dst->width(), dst->height(), image::BytesPerPixel(dst->format())),
               {dst, src}, event_slot);
  return dst;
}

std::shared_ptr<Image> KawaseBlurWithMask(Queue& queue, const std::shared_ptr<Image>& src,
                                          const std::shared_ptr<Image>& mask, int32_t iteration,
                                          float ratio, cl::Event* event_slot) {
  // A larger mask is accepted, as its own stride is passed to the kernel.
  if (mask->width() < src->width() || mask->height() < src->height())
    throw std::invalid_argument("KawaseBlurWithMask mask is smaller than the image");
  cl::Kernel kernel = queue.GetKernel("KawaseBlurWithMask");
  auto dst = MakeImage(queue.allocator(), src->format(), 0, src->width(), src->height());
  // The order differs from KawaseBlur: the mask follows the source stride, and the mask stride
  // comes last.
  SetArgs(kernel, dst, KernelInt(dst->stride(), "stride"), src, KernelInt(src->stride(), "stride"), mask,
          static_cast<cl_int>(int64_t{src->width()} - 1), static_cast<cl_int>(int64_t{src->height()} - 1),
          static_cast<cl_int>(image::BytesPerPixel(src->format())), Mod(iteration, *src),
          static_cast<cl_float>(ratio), KernelInt(mask->stride(), "stride"));
  LaunchShaped(queue, kernel,
               ImageRanges(dst->width(), dst->height(), image::BytesPerPixel(dst->format())),
               {dst, src, mask}, event_slot);
  return dst;
}

}  // namespace opencl
