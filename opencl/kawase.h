// One pass of a Kawase-style blur: each pixel mixes the average of the four
// corners at distance iteration + 1 with itself; repeated passes with growing
// iteration give a wide, cheap blur.
#pragma once

#include <cstdint>
#include <memory>

#include "opencl/cl.h"
#include "opencl/image.h"
#include "opencl/queue.h"

namespace opencl {

// ratio x (floor average of the corners, clamped to the image) + (1 - ratio) x
// the pixel, truncated. The result has src's format and size, tightly packed.
// Flushes without waiting; event_slot, when given, receives the kernel's event
// (an event already there is released).
std::shared_ptr<Image> KawaseBlur(Queue& queue, const std::shared_ptr<Image>& src, int32_t iteration,
                                  float ratio, cl::Event* event_slot = nullptr);

// KawaseBlur averaging only corners whose mask value exceeds 70, faded in by
// the pixel's own mask value (0 copies the pixel). The mask holds one byte per
// pixel; std::invalid_argument when it is smaller than the image.
std::shared_ptr<Image> KawaseBlurWithMask(Queue& queue, const std::shared_ptr<Image>& src,
                                          const std::shared_ptr<Image>& mask, int32_t iteration,
                                          float ratio, cl::Event* event_slot = nullptr);

}  // namespace opencl
