#include "opencl/sparse_blur.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "image/pixel_format.h"
#include "opencl/buffer.h"
#include "opencl/context.h"
#include "opencl/effect_launch.h"
#include "opencl/launch.h"

namespace opencl {
namespace {

const char kSource[] = R"CLC(
// Reflects a tap position back into [0, limit): once about each edge, then
// clamped, so taps further out than one image size still land inside.
inline int bounce(int v, int limit) {
  if (v < 0) v = -v;
  if (v >= limit) v = (limit - 1) - (v - limit);
  return clamp(v, 0, limit - 1);
}

// Offsets of the 16 taps for a footprint of side `scale`.
kernel void init_blur16_const(global int* c, float scale) {
#pragma OPENCL FP_CONTRACT OFF
  const int i = get_global_id(0);
  const float v = (float)(2 * i + 1) / 32.0f;
  // Bounded so that a position plus an offset cannot overflow.
  c[i] = clamp(convert_int_sat_rtz(0.5f + (v - 0.5f) * scale), -(1 << 24), 1 << 24);
}

// 16-tap blur; taps landing on mask values below mask_thr fall back to the
// centre pixel, pixels whose region value is 0 are copied.
// Work item: global id 0 = row, global id 1 = column.
kernel void blur_opt16(global uchar* dst, global const uchar* src, int width,
                       int height, int step, int stride, global const int* c,
                       global const uchar* mask, float image2mask_w,
                       float image2mask_h, int mask_stride, int mask_thr,
                       global const uchar* region, float img2reg_w,
                       float img2reg_h, int reg_stride) {
#pragma OPENCL FP_CONTRACT OFF
  const int h = get_global_id(0);
  const int w = get_global_id(1);
  const int centre = mad24(h, stride, mul24(w, step));
  if (reg_stride > 0) {
    const int rw = (int)(img2reg_w * (float)w);
    const int rh = (int)(img2reg_h * (float)h);
    if (region[mad24(rh, reg_stride, rw)] == 0) {
      for (int i = 0; i < step; ++i) dst[centre + i] = src[centre + i];
      return;
    }
  }
  const int RY[16] = {4, 0, 8, 5, 11, 3, 14, 1, 10, 12, 6, 15, 2, 9, 7, 13};
  const int RX[16] = {5, 2, 1, 7, 14, 15, 3, 13, 8, 11, 10, 0, 12, 9, 6, 4};
  const float weight[16] = {
      0.08454496629f, 0.01932866242f, 0.0502218507f,  0.109694607f,
      0.03870750614f, 0.02401318327f, 0.0325384487f,  0.02619080875f,
      0.109694607f,   0.06239368659f, 0.105035399f,   0.01099403643f,
      0.04221768013f, 0.1145604903f,  0.1196422166f,  0.0502218507f};
  int offsets[16];
  for (int k = 0; k < 16; ++k) {
    offsets[k] = mad24(bounce(h + c[RY[k]], height), stride, mul24(bounce(w + c[RX[k]], width), step));
  }
  // The mask test is a pass of its own, so the unmasked blur carries none of it.
  if (mask_thr > 0) {
    for (int k = 0; k < 16; ++k) {
      const int row = bounce(h + c[RY[k]], height);
      const int col = bounce(w + c[RX[k]], width);
      const int mw = (int)(image2mask_w * (float)col);
      const int mh = (int)(image2mask_h * (float)row);
      if (mask[mad24(mh, mask_stride, mw)] < mask_thr) offsets[k] = centre;
    }
  }
  for (int i = 0; i < step; ++i) {
    float sum = 0.0f;
    for (int k = 0; k < 16; ++k) sum += (float)src[offsets[k] + i] * weight[k];
    dst[centre + i] = convert_uchar_sat(sum);
  }
}

// 8-tap blur with offsets computed on the host.
kernel void blur_opt8(global uchar* dst, global const uchar* src, int width,
                      int height, int step, int stride, constant int* c) {
#pragma OPENCL FP_CONTRACT OFF
  const int h = get_global_id(0);
  const int w = get_global_id(1);
  const int RY8[8] = {4, 3, 6, 2, 1, 0, 5, 7};
  const int RX8[8] = {2, 5, 4, 1, 6, 3, 7, 0};
  const float weight[8] = {0.190281255f, 0.190281255f, 0.190281255f,
                           0.123725141f, 0.092860836f, 0.092860836f,
                           0.080448862f, 0.039260560f};
  int offsets[8];
  for (int k = 0; k < 8; ++k)
    offsets[k] = mad24(bounce(h + c[RY8[k]], height), stride,
                       mul24(bounce(w + c[RX8[k]], width), step));
  const int centre = mad24(h, stride, mul24(w, step));
  for (int i = 0; i < step; ++i) {
    float sum = 0.0f;
    for (int k = 0; k < 8; ++k) sum += (float)src[offsets[k] + i] * weight[k];
    dst[centre + i] = convert_uchar_sat(sum);
  }
}
)CLC";

[[maybe_unused]] const bool kRegistered = RegisterKernelSource(kSource, sizeof(kSource) - 1);

// The bound the device applies to its offsets, so positions cannot overflow.
constexpr double kMaxOffset = 1 << 24;

struct ScaledLookup {
  std::shared_ptr<Image> image;
  cl_float to_x = 0.0f;
  cl_float to_y = 0.0f;
  cl_int stride = 0;
};

ScaledLookup Lookup(const std::shared_ptr<Image>& image, uint32_t width, uint32_t height) {
  ScaledLookup l;
  if (!image) return l;
  l.image = image;
  l.to_x = static_cast<float>(image->width() - 1) / static_cast<float>(width);
  l.to_y = static_cast<float>(image->height() - 1) / static_cast<float>(height);
  l.stride = KernelInt(image->stride(), "stride");
  return l;
}

}  // namespace

std::shared_ptr<Image> Blur16(Queue& queue, const std::shared_ptr<Image>& src, float scale,
                              const std::shared_ptr<Image>& mask, int32_t mask_thr,
                              const std::shared_ptr<Image>& region, cl::Event* event_slot) {
  const uint32_t width = src->width();
  const uint32_t height = src->height();
  const ScaledLookup m = Lookup(mask, width, height);
  const ScaledLookup r = Lookup(region, width, height);
  const cl_int thr = mask ? mask_thr : 0;

  cl::Kernel init = queue.GetKernel("init_blur16_const");
  cl::Kernel blur = queue.GetKernel("blur_opt16");
  auto dst = MakeImage(queue.allocator(), src->format(), src->stride(), width, height);
  auto offsets = std::make_shared<Buffer>(queue.allocator(), 16 * sizeof(cl_int));

  // Rows are split into work-groups that divide the width exactly; a group
  // never exceeds what the device, nor what this kernel on it, accepts.
  const cl::Device device = queue.context()->context().getInfo<CL_CONTEXT_DEVICES>().at(0);
  const size_t device_group = device.getInfo<CL_DEVICE_MAX_WORK_GROUP_SIZE>();
  const size_t kernel_group = blur.getWorkGroupInfo<CL_KERNEL_WORK_GROUP_SIZE>(device);
  const auto max_group = static_cast<uint32_t>(std::min(device_group, kernel_group));
  const size_t local[2] = {1, std::gcd(width, std::max<uint32_t>(max_group, 1))};

  SetArgs(init, *offsets, static_cast<cl_float>(scale));
  // An absent mask or region is bound to the source; its test is off.
  SetArgs(blur, dst, src, static_cast<cl_int>(width), static_cast<cl_int>(height),
          static_cast<cl_int>(image::BytesPerPixel(src->format())), KernelInt(src->stride(), "stride"),
          *offsets, m.image ? m.image : src, m.to_x, m.to_y, m.stride, thr, r.image ? r.image : src,
          r.to_x, r.to_y, r.stride);
  Launch(queue, init, {16}, {offsets});
  LaunchWithEvent(queue, blur, {height, width}, {dst, src, offsets, mask, region}, width ? local : nullptr,
                  event_slot);
  return dst;
}

std::shared_ptr<Image> Blur8(Queue& queue, const std::shared_ptr<Image>& src, float scale,
                             cl::Event* event_slot) {
  static const double kM[8] = {-0.4375, -0.3125, -0.1875, -0.0625, 0.0625, 0.1875, 0.3125, 0.4375};
  cl_int c[8];
  for (int k = 0; k < 8; ++k) {
    const double v = 0.5 + kM[k] * static_cast<double>(scale);
    c[k] = static_cast<cl_int>(std::isnan(v) ? 0.0 : std::clamp(std::trunc(v), -kMaxOffset, kMaxOffset));
  }
  cl::Kernel kernel = queue.GetKernel("blur_opt8");
  auto dst = MakeImage(queue.allocator(), src->format(), src->stride(), src->width(), src->height());
  auto offsets = std::make_shared<Buffer>(queue.allocator(), sizeof(c));
  offsets->Write(queue, c, 0, sizeof(c));
  SetArgs(kernel, dst, src, static_cast<cl_int>(src->width()), static_cast<cl_int>(src->height()),
          static_cast<cl_int>(image::BytesPerPixel(src->format())), KernelInt(src->stride(), "stride"),
          *offsets);
  LaunchWithEvent(queue, kernel, {src->height(), src->width()}, {dst, src, offsets}, nullptr, event_slot);
  return dst;
}

}  // namespace opencl
