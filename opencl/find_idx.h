// The extreme points of a one-byte mask's foreground, found on the GPU one row
// and one column per work item (the person crop's bounds).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core/types.hpp>

#include "opencl/image.h"
#include "opencl/queue.h"

namespace opencl {

// Positions travel in 16 bits: sides from this long are refused.
inline constexpr uint32_t kFindIdxMaxSide = 32768;

// The topmost, bottommost, leftmost and rightmost foreground points of
// `source` (foreground: a byte greater than 0), in that order, as (column,
// row). The top and bottom points are the first foreground pixel of the first
// and last foreground row; the left and right points the first foreground
// pixel (from the top) of the first and last foreground column. A point that
// does not exist (an empty mask) is (0, 0). Blocks until the result is on the
// host.
//
// std::invalid_argument, before any GPU work, when the source has more than
// one byte per pixel or a side of kFindIdxMaxSide or more. Raises cl::Error on
// a failed OpenCL call ("clEnqueueReadBuffer" for the read-back).
std::vector<cv::Point> FindIdx(Queue& queue, const std::shared_ptr<Image>& source);

// The host half of FindIdx over the index values the kernel writes: `width`
// column values (the first foreground row of each column) followed by
// `height` row values (the first foreground column of each row), -1 for none.
std::vector<cv::Point> ExtremePoints(const int16_t* index, uint32_t width, uint32_t height);

}  // namespace opencl
