#include "opencl/find_idx.h"

#include <stdexcept>
#include <string>

#include "image/pixel_format.h"
#include "opencl/buffer.h"
#include "opencl/context.h"
#include "opencl/effect_launch.h"
#include "opencl/launch.h"

namespace opencl {
namespace {

const std::string kSource = std::string(R"CLC(
// Work item g < height: the first foreground column of row g, into
// index[width + g]; the items after the rows: the first foreground row of
// their column(s), into index[column]. -1 for none. The index holds the
// column values first although the items take the rows first.
// Shapes (opencl/kernels/row_shape.cl): height + width items, one per column; or, with
// fewer items than that, one per block of 16 columns, which walks down the
// rows 16 bytes at a time until every column of the block has its row.
kernel void findidx(global const uchar* src, int stride, int width, int height,
                    global short* index) {
  const int g = get_global_id(0);
  if (g < height) {
    global const uchar* row = src + mad24(g, stride, 0);
    int c = 0;
    // Sixteen bytes at a time until a block holds foreground.
    while (c + 16 <= width && !any(vload16(0, row + c) != (uchar16)0)) c += 16;
    while (c < width && row[c] == 0) ++c;
    index[width + g] = c < width ? (short)c : (short)-1;
    return;
  }
  if ((int)get_global_size(0) - height >= width) {
    if (g >= height + width) return;
    const int c = g - height;
    int r = 0;
    while (r < height && src[mad24(r, stride, c)] == 0) ++r;
    index[c] = r < height ? (short)r : (short)-1;
    return;
  }
#ifdef TESSIK_ROW_SHAPE
  const int c0 = (g - height) * 16;
  if (c0 >= width) return;
  if (c0 + 16 <= width) {
    short16 found = (short16)(-1);
    for (int r = 0; r < height; ++r) {
      const short16 hit = convert_short16(vload16(0, src + mad24(r, stride, c0)) != (uchar16)0);
      found = select(found, (short16)((short)r), (found < (short16)0) & hit);
      if (!any(found < (short16)0)) break;
    }
    vstore16(found, 0, index + c0);
  } else {
    for (int c = c0; c < width; ++c) {
      int r = 0;
      while (r < height && src[mad24(r, stride, c)] == 0) ++r;
      index[c] = r < height ? (short)r : (short)-1;
    }
  }
#endif
}
)CLC");

[[maybe_unused]] const bool kRegistered = RegisterKernelSource(kSource.c_str(), kSource.size());

}  // namespace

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
  if (width >= kFindIdxMaxSide || height >= kFindIdxMaxSide) {
    throw std::invalid_argument("[opencl::FindIdx] sides must stay below " +
                                std::to_string(kFindIdxMaxSide) + ": " + std::to_string(width) +
                                " x " + std::to_string(height));
  }
  if (width == 0 || height == 0) return std::vector<cv::Point>(4);

  const size_t count = size_t{width} + height;
  auto index = std::make_shared<Buffer>(queue.allocator(), count * sizeof(int16_t));
  cl::Kernel kernel = queue.GetKernel("findidx");
  SetArgs(kernel, source, KernelInt(source->stride(), "stride"), static_cast<cl_int>(width),
          static_cast<cl_int>(height), index);
  if (queue.shape() == LaunchShape::kRows) {
    Launch(queue, kernel, {size_t{height} + (width + 15) / 16}, {source, index}, kOneItem);
  } else {
    Launch(queue, kernel, {count}, {source, index});
  }
  std::vector<int16_t> values(count);
  index->Read(queue, values.data(), 0, count * sizeof(int16_t));
  return ExtremePoints(values.data(), width, height);
}

}  // namespace opencl
