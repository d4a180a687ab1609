#include "opencl/blend.h"

#include <stdexcept>

#include "image/pixel_format.h"
#include "opencl/context.h"
#include "opencl/effect_launch.h"
#include "opencl/launch.h"
#include "opencl/transfer.h"

namespace opencl {
namespace {

const char kSource[] = R"CLC(
// Background blended with a foreground through a separate one-byte alpha plane.
kernel void AlphaBlending(global uchar* dest, int destStride,
                          global const uchar* back, int backStride,
                          global const uchar* fore, int foreStride,
                          global const uchar* alpha, int alphaStride,
                          int nchannel) {
  const int w = get_global_id(0);
  const int h = get_global_id(1);
  const int col = mul24(w, nchannel);
  const ushort a = alpha[mad24(h, alphaStride, w)];
  const int d = mad24(h, destStride, col);
  const int b = mad24(h, backStride, col);
  const int f = mad24(h, foreStride, col);
  for (int i = 0; i < nchannel; ++i) {
    const ushort v = (ushort)(back[b + i] * (255 - a) + fore[f + i] * a + 1);
    dest[d + i] = (uchar)(v >> 8);
  }
}

// RGBA foreground, moved and turned about its centre, laid over an RGBA
// background through the foreground's own alpha byte.
kernel void AlphaBlending2(global uchar* dest, int destStride,
                           global const uchar* back, int backStride,
                           global const uchar* fore, int foreStride,
                           int nchannel, int fore_width, int fore_height,
                           int offset_x, int offset_y, float rotate_rad) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  const int hw = fore_width / 2;
  const int hh = fore_height / 2;
  // Without rotation (the usual case) skip the per-item cos and sin: cos(0) = 1, sin(0) = 0.
  const float cs = rotate_rad == 0.0f ? 1.0f : cos(rotate_rad);
  const float sn = rotate_rad == 0.0f ? 0.0f : sin(rotate_rad);
  const float rx = (float)(x - hw);
  const float ry = (float)(y - hh);
  const float rx2 = rx * cs - ry * sn + (float)hw;
  const float ry2 = rx * sn + ry * cs + (float)hh;
  const int fw = convert_int_sat_rtz(rx2 + (float)offset_x);
  const int fh = convert_int_sat_rtz(ry2 + (float)offset_y);
  const bool inside = fw >= 0 && fw < fore_width && fh >= 0 && fh < fore_height;
  const int f = inside ? mad24(fh, foreStride, fw * 4) : 0;
  const ushort a = inside ? fore[f + 3] : 0;
  const int d = mad24(y, destStride, mul24(x, nchannel));
  const int b = mad24(y, backStride, mul24(x, nchannel));
  for (int i = 0; i < nchannel; ++i) {
    const ushort fv = inside ? fore[f + i] : 0;
    const ushort v = (ushort)(back[b + i] * (255 - a) + fv * a + 1);
    dest[d + i] = (uchar)(v >> 8);
  }
}
)CLC";

[[maybe_unused]] const bool kRegistered = RegisterKernelSource(kSource, sizeof(kSource) - 1);

}  // namespace

std::shared_ptr<Image> AlphaBlending(Queue& queue, const std::shared_ptr<Image>& back,
                                     const std::shared_ptr<Image>& fore,
                                     const std::shared_ptr<Image>& alpha) {
  const uint32_t nchannel = image::BytesPerPixel(back->format());
  // The kernel reads all three images at back's coordinates.
  if (fore->width() != back->width() || fore->height() != back->height() ||
      image::BytesPerPixel(fore->format()) != nchannel)
    throw std::invalid_argument("AlphaBlending foreground must match the background's size and channel count");
  if (alpha->width() < back->width() || alpha->height() < back->height())
    throw std::invalid_argument("AlphaBlending alpha must cover the background");
  cl::Kernel kernel = queue.GetKernel("AlphaBlending");
  auto dst = MakeImage(queue.allocator(), back->format(), 0, back->width(), back->height());
  SetArgs(kernel, dst, KernelInt(dst->stride(), "stride"), back, KernelInt(back->stride(), "stride"), fore,
          KernelInt(fore->stride(), "stride"), alpha, KernelInt(alpha->stride(), "stride"),
          static_cast<cl_int>(nchannel));
  Launch(queue, kernel, {dst->width(), dst->height()}, {dst, back, fore, alpha});
  return dst;
}

std::shared_ptr<Image> AlphaBlending2(Queue& queue, std::shared_ptr<Image> back,
                                      std::shared_ptr<Image> fore, int32_t offset_x,
                                      int32_t offset_y, float rotate_rad) {
  if (!fore) return back;
  if (image::FormatKind(back->format()) != image::kKindInterleaved8)
    throw std::invalid_argument("AlphaBlending background with transform only support RGB format");
  if (image::FormatKind(fore->format()) != image::kKindInterleaved8)
    throw std::invalid_argument("AlphaBlending foreground with transform only support RGB(A) format");
  back = ColorConvert(queue, back, PixelFormat_RGBA);
  fore = ColorConvert(queue, fore, PixelFormat_RGBA);
  cl::Kernel kernel = queue.GetKernel("AlphaBlending2");
  auto dst = MakeImage(queue.allocator(), PixelFormat_RGBA, 0, back->width(), back->height());
  SetArgs(kernel, dst, KernelInt(dst->stride(), "stride"), back, KernelInt(back->stride(), "stride"), fore,
          KernelInt(fore->stride(), "stride"), static_cast<cl_int>(image::BytesPerPixel(back->format())),
          static_cast<cl_int>(fore->width()), static_cast<cl_int>(fore->height()),
          static_cast<cl_int>(offset_x), static_cast<cl_int>(offset_y), static_cast<cl_float>(rotate_rad));
  Launch(queue, kernel, {dst->width(), dst->height()}, {dst, back, fore});
  queue.Finish();
  return dst;
}

}  // namespace opencl
