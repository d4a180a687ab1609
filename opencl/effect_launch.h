// Small helpers shared by the effect-kernel launchers (blending, crop, blurs,
// morphology, sharpening, extrusion, convolution, grading): checked narrowing
// of sizes to the kernels' 32-bit ints and a launch that hands back its event.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "opencl/cl.h"
#include "opencl/launch.h"
#include "opencl/queue.h"

namespace opencl {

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

}  // namespace opencl
