/*
 * Copies pixels between host and device images and reorders channels on the device. Upload and the
 * one-image Download first make a destination with the source's layout, then have the device image
 * do the transfer. ColorConvert turns the two formats into a byte map on the host and hands it to
 * the kernel as four integers.
 */
#include "opencl/transfer.h"

#include "opencl/effect_launch.h"
#include "opencl/launch.h"

namespace opencl {

// The matrix counts bytes, not pixels: one column per stride byte, so row padding has room and the
// format does not affect the allocation.
_cvimage::_cvimage(int64_t stride, uint32_t format, uint32_t width, uint32_t height)
    : mat_(static_cast<int>(height), static_cast<int>(stride), CV_8UC1),
      stride_(stride),
      format_(format),
      width_(width),
      height_(height) {}

std::shared_ptr<Image> Upload(Queue& queue, const image::Image& host) {
  auto device = std::make_shared<Image>(queue.allocator(), host);
  device->Write(queue, host);
  return device;
}

std::shared_ptr<Image> Upload(Queue& queue, const std::shared_ptr<image::Image>& host) {
  return Upload(queue, *host);
}

std::shared_ptr<image::Image> Download(Queue& queue, const std::shared_ptr<Image>& device) {
  auto host = std::make_shared<_cvimage>(device->stride(), device->format(), device->width(),
                                         device->height());
  device->Read(queue, *host);
  return host;
}

void Download(Queue& queue, const std::shared_ptr<Image>& device, const image::Image& host) {
  device->Read(queue, host);
}

// BGR to RGB gives {2, 1, 0, -1}, RGB to RGBA {0, 1, 2, 4}. The value 4 is free as a marker
// because source bytes stop at 3.
ChannelMap ColorConvertMapping(uint32_t from, uint32_t to) {
  using namespace image;
  ChannelMap m{{-1, -1, -1, -1}};
  m.p[RedPos(to)] = static_cast<int>(RedPos(from));
  m.p[GreenPos(to)] = static_cast<int>(GreenPos(from));
  m.p[BluePos(to)] = static_cast<int>(BluePos(from));
  if (BytesPerPixel(to) == 4) {
    m.p[AlphaPos(to)] = BytesPerPixel(from) == 4 ? static_cast<int>(AlphaPos(from)) : 4;
  }
  return m;
}

std::shared_ptr<Image> ColorConvert(Queue& queue, const std::shared_ptr<Image>& src,
                                    uint32_t format) {
  // The result then shares its pixels with src, so writing to one changes the other.
  if (format == src->format()) return src;
  auto dst = MakeImage(queue.allocator(), format, 0, src->width(), src->height());
  const ChannelMap m = ColorConvertMapping(src->format(), format);
  cl::Kernel kernel = queue.GetKernel("ColorConvert");
  SetArgs(kernel, dst, static_cast<cl_int>(image::BytesPerPixel(format)),
          static_cast<cl_int>(dst->stride()), src,
          static_cast<cl_int>(image::BytesPerPixel(src->format())),
          static_cast<cl_int>(src->stride()), static_cast<cl_int>(m.p[0]),
          static_cast<cl_int>(m.p[1]), static_cast<cl_int>(m.p[2]), static_cast<cl_int>(m.p[3]));
  LaunchShaped(queue, kernel,
               ImageRanges(dst->width(), dst->height(), image::BytesPerPixel(dst->format())),
               {src, dst});
  return dst;
}

}  // namespace opencl
