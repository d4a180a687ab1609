// Small helpers shared by the effect-kernel launchers (blending, crop, blurs,
// morphology, sharpening, extrusion, convolution, grading): checked narrowing
// of sizes to the kernels' 32-bit ints and a launch that hands back its event.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "opencl/cl.h"
#include "opencl/launch.h"
#include "opencl/queue.h"

namespace opencl {

// Runs per row in the row shape (LaunchShape::kRows) for rows of `width`
// pixels of `bytes_per_pixel` bytes: runs of about kRowRunBytes, and always
// fewer runs than pixels when the row has more than one pixel, since that is
// how a kernel tells the row shape from the per-pixel one (a one-pixel row is
// the same in both). No runs for an empty row.
constexpr size_t kRowRunBytes = 4096;
size_t RowRuns(uint32_t width, uint32_t bytes_per_pixel);

// The one-item work-groups of the row shape: each work item is a long loop of
// its own, so grouping them buys nothing, and one fixed size lets the device
// compile the kernel once for all image sizes.
inline const size_t kOneItem[3] = {1, 1, 1};

// v as the 32-bit int a kernel argument takes; std::invalid_argument naming
// `what` when it does not fit.
cl_int KernelInt(int64_t v, const char* what);

// Launch (opencl/launch.h) that also stores the kernel's event in *event_slot
// when a slot is given; an event already there is released first. An empty
// range enqueues a marker instead, so the slot still receives an event that
// completes. Raises cl::Error "clEnqueueNDRangeKernel", "clSetEventCallback",
// "clFlush" or "Release Object".
void LaunchWithEvent(Queue& queue, const cl::Kernel& kernel, const Range& global,
                     std::vector<std::shared_ptr<const void>> keep_alive, const size_t* local,
                     cl::Event* event_slot);

// Where a kernel that serves both launch shapes (opencl/kernels/row_shape.cl)
// runs: over `pixels` in groups of `pixels_local` (the driver's work-group size
// when not given) on a per-pixel queue, over `rows` in one-item groups on a
// row-shape queue. Without `rows` the launch takes the per-pixel range in both
// shapes (what the row code does not take, such as a one-pixel-wide image).
struct ShapedRange {
  Range pixels;
  std::optional<Range> rows;
  std::optional<Range> pixels_local = std::nullopt;
};

// An image kernel's usual ranges: (width, height) per pixel; in the row shape
// one item per run of RowRuns(width, bytes_per_pixel) over `row_items` (the
// height unless given: a kernel whose item takes a band of rows says how many items).
ShapedRange ImageRanges(uint32_t width, uint32_t height, uint32_t bytes_per_pixel);
ShapedRange ImageRanges(uint32_t width, uint32_t height, uint32_t bytes_per_pixel,
                        size_t row_items);

// The shape branch of every launcher: LaunchWithEvent over the range the
// queue's shape takes.
void LaunchShaped(Queue& queue, const cl::Kernel& kernel, const ShapedRange& ranges,
                  std::vector<std::shared_ptr<const void>> keep_alive,
                  cl::Event* event_slot = nullptr);

}  // namespace opencl
