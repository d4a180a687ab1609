#include "opencl/threshold.h"

#include <stdexcept>
#include <string>

#include "image/pixel_format.h"
#include "opencl/context.h"
#include "opencl/effect_launch.h"
#include "opencl/launch.h"
#include "opencl/row_shape.h"

namespace opencl {
namespace {

const std::string kSource = RowShapeSource(R"CLC(
// dst = src > threshold ? high : low, byte by byte. Both images are walked
// with the one stride, so both must be packed.
// Shapes (opencl/row_shape.h): over (width, height), one work item per pixel;
// or over (runs, height) with fewer runs than columns, one work item per run
// of a row, 16 bytes at a time.
kernel void Threshold(global uchar* dst, global const uchar* src, int stride, int width,
                      int height, int threshold, int low, int high, int step) {
  if (get_global_size(0) >= width) {
    const int o = mad24((int)get_global_id(1), stride, mul24((int)get_global_id(0), step));
    for (int i = 0; i < step; ++i) dst[o + i] = src[o + i] > threshold ? (uchar)high : (uchar)low;
    return;
  }
#ifdef TESSIK_ROW_SHAPE
  const int2 run = row_run(get_global_id(0), get_global_size(0), width);
  const int row = mad24((int)get_global_id(1), stride, 0);
  int o = row + run.x * step;
  const int end = row + run.y * step;
  const uchar16 t = (uchar16)((uchar)threshold);
  const uchar16 h = (uchar16)((uchar)high);
  const uchar16 l = (uchar16)((uchar)low);
  for (; o + 16 <= end; o += 16) row_store16(select(l, h, vload16(0, src + o) > t), dst + o);
  for (; o < end; ++o) dst[o] = src[o] > threshold ? (uchar)high : (uchar)low;
#endif
}
)CLC");

[[maybe_unused]] const bool kRegistered = RegisterKernelSource(kSource.c_str(), kSource.size());

}  // namespace

std::shared_ptr<Image> Threshold(Queue& queue, const std::shared_ptr<Image>& source, int32_t threshold,
                                 bool invert) {
  const uint32_t step = image::BytesPerPixel(source->format());
  const int64_t packed = int64_t{source->width()} * step;
  if (source->stride() != packed) {
    throw std::invalid_argument("[opencl::Threshold] source rows must be packed: stride " +
                                std::to_string(source->stride()) + " for " +
                                std::to_string(source->width()) + " pixels of " +
                                std::to_string(step) + " bytes");
  }
  cl::Kernel kernel = queue.GetKernel("Threshold");
  auto dst = MakeImage(queue.allocator(), source->format(), packed, source->width(), source->height());
  const cl_int low = invert ? 255 : 0;
  const cl_int high = invert ? 0 : 255;
  SetArgs(kernel, dst, source, KernelInt(packed, "stride"), KernelInt(source->width(), "width"),
          KernelInt(source->height(), "height"), static_cast<cl_int>(threshold), low, high,
          static_cast<cl_int>(step));
  if (queue.shape() == LaunchShape::kRows) {
    const size_t runs = RowRuns(source->width(), step);
    Launch(queue, kernel, {runs, source->height()}, {source, dst}, runs ? kOneItem : nullptr);
  } else {
    Launch(queue, kernel, {source->width(), source->height()}, {source, dst});
  }
  return dst;
}

}  // namespace opencl
