// Sharpening of device images: a plain four-neighbour unsharp step (Sharpen),
// and an edge-adaptive luma sharpener for RGB with anti-ringing limits
// (AdaptiveSharpen); each with a variant that leaves masked background alone.
// Masks hold one byte per pixel and cover the image.
#pragma once

#include <memory>

#include "opencl/image.h"
#include "opencl/queue.h"

namespace opencl {

// centre (4 ratio + 1) - ratio (sum of the four neighbours), truncated and
// clamped; neighbours repeat at the border. Any interleaved 8-bit format; the
// result is tightly packed. Flushes without waiting.
std::shared_ptr<Image> Sharpen(Queue& queue, const std::shared_ptr<Image>& src, float ratio);

// Sharpen, except that pixels whose mask value is at least 150 are copied.
// std::invalid_argument when the mask is smaller than the image.
std::shared_ptr<Image> SharpenWithMask(Queue& queue, const std::shared_ptr<Image>& src,
                                       const std::shared_ptr<Image>& mask, float ratio);

// The adaptive sharpener with the given strength; a source that is not RGB is
// converted first. Returns a finished, tightly packed RGB image.
std::shared_ptr<Image> AdaptiveSharpen(Queue& queue, std::shared_ptr<Image> src, float strength);

// AdaptiveSharpen, except that pixels whose mask value is above 150 are copied.
// std::invalid_argument when the mask is smaller than the image.
std::shared_ptr<Image> AdaptiveSharpenWithMask(Queue& queue, std::shared_ptr<Image> src,
                                               const std::shared_ptr<Image>& mask, float strength);

}  // namespace opencl
