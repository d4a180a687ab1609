#include "opencl/extrude.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "image/pixel_format.h"
#include "opencl/context.h"
#include "opencl/effect_launch.h"
#include "opencl/launch.h"

namespace opencl {
namespace {

const std::string kExtrudeSource = std::string(R"CLC(
// Source column (or row) of output column w: mirrored about the first and
// last without repeating them.
inline int extrude_mirror(int w, int start, int last, int period) {
  int a = (w + start) % period;
  if (a >= last) a = last - (a - last);
  return a;
}

// Grows an image by a mirrored border: output (w, h) shows the source pixel
// mirrored about the first and last column and row without repeating them.
// Shapes: over (output width, output height), one work item per pixel; or
// over (runs, output height) with fewer runs than output columns (the output
// is tightly packed: its width is dst_stride / step), one work item per run of
// a row, which copies the part of the run that maps onto the source row
// unmirrored 16 bytes at a time and mirrors the rest pixel by pixel.
kernel void extrude(global uchar* dst, int dst_stride, global const uchar* src,
                    int src_stride, int x_start, int x_max, int x_max2,
                    int y_start, int y_max, int y_max2, int step) {
  const int h = get_global_id(1);
  const int b = extrude_mirror(h, y_start, y_max, y_max2);
  const int out_width = dst_stride / step;
  if (get_global_size(0) >= out_width) {
    const int w = get_global_id(0);
    const int s = mad24(b, src_stride, mul24(extrude_mirror(w, x_start, x_max, x_max2), step));
    const int d = mad24(h, dst_stride, mul24(w, step));
    for (int i = 0; i < step; ++i) dst[d + i] = src[s + i];
    return;
  }
#ifdef TESSIK_ROW_SHAPE
  const int2 run = row_run(get_global_id(0), get_global_size(0), out_width);
  // Columns [border, border + width) show source columns 0 ... width - 1.
  const int border = x_max2 - x_start;
  const int lo = clamp(border, run.x, run.y);
  const int hi = clamp(border + x_max + 1, lo, run.y);
  global uchar* out = dst + mad24(h, dst_stride, 0);
  global const uchar* in = src + mad24(b, src_stride, 0);
  for (int w = run.x; w < run.y; ++w) {
    if (w == lo && hi - lo >= 16 / step + 1) {
      // The unmirrored middle, 16 bytes at a time, the last step overlapping.
      const int first = lo * step, end = hi * step, shift = border * step;
      for (int j = first; j < end; j += 16) {
        const int o = min(j, end - 16);
        row_store16(vload16(0, in + o - shift), out + o);
      }
      w = hi - 1;
      continue;
    }
    const int s = mul24(extrude_mirror(w, x_start, x_max, x_max2), step);
    for (int i = 0; i < step; ++i) out[w * step + i] = in[s + i];
  }
#endif
}
)CLC");

const std::string kKernelMultSource = std::string(R"CLC(
// Valid-part convolution of one line and channel with a float kernel of at
// most 72 taps: output i = sum over k of source[i + k] * kern[k].
// Shapes: over (lines, channels), one work item per line and channel, as
// below; or over a one-dimensional range of the output's rows in memory
// (line_count lines of col_count outputs), one work item per row. In memory,
// output byte j of row r is then the sum over k of source byte
// r * (source row) + j + k * (tap step), the same products in the same order
// as the per-line walk, so a row takes 64 and then 16 bytes at a time with
// vector loads (the horizontal pass steps taps by the pixel size, the
// vertical one by the source stride).
kernel void KernelMult1D(global uchar* dst, int dst_col_step, int dst_row_step,
                         global const uchar* src, int src_col_step,
                         int src_row_step, global const float* kern,
                         int kern_size, int nchannel, int col_count,
                         int line_count) {
#pragma OPENCL FP_CONTRACT OFF
#ifdef TESSIK_ROW_SHAPE
  if (get_work_dim() == 1) {
    // A vertical pass has whole source rows between its taps.
    const bool vertical = dst_col_step != nchannel;
    const int r = get_global_id(0);
    const int bytes = mul24(vertical ? line_count : col_count, nchannel);
    global uchar* out = dst + mul24(r, vertical ? dst_col_step : dst_row_step);
    global const uchar* in = src + mul24(r, vertical ? src_col_step : src_row_step);
    const int tap = src_col_step;
    int j = 0;
    for (; j + 64 <= bytes; j += 64) {
      float16 s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
      global const uchar* t = in + j;
      for (int k = 0; k < kern_size; ++k, t += tap) {
        const float w = kern[k];
        s0 += convert_float16(vload16(0, t)) * w;
        s1 += convert_float16(vload16(1, t)) * w;
        s2 += convert_float16(vload16(2, t)) * w;
        s3 += convert_float16(vload16(3, t)) * w;
      }
      row_store16(convert_uchar16_sat(s0), out + j);
      row_store16(convert_uchar16_sat(s1), out + j + 16);
      row_store16(convert_uchar16_sat(s2), out + j + 32);
      row_store16(convert_uchar16_sat(s3), out + j + 48);
    }
    if (bytes >= 16) {
      for (; j < bytes; j += 16) {
        const int o = min(j, bytes - 16);
        float16 s = 0.0f;
        global const uchar* t = in + o;
        for (int k = 0; k < kern_size; ++k, t += tap) s += convert_float16(vload16(0, t)) * kern[k];
        row_store16(convert_uchar16_sat(s), out + o);
      }
    }
    for (; j < bytes; ++j) {
      float s = 0.0f;
      global const uchar* t = in + j;
      for (int k = 0; k < kern_size; ++k, t += tap) s += (float)t[0] * kern[k];
      out[j] = convert_uchar_sat(s);
    }
    return;
  }
#endif
  const int y = get_global_id(0);
  const int c = get_global_id(1);
  int s = mad24(y, src_row_step, c);
  int d = mad24(y, dst_row_step, c);
  uchar window[72];
  for (int k = 0; k < kern_size - 1; ++k) {
    window[k] = src[s];
    s += src_col_step;
  }
  for (int i = 0; i < col_count; ++i) {
    window[kern_size - 1] = src[s];
    s += src_col_step;
    float sum = 0.0f;
    for (int k = 0; k < kern_size; ++k) sum += (float)window[k] * kern[k];
    dst[d] = convert_uchar_sat(sum);
    for (int k = 0; k < kern_size - 1; ++k) window[k] = window[k + 1];
    d += dst_col_step;
  }
}
)CLC");

[[maybe_unused]] const bool kExtrudeRegistered =
    RegisterKernelSource(kExtrudeSource.c_str(), kExtrudeSource.size());
[[maybe_unused]] const bool kKernelMultRegistered =
    RegisterKernelSource(kKernelMultSource.c_str(), kKernelMultSource.size());

}  // namespace

std::shared_ptr<Image> Extrude(Queue& queue, const std::shared_ptr<Image>& src, int32_t border) {
  const int64_t w = src->width();
  const int64_t h = src->height();
  // The mirror's period 2 x size - 2 divides, and a border beyond one period
  // would index before the image.
  if (w < 2 || h < 2) throw std::runtime_error("Extrude needs a source of at least 2 x 2 pixels");
  if (border > 2 * w - 2 || border > 2 * h - 2 || w + 2 * int64_t{border} < 1 || h + 2 * int64_t{border} < 1)
    throw std::runtime_error("Extrude border out of range");
  const auto out_w = static_cast<uint32_t>(w + 2 * int64_t{border});
  const auto out_h = static_cast<uint32_t>(h + 2 * int64_t{border});
  auto dst = MakeImage(queue.allocator(), src->format(), 0, out_w, out_h);
  cl::Kernel kernel = queue.GetKernel("extrude");
  SetArgs(kernel, dst, KernelInt(dst->stride(), "stride"), src, KernelInt(src->stride(), "stride"),
          KernelInt(2 * w - border - 2, "border"), KernelInt(w - 1, "width"), KernelInt(2 * w - 2, "width"),
          KernelInt(2 * h - border - 2, "border"), KernelInt(h - 1, "height"), KernelInt(2 * h - 2, "height"),
          static_cast<cl_int>(image::BytesPerPixel(src->format())));
  if (queue.shape() == LaunchShape::kRows) {
    const size_t runs = RowRuns(dst->width(), image::BytesPerPixel(dst->format()));
    Launch(queue, kernel, {runs, dst->height()}, {dst, src}, runs ? kOneItem : nullptr);
  } else {
    Launch(queue, kernel, {dst->width(), dst->height()}, {dst, src});
  }
  return dst;
}

namespace {

void CheckKernelSize(size_t n) {
  if (n < 1 || n > kMaxKernelTaps) throw std::runtime_error("kernel size out of range");
}

}  // namespace

void KernelMult1D(Queue& queue, const std::shared_ptr<Image>& dst, const std::shared_ptr<Image>& src,
                  const Vector<float>& kern, bool vertical) {
  const size_t n = kern.size();
  if (image::FormatKind(dst->format()) != image::kKindInterleaved8)
    throw std::runtime_error("unsupported PixelFormat");
  if (src->format() != dst->format()) throw std::runtime_error("format mismatch");
  CheckKernelSize(n);
  if (vertical) {
    if (n > src->height()) throw std::runtime_error("src height too small");
    if (dst->width() != src->width()) throw std::runtime_error("width mismatch");
    if (src->height() - n + 1 != dst->height()) throw std::runtime_error("height mismatch");
  } else {
    if (n > src->width()) throw std::runtime_error("src width too small");
    if (src->width() - n + 1 != dst->width()) throw std::runtime_error("width mismatch");
    if (dst->height() != src->height()) throw std::runtime_error("height mismatch");
  }
  const cl_int bpp = static_cast<cl_int>(image::BytesPerPixel(dst->format()));
  const cl_int dst_stride = KernelInt(dst->stride(), "stride");
  const cl_int src_stride = KernelInt(src->stride(), "stride");
  cl::Kernel kernel = queue.GetKernel("KernelMult1D");
  const size_t lines = vertical ? dst->width() : dst->height();
  if (vertical) {
    SetArgs(kernel, dst, dst_stride, bpp, src, src_stride, bpp, *kern.buffer(), static_cast<cl_int>(n), bpp,
            static_cast<cl_int>(dst->height()), static_cast<cl_int>(lines));
  } else {
    SetArgs(kernel, dst, bpp, dst_stride, src, bpp, src_stride, *kern.buffer(), static_cast<cl_int>(n), bpp,
            static_cast<cl_int>(dst->width()), static_cast<cl_int>(lines));
  }
  // The row shape tells the passes apart by the destination's column step,
  // which a one-pixel-wide destination does not do; that one is a single line
  // or column in either shape.
  if (queue.shape() == LaunchShape::kRows && dst->width() > 1) {
    Launch(queue, kernel, {static_cast<size_t>(dst->height())}, {dst, src, kern.buffer()}, kOneItem);
  } else {
    Launch(queue, kernel, {lines, static_cast<size_t>(bpp)}, {dst, src, kern.buffer()});
  }
}

std::shared_ptr<Image> KernelMult1D(Queue& queue, const std::shared_ptr<Image>& src,
                                    const Vector<float>& kern, bool vertical) {
  // The length checks come before the destination is sized from them.
  const size_t n = kern.size();
  CheckKernelSize(n);
  if (vertical && n > src->height()) throw std::runtime_error("src height too small");
  if (!vertical && n > src->width()) throw std::runtime_error("src width too small");
  const uint32_t w = vertical ? src->width() : static_cast<uint32_t>(src->width() - n + 1);
  const uint32_t h = vertical ? static_cast<uint32_t>(src->height() - n + 1) : src->height();
  auto dst = MakeImage(queue.allocator(), src->format(), 0, w, h);
  KernelMult1D(queue, dst, src, kern, vertical);
  return dst;
}

float GaussianDensity(float x, float sigma) {
  const float z = x / sigma;
  return std::exp(-0.5f * z * z) / (sigma * 2.5066283f);
}

void FillGaussian(std::vector<float>& values, float sigma) {
  FillGaussian(values, sigma, (static_cast<float>(values.size()) - 1.0f) / 2.0f);
}

void FillGaussian(std::vector<float>& values, float sigma, float centre) {
  for (size_t i = 0; i < values.size(); ++i) values[i] = GaussianDensity(static_cast<float>(i) - centre, sigma);
}

}  // namespace opencl
