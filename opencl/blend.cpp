/*
 * Composites device images by launching one of two kernels. Both functions check their inputs
 * before touching the device, make a packed result from the queue's allocator, bind arguments by
 * position and pass the images along with the launch. AlphaBlending returns without waiting for
 * its kernel, whereas AlphaBlending2 first converts both inputs to RGBA and finishes the queue
 * before it returns.
 */
#include "opencl/blend.h"

#include <stdexcept>
#include <string>

#include "image/pixel_format.h"
#include "opencl/effect_launch.h"
#include "opencl/launch.h"
#include "opencl/transfer.h"

namespace opencl {

std::shared_ptr<Image> AlphaBlending(Queue& queue, const std::shared_ptr<Image>& back,
                                     const std::shared_ptr<Image>& fore,
                                     const std::shared_ptr<Image>& alpha) {
  // Only byte counts are compared with this: a BGR foreground over an RGB background, 3 and 3,
  // passes, and the result carries back's code.
  const uint32_t nchannel = image::BytesPerPixel(back->format());
  // The kernel reads all three images at back's coordinates.
  if (fore->width() != back->width() || fore->height() != back->height() ||
      image::BytesPerPixel(fore->format()) != nchannel)
    throw std::invalid_argument("AlphaBlending foreground must match the background's size and channel count");
  // A larger alpha is accepted, since its own stride goes to the kernel and only back's area is
  // read.
  if (alpha->width() < back->width() || alpha->height() < back->height())
    throw std::invalid_argument("AlphaBlending alpha must cover the background");
  cl::Kernel kernel = queue.GetKernel("AlphaBlending");
  auto dst = MakeImage(queue.allocator(), back->format(), 0, back->width(), back->height());
  SetArgs(kernel, dst, KernelInt(dst->stride(), "stride"), back, KernelInt(back->stride(), "stride"), fore,
          KernelInt(fore->stride(), "stride"), alpha, KernelInt(alpha->stride(), "stride"),
          static_cast<cl_int>(nchannel));
  // The list keeps all four images alive until the kernel has finished, so the caller may drop its
  // pointers at once.
  LaunchShaped(queue, kernel, ImageRanges(dst->width(), dst->height(), nchannel),
               {dst, back, fore, alpha});
  return dst;
}

std::shared_ptr<Image> AlphaBlending2(Queue& queue, std::shared_ptr<Image> back,
                                      std::shared_ptr<Image> fore, int32_t offset_x,
                                      int32_t offset_y, float rotate_rad) {
  // Comes before the other checks, so back is returned in whatever format it has, unconverted and
  // without a wait.
  if (!fore) return back;
  // Tests the kind only: Mono passes and goes on to the conversion, while YUV and float codes are
  // refused.
  if (image::FormatKind(back->format()) != image::kKindInterleaved8)
    throw std::invalid_argument("AlphaBlending background with transform only support RGB format");
  if (image::FormatKind(fore->format()) != image::kKindInterleaved8)
    throw std::invalid_argument("AlphaBlending foreground with transform only support RGB(A) format");
  back = ColorConvert(queue, back, PixelFormat_RGBA);
  fore = ColorConvert(queue, fore, PixelFormat_RGBA);
  cl::Kernel kernel = queue.GetKernel("AlphaBlending2");
  auto dst = MakeImage(queue.allocator(), PixelFormat_RGBA, 0, back->width(), back->height());
  // Unlike in AlphaBlending, fore may differ in size from back, so its width and height are passed
  // as well.
  SetArgs(kernel, dst, KernelInt(dst->stride(), "stride"), back, KernelInt(back->stride(), "stride"), fore,
          KernelInt(fore->stride(), "stride"), static_cast<cl_int>(image::BytesPerPixel(back->format())),
          static_cast<cl_int>(fore->width()), static_cast<cl_int>(fore->height()),
          static_cast<cl_int>(offset_x), static_cast<cl_int>(offset_y), static_cast<cl_float>(rotate_rad));
  LaunchShaped(queue, kernel, ImageRanges(dst->width(), dst->height(), 4), {dst, back, fore});
  // Waits for everything on this queue, the two conversions included.
  queue.Finish();
  return dst;
}

}  // namespace opencl
