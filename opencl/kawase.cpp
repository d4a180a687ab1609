#include "opencl/kawase.h"

#include <algorithm>
#include <stdexcept>

#include "image/pixel_format.h"
#include "opencl/context.h"
#include "opencl/effect_launch.h"
#include "opencl/launch.h"

namespace opencl {
namespace {

const char kSource[] = R"CLC(
// Corners whose mask value exceeds MASK_THR take part in the masked blur.
#undef MASK_THR
#define MASK_THR 70

// One Kawase pass: the floor average of the four corners at distance `mod`
// mixed with the centre. width and height are the last column and row.
kernel void KawaseBlur(global uchar* dst, int dstStride, global const uchar* src,
                       int srcStride, int width, int height, int nchannel,
                       int mod, float ratio) {
#pragma OPENCL FP_CONTRACT OFF
  const int w = get_global_id(0);
  const int h = get_global_id(1);
  const int l = clamp(w - mod, 0, width);
  const int t = clamp(h - mod, 0, height);
  const int r = clamp(w + mod, 0, width);
  const int b = clamp(h + mod, 0, height);
  const int tl = mad24(t, srcStride, mul24(l, nchannel));
  const int tr = mad24(t, srcStride, mul24(r, nchannel));
  const int bl = mad24(b, srcStride, mul24(l, nchannel));
  const int br = mad24(b, srcStride, mul24(r, nchannel));
  const int o = mad24(h, srcStride, mul24(w, nchannel));
  const int d = mad24(h, dstStride, mul24(w, nchannel));
  for (int i = 0; i < nchannel; ++i) {
    const int v = (src[tl + i] + src[tr + i] + src[bl + i] + src[br + i]) >> 2;
    dst[d + i] = convert_uchar_sat((float)v * ratio + (float)src[o + i] * (1.0f - ratio));
  }
}

// Kawase pass that averages only corners inside the mask (one byte per
// pixel) and fades the result in by the centre's mask value.
kernel void KawaseBlurWithMask(global uchar* dst, int dstStride,
                               global const uchar* src, int srcStride,
                               global const uchar* mask, int width, int height,
                               int nchannel, int mod, float ratio,
                               int maskStride) {
#pragma OPENCL FP_CONTRACT OFF
  const int w = get_global_id(0);
  const int h = get_global_id(1);
  const int o = mad24(h, srcStride, mul24(w, nchannel));
  const int d = mad24(h, dstStride, mul24(w, nchannel));
  const uchar m = mask[mad24(h, maskStride, w)];
  if (m == 0) {
    for (int i = 0; i < nchannel; ++i) dst[d + i] = src[o + i];
    return;
  }
  const int l = clamp(w - mod, 0, width);
  const int t = clamp(h - mod, 0, height);
  const int r = clamp(w + mod, 0, width);
  const int b = clamp(h + mod, 0, height);
  const int cx[4] = {l, r, l, r};
  const int cy[4] = {t, t, b, b};
  int corner[4];
  bool counts[4];
  int n = 0;
  for (int k = 0; k < 4; ++k) {
    corner[k] = mad24(cy[k], srcStride, mul24(cx[k], nchannel));
    counts[k] = mask[mad24(cy[k], maskStride, cx[k])] > MASK_THR;
    n += counts[k] ? 1 : 0;
  }
  const float mix_ratio = n == 0 ? 0.0f : ratio;
  const float fade = (float)m / 255.0f;
  for (int i = 0; i < nchannel; ++i) {
    int sum = 0;
    for (int k = 0; k < 4; ++k) sum += counts[k] ? src[corner[k] + i] : 0;
    const int avg = sum / max(n, 1);
    const float centre = (float)src[o + i];
    const ushort v = convert_ushort_sat((float)avg * mix_ratio + centre * (1.0f - mix_ratio));
    dst[d + i] = convert_uchar_sat((float)v * fade + centre * (1.0f - fade));
  }
}
)CLC";

[[maybe_unused]] const bool kRegistered = RegisterKernelSource(kSource, sizeof(kSource) - 1);

// iteration + 1; a distance beyond the image reaches the same clamped corners,
// so it is bounded to keep the kernel's arithmetic from overflowing.
cl_int Mod(int32_t iteration, const Image& src) {
  const int64_t extent = std::max<int64_t>(src.width(), src.height());
  return static_cast<cl_int>(std::clamp<int64_t>(int64_t{iteration} + 1, -extent, extent));
}

}  // namespace

std::shared_ptr<Image> KawaseBlur(Queue& queue, const std::shared_ptr<Image>& src, int32_t iteration,
                                  float ratio, cl::Event* event_slot) {
  cl::Kernel kernel = queue.GetKernel("KawaseBlur");
  auto dst = MakeImage(queue.allocator(), src->format(), 0, src->width(), src->height());
  SetArgs(kernel, dst, KernelInt(dst->stride(), "stride"), src, KernelInt(src->stride(), "stride"),
          static_cast<cl_int>(int64_t{src->width()} - 1), static_cast<cl_int>(int64_t{src->height()} - 1),
          static_cast<cl_int>(image::BytesPerPixel(src->format())), Mod(iteration, *src),
          static_cast<cl_float>(ratio));
  LaunchWithEvent(queue, kernel, {dst->width(), dst->height()}, {dst, src}, nullptr, event_slot);
  return dst;
}

std::shared_ptr<Image> KawaseBlurWithMask(Queue& queue, const std::shared_ptr<Image>& src,
                                          const std::shared_ptr<Image>& mask, int32_t iteration,
                                          float ratio, cl::Event* event_slot) {
  if (mask->width() < src->width() || mask->height() < src->height())
    throw std::invalid_argument("KawaseBlurWithMask mask is smaller than the image");
  cl::Kernel kernel = queue.GetKernel("KawaseBlurWithMask");
  auto dst = MakeImage(queue.allocator(), src->format(), 0, src->width(), src->height());
  SetArgs(kernel, dst, KernelInt(dst->stride(), "stride"), src, KernelInt(src->stride(), "stride"), mask,
          static_cast<cl_int>(int64_t{src->width()} - 1), static_cast<cl_int>(int64_t{src->height()} - 1),
          static_cast<cl_int>(image::BytesPerPixel(src->format())), Mod(iteration, *src),
          static_cast<cl_float>(ratio), KernelInt(mask->stride(), "stride"));
  LaunchWithEvent(queue, kernel, {dst->width(), dst->height()}, {dst, src, mask}, nullptr, event_slot);
  return dst;
}

}  // namespace opencl
