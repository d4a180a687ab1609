// A two-valued mask from an interleaved 8-bit device image (the person crop's
// foreground).
#pragma once

#include <cstdint>
#include <memory>

#include "opencl/image.h"
#include "opencl/queue.h"

namespace opencl {

// A new image of the source's format and size, packed rows, in which every
// byte is `high` where the source byte is greater than `threshold` and `low`
// elsewhere; (low, high) = (0, 255), or (255, 0) with `invert`. Flushes
// without waiting. The kernel walks source and result with one row stride, so
// a source with padded rows (stride other than width x bytes per pixel) is
// refused with std::invalid_argument before any GPU work. Raises cl::Error on
// a failed OpenCL call.
std::shared_ptr<Image> Threshold(Queue& queue, const std::shared_ptr<Image>& source, int32_t threshold,
                                 bool invert);

}  // namespace opencl
