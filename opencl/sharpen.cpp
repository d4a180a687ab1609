/*
 * Runs the sharpening kernels on device images. Each entry point allocates a result of the
 * source's size, binds the kernel arguments by position and launches over ranges that depend on
 * the queue's shape. The plain pair keeps the source format and returns without waiting. The
 * adaptive pair first brings the source to RGB, uses its own coarser row ranges and waits for the
 * queue before returning. The masked variants check the mask's size before they touch the device.
 */
#include "opencl/sharpen.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include "image/pixel_format.h"
#include "opencl/effect_launch.h"
#include "opencl/launch.h"
#include "opencl/transfer.h"

namespace opencl {
namespace {

// The adaptive kernels' ranges: one item per pixel, or in the row shape runs
// of at most kAdaptiveRun columns (the kernel's AS_RUN), fewer runs than
// columns, by bands of about kAdaptiveBand rows; an image one pixel wide takes
// the per-pixel range in both shapes.
ShapedRange AdaptiveRanges(uint32_t width, uint32_t height) {
  // Leaving rows empty is what makes a one-pixel-wide image take the per-pixel range in both
  // shapes.
  ShapedRange ranges{{width, height}, std::nullopt};
  if (width > 1) {
    constexpr uint32_t kAdaptiveRun = 256, kAdaptiveBand = 16;
    // Both divisions round up so that a partial run or band still gets an item: 1920 x 1080 gives
    // 8 runs by 68 bands. The height is widened to size_t so that adding 15 cannot wrap.
    const size_t runs = std::min((width + kAdaptiveRun - 1) / kAdaptiveRun, width - 1);
    ranges.rows = Range{runs, (size_t{height} + kAdaptiveBand - 1) / kAdaptiveBand};
  }
  return ranges;
}

// A larger mask is accepted; its own stride goes to the kernel, so its rows still line up with the
// image's. op only prefixes the message.
void CheckMask(const Image& mask, const Image& src, const char* op) {
  if (mask.width() < src.width() || mask.height() < src.height())
    throw std::invalid_argument(std::string(op) + " mask is smaller than the image");
}

}  // namespace

std::shared_ptr<Image> Sharpen(Queue& queue, const std::shared_ptr<Image>& src, float ratio) {
  cl::Kernel kernel = queue.GetKernel("sharpen");
  auto dst = MakeImage(queue.allocator(), src->format(), 0, src->width(), src->height());
  SetArgs(kernel, dst, KernelInt(dst->stride(), "stride"), src, KernelInt(src->stride(), "stride"),
          static_cast<cl_int>(src->width()), static_cast<cl_int>(src->height()),
          static_cast<cl_int>(image::BytesPerPixel(src->format())), static_cast<cl_float>(ratio));
  LaunchShaped(queue, kernel,
               ImageRanges(dst->width(), dst->height(), image::BytesPerPixel(dst->format())),
               {dst, src});
  return dst;
}

std::shared_ptr<Image> SharpenWithMask(Queue& queue, const std::shared_ptr<Image>& src,
                                       const std::shared_ptr<Image>& mask, float ratio) {
  CheckMask(*mask, *src, "SharpenWithMask");
  cl::Kernel kernel = queue.GetKernel("sharpenWithMask");
  auto dst = MakeImage(queue.allocator(), src->format(), 0, src->width(), src->height());
  // The order must follow the kernel's parameter list. Here the mask's stride comes last, apart
  // from the mask; the adaptive masked kernel has a different order.
  SetArgs(kernel, dst, KernelInt(dst->stride(), "stride"), src, KernelInt(src->stride(), "stride"),
          mask, static_cast<cl_int>(src->width()), static_cast<cl_int>(src->height()),
          static_cast<cl_int>(image::BytesPerPixel(src->format())), static_cast<cl_float>(ratio),
          KernelInt(mask->stride(), "stride"));
  LaunchShaped(queue, kernel,
               ImageRanges(dst->width(), dst->height(), image::BytesPerPixel(dst->format())),
               {dst, src, mask});
  return dst;
}

std::shared_ptr<Image> AdaptiveSharpen(Queue& queue, std::shared_ptr<Image> src, float strength) {
  // src is a by-value pointer, so this replaces only the local copy and the caller keeps its
  // original image. Everything below must use the converted one, whose stride may differ.
  src = ColorConvert(queue, src, PixelFormat_RGB);
  cl::Kernel kernel = queue.GetKernel("adaptiveSharpen");
  auto dst = MakeImage(queue.allocator(), PixelFormat_RGB, 0, src->width(), src->height());
  SetArgs(kernel, src, static_cast<cl_int>(src->width()), static_cast<cl_int>(src->height()), dst,
          static_cast<cl_float>(strength), KernelInt(src->stride(), "stride"),
          KernelInt(dst->stride(), "stride"));
  LaunchShaped(queue, kernel, AdaptiveRanges(dst->width(), dst->height()), {dst, src});
  // Waits until the kernel is done, so a converted source held only by this function is no longer
  // being read when it is released on return.
  queue.Finish();
  return dst;
}

std::shared_ptr<Image> AdaptiveSharpenWithMask(Queue& queue, std::shared_ptr<Image> src,
                                               const std::shared_ptr<Image>& mask, float strength) {
  // Checked ahead of the conversion, so a mask that is too small throws before any work is queued.
  CheckMask(*mask, *src, "AdaptiveSharpenWithMask");
  src = ColorConvert(queue, src, PixelFormat_RGB);
  cl::Kernel kernel = queue.GetKernel("adaptiveSharpenWithMask");
  auto dst = MakeImage(queue.allocator(), PixelFormat_RGB, 0, src->width(), src->height());
  SetArgs(kernel, src, static_cast<cl_int>(src->width()), static_cast<cl_int>(src->height()), dst,
          static_cast<cl_float>(strength), mask, KernelInt(src->stride(), "stride"),
          KernelInt(dst->stride(), "stride"), KernelInt(mask->stride(), "stride"));
  LaunchShaped(queue, kernel, AdaptiveRanges(dst->width(), dst->height()), {dst, src, mask});
  queue.Finish();
  return dst;
}

}  // namespace opencl
