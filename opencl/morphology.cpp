#include "opencl/morphology.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "image/pixel_format.h"
#include "opencl/effect_launch.h"
#include "opencl/launch.h"

namespace opencl {
namespace {

// The widest window radius one kernel pass covers (MORPHOLOGY_RADIUS in
// opencl/kernels/morphology_pixel.cl).
constexpr int32_t kKernelRadius = 3;
// Rows per work item of both passes in one launch, about: each item reads
// the rows of its band and three more on either side, so taller bands read
// fewer rows twice. An even count of bands where there are several, so that
// two device threads take the same share of rows.
constexpr size_t kFusedBand = 48;
size_t FusedBands(size_t height) {
  const size_t bands = (height + kFusedBand - 1) / kFusedBand;
  return bands > 1 && bands % 2 == 1 && bands < height ? bands + 1 : bands;
}

// The widest run of a closing's item in one launch (CLOSING_RUN in
// opencl/kernels/morphology_rows.cl), in bytes, and the output bytes an item
// takes at least: a small mask goes in few items, since on a CPU device each
// item another thread picks up costs about what the closing of a few rows does.
constexpr size_t kClosingRunBytes = 512;
constexpr size_t kClosingItemBytes = 64 * 1024;

// A radius beyond the image's extent selects the same clipped window; bounding
// it keeps the kernel's index arithmetic far from overflow.
int32_t BoundedRadius(int64_t radius, const Image& src) {
  const int64_t extent = std::max<int64_t>(src.width(), src.height());
  return static_cast<int32_t>(std::min<int64_t>(std::llabs(radius), extent));
}

// Whether the row shape does both passes of this window in one launch.
bool OneLaunch(const Queue& queue, const Image& src, int32_t r) {
  const uint32_t step = image::BytesPerPixel(src.format());
  return queue.shape() == LaunchShape::kRows && r <= kKernelRadius && src.width() > 1 && step >= 1 && step <= 4;
}

std::shared_ptr<Image> TwoPasses(Queue& queue, const char* kernel_name,
                                 const std::shared_ptr<Image>& src, int32_t radius) {
  const int32_t r = BoundedRadius(radius, *src);
  // The row shape does a window the kernel reaches in one launch (both
  // passes): one launch's cost instead of two, and no intermediate image.
  const uint32_t step = image::BytesPerPixel(src->format());
  if (OneLaunch(queue, *src, r)) {
    cl::Kernel kernel = queue.GetKernel(kernel_name);
    auto dst = MakeImage(queue.allocator(), src->format(), src->stride(), src->width(), src->height());
    SetArgs(kernel, dst, src, static_cast<cl_int>(src->width()), static_cast<cl_int>(src->height()),
            static_cast<cl_int>(step), KernelInt(src->stride(), "stride"), static_cast<cl_int>(r));
    const size_t runs = RowRuns(dst->width(), step);
    Launch(queue, kernel, {runs, FusedBands(dst->height()), 1}, {dst, src}, kOneItem);
    return dst;
  }
  // A negative radius swaps the passes' order; the result is the same.
  const int32_t first = radius < 0 ? r : -r;
  auto vertical = MorphologyPass(queue, kernel_name, src, first);
  return MorphologyPass(queue, kernel_name, vertical, -first);
}

}  // namespace

std::shared_ptr<Image> MorphologyPass(Queue& queue, const char* kernel_name,
                                      const std::shared_ptr<Image>& src, int32_t dir) {
  // The kernel cache keeps the name's pointer: use the literal.
  const char* name = nullptr;
  if (std::strcmp(kernel_name, "erosion") == 0) name = "erosion";
  if (std::strcmp(kernel_name, "dilation") == 0) name = "dilation";
  if (name == nullptr) throw std::invalid_argument("morphology kernel must be erosion or dilation");
  const uint32_t step = image::BytesPerPixel(src->format());
  if (step > 4) throw std::invalid_argument("morphology supports at most 4 bytes per pixel");
  cl::Kernel kernel = queue.GetKernel(name);
  // The kernel's window reaches at most kKernelRadius; a wider one is the same
  // pass repeated (the extreme over a clipped window of radius a + b is that
  // over radius b of the results over radius a).
  int32_t left = BoundedRadius(dir, *src);
  std::shared_ptr<Image> dst = src;
  do {
    const int32_t r = std::min(left, kKernelRadius);
    left -= r;
    auto in = dst;
    dst = MakeImage(queue.allocator(), in->format(), in->stride(), in->width(), in->height());
    SetArgs(kernel, dst, in, static_cast<cl_int>(in->width()), static_cast<cl_int>(in->height()),
            static_cast<cl_int>(step), KernelInt(in->stride(), "stride"),
            static_cast<cl_int>(dir > 0 ? r : -r));
    LaunchShaped(queue, kernel, ImageRanges(dst->width(), dst->height(), step), {dst, in});
  } while (left > 0);
  return dst;
}

std::shared_ptr<Image> Erosion(Queue& queue, const std::shared_ptr<Image>& src, int32_t radius) {
  return TwoPasses(queue, "erosion", src, radius);
}

std::shared_ptr<Image> Dilation(Queue& queue, const std::shared_ptr<Image>& src, int32_t radius) {
  return TwoPasses(queue, "dilation", src, radius);
}

std::shared_ptr<Image> Closing(Queue& queue, const std::shared_ptr<Image>& src, int32_t radius) {
  const int32_t r = BoundedRadius(radius, *src);
  // (Radius 0, a copy, has no negative dir to tell the kernel.)
  if (r == 0 || !OneLaunch(queue, *src, r)) return Erosion(queue, Dilation(queue, src, radius), radius);
  // Both operations in one launch of the erosion kernel: three dimensions and
  // a negative dir (closing_square), over runs short enough for its rows of local memory.
  const uint32_t step = image::BytesPerPixel(src->format());
  cl::Kernel kernel = queue.GetKernel("erosion");
  auto dst = MakeImage(queue.allocator(), src->format(), src->stride(), src->width(), src->height());
  SetArgs(kernel, dst, src, static_cast<cl_int>(src->width()), static_cast<cl_int>(src->height()),
          static_cast<cl_int>(step), KernelInt(src->stride(), "stride"), static_cast<cl_int>(-r));
  const size_t bytes = size_t{src->width()} * step;
  const size_t runs = std::min<size_t>((bytes + kClosingRunBytes - 1) / kClosingRunBytes, src->width() - 1);
  // Bands of equal rows down each run.
  const size_t run_bytes = (bytes + runs - 1) / runs;
  const size_t height = dst->height();
  const size_t bands = std::clamp<size_t>(height * run_bytes / kClosingItemBytes, 1, height);
  const size_t band = (height + bands - 1) / bands;
  Launch(queue, kernel, {runs, (height + band - 1) / band, 1}, {dst, src}, kOneItem);
  return dst;
}

}  // namespace opencl
