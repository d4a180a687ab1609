// Compositing of device images: a foreground over a background through a
// separate alpha plane (AlphaBlending), or an RGBA foreground through its own
// alpha, optionally moved and turned (AlphaBlending2).
#pragma once

#include <cstdint>
#include <memory>

#include "opencl/image.h"
#include "opencl/queue.h"

namespace opencl {

// Per channel (b (255 - a) + f a + 1) >> 8, a the alpha byte of the pixel. back
// and fore are interleaved 8-bit images of one size and channel count; alpha has
// one byte per pixel and covers back. The result has back's format and size,
// tightly packed. Flushes without waiting. std::invalid_argument when fore or
// alpha do not fit back.
std::shared_ptr<Image> AlphaBlending(Queue& queue, const std::shared_ptr<Image>& back,
                                     const std::shared_ptr<Image>& fore,
                                     const std::shared_ptr<Image>& alpha);

// fore laid over back through fore's alpha: both are brought to RGBA first, fore
// is turned by rotate_rad about its centre and moved by the offset. Returns back
// itself when fore is empty; otherwise a new RGBA image of back's size, finished.
// std::invalid_argument when either is not 8-bit interleaved.
std::shared_ptr<Image> AlphaBlending2(Queue& queue, std::shared_ptr<Image> back,
                                      std::shared_ptr<Image> fore, int32_t offset_x = 0,
                                      int32_t offset_y = 0, float rotate_rad = 0.0f);

}  // namespace opencl
