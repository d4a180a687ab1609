#include "opencl/crop.h"

#include <stdexcept>
#include <string>

#include "image/pixel_format.h"
#include "opencl/context.h"
#include "opencl/effect_launch.h"
#include "opencl/launch.h"
#include "opencl/sample8_rows.h"

namespace opencl {
namespace {

const std::string kSource = std::string(R"CLC(
// (dy, dx): every odd sixteenth once in each column.
constant float ROI8_DY[8] = {0.5625f, 0.4375f, 0.8125f, 0.3125f, 0.1875f, 0.0625f, 0.6875f, 0.9375f};
constant float ROI8_DX[8] = {0.3125f, 0.6875f, 0.5625f, 0.1875f, 0.8125f, 0.4375f, 0.9375f, 0.0625f};

// Crops [x_anchor, x_last] x [y_anchor, y_last] and scales it to the output,
// averaging eight sub-pixel samples per output pixel. Samples never leave the
// crop, so outputs smaller than the crop stay inside the source.
// Shapes (opencl/kernels/row_shape.cl): over (output width, output height), one work
// item per pixel; or over (runs, bands of SAMPLE8_BAND rows) with fewer runs
// than output columns (the output is tightly packed: its width is dstStride /
// step), one work item per run of a band (opencl/sample8_rows.h).
kernel void roi8(global const uchar* src, global uchar* dst, int srcStride,
                 int dstStride, int step, int x_anchor, int y_anchor,
                 float x_ratio, float y_ratio, int x_last, int y_last, int dstHeight) {
#pragma OPENCL FP_CONTRACT OFF
  const int out_width = dstStride / step;
  if (get_global_size(0) >= out_width) {
    const float x = (float)get_global_id(0);
    const float y = (float)get_global_id(1);
    int offsets[8];
    for (int k = 0; k < 8; ++k) {
      const int col = min((int)((float)x_anchor + x_ratio * (x + ROI8_DX[k])), x_last);
      const int row = min((int)((float)y_anchor + y_ratio * (y + ROI8_DY[k])), y_last);
      offsets[k] = mad24(row, srcStride, mul24(col, step));
    }
    const int d = mad24((int)y, dstStride, mul24((int)x, step));
    for (int i = 0; i < step; ++i) {
      int sum = 0;
      for (int k = 0; k < 8; ++k) sum += src[offsets[k] + i];
      dst[d + i] = (uchar)(sum / 8);
    }
    return;
  }
#ifdef TESSIK_ROW_SHAPE
  const int band = get_global_id(1) * SAMPLE8_BAND;
  sample8_rows(src, srcStride, dst, dstStride, step, (float)x_anchor, (float)y_anchor, x_ratio, y_ratio, x_last,
               y_last, row_run(get_global_id(0), get_global_size(0), out_width),
               (int2)(band, min(band + SAMPLE8_BAND, dstHeight)));
#endif
}

// Copies source pixel (x + dx, y + dy) to destination pixel (x, y).
// Shapes: over (dstWidth, dstHeight), one work item per pixel; or over (runs,
// dstHeight) with fewer runs than columns, one work item per run of a row,
// 16 bytes at a time.
kernel void Crop(global uchar* dst, int dstStride, int dstWidth, int dstHeight,
                 global const uchar* src, int srcStride, int srcWidth, int srcHeight,
                 int dx, int dy, int step) {
  const int y = get_global_id(1);
  if (get_global_size(0) >= dstWidth) {
    const int x = get_global_id(0);
    global const uchar* s = src + mad24(y + dy, srcStride, mul24(x + dx, step));
    global uchar* d = dst + mad24(y, dstStride, mul24(x, step));
    for (int i = 0; i < step; ++i) d[i] = s[i];
    return;
  }
#ifdef TESSIK_ROW_SHAPE
  const int2 run = row_run(get_global_id(0), get_global_size(0), dstWidth);
  global const uchar* s = src + mad24(y + dy, srcStride, mul24(dx, step));
  global uchar* d = dst + mad24(y, dstStride, 0);
  int o = run.x * step;
  const int end = run.y * step;
  for (; o + 16 <= end; o += 16) row_store16(vload16(0, s + o), d + o);
  for (; o < end; ++o) d[o] = s[o];
#endif
}
)CLC");

[[maybe_unused]] const bool kRegistered = RegisterKernelSource(kSource.c_str(), kSource.size());

float Ratio(uint32_t first, uint32_t last_exclusive, uint32_t out) {
  if (out < 2) return 0.0f;
  return static_cast<float>(last_exclusive - first - 1) / static_cast<float>(out - 1);
}

}  // namespace

std::shared_ptr<Image> Roi8(Queue& queue, const std::shared_ptr<Image>& src, const CropRect& rect,
                            uint32_t out_width, uint32_t out_height) {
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
  if (queue.shape() == LaunchShape::kRows) {
    // A one-pixel row is the per-pixel code in both shapes, one row per item.
    const size_t runs = RowRuns(dst->width(), image::BytesPerPixel(dst->format()));
    const size_t rows = runs < dst->width() ? kSample8Band : 1;
    Launch(queue, kernel, {runs, (size_t{dst->height()} + rows - 1) / rows}, {src, dst}, runs ? kOneItem : nullptr);
  } else {
    Launch(queue, kernel, {dst->width(), dst->height()}, {src, dst});
  }
  return dst;
}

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
  auto dst = MakeImage(queue.allocator(), src->format(), int64_t{width} * step, width, height);
  SetArgs(kernel, dst, KernelInt(dst->stride(), "stride"), KernelInt(width, "width"),
          KernelInt(height, "height"), src, KernelInt(src->stride(), "stride"),
          KernelInt(src->width(), "width"), KernelInt(src->height(), "height"),
          KernelInt(left, "crop"), KernelInt(top, "crop"), static_cast<cl_int>(step));
  if (queue.shape() == LaunchShape::kRows) {
    const size_t runs = RowRuns(width, step);
    Launch(queue, kernel, {runs, height}, {src, dst}, runs ? kOneItem : nullptr);
  } else {
    Launch(queue, kernel, {width, height}, {src, dst});
  }
  return dst;
}

}  // namespace opencl
