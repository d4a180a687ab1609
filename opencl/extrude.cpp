#include "opencl/extrude.h"

#include <cmath>
#include <stdexcept>

#include "image/pixel_format.h"
#include "opencl/context.h"
#include "opencl/effect_launch.h"
#include "opencl/launch.h"

namespace opencl {
namespace {

const char kExtrudeSource[] = R"CLC(
// Grows an image by a mirrored border: output (w, h) shows the source pixel
// mirrored about the first and last column and row without repeating them.
kernel void extrude(global uchar* dst, int dst_stride, global const uchar* src,
                    int src_stride, int x_start, int x_max, int x_max2,
                    int y_start, int y_max, int y_max2, int step) {
  const int w = get_global_id(0);
  const int h = get_global_id(1);
  int a = (w + x_start) % x_max2;
  if (a >= x_max) a = x_max - (a - x_max);
  int b = (h + y_start) % y_max2;
  if (b >= y_max) b = y_max - (b - y_max);
  const int s = mad24(b, src_stride, mul24(a, step));
  const int d = mad24(h, dst_stride, mul24(w, step));
  for (int i = 0; i < step; ++i) dst[d + i] = src[s + i];
}
)CLC";

const char kKernelMultSource[] = R"CLC(
// Valid-part convolution of one line and channel with a float kernel of at
// most 72 taps: output i = sum over k of source[i + k] * kern[k].
kernel void KernelMult1D(global uchar* dst, int dst_col_step, int dst_row_step,
                         global const uchar* src, int src_col_step,
                         int src_row_step, global const float* kern,
                         int kern_size, int nchannel, int col_count) {
#pragma OPENCL FP_CONTRACT OFF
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
)CLC";

[[maybe_unused]] const bool kExtrudeRegistered =
    RegisterKernelSource(kExtrudeSource, sizeof(kExtrudeSource) - 1);
[[maybe_unused]] const bool kKernelMultRegistered =
    RegisterKernelSource(kKernelMultSource, sizeof(kKernelMultSource) - 1);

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
  Launch(queue, kernel, {dst->width(), dst->height()}, {dst, src});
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
  if (vertical) {
    SetArgs(kernel, dst, dst_stride, bpp, src, src_stride, bpp, *kern.buffer(), static_cast<cl_int>(n), bpp,
            static_cast<cl_int>(dst->height()));
  } else {
    SetArgs(kernel, dst, bpp, dst_stride, src, bpp, src_stride, *kern.buffer(), static_cast<cl_int>(n), bpp,
            static_cast<cl_int>(dst->width()));
  }
  const size_t lines = vertical ? dst->width() : dst->height();
  Launch(queue, kernel, {lines, static_cast<size_t>(bpp)}, {dst, src, kern.buffer()});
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
