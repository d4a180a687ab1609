#include "opencl/crop.h"

#include <stdexcept>
#include <string>

#include "image/pixel_format.h"
#include "opencl/context.h"
#include "opencl/effect_launch.h"
#include "opencl/launch.h"

namespace opencl {
namespace {

const char kSource[] = R"CLC(
// Crops [x_anchor, x_last] x [y_anchor, y_last] and scales it to the output,
// averaging eight sub-pixel samples per output pixel. Samples never leave the
// crop, so outputs smaller than the crop stay inside the source.
kernel void roi8(global const uchar* src, global uchar* dst, int srcStride,
                 int dstStride, int step, int x_anchor, int y_anchor,
                 float x_ratio, float y_ratio, int x_last, int y_last) {
#pragma OPENCL FP_CONTRACT OFF
  const float x = (float)get_global_id(0);
  const float y = (float)get_global_id(1);
  // (dy, dx): every odd sixteenth once in each column.
  const float dy[8] = {0.5625f, 0.4375f, 0.8125f, 0.3125f, 0.1875f, 0.0625f, 0.6875f, 0.9375f};
  const float dx[8] = {0.3125f, 0.6875f, 0.5625f, 0.1875f, 0.8125f, 0.4375f, 0.9375f, 0.0625f};
  int offsets[8];
  for (int k = 0; k < 8; ++k) {
    const int col = min((int)((float)x_anchor + x_ratio * (x + dx[k])), x_last);
    const int row = min((int)((float)y_anchor + y_ratio * (y + dy[k])), y_last);
    offsets[k] = mad24(row, srcStride, mul24(col, step));
  }
  const int d = mad24((int)y, dstStride, mul24((int)x, step));
  for (int i = 0; i < step; ++i) {
    int sum = 0;
    for (int k = 0; k < 8; ++k) sum += src[offsets[k] + i];
    dst[d + i] = (uchar)(sum / 8);
  }
}
)CLC";

[[maybe_unused]] const bool kRegistered = RegisterKernelSource(kSource, sizeof(kSource) - 1);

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
          KernelInt(rect.b - 1, "crop"));
  Launch(queue, kernel, {dst->width(), dst->height()}, {src, dst});
  return dst;
}

std::shared_ptr<Image> Roi8(Queue& queue, const std::shared_ptr<Image>& src, const CropRect& rect) {
  return Roi8(queue, src, rect, src->width(), src->height());
}

}  // namespace opencl
