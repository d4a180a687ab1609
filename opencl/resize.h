// Resizing interleaved 8-bit device images: nearest neighbour, bilinear, and
// two downscalers that average 4 or 8 sub-pixel samples per output pixel. The
// kernels treat a pixel as bytes-per-pixel opaque bytes, so every interleaved
// 8-bit code works. Every read is clamped to the source.
#pragma once

#include <cstdint>
#include <memory>

#include "opencl/image.h"
#include "opencl/queue.h"

namespace opencl {

// The source itself when it already has the size; otherwise a new image.
std::shared_ptr<Image> Resize(Queue& queue, const std::shared_ptr<Image>& src, uint32_t width,
                              uint32_t height);
// As Resize; an empty source is returned as it is.
std::shared_ptr<Image> ResizeBilinear(Queue& queue, const std::shared_ptr<Image>& src,
                                      uint32_t width, uint32_t height);
// Always a new image, also at equal size.
std::shared_ptr<Image> ScaleDown4(Queue& queue, const std::shared_ptr<Image>& src, uint32_t width,
                                  uint32_t height);
std::shared_ptr<Image> ScaleDown8(Queue& queue, const std::shared_ptr<Image>& src, uint32_t width,
                                  uint32_t height);

// Launchers into a given result; std::runtime_error "[_Resize] Different pixel
// format! from <result code> to <source code>" when the codes differ.
void _Resize(Queue& queue, const std::shared_ptr<Image>& result, const std::shared_ptr<Image>& src);
void _ResizeBilinear(Queue& queue, const std::shared_ptr<Image>& result,
                     const std::shared_ptr<Image>& src);
void _Resize4(Queue& queue, const std::shared_ptr<Image>& result, const std::shared_ptr<Image>& src);
void _Resize8(Queue& queue, const std::shared_ptr<Image>& result, const std::shared_ptr<Image>& src);

}  // namespace opencl
