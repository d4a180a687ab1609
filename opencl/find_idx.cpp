/*
 * Finds the outermost foreground points of a mask in two halves. FindIdx checks the mask, lets the
 * kernel fill one array of 16-bit positions, columns first and rows after them, and reads it back.
 * ExtremePoints then scans that array on the host from both ends of each part, so both halves must
 * agree on the layout and on -1 for none.
 */
#include "opencl/find_idx.h"

#include <stdexcept>
#include <string>

#include "image/pixel_format.h"
#include "opencl/buffer.h"
#include "opencl/effect_launch.h"
#include "opencl/launch.h"

namespace opencl {

// For width 3 and height 2, the values -1, 0, 1 | 1, 2 give top (1, 0), bottom (2, 1), left (1, 0)
// and right (2, 1).
std::vector<cv::Point> ExtremePoints(const int16_t* index, uint32_t width, uint32_t height) {
  const int16_t* columns = index;
  const int16_t* rows = index + width;
  // A value of 0 is a real position (foreground in column 0 or row 0); only
  // -1 means none.
  cv::Point top, bottom, left, right;
  for (uint32_t y = 0; y < height; ++y) {
    if (rows[y] >= 0) {
      top = {rows[y], static_cast<int>(y)};
      break;
    }
  }
  // The test comes before the decrement, so the unsigned counter still visits row 0 and a height
  // of 0 skips the loop.
  for (uint32_t y = height; y-- > 0;) {
    if (rows[y] >= 0) {
      bottom = {rows[y], static_cast<int>(y)};
      break;
    }
  }
  for (uint32_t x = 0; x < width; ++x) {
    if (columns[x] >= 0) {
      left = {static_cast<int>(x), columns[x]};
      break;
    }
  }
  for (uint32_t x = width; x-- > 0;) {
    if (columns[x] >= 0) {
      right = {static_cast<int>(x), columns[x]};
      break;
    }
  }
  return {top, bottom, left, right};
}

std::vector<cv::Point> FindIdx(Queue& queue, const std::shared_ptr<Image>& source) {
  const uint32_t width = source->width();
  const uint32_t height = source->height();
  if (image::BytesPerPixel(source->format()) != 1) {
    throw std::invalid_argument("[opencl::FindIdx] the mask must have one byte per pixel, not " +
                                std::to_string(image::BytesPerPixel(source->format())));
  }
  // Below this limit the largest index is 32766, which fits a signed 16-bit value and leaves -1
  // free as the marker.
  if (width >= kFindIdxMaxSide || height >= kFindIdxMaxSide) {
    throw std::invalid_argument("[opencl::FindIdx] sides must stay below " +
                                std::to_string(kFindIdxMaxSide) + ": " + std::to_string(width) +
                                " x " + std::to_string(height));
  }
  // A mask without pixels gets the same four (0, 0) points as one without foreground, and no
  // kernel is launched.
  if (width == 0 || height == 0) return std::vector<cv::Point>(4);

  // A 100 x 50 mask needs 150 values. Its row shape has 50 + 7 = 57 items, the last one covering
  // only 4 columns.
  const size_t count = size_t{width} + height;
  auto index = std::make_shared<Buffer>(queue.allocator(), count * sizeof(int16_t));
  cl::Kernel kernel = queue.GetKernel("findidx");
  SetArgs(kernel, source, KernelInt(source->stride(), "stride"), static_cast<cl_int>(width),
          static_cast<cl_int>(height), index);
  // The row shape: one item per row, then one per block of 16 columns.
  LaunchShaped(queue, kernel, {{count}, Range{size_t{height} + (width + 15) / 16}},
               {source, index});
  std::vector<int16_t> values(count);
  index->Read(queue, values.data(), 0, count * sizeof(int16_t));
  return ExtremePoints(values.data(), width, height);
}

}  // namespace opencl
