// RGB <-> YUV on the GPU. Luma is full range (BT.601 weights, 0..255), chroma
// studio range with offset 128; decoding uses the full-range equations.
#pragma once

#include <memory>

#include "opencl/image.h"
#include "opencl/queue.h"

namespace opencl {

// A PixelFormat_RGB source into NV12 planes: a PixelFormat_Mono luma image
// (stride = width) and a PixelFormat_UV chroma image (width/2 x height/2, stride
// = width), each under its own code. Every luma pixel is written, also the last
// row or column of an odd size.
std::shared_ptr<ImagePlanarMap> ColorConvertRGBToYUV420(Queue& queue,
                                                         const std::shared_ptr<Image>& src);
// Any interleaved 8-bit source into PixelFormat_UYVY (stride 2 x width).
std::shared_ptr<Image> ColorConvertRGBToUYVY(Queue& queue, const std::shared_ptr<Image>& src);
// NV12 planes back to PixelFormat_RGB; std::runtime_error "y must be
// PixelFormat_Mono", "uv must be PixelFormat_UV", "width mismatch", "height mismatch".
std::shared_ptr<Image> ColorConvertYUV420ToRGB(Queue& queue, const std::shared_ptr<Image>& y,
                                               const std::shared_ptr<Image>& uv);
// A PixelFormat_UYVY source back to PixelFormat_RGB.
std::shared_ptr<Image> ColorConvertYUV422ToRGB(Queue& queue, const std::shared_ptr<Image>& src);

}  // namespace opencl
