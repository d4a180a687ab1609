#include "opencl/grading.h"

#include <algorithm>
#include <string>

#include "image/pixel_format.h"
#include "opencl/context.h"
#include "opencl/effect_launch.h"
#include "opencl/launch.h"
#include "opencl/transfer.h"

namespace opencl {

std::shared_ptr<Image> ColorGrading(Queue& queue, std::shared_ptr<Image> src, float lift, float offset,
                                    float gain, float gamma) {
  src = ColorConvert(queue, src, PixelFormat_RGB);
  cl::Kernel kernel = queue.GetKernel("colorGrading");
  auto dst = MakeImage(queue.allocator(), PixelFormat_RGB, 0, src->width(), src->height());
  // The kernel does not read the size arguments; they carry the last column and row.
  SetArgs(kernel, dst, KernelInt(dst->stride(), "stride"), src, KernelInt(src->stride(), "stride"),
          static_cast<cl_int>(int64_t{src->width()} - 1), static_cast<cl_int>(int64_t{src->height()} - 1),
          static_cast<cl_int>(3), static_cast<cl_float>(lift), static_cast<cl_float>(offset),
          static_cast<cl_float>(gain), static_cast<cl_float>(gamma));
  const cl::Device device = queue.context()->context().getInfo<CL_CONTEXT_DEVICES>().at(0);
  // Per pixel: groups of up to 4096 work items amortise the 256 curve evaluations.
  const size_t max_group =
      std::min<size_t>(kernel.getWorkGroupInfo<CL_KERNEL_WORK_GROUP_SIZE>(device), 4096);
  const size_t local_x = std::min<size_t>(64, max_group);
  const size_t local_y = std::max<size_t>(1, max_group / 64);
  const auto round_up = [](size_t v, size_t m) { return (v + m - 1) / m * m; };
  ShapedRange ranges{{round_up(dst->width(), local_x), round_up(dst->height(), local_y)},
                     std::nullopt};
  if (dst->width() && dst->height()) ranges.pixels_local = Range{local_x, local_y};
  // Row shape: each item tabulates the curve (256 powers, a good part of a
  // band's time), so two bands per compute unit, enough to even out the
  // threads' share. A one-column image is the same in both shapes.
  if (dst->width() > 1) {
    const size_t units = std::max<cl_uint>(device.getInfo<CL_DEVICE_MAX_COMPUTE_UNITS>(), 1);
    ranges.rows = Range{1, std::min<size_t>(dst->height(), 2 * units)};
  }
  LaunchShaped(queue, kernel, ranges, {dst, src});
  queue.Finish();
  return dst;
}

}  // namespace opencl
