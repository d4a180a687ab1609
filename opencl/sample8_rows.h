// The host side of the row-shape code (opencl/kernels/sample8_rows.cl) shared by the two
// kernels that average eight sub-pixel samples per output pixel, roi8 (the
// crop-and-zoom) and scaleDown8: both take, for output pixel (x, y), the
// source bytes at column min((int)(x_anchor + x_ratio * (x + dx)), x_last) and
// row min((int)(y_anchor + y_ratio * (y + dy)), y_last) for the eight (dy, dx)
// of SAMPLE8_DY / SAMPLE8_DX, and write the truncated mean.
#pragma once

#include <cstdint>

namespace opencl {

// Output rows per work item of the row shape (SAMPLE8_BAND in the .cl file).
inline constexpr uint32_t kSample8Band = 32;

}  // namespace opencl
