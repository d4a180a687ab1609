// Grey-level erosion and dilation with a square window, as a vertical and then
// a horizontal one-dimensional pass; the window is clipped to the image.
#pragma once

#include <cstdint>
#include <memory>

#include "opencl/image.h"
#include "opencl/queue.h"

namespace opencl {

// One pass of kernel "erosion" or "dilation": dir > 0 is a horizontal window
// of radius dir, dir <= 0 a vertical one of radius -dir. The result has src's
// layout. Flushes without waiting. std::invalid_argument for another kernel
// name or more than 4 bytes per pixel.
std::shared_ptr<Image> MorphologyPass(Queue& queue, const char* kernel_name,
                                      const std::shared_ptr<Image>& src, int32_t dir);

// Minimum (maximum) of every channel over the (2 |radius| + 1) square around
// each pixel, clipped to the image.
std::shared_ptr<Image> Erosion(Queue& queue, const std::shared_ptr<Image>& src, int32_t radius);
std::shared_ptr<Image> Dilation(Queue& queue, const std::shared_ptr<Image>& src, int32_t radius);

// Erosion of the dilation with the same radius (a closing): the same bytes as
// Erosion(Dilation(src, radius), radius), in one launch in the row shape.
std::shared_ptr<Image> Closing(Queue& queue, const std::shared_ptr<Image>& src, int32_t radius);

}  // namespace opencl
