#include "opencl/kawase.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "image/pixel_format.h"
#include "opencl/context.h"
#include "opencl/effect_launch.h"
#include "opencl/launch.h"

namespace opencl {
namespace {

const std::string kSource = std::string(R"CLC(
// Corners whose mask value exceeds MASK_THR take part in the masked blur.
#undef MASK_THR
#define MASK_THR 70

// One Kawase pass at pixel (w, h): the floor average of the four corners at
// distance `mod` mixed with the centre. width and height are the last column
// and row.
inline void kawase_pixel(global uchar* dst, int dstStride, global const uchar* src,
                         int srcStride, int width, int height, int nchannel,
                         int mod, float ratio, int w, int h) {
#pragma OPENCL FP_CONTRACT OFF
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

// Kawase pass at pixel (w, h) that averages only corners inside the mask (one
// byte per pixel) and fades the result in by the centre's mask value.
inline void kawase_mask_pixel(global uchar* dst, int dstStride, global const uchar* src,
                              int srcStride, global const uchar* mask, int width, int height,
                              int nchannel, int mod, float ratio, int maskStride, int w, int h) {
#pragma OPENCL FP_CONTRACT OFF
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

// The row shape of both passes: pixels [run.x, run.y) of row h, 16 bytes at
// a time where the corners' columns are unclamped (the corner rows are whole
// rows, clamped once). The masked pass takes each lane's mask values by its
// pixel, exactly as the per-pixel code does.
row_shape_fn void kawase_row(global uchar* dst, int dstStride, global const uchar* src, int srcStride,
                       global const uchar* mask, int maskStride, int width, int height,
                       int nchannel, int mod, float ratio, int h, int2 run) {
#pragma OPENCL FP_CONTRACT OFF
  const int first = run.x * nchannel, end = run.y * nchannel;
  const int t = clamp(h - mod, 0, height), b = clamp(h + mod, 0, height);
  global const uchar* top = src + mad24(t, srcStride, 0);
  global const uchar* bottom = src + mad24(b, srcStride, 0);
  global const uchar* line = src + mad24(h, srcStride, 0);
  global uchar* out = dst + mad24(h, dstStride, 0);
  const int shift = mod * nchannel;
  // Bytes whose corner columns need no clamp: w - mod >= 0 and w + mod <= width.
  const int lo = mod >= 0 ? shift : -shift;
  const int hi = (width + 1) * nchannel - lo;
  for (int j = first; j < end; j += 16) {
    const int o = min(j, end - 16);
    if (end - first < 16 || o < lo || o + 16 > hi) {
      const int p0 = max(o, first) / nchannel, p1 = min(max(o, first) + 15, end - 1) / nchannel;
      for (int w = p0; w <= p1; ++w) {
        if (mask)
          kawase_mask_pixel(dst, dstStride, src, srcStride, mask, width, height, nchannel, mod, ratio,
                            maskStride, w, h);
        else
          kawase_pixel(dst, dstStride, src, srcStride, width, height, nchannel, mod, ratio, w, h);
      }
      continue;
    }
    const uchar16 c = vload16(0, line + o);
    const float16 centre = convert_float16(c);
    if (!mask) {
      const int16 v = (convert_int16(vload16(0, top + o - shift)) + convert_int16(vload16(0, top + o + shift)) +
                       convert_int16(vload16(0, bottom + o - shift)) +
                       convert_int16(vload16(0, bottom + o + shift))) >> 2;
      row_store16(convert_uchar16_sat(convert_float16(v) * ratio + centre * (1.0f - ratio)), out + o);
      continue;
    }
    // Each lane's mask values at its pixel and at its corners' pixels: the
    // lanes' pixels lie within 16 columns of the first, so where those
    // columns are inside the row, each of the five is one load and a permute.
    const int px0 = o / nchannel;
    const int16 lane = row_lane_pixels(o, nchannel) - px0;
    const bool whole = px0 + abs(mod) + 16 <= width + 1;
    global const uchar* mask_line = mask + mad24(h, maskStride, px0);
    global const uchar* mask_top = mask + mad24(t, maskStride, px0);
    global const uchar* mask_bottom = mask + mad24(b, maskStride, px0);
    const int16 mv = convert_int16(row_pick16(mask_line, lane, whole));
    if (!any(mv != 0)) {  // outside the mask every byte is the source's
      row_store16(c, out + o);
      continue;
    }
    const int16 k0 = convert_int16(row_pick16(mask_top - mod, lane, whole)) > MASK_THR;
    const int16 k1 = convert_int16(row_pick16(mask_top + mod, lane, whole)) > MASK_THR;
    const int16 k2 = convert_int16(row_pick16(mask_bottom - mod, lane, whole)) > MASK_THR;
    const int16 k3 = convert_int16(row_pick16(mask_bottom + mod, lane, whole)) > MASK_THR;
    const int16 n = -(k0 + k1 + k2 + k3);
    const int16 sum = (convert_int16(vload16(0, top + o - shift)) & k0) + (convert_int16(vload16(0, top + o + shift)) & k1) +
                      (convert_int16(vload16(0, bottom + o - shift)) & k2) +
                      (convert_int16(vload16(0, bottom + o + shift)) & k3);
    // sum / max(n, 1) without a vector division (x86 has none: it would be 16
    // scalar ones): sum is at most 1020, for which (sum * 43691) >> 17 is
    // exactly sum / 3.
    const int16 avg = select(select(select(sum, sum >> 1, n == 2), (sum * 43691) >> 17, n == 3), sum >> 2, n == 4);
    const float16 mix_ratio = select((float16)ratio, (float16)0.0f, n == 0);
    const float16 fade = convert_float16(mv) / 255.0f;
    const ushort16 v = convert_ushort16_sat(convert_float16(avg) * mix_ratio + centre * (1.0f - mix_ratio));
    const uchar16 faded = convert_uchar16_sat(convert_float16(v) * fade + centre * (1.0f - fade));
    row_store16(select(faded, c, convert_char16(mv == 0)), out + o);
  }
}

// Shapes: over (width + 1, height + 1), one work item per pixel; or over
// (runs, height + 1) with fewer runs than columns, one work item per run.
kernel void KawaseBlur(global uchar* dst, int dstStride, global const uchar* src,
                       int srcStride, int width, int height, int nchannel,
                       int mod, float ratio) {
#ifdef TESSIK_ROW_SHAPE
  if (get_global_size(0) <= width) {
    kawase_row(dst, dstStride, src, srcStride, 0, 0, width, height, nchannel, mod, ratio, get_global_id(1),
               row_run(get_global_id(0), get_global_size(0), width + 1));
    return;
  }
#endif
  kawase_pixel(dst, dstStride, src, srcStride, width, height, nchannel, mod, ratio, get_global_id(0),
               get_global_id(1));
}

// Kawase pass that averages only corners inside the mask (one byte per
// pixel) and fades the result in by the centre's mask value.
kernel void KawaseBlurWithMask(global uchar* dst, int dstStride,
                               global const uchar* src, int srcStride,
                               global const uchar* mask, int width, int height,
                               int nchannel, int mod, float ratio,
                               int maskStride) {
#ifdef TESSIK_ROW_SHAPE
  if (get_global_size(0) <= width) {
    kawase_row(dst, dstStride, src, srcStride, mask, maskStride, width, height, nchannel, mod, ratio,
               get_global_id(1), row_run(get_global_id(0), get_global_size(0), width + 1));
    return;
  }
#endif
  kawase_mask_pixel(dst, dstStride, src, srcStride, mask, width, height, nchannel, mod, ratio, maskStride,
                    get_global_id(0), get_global_id(1));
}
)CLC");

[[maybe_unused]] const bool kRegistered = RegisterKernelSource(kSource.c_str(), kSource.size());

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
  if (queue.shape() == LaunchShape::kRows) {
    const size_t runs = RowRuns(dst->width(), image::BytesPerPixel(dst->format()));
    LaunchWithEvent(queue, kernel, {runs, dst->height()}, {dst, src}, runs ? kOneItem : nullptr, event_slot);
  } else {
    LaunchWithEvent(queue, kernel, {dst->width(), dst->height()}, {dst, src}, nullptr, event_slot);
  }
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
  if (queue.shape() == LaunchShape::kRows) {
    const size_t runs = RowRuns(dst->width(), image::BytesPerPixel(dst->format()));
    LaunchWithEvent(queue, kernel, {runs, dst->height()}, {dst, src, mask}, runs ? kOneItem : nullptr, event_slot);
  } else {
    LaunchWithEvent(queue, kernel, {dst->width(), dst->height()}, {dst, src, mask}, nullptr, event_slot);
  }
  return dst;
}

}  // namespace opencl
