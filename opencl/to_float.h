// Conversion between 8-bit channels and the 32-bit float channels a model
// tensor takes, in the same channel order.
#pragma once

#include <cstdint>
#include <memory>

#include "opencl/image.h"
#include "opencl/queue.h"

namespace opencl {

// The float code for an 8-bit code: RGB, BGR, RGBA, ARGB, BGRA and ABGR keep
// their order; any other code counts as one channel (PixelFormat_MonoF).
uint32_t FloatFormatFor(uint32_t byte_format);

// A new image of float channels, value = min + byte x (max - min) / 255, row
// stride = width x bytes per output pixel. A code outside the table must have
// one byte per pixel (each byte becomes one float): std::invalid_argument
// otherwise. Flushes without waiting; cl::Error when a call fails.
std::shared_ptr<Image> ToFloat(Queue& queue, const std::shared_ptr<Image>& image, float min, float max);

// The inverse: a new 8-bit image of the matching code (the mono float code
// gives one byte per pixel), byte = (value - min) x 255 / (max - min) rounded
// to nearest and clamped to 0 ... 255. std::invalid_argument for a code that
// ToFloat does not produce or for max == min.
std::shared_ptr<Image> FromFloat(Queue& queue, const std::shared_ptr<Image>& image, float min, float max);

}  // namespace opencl
