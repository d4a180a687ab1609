// One worker's handle on the GPU: an in-order command queue on the process's
// context, the shared context and allocator, and the worker's own cache of
// kernel objects. It belongs to one thread at a time; kernels are never shared
// between queues, so each worker sets arguments on its own kernel objects.
//
// The queue also carries the launch shape its launchers use (see LaunchShape).
#pragma once

#include <map>
#include <memory>
#include <string_view>

#include "opencl/cl.h"

namespace opencl {

class Allocator;
class Context;

// How the effect launchers spread a kernel's work over work items. The same
// kernel (same name, same arguments) serves both shapes; it tells them apart by
// the size of the range it is enqueued over.
//  - kPixels: one work item per output pixel (or line, or block, as each kernel
//    states), the work-group size left to the driver unless the kernel states
//    one. The shape for GPUs, whose hardware threads are cheap and many.
//  - kRows: one work item per row (or per run of a row) of the output, which
//    walks its pixels in steps of 16 bytes with vector loads and stores, and
//    falls back to the per-pixel code at image edges and for short rows. The
//    shape for CPU devices, where every work item and every work-group costs
//    loop overhead and the vector units want contiguous bytes.
// Both shapes produce the same bytes; the tests run every kernel in both.
enum class LaunchShape { kPixels, kRows };

// The shape for a device of this type: kRows for CPU devices, kPixels for the
// others, unless the setting TESSIK_OPENCL_SHAPE ("pixels" or "rows") forces
// one. kRows needs a program built with the row-shape code
// (Context::has_row_shape); without it the answer is kPixels.
LaunchShape DefaultLaunchShape(cl_device_type type, bool has_row_shape);

class Queue {
 public:
  // Creates the command queue on the context's first device. Raises cl::Error
  // "clGetContextInfo", "clCreateCommandQueue" or "clGetDeviceInfo".
  Queue(std::shared_ptr<Context> context, std::shared_ptr<Allocator> allocator,
        cl_command_queue_properties properties = 0);
  // Waits for the work still queued (errors ignored), so nothing of this worker
  // runs on the device after it is gone.
  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;
  Queue(Queue&&) = default;
  Queue& operator=(Queue&&);

  const cl::CommandQueue& queue() const { return queue_; }
  cl_command_queue handle() const { return queue_(); }
  const std::shared_ptr<Context>& context() const { return context_; }
  const std::shared_ptr<Allocator>& allocator() const { return allocator_; }

  // A new reference to the named kernel, created from the program on first use.
  // The name must live for the whole run (a string literal). Raises cl::Error
  // "clCreateKernel" (and caches nothing) when the program has no such kernel.
  cl::Kernel GetKernel(const char* name);

  // Blocks until everything enqueued so far has run. Raises cl::Error "clFinish".
  void Finish();

  // The launch shape of the effect launchers on this queue; DefaultLaunchShape
  // of the queue's device at first. Tests and benchmarks set the other one;
  // kRows is ignored when the program lacks the row-shape code.
  LaunchShape shape() const { return shape_; }
  void set_shape(LaunchShape shape);

 private:
  cl::CommandQueue queue_;
  std::shared_ptr<Context> context_;
  std::shared_ptr<Allocator> allocator_;
  std::map<std::string_view, cl::Kernel> kernels_;
  LaunchShape shape_ = LaunchShape::kPixels;
};

}  // namespace opencl
