/*
 * Builds mirrored borders and runs one-dimensional filters over device images, with host-side
 * helpers that fill Gaussian weights. For a separable filter, Extrude can add the border first; a
 * horizontal and a vertical KernelMult1D pass then trim n - 1 columns and n - 1 rows. Weights go
 * from a host array through a Vector into the device buffer that the passes read. Sizes are
 * checked before anything is enqueued.
 */
#include "opencl/extrude.h"

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include "image/pixel_format.h"
#include "opencl/effect_launch.h"
#include "opencl/launch.h"

namespace opencl {

std::shared_ptr<Image> Extrude(Queue& queue, const std::shared_ptr<Image>& src, int32_t border) {
  const int64_t w = src->width();
  const int64_t h = src->height();
  // The mirror's period 2 x size - 2 divides, and a border beyond one period
  // would index before the image.
  if (w < 2 || h < 2) throw std::runtime_error("Extrude needs a source of at least 2 x 2 pixels");
  // A negative border trims the image instead: width 4 with -1 leaves 2 columns, while -2 leaves
  // none and throws. The int64_t arithmetic keeps 2 x border from overflowing.
  if (border > 2 * w - 2 || border > 2 * h - 2 || w + 2 * int64_t{border} < 1 || h + 2 * int64_t{border} < 1)
    throw std::runtime_error("Extrude border out of range");
  const auto out_w = static_cast<uint32_t>(w + 2 * int64_t{border});
  const auto out_h = static_cast<uint32_t>(h + 2 * int64_t{border});
  auto dst = MakeImage(queue.allocator(), src->format(), 0, out_w, out_h);
  cl::Kernel kernel = queue.GetKernel("extrude");
  // The offset 2 x w - border - 2 is the place of output column 0 in the mirror's period. For w =
  // 5 and border 2 the period is 8 and the offset 6, which reflects about column 4 to source
  // column 2.
  SetArgs(kernel, dst, KernelInt(dst->stride(), "stride"), src, KernelInt(src->stride(), "stride"),
          KernelInt(2 * w - border - 2, "border"), KernelInt(w - 1, "width"), KernelInt(2 * w - 2, "width"),
          KernelInt(2 * h - border - 2, "border"), KernelInt(h - 1, "height"), KernelInt(2 * h - 2, "height"),
          static_cast<cl_int>(image::BytesPerPixel(src->format())));
  LaunchShaped(queue, kernel,
               ImageRanges(dst->width(), dst->height(), image::BytesPerPixel(dst->format())),
               {dst, src});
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
    // Tested before the subtraction below, which is unsigned and would wrap for a kernel longer
    // than the column. A source of 10 rows with 3 taps needs a destination of 8.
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
  // In the per-pixel range each line gets one item per byte of a pixel: 50 rows of 3-byte pixels
  // make 150 items.
  const size_t lines = vertical ? dst->width() : dst->height();
  // The step along the filter comes first and the step between lines second; swapping stride and
  // pixel size turns the row pass into the column pass.
  if (vertical) {
    SetArgs(kernel, dst, dst_stride, bpp, src, src_stride, bpp, *kern.buffer(), static_cast<cl_int>(n), bpp,
            static_cast<cl_int>(dst->height()), static_cast<cl_int>(lines));
  } else {
    SetArgs(kernel, dst, bpp, dst_stride, src, bpp, src_stride, *kern.buffer(), static_cast<cl_int>(n), bpp,
            static_cast<cl_int>(dst->width()), static_cast<cl_int>(lines));
  }
  // The row shape: one item per row of the destination. It tells the passes
  // apart by the destination's column step, which a one-pixel-wide destination
  // does not do; that one is a single line or column in either shape.
  ShapedRange ranges{{lines, static_cast<size_t>(bpp)}, std::nullopt};
  if (dst->width() > 1) ranges.rows = Range{static_cast<size_t>(dst->height())};
  // The weights' buffer is kept alive too, so the caller's Vector may be destroyed before the
  // kernel has run.
  LaunchShaped(queue, kernel, ranges, {dst, src, kern.buffer()});
}

std::shared_ptr<Image> KernelMult1D(Queue& queue, const std::shared_ptr<Image>& src,
                                    const Vector<float>& kern, bool vertical) {
  // The length checks come before the destination is sized from them.
  const size_t n = kern.size();
  CheckKernelSize(n);
  // Without this check, 5 taps on 3 rows would wrap to a height of 4294967295.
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

// Five values centre on element 2, four on 1.5, midway between the middle two, so the weights are
// symmetric.
void FillGaussian(std::vector<float>& values, float sigma) {
  FillGaussian(values, sigma, (static_cast<float>(values.size()) - 1.0f) / 2.0f);
}

// The sum need not be 1: three centred values at sigma 1 add up to about 0.883, so a flat 200
// would filter to 176.
void FillGaussian(std::vector<float>& values, float sigma, float centre) {
  for (size_t i = 0; i < values.size(); ++i) values[i] = GaussianDensity(static_cast<float>(i) - centre, sigma);
}

}  // namespace opencl
