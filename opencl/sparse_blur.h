// Blurs of fixed cost whatever their size: every output pixel is a weighted sum
// of 16 (Blur16) or 8 (Blur8) source pixels spread over a square of side `scale`.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "opencl/cl.h"
#include "opencl/image.h"
#include "opencl/queue.h"

namespace opencl {

// 16-tap blur. With a mask (one byte per pixel, any size, scaled onto the
// image) taps on mask values below mask_thr fall back to the centre pixel;
// with a region (likewise) pixels whose region value is 0 are copied. Taps
// beyond an edge are reflected back into the image. The result has src's
// layout. Flushes without waiting; event_slot, when given, receives the blur's
// event (an event already there is released).
std::shared_ptr<Image> Blur16(Queue& queue, const std::shared_ptr<Image>& src, float scale,
                              const std::shared_ptr<Image>& mask = nullptr, int32_t mask_thr = 0,
                              const std::shared_ptr<Image>& region = nullptr,
                              cl::Event* event_slot = nullptr);

// The 16 tap offsets of Blur16 for a footprint of side `scale`, as kernel
// init_blur16_const computes them (the row shape takes these instead of a
// launch of that kernel).
std::array<int32_t, 16> Blur16TapOffsets(float scale);

// The background-blur node's mask smoothing: the same bytes as
// Closing(Blur16(Blur16(src, first_scale), second_scale), radius), in one
// launch in the row shape for one-byte images of 16 to 512 columns (and at
// most 1 MiB) and radii of 1 to 3, each band of rows making the blurred rows
// its closing needs. Flushes without waiting.
std::shared_ptr<Image> SmoothMask(Queue& queue, const std::shared_ptr<Image>& src, float first_scale,
                                  float second_scale, int32_t radius);

// 8-tap blur with offsets computed on the host; otherwise as Blur16 without
// mask and region.
std::shared_ptr<Image> Blur8(Queue& queue, const std::shared_ptr<Image>& src, float scale,
                             cl::Event* event_slot = nullptr);

}  // namespace opencl
