#include "opencl/sparse_blur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "image/pixel_format.h"
#include "opencl/buffer.h"
#include "opencl/context.h"
#include "opencl/effect_launch.h"
#include "opencl/launch.h"
#include "opencl/morphology.h"

namespace opencl {
namespace {

// Rows and bytes per work item of blur_opt16's row shape: for pixels of
// several bytes or with a region test, runs of RowRuns in bands of 8 rows;
// for one-byte pixels (the masks) otherwise, runs short enough for the
// kernel's float rows (blur16_cached) in equal bands of at least
// kBlur16CachedItemBytes output bytes, and no more than
// kBlur16CachedItemsPerUnit items per compute unit: each source row a band's
// taps reach is converted once per band, so tall bands convert little more
// than the image (the conversion is about half the time of a masked blur),
// while enough of them still share out evenly over the device's threads; and
// each item handed to a thread costs a wake-up.
constexpr size_t kBlur16Band = 8;
constexpr size_t kBlur16CachedRunBytes = 512;
constexpr size_t kBlur16CachedItemBytes = 32 * 1024;
constexpr size_t kBlur16CachedItemsPerUnit = 6;

// The mask smoothing's one launch: rows of at most one run of the cached
// blur and of the closing (kBlur16CachedRunBytes, the closing's 512), windows
// its kernel reaches in one pass (the closing's 3), and bands of at least
// kSmoothItemBytes output bytes: each band makes its halo rows of both blurs
// again, so few tall bands. Each band has two scratch images of its own:
// at most kSmoothMaxBands bands, and images of at most kSmoothMaxImageBytes.
constexpr uint32_t kSmoothMaxWidth = 512;
constexpr int64_t kSmoothMaxRadius = 3;
constexpr size_t kSmoothItemBytes = 64 * 1024;
constexpr size_t kSmoothMaxBands = 4;
constexpr size_t kSmoothMaxImageBytes = 1 << 20;

// The bound the device applies to its offsets, so positions cannot overflow.
constexpr double kMaxOffset = 1 << 24;
constexpr float kMaxOffsetF = 1 << 24;

struct ScaledLookup {
  std::shared_ptr<Image> image;
  cl_float to_x = 0.0f;
  cl_float to_y = 0.0f;
  cl_int stride = 0;
};

ScaledLookup Lookup(const std::shared_ptr<Image>& image, uint32_t width, uint32_t height) {
  ScaledLookup l;
  if (!image) return l;
  l.image = image;
  l.to_x = static_cast<float>(image->width() - 1) / static_cast<float>(width);
  l.to_y = static_cast<float>(image->height() - 1) / static_cast<float>(height);
  l.stride = KernelInt(image->stride(), "stride");
  return l;
}

// Offsets worked out on the host for a CPU device: handed over with the
// buffer's creation, which enqueues nothing (a launch there costs about what
// the whole blur of a small mask does).
template <size_t N>
std::shared_ptr<cl::Buffer> HostOffsets(Queue& queue, const std::array<cl_int, N>& values) {
  return std::make_shared<cl::Buffer>(queue.context()->context(), CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                                      sizeof(values), const_cast<cl_int*>(values.data()));
}

}  // namespace

std::array<int32_t, 16> Blur16TapOffsets(float scale) {
#if defined(__clang__)
#pragma clang fp contract(off)
#endif
  std::array<int32_t, 16> c{};
  for (int i = 0; i < 16; ++i) {
    // init_blur16_const's steps, each rounded to single precision.
    const float v = static_cast<float>(2 * i + 1) / 32.0f;
    const float spread = (v - 0.5f) * scale;
    const float at = 0.5f + spread;
    // Truncated toward zero; NaN gives 0, and the bound keeps positions far
    // from overflow, as on the device.
    c[i] = std::isnan(at) ? 0 : static_cast<int32_t>(std::clamp(std::trunc(at), -kMaxOffsetF, kMaxOffsetF));
  }
  return c;
}

std::shared_ptr<Image> Blur16(Queue& queue, const std::shared_ptr<Image>& src, float scale,
                              const std::shared_ptr<Image>& mask, int32_t mask_thr,
                              const std::shared_ptr<Image>& region, cl::Event* event_slot) {
  const uint32_t width = src->width();
  const uint32_t height = src->height();
  const ScaledLookup m = Lookup(mask, width, height);
  const ScaledLookup r = Lookup(region, width, height);
  const cl_int thr = mask ? mask_thr : 0;

  cl::Kernel blur = queue.GetKernel("blur_opt16");
  auto dst = MakeImage(queue.allocator(), src->format(), src->stride(), width, height);

  // An absent mask or region is bound to the source; its test is off.
  auto set_args = [&](const auto& offsets) {
    SetArgs(blur, dst, src, static_cast<cl_int>(width), static_cast<cl_int>(height),
            static_cast<cl_int>(image::BytesPerPixel(src->format())), KernelInt(src->stride(), "stride"),
            offsets, m.image ? m.image : src, m.to_x, m.to_y, m.stride, thr, r.image ? r.image : src, r.to_x,
            r.to_y, r.stride);
  };
  if (queue.shape() == LaunchShape::kRows) {
    auto offsets = HostOffsets(queue, Blur16TapOffsets(scale));
    set_args(*offsets);
    const size_t bpp = image::BytesPerPixel(src->format());
    const bool cached = r.stride <= 0 && bpp == 1;
    size_t runs = RowRuns(width, bpp);
    if (cached && width > 1)
      runs = std::min<size_t>((size_t{width} * bpp + kBlur16CachedRunBytes - 1) / kBlur16CachedRunBytes, width - 1);
    // A one-pixel row is the per-pixel code in both shapes, one row per item.
    size_t rows = runs < width ? kBlur16Band : 1;
    if (cached && runs < width) {
      const size_t run_bytes = (size_t{width} + runs - 1) / runs;
      const cl::Device device = queue.context()->context().getInfo<CL_CONTEXT_DEVICES>().at(0);
      const size_t units = std::max<cl_uint>(device.getInfo<CL_DEVICE_MAX_COMPUTE_UNITS>(), 1);
      const size_t most = (kBlur16CachedItemsPerUnit * units + runs - 1) / runs;
      const size_t bands =
          std::clamp<size_t>(std::min(size_t{height} * run_bytes / kBlur16CachedItemBytes, most), 1, height);
      rows = (size_t{height} + bands - 1) / bands;
    }
    LaunchWithEvent(queue, blur, {(size_t{height} + rows - 1) / rows, runs}, {dst, src, offsets, mask, region},
                    kOneItem, event_slot);
    return dst;
  }
  // Rows are split into work-groups that divide the width exactly; a group
  // never exceeds what the device, nor what this kernel on it, accepts.
  const cl::Device device = queue.context()->context().getInfo<CL_CONTEXT_DEVICES>().at(0);
  const size_t device_group = device.getInfo<CL_DEVICE_MAX_WORK_GROUP_SIZE>();
  const size_t kernel_group = blur.getWorkGroupInfo<CL_KERNEL_WORK_GROUP_SIZE>(device);
  const auto max_group = static_cast<uint32_t>(std::min(device_group, kernel_group));
  const size_t local[2] = {1, std::gcd(width, std::max<uint32_t>(max_group, 1))};

  cl::Kernel init = queue.GetKernel("init_blur16_const");
  auto offsets = std::make_shared<Buffer>(queue.allocator(), 16 * sizeof(cl_int));
  SetArgs(init, *offsets, static_cast<cl_float>(scale));
  set_args(*offsets);
  Launch(queue, init, {16}, {offsets});
  LaunchWithEvent(queue, blur, {height, width}, {dst, src, offsets, mask, region}, width ? local : nullptr,
                  event_slot);
  return dst;
}

std::shared_ptr<Image> SmoothMask(Queue& queue, const std::shared_ptr<Image>& src, float first_scale,
                                  float second_scale, int32_t radius) {
  const uint32_t width = src->width();
  const uint32_t height = src->height();
  const int64_t r = std::abs(int64_t{radius});
  const size_t image_bytes = static_cast<size_t>(src->stride()) * height;
  if (queue.shape() != LaunchShape::kRows || image::BytesPerPixel(src->format()) != 1 || width < 16 ||
      width > kSmoothMaxWidth || image_bytes > kSmoothMaxImageBytes || r < 1 || r > kSmoothMaxRadius) {
    auto blurred = Blur16(queue, Blur16(queue, src, first_scale), second_scale);
    return Closing(queue, blurred, radius);
  }
  std::array<cl_int, 33> c{};
  const std::array<int32_t, 16> first = Blur16TapOffsets(first_scale);
  const std::array<int32_t, 16> second = Blur16TapOffsets(second_scale);
  std::copy(first.begin(), first.end(), c.begin());
  std::copy(second.begin(), second.end(), c.begin() + 16);
  c[32] = static_cast<cl_int>(r);
  const size_t bands =
      std::clamp<size_t>(size_t{height} * width / kSmoothItemBytes, 1, std::min<size_t>(height, kSmoothMaxBands));
  auto scratch = std::make_shared<Buffer>(queue.allocator(), 2 * bands * image_bytes);
  auto offsets = HostOffsets(queue, c);
  cl::Kernel blur = queue.GetKernel("blur_opt16");
  auto dst = MakeImage(queue.allocator(), src->format(), src->stride(), width, height);
  // The scratch travels in the mask's place (the mask test is off).
  SetArgs(blur, dst, src, static_cast<cl_int>(width), static_cast<cl_int>(height), cl_int{1},
          KernelInt(src->stride(), "stride"), *offsets, *scratch, 0.0f, 0.0f, cl_int{0}, cl_int{0}, src, 0.0f,
          0.0f, cl_int{0});
  Launch(queue, blur, {bands, 1, 1}, {dst, src, offsets, scratch}, kOneItem);
  return dst;
}

std::shared_ptr<Image> Blur8(Queue& queue, const std::shared_ptr<Image>& src, float scale,
                             cl::Event* event_slot) {
  static const double kM[8] = {-0.4375, -0.3125, -0.1875, -0.0625, 0.0625, 0.1875, 0.3125, 0.4375};
  cl_int c[8];
  for (int k = 0; k < 8; ++k) {
    const double v = 0.5 + kM[k] * static_cast<double>(scale);
    c[k] = static_cast<cl_int>(std::isnan(v) ? 0.0 : std::clamp(std::trunc(v), -kMaxOffset, kMaxOffset));
  }
  cl::Kernel kernel = queue.GetKernel("blur_opt8");
  auto dst = MakeImage(queue.allocator(), src->format(), src->stride(), src->width(), src->height());
  auto offsets = std::make_shared<Buffer>(queue.allocator(), sizeof(c));
  offsets->Write(queue, c, 0, sizeof(c));
  SetArgs(kernel, dst, src, static_cast<cl_int>(src->width()), static_cast<cl_int>(src->height()),
          static_cast<cl_int>(image::BytesPerPixel(src->format())), KernelInt(src->stride(), "stride"),
          *offsets);
  // Rows first: (height, width) per pixel, (height, runs) in the row shape.
  const size_t runs = RowRuns(src->width(), image::BytesPerPixel(src->format()));
  LaunchShaped(queue, kernel,
               ShapedRange{{src->height(), src->width()}, Range{src->height(), runs}},
               {dst, src, offsets}, event_slot);
  return dst;
}

}  // namespace opencl
