#include "opencl/launch.h"

namespace opencl {

void Launch(Queue& queue, const cl::Kernel& kernel, const Range& global,
            std::vector<std::shared_ptr<const void>> keep_alive, const size_t* local) {
  // OpenCL 1.2 rejects a zero-sized range; there is no work item to run.
  if (global.empty()) return;
  cl_event done = nullptr;
  Check(clEnqueueNDRangeKernel(queue.handle(), kernel(), global.dims, nullptr, global.size, local,
                               0, nullptr, &done),
        "clEnqueueNDRangeKernel");
  KeepAliveUntil(cl::Event(done), std::move(keep_alive));
  Check(clFlush(queue.handle()), "clFlush");
}

}  // namespace opencl
