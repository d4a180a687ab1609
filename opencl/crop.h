// Cutting a rectangle out of a device image: with scaling in one pass (the
// auto-framing zoom), or as a plain copy (the face detector's person crop).
#pragma once

#include <cstdint>
#include <memory>

#include "opencl/image.h"
#include "opencl/queue.h"

namespace opencl {

// Crop rectangle in source pixels; r and b are exclusive.
struct CropRect {
  uint32_t l;
  uint32_t t;
  uint32_t r;
  uint32_t b;
};

// The rectangle of src scaled to out_width x out_height (default: src's size),
// each output pixel the truncated average of eight sub-pixel samples. Samples
// stay inside the rectangle, also when the output is smaller than it. Flushes
// without waiting. std::runtime_error "[Roi8] Invalid crop size! ..." for an
// empty rectangle or one that leaves the source.
std::shared_ptr<Image> Roi8(Queue& queue, const std::shared_ptr<Image>& src, const CropRect& rect,
                            uint32_t out_width, uint32_t out_height);
std::shared_ptr<Image> Roi8(Queue& queue, const std::shared_ptr<Image>& src, const CropRect& rect);

// The pixels of src from column `left` and row `top` (inclusive) to `right`
// and `bottom` (exclusive), copied into a new packed image of src's format.
// Flushes without waiting. std::runtime_error "[opencl::Crop] Invalid crop
// size! {l: ..., r: ..., t: ..., b: ...} on {w: ..., h: ...}." before any GPU
// work for an empty rectangle or one that leaves the source.
std::shared_ptr<Image> Crop(Queue& queue, const std::shared_ptr<Image>& src, uint32_t left,
                            uint32_t right, uint32_t top, uint32_t bottom);

}  // namespace opencl
