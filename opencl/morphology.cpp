#include "opencl/morphology.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "image/pixel_format.h"
#include "opencl/context.h"
#include "opencl/effect_launch.h"
#include "opencl/launch.h"

namespace opencl {
namespace {

const char kSource[] = R"CLC(
// One pass of grey-level erosion: dir > 0 is a horizontal window of radius
// dir, dir <= 0 a vertical window of radius -dir, clipped to the image. One
// channel (the masks) takes a path without the per-channel array.
kernel void erosion(global uchar* dst, global const uchar* src, int width,
                    int height, int step, int stride, int dir) {
  const int w = get_global_id(0);
  const int h = get_global_id(1);
  const int range = abs(dir);
  const bool across = dir > 0;
  const int centre = across ? w : h;
  const int last = across ? width - 1 : height - 1;
  const int move = across ? step : stride;
  const int start = max(centre - range, 0);
  const int end = min(centre + range, last);
  int p = across ? mad24(h, stride, mul24(start, step)) : mad24(start, stride, mul24(w, step));
  const int d = mad24(h, stride, mul24(w, step));
  if (step == 1) {
    uchar acc = src[p];
    for (int k = start + 1; k <= end; ++k) acc = min(acc, src[p += move]);
    dst[d] = acc;
    return;
  }
  uchar acc[4];
  for (int i = 0; i < step; ++i) acc[i] = src[p + i];
  for (int k = start + 1; k <= end; ++k) {
    p += move;
    for (int i = 0; i < step; ++i) acc[i] = min(acc[i], src[p + i]);
  }
  for (int i = 0; i < step; ++i) dst[d + i] = acc[i];
}

// One pass of grey-level dilation; the window rule of `erosion`.
kernel void dilation(global uchar* dst, global const uchar* src, int width,
                     int height, int step, int stride, int dir) {
  const int w = get_global_id(0);
  const int h = get_global_id(1);
  const int range = abs(dir);
  const bool across = dir > 0;
  const int centre = across ? w : h;
  const int last = across ? width - 1 : height - 1;
  const int move = across ? step : stride;
  const int start = max(centre - range, 0);
  const int end = min(centre + range, last);
  int p = across ? mad24(h, stride, mul24(start, step)) : mad24(start, stride, mul24(w, step));
  const int d = mad24(h, stride, mul24(w, step));
  if (step == 1) {
    uchar acc = src[p];
    for (int k = start + 1; k <= end; ++k) acc = max(acc, src[p += move]);
    dst[d] = acc;
    return;
  }
  uchar acc[4];
  for (int i = 0; i < step; ++i) acc[i] = src[p + i];
  for (int k = start + 1; k <= end; ++k) {
    p += move;
    for (int i = 0; i < step; ++i) acc[i] = max(acc[i], src[p + i]);
  }
  for (int i = 0; i < step; ++i) dst[d + i] = acc[i];
}
)CLC";

[[maybe_unused]] const bool kRegistered = RegisterKernelSource(kSource, sizeof(kSource) - 1);

// A radius beyond the image's extent selects the same clipped window; bounding
// it keeps the kernel's index arithmetic far from overflow.
int32_t BoundedRadius(int64_t radius, const Image& src) {
  const int64_t extent = std::max<int64_t>(src.width(), src.height());
  return static_cast<int32_t>(std::min<int64_t>(std::llabs(radius), extent));
}

std::shared_ptr<Image> TwoPasses(Queue& queue, const char* kernel_name,
                                 const std::shared_ptr<Image>& src, int32_t radius) {
  const int32_t r = BoundedRadius(radius, *src);
  // A negative radius swaps the passes' order; the result is the same.
  const int32_t first = radius < 0 ? r : -r;
  auto vertical = MorphologyPass(queue, kernel_name, src, first);
  return MorphologyPass(queue, kernel_name, vertical, -first);
}

}  // namespace

std::shared_ptr<Image> MorphologyPass(Queue& queue, const char* kernel_name,
                                      const std::shared_ptr<Image>& src, int32_t dir) {
  // The kernel cache keeps the name's pointer: use the literal.
  const char* name = nullptr;
  if (std::strcmp(kernel_name, "erosion") == 0) name = "erosion";
  if (std::strcmp(kernel_name, "dilation") == 0) name = "dilation";
  if (name == nullptr) throw std::invalid_argument("morphology kernel must be erosion or dilation");
  const uint32_t step = image::BytesPerPixel(src->format());
  if (step > 4) throw std::invalid_argument("morphology supports at most 4 bytes per pixel");
  const int32_t bounded = BoundedRadius(dir, *src);
  const int32_t d = dir > 0 ? bounded : -bounded;
  cl::Kernel kernel = queue.GetKernel(name);
  auto dst = MakeImage(queue.allocator(), src->format(), src->stride(), src->width(), src->height());
  SetArgs(kernel, dst, src, static_cast<cl_int>(src->width()), static_cast<cl_int>(src->height()),
          static_cast<cl_int>(step), KernelInt(src->stride(), "stride"), static_cast<cl_int>(d));
  Launch(queue, kernel, {dst->width(), dst->height()}, {dst, src});
  return dst;
}

std::shared_ptr<Image> Erosion(Queue& queue, const std::shared_ptr<Image>& src, int32_t radius) {
  return TwoPasses(queue, "erosion", src, radius);
}

std::shared_ptr<Image> Dilation(Queue& queue, const std::shared_ptr<Image>& src, int32_t radius) {
  return TwoPasses(queue, "dilation", src, radius);
}

}  // namespace opencl
