/*
 * Scales an image by running one of four kernels from a source into a result of another size. The
 * public functions allocate the result and pass it to an underscore function, which chooses the
 * kernel, whether it takes ratios, and its band height. Run then checks the formats, sets the
 * arguments and launches.
 */
#include "opencl/resize.h"

#include <optional>
#include <stdexcept>
#include <string>

#include "opencl/effect_launch.h"
#include "opencl/launch.h"
#include "opencl/sample8_rows.h"

namespace opencl {
namespace {

// The step that lands the last result index on the last source index: 100 pixels to 50 give 99 /
// 49, about 2.02, and 49 steps reach 99. Below two result pixels, dst - 1 would be zero or wrap.
float Ratio(uint32_t src, uint32_t dst) {
  if (dst < 2) return 0.0f;
  return static_cast<float>(src - 1) / static_cast<float>(dst - 1);
}

// The kernel's row shape: a work item per run of a band of this many rows (1:
// of a row); 0 for none.
constexpr uint32_t kNoRows = 0;
constexpr uint32_t kBand = 8;           // Resize's RS_BAND
constexpr uint32_t kBilinearBand = 32;  // ResizeBilinear's RS_BILINEAR_BAND

// The launcher name serves only the error text. A source without pixels ends in an early return
// with nothing enqueued, so result keeps whatever it held.
void Run(const char* launcher, const char* kernel_name, bool with_ratios, uint32_t band,
         Queue& queue, const std::shared_ptr<Image>& result, const std::shared_ptr<Image>& src) {
  if (result->format() != src->format()) {
    throw std::runtime_error(std::string("[") + launcher + "] Different pixel format! from " +
                             std::to_string(result->format()) + " to " +
                             std::to_string(src->format()));
  }
  cl::Kernel kernel = queue.GetKernel(kernel_name);
  SetArgs(kernel, result, static_cast<cl_int>(result->stride()),
          static_cast<cl_int>(result->width()), static_cast<cl_int>(result->height()), src,
          static_cast<cl_int>(src->stride()), static_cast<cl_int>(src->width()),
          static_cast<cl_int>(src->height()),
          static_cast<cl_int>(image::BytesPerPixel(result->format())));
  if (with_ratios) {
    // SetArgs filled indexes 0 to 8 and starts from 0 on each call, so the ratios are placed by
    // hand; another argument above would shift them.
    launch_detail::Set(kernel(), 9, static_cast<cl_float>(Ratio(src->width(), result->width())));
    launch_detail::Set(kernel(), 10,
                       static_cast<cl_float>(Ratio(src->height(), result->height())));
  }
  // A source without pixels has nothing to read from.
  if (src->width() == 0 || src->height() == 0) return;
  ShapedRange ranges{{result->width(), result->height()}, std::nullopt};
  if (band != kNoRows) {
    const uint32_t step = image::BytesPerPixel(result->format());
    // A one-pixel row runs the per-pixel code (it is the same in both shapes),
    // which takes one row per work item.
    const size_t rows = RowRuns(result->width(), step) < result->width() ? band : 1;
    // Rounds up so that a partial last band gets its item: 100 rows in bands of 32 give 131 / 32 =
    // 4, the last covering 4 rows.
    ranges = ImageRanges(result->width(), result->height(), step,
                         (size_t{result->height()} + rows - 1) / rows);
  }
  LaunchShaped(queue, kernel, ranges, {src, result});
}

std::shared_ptr<Image> NewResult(Queue& queue, const std::shared_ptr<Image>& src, uint32_t width,
                                 uint32_t height) {
  return MakeImage(queue.allocator(), src->format(), 0, width, height);
}

}  // namespace

void _Resize(Queue& queue, const std::shared_ptr<Image>& result, const std::shared_ptr<Image>& src) {
  Run("_Resize", "Resize", false, kBand, queue, result, src);
}
void _ResizeBilinear(Queue& queue, const std::shared_ptr<Image>& result,
                     const std::shared_ptr<Image>& src) {
  Run("_ResizeBilinear", "ResizeBilinear", true, kBilinearBand, queue, result, src);
}
// kNoRows leaves the row range unset, so only the per-pixel range is passed on.
void _Resize4(Queue& queue, const std::shared_ptr<Image>& result, const std::shared_ptr<Image>& src) {
  Run("_Resize4", "scaleDown4", true, kNoRows, queue, result, src);
}
void _Resize8(Queue& queue, const std::shared_ptr<Image>& result, const std::shared_ptr<Image>& src) {
  Run("_Resize8", "scaleDown8", true, kSample8Band, queue, result, src);
}

// An unchanged size returns src itself, not a copy, so a later write to the result also changes
// the source.
std::shared_ptr<Image> Resize(Queue& queue, const std::shared_ptr<Image>& src, uint32_t width,
                              uint32_t height) {
  if (src->width() == width && src->height() == height) return src;
  auto result = NewResult(queue, src, width, height);
  _Resize(queue, result, src);
  return result;
}

std::shared_ptr<Image> ResizeBilinear(Queue& queue, const std::shared_ptr<Image>& src,
                                      uint32_t width, uint32_t height) {
  if (!src || (src->width() == width && src->height() == height)) return src;
  auto result = NewResult(queue, src, width, height);
  _ResizeBilinear(queue, result, src);
  return result;
}

// The caller's width and height decide the scale; nothing here divides by four. An equal size
// still runs the kernel into a new image.
std::shared_ptr<Image> ScaleDown4(Queue& queue, const std::shared_ptr<Image>& src, uint32_t width,
                                  uint32_t height) {
  auto result = NewResult(queue, src, width, height);
  _Resize4(queue, result, src);
  return result;
}

std::shared_ptr<Image> ScaleDown8(Queue& queue, const std::shared_ptr<Image>& src, uint32_t width,
                                  uint32_t height) {
  auto result = NewResult(queue, src, width, height);
  _Resize8(queue, result, src);
  return result;
}

}  // namespace opencl
