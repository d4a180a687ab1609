/*
 * Runs one kernel per conversion between RGB and the subsampled YUV layouts. Each function
 * allocates its outputs from the queue's allocator, sets the kernel arguments by position and
 * launches over a range counted in blocks, pairs or pixels. Strides are passed explicitly rather
 * than derived from the width. The two-plane decoder checks its inputs; the others rely on the
 * caller for the source format.
 */
#include "opencl/yuv.h"

#include <stdexcept>

#include "opencl/launch.h"

namespace opencl {

std::shared_ptr<ImagePlanarMap> ColorConvertRGBToYUV420(Queue& queue,
                                                        const std::shared_ptr<Image>& src) {
  const uint32_t w = src->width();
  const uint32_t h = src->height();
  auto luma = MakeImage(queue.allocator(), PixelFormat_Mono, w, w, h);
  auto chroma = MakeImage(queue.allocator(), PixelFormat_UV, w, w / 2, h / 2);
  cl::Kernel kernel = queue.GetKernel("ColorConvertRGBToYUV420");
  SetArgs(kernel, luma, static_cast<cl_int>(luma->stride()), chroma,
          static_cast<cl_int>(chroma->stride()), src, static_cast<cl_int>(src->stride()),
          static_cast<cl_int>(w), static_cast<cl_int>(h));
  // Work items cover 2 x 2 blocks, rounded up for odd sizes: 5 x 3 gives 3 x 2 items while chroma
  // is 2 x 1. The kernel needs w and h as arguments because 3 items across could mean 5 or 6
  // pixels.
  Launch(queue, kernel, {(w + 1) / 2, (h + 1) / 2}, {src, luma, chroma});
  auto planes = std::make_shared<ImagePlanarMap>(w, h);
  planes->add(luma);
  planes->add(chroma);
  return planes;
}

std::shared_ptr<Image> ColorConvertRGBToUYVY(Queue& queue, const std::shared_ptr<Image>& src) {
  const uint32_t w = src->width();
  auto dst = MakeImage(queue.allocator(), PixelFormat_UYVY, 2 * static_cast<int64_t>(w), w,
                       src->height());
  // Pixel size and channel positions go to the kernel, so BGR or RGBA sources need no conversion
  // first.
  const uint32_t f = src->format();
  cl::Kernel kernel = queue.GetKernel("ColorConvertRGBToUYVY");
  SetArgs(kernel, dst, static_cast<cl_int>(dst->stride()), src,
          static_cast<cl_int>(image::BytesPerPixel(f)), static_cast<cl_int>(src->stride()),
          static_cast<cl_int>(image::RedPos(f)), static_cast<cl_int>(image::GreenPos(f)),
          static_cast<cl_int>(image::BluePos(f)));
  // One item per pair of pixels, which share 4 bytes: width 6 gives 3 items a row.
  Launch(queue, kernel, {static_cast<size_t>(static_cast<int>(w) / 2), src->height()}, {src, dst});
  return dst;
}

std::shared_ptr<Image> ColorConvertYUV420ToRGB(Queue& queue, const std::shared_ptr<Image>& y,
                                               const std::shared_ptr<Image>& uv) {
  if (y->format() != PixelFormat_Mono) throw std::runtime_error("y must be PixelFormat_Mono");
  if (uv->format() != PixelFormat_UV) throw std::runtime_error("uv must be PixelFormat_UV");
  // Doubling the chroma size refuses odd luma: width 5 comes with chroma width 2, and 2 x 2 is not
  // 5.
  if (y->width() != 2 * uv->width()) throw std::runtime_error("width mismatch");
  if (y->height() != 2 * uv->height()) throw std::runtime_error("height mismatch");
  auto rgb = MakeImage(queue.allocator(), PixelFormat_RGB, 0, y->width(), y->height());
  cl::Kernel kernel = queue.GetKernel("ColorConvertYUV420ToRGB");
  SetArgs(kernel, rgb, static_cast<cl_int>(rgb->stride()), y, static_cast<cl_int>(y->stride()), uv,
          static_cast<cl_int>(uv->stride()));
  Launch(queue, kernel, {y->width(), y->height()}, {y, uv, rgb});
  return rgb;
}

std::shared_ptr<Image> ColorConvertYUV422ToRGB(Queue& queue, const std::shared_ptr<Image>& src) {
  auto rgb = MakeImage(queue.allocator(), PixelFormat_RGB, 0, src->width(), src->height());
  cl::Kernel kernel = queue.GetKernel("ColorConvertYUV422ToRGB");
  SetArgs(kernel, rgb, static_cast<cl_int>(rgb->stride()), src,
          static_cast<cl_int>(src->stride()));
  // Each item turns one 4-byte group into two RGB pixels.
  Launch(queue, kernel, {src->width() / 2, src->height()}, {src, rgb});
  return rgb;
}

}  // namespace opencl
