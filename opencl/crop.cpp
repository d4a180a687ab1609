/*
 * Cuts a rectangle out of a device image, either resampled to a chosen size or copied pixel for
 * pixel. Both paths check the rectangle first, then fetch a kernel, allocate the destination, set
 * the arguments and launch in the queue's shape. The launch receives source and destination to
 * keep alive, and the image returned may still be waiting for its pixels.
 */
#include "opencl/crop.h"

#include <stdexcept>
#include <string>

#include "image/pixel_format.h"
#include "opencl/effect_launch.h"
#include "opencl/launch.h"
#include "opencl/sample8_rows.h"

namespace opencl {
namespace {

// Source pixels per output step, so that output 0 lands on first and output out - 1 on the last
// column or row inside the rectangle: 3 to 11 over 20 outputs gives 7 / 19. A single output has no
// step, and returning 0 early keeps the divisor from being zero.
float Ratio(uint32_t first, uint32_t last_exclusive, uint32_t out) {
  if (out < 2) return 0.0f;
  return static_cast<float>(last_exclusive - first - 1) / static_cast<float>(out - 1);
}

}  // namespace

std::shared_ptr<Image> Roi8(Queue& queue, const std::shared_ptr<Image>& src, const CropRect& rect,
                            uint32_t out_width, uint32_t out_height) {
  // Only comparisons are used, since unsigned subtraction would wrap for a reversed rectangle; r -
  // 1 and b - 1 further down rely on this check.
  if (!(rect.l < rect.r && rect.t < rect.b && rect.r <= src->width() && rect.b <= src->height())) {
    throw std::runtime_error("[Roi8] Invalid crop size! {l: " + std::to_string(rect.l) +
                             ", r: " + std::to_string(rect.r) + ", t: " + std::to_string(rect.t) +
                             ", b: " + std::to_string(rect.b) + "} on {w: " +
                             std::to_string(src->width()) + ", h: " + std::to_string(src->height()) +
                             "}.");
  }
  cl::Kernel kernel = queue.GetKernel("roi8");
  auto dst = MakeImage(queue.allocator(), src->format(), 0, out_width, out_height);
  SetArgs(kernel, src, dst, KernelInt(src->stride(), "stride"), KernelInt(dst->stride(), "stride"),
          static_cast<cl_int>(image::BytesPerPixel(dst->format())), KernelInt(rect.l, "crop"),
          KernelInt(rect.t, "crop"), static_cast<cl_float>(Ratio(rect.l, rect.r, out_width)),
          static_cast<cl_float>(Ratio(rect.t, rect.b, out_height)), KernelInt(rect.r - 1, "crop"),
          KernelInt(rect.b - 1, "crop"), KernelInt(out_height, "height"));
  const uint32_t step = image::BytesPerPixel(dst->format());
  // A one-pixel row is the per-pixel code in both shapes, one row per item.
  const size_t rows = RowRuns(dst->width(), step) < dst->width() ? kSample8Band : 1;
  // Rounding up gives a last, shorter band its own item: with bands of 4 rows, 37 rows would take
  // (37 + 3) / 4 = 10 items.
  LaunchShaped(
      queue, kernel,
      ImageRanges(dst->width(), dst->height(), step, (size_t{dst->height()} + rows - 1) / rows),
      {src, dst});
  return dst;
}

// Width and height are stretched separately to the source's size, so the rectangle's proportions
// are not kept.
std::shared_ptr<Image> Roi8(Queue& queue, const std::shared_ptr<Image>& src, const CropRect& rect) {
  return Roi8(queue, src, rect, src->width(), src->height());
}

std::shared_ptr<Image> Crop(Queue& queue, const std::shared_ptr<Image>& src, uint32_t left,
                            uint32_t right, uint32_t top, uint32_t bottom) {
  if (!(right <= src->width() && top < bottom && left < right && bottom <= src->height())) {
    throw std::runtime_error("[opencl::Crop] Invalid crop size! {l: " + std::to_string(left) +
                             ", r: " + std::to_string(right) + ", t: " + std::to_string(top) +
                             ", b: " + std::to_string(bottom) + "} on {w: " +
                             std::to_string(src->width()) + ", h: " + std::to_string(src->height()) +
                             "}.");
  }
  const uint32_t step = image::BytesPerPixel(src->format());
  const uint32_t width = right - left;
  const uint32_t height = bottom - top;
  cl::Kernel kernel = queue.GetKernel("Crop");
  // Widened before the multiplication, so the row length cannot overflow 32 bits; KernelInt then
  // rejects a stride too long for the kernel.
  auto dst = MakeImage(queue.allocator(), src->format(), int64_t{width} * step, width, height);
  SetArgs(kernel, dst, KernelInt(dst->stride(), "stride"), KernelInt(width, "width"),
          KernelInt(height, "height"), src, KernelInt(src->stride(), "stride"),
          KernelInt(src->width(), "width"), KernelInt(src->height(), "height"),
          KernelInt(left, "crop"), KernelInt(top, "crop"), static_cast<cl_int>(step));
  LaunchShaped(queue, kernel, ImageRanges(width, height, step), {src, dst});
  return dst;
}

}  // namespace opencl
