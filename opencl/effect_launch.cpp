/*
 * Turns image sizes into work ranges and starts kernels over them. ImageRanges describes both the
 * per-pixel and the row shape, LaunchShaped picks one by the queue's shape, and LaunchWithEvent
 * enqueues it and ties the objects in keep_alive to the kernel's event. KernelInt checks sizes
 * that callers pass as kernel arguments.
 */
#include "opencl/effect_launch.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "opencl/buffer.h"

namespace opencl {

// Bytes are rounded up to whole runs: 1600 pixels of 3 bytes are 4800 bytes, hence 2 runs. The
// product is taken in size_t because it can exceed 32 bits.
size_t RowRuns(uint32_t width, uint32_t bytes_per_pixel) {
  if (width <= 1) return width;
  const size_t bytes = size_t{width} * bytes_per_pixel;
  return std::min<size_t>((bytes + kRowRunBytes - 1) / kRowRunBytes, width - 1);
}

// Taking 64 bits lets a uint32_t arrive unchanged, so 4294967295 throws instead of turning into
// -1.
cl_int KernelInt(int64_t v, const char* what) {
  if (v < std::numeric_limits<cl_int>::min() || v > std::numeric_limits<cl_int>::max())
    throw std::invalid_argument(std::string(what) + " does not fit a 32-bit int");
  return static_cast<cl_int>(v);
}

void LaunchWithEvent(Queue& queue, const cl::Kernel& kernel, const Range& global,
                     std::vector<std::shared_ptr<const void>> keep_alive, const size_t* local,
                     cl::Event* event_slot) {
  if (event_slot == nullptr) {
    Launch(queue, kernel, global, std::move(keep_alive), local);
    return;
  }
  cl::Event event;
  if (global.empty()) {
    // With no wait list, the marker completes once the commands enqueued before it have.
    cl_event raw = nullptr;
    Check(clEnqueueMarkerWithWaitList(queue.handle(), 0, nullptr, &raw), "clEnqueueMarkerWithWaitList");
    event = cl::Event(raw);  // adopts the enqueue's reference
  } else {
    event = EnqueueKernel(queue, kernel, global, local);
  }
  // Attached before the slot is overwritten, so a throw here leaves the caller's old event in
  // place.
  if (!keep_alive.empty()) KeepAliveUntil(event, std::move(keep_alive));
  *event_slot = event;
  Check(clFlush(queue.handle()), "clFlush");
}

ShapedRange ImageRanges(uint32_t width, uint32_t height, uint32_t bytes_per_pixel) {
  return ImageRanges(width, height, bytes_per_pixel, height);
}

ShapedRange ImageRanges(uint32_t width, uint32_t height, uint32_t bytes_per_pixel,
                        size_t row_items) {
  return {{width, height}, Range{RowRuns(width, bytes_per_pixel), row_items}};
}

void LaunchShaped(Queue& queue, const cl::Kernel& kernel, const ShapedRange& ranges,
                  std::vector<std::shared_ptr<const void>> keep_alive, cl::Event* event_slot) {
  if (ranges.rows && queue.shape() == LaunchShape::kRows) {
    LaunchWithEvent(queue, kernel, *ranges.rows, std::move(keep_alive), kOneItem, event_slot);
  } else {
    const size_t* local = ranges.pixels_local ? ranges.pixels_local->size : nullptr;
    LaunchWithEvent(queue, kernel, ranges.pixels, std::move(keep_alive), local, event_slot);
  }
}

}  // namespace opencl
