/*
 * Converts byte images to float images and back, mapping 0 ... 255 linearly onto min ... max. Both
 * directions take their format pair from one table, compute a scale factor and hand over to
 * Convert, which binds and launches the named kernel. Unsupported formats are refused before any
 * image is created.
 */
#include "opencl/to_float.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "image/pixel_format.h"
#include "opencl/effect_launch.h"
#include "opencl/launch.h"

namespace opencl {
namespace {

struct Pair {
  uint32_t bytes;
  uint32_t floats;
};
// Read in both directions, so a new row extends ToFloat and FromFloat together. The one-channel
// pair is handled apart, because FloatFormatFor falls back to it.
constexpr Pair kTable[] = {
    {PixelFormat_RGB, PixelFormat_RGBF},   {PixelFormat_BGR, PixelFormat_BGRF},
    {PixelFormat_RGBA, PixelFormat_RGBAF}, {PixelFormat_ARGB, PixelFormat_ARGBF},
    {PixelFormat_BGRA, PixelFormat_BGRAF}, {PixelFormat_ABGR, PixelFormat_ABGRF},
};

std::string Hex(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", code);
  return text;
}

void Convert(Queue& queue, const char* kernel_name, const std::shared_ptr<Image>& src,
             const std::shared_ptr<Image>& dst, float min, float c) {
  cl::Kernel kernel = queue.GetKernel(kernel_name);
  SetArgs(kernel, dst, src, static_cast<cl_int>(image::BytesPerPixel(dst->format())),
          KernelInt(dst->stride(), "stride"), static_cast<cl_int>(image::BytesPerPixel(src->format())),
          KernelInt(src->stride(), "stride"), static_cast<cl_float>(min), static_cast<cl_float>(c));
  Launch(queue, kernel, {dst->width(), dst->height()}, {src, dst});
}

}  // namespace

uint32_t FloatFormatFor(uint32_t byte_format) {
  for (const Pair& p : kTable)
    if (p.bytes == byte_format) return p.floats;
  return PixelFormat_MonoF;
}

std::shared_ptr<Image> ToFloat(Queue& queue, const std::shared_ptr<Image>& image, float min, float max) {
  const uint32_t out_format = FloatFormatFor(image->format());
  // Outside the table each input byte is one float of the one-channel output,
  // which has room for one byte per pixel only.
  if (out_format == PixelFormat_MonoF && image::BytesPerPixel(image->format()) != 1) {
    throw std::invalid_argument("[ToFloat] format " + Hex(image->format()) +
                                " has several bytes per pixel and no float form");
  }
  const uint32_t out_bpp = image::BytesPerPixel(out_format);
  auto dst = MakeImage(queue.allocator(), out_format, int64_t{out_bpp} * image->width(), image->width(),
                       image->height());
  // The factor is the value range per byte step: min -1 and max 1 give 2 / 255.
  Convert(queue, "to_float", image, dst, min, (max - min) / 255.0f);
  return dst;
}

std::shared_ptr<Image> FromFloat(Queue& queue, const std::shared_ptr<Image>& image, float min, float max) {
  // 0 marks that no match was found.
  uint32_t out_format = 0;
  if (image->format() == PixelFormat_MonoF) out_format = PixelFormat_Mono;
  for (const Pair& p : kTable)
    if (p.floats == image->format()) out_format = p.bytes;
  if (out_format == 0) throw std::invalid_argument("[FromFloat] format " + Hex(image->format()) + " is not a float form");
  // Equal limits would make the factor below divide by zero. A reversed range passes and gives a
  // negative factor.
  if (!(max != min)) throw std::invalid_argument("[FromFloat] an empty value range");
  auto dst = MakeImage(queue.allocator(), out_format, 0, image->width(), image->height());
  // The inverse of ToFloat's factor: -1 ... 1 gives 127.5, so both calls need the same limits for
  // a round trip.
  Convert(queue, "from_float", image, dst, min, 255.0f / (max - min));
  return dst;
}

}  // namespace opencl
