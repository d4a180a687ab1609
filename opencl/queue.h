// One worker's handle on the GPU: an in-order command queue on the process's
// context, the shared context and allocator, and the worker's own cache of
// kernel objects. It belongs to one thread at a time; kernels are never shared
// between queues, so each worker sets arguments on its own kernel objects.
#pragma once

#include <map>
#include <memory>
#include <string_view>

#include "opencl/cl.h"

namespace opencl {

class Allocator;
class Context;

class Queue {
 public:
  // Creates the command queue on the context's first device. Raises cl::Error
  // "clGetContextInfo" or "clCreateCommandQueue".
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

 private:
  cl::CommandQueue queue_;
  std::shared_ptr<Context> context_;
  std::shared_ptr<Allocator> allocator_;
  std::map<std::string_view, cl::Kernel> kernels_;
};

}  // namespace opencl
