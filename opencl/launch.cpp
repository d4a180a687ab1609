#include "opencl/launch.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "opencl/context.h"
#include "platform/base/mutex.h"

namespace opencl {
namespace {

// How many kernels' first launches at a new size are under way.
std::atomic<int> g_first_launches{0};

// pocl's CPU drivers keep a kernel's machine code loaded once per work-group
// size and widest grid it has served, and count the launches that use each
// copy; a launch over a wider grid than any copy serves compiles (on a first
// start, for seconds) and loads a new one. The count is taken from the copy a
// launch finds when it starts, but given back to whichever copy of the same
// kernel and work-group size comes first in the driver's list when it ends, and
// the driver takes two counts per launch and gives back one. So a new copy made
// while launches of the same kernel still run on other queues is charged for
// their ends, and a later release finds it at zero: "pocl_release_dlhandle_cache:
// Assertion 'found->ref_count > 0' failed", and the process aborts. It was seen
// on first starts, where the first frames on several workers meet kernels
// still being compiled.
//
// So on such a device a launch that may need a new copy starts only once the
// kernel's launches on other queues have ended, and the kernel's next launches
// on other queues start only once it has ended (the new copy is then first in
// the list and serves every narrower grid). Both are event dependencies of the
// enqueue, so no thread waits and a queue held up by its own work (a user
// event) holds nothing else. A launch may need a new copy when its grid is
// wider than any launched before with the same work-group size, or, with the
// size left to the driver, when it is the first over its grid. Launches of
// other kernels are not held up, and once a kernel has met its sizes no launch
// waits.
class KernelGate {
 public:
  // Enqueues as EnqueueKernel says, on a CPU device under the rule above.
  cl::Event Enqueue(Queue& queue, const cl::Kernel& kernel, const Range& global, const size_t* local) {
    std::array<size_t, 4> variant{0, 0, 0, 0};  // the work-group size, and the widest grid
    if (local != nullptr) {
      // The caller's work-group size has one entry per dimension of the grid.
      for (cl_uint d = 0; d < global.dims; ++d) {
        variant[d] = local[d];
        variant[3] = std::max(variant[3], global.size[d]);
      }
    } else {
      variant = {0, global.size[0], global.size[1], global.size[2]};
    }
    const cl_command_queue own = queue.handle();
    platform::MutexLock lock(mu_);
    const bool first = IsFirst(variant);
    std::vector<cl_event> after;
    if (first) {
      for (const auto& [q, event] : last_) {
        if (q != own && !Complete(event)) after.push_back(event());
      }
    } else if (first_queue_ != own && first_() != nullptr && !Complete(first_)) {
      after.push_back(first_());
    }
    cl::Event event = EnqueueNow(queue, kernel, global, local, after);
    last_[own] = event;
    if (first) {
      Remember(variant);
      first_ = event;
      first_queue_ = own;
      g_first_launches.fetch_add(1);
      const cl_int err = clSetEventCallback(event(), CL_COMPLETE, [](cl_event, cl_int, void*) {
        g_first_launches.fetch_sub(1);
      }, nullptr);
      if (err != CL_SUCCESS) g_first_launches.fetch_sub(1);
    }
    // Queues come and go (tests make many): what they last ran is let go of.
    if (last_.size() > 64) std::erase_if(last_, [](const auto& entry) { return Complete(entry.second); });
    return event;
  }

  static cl::Event EnqueueNow(Queue& queue, const cl::Kernel& kernel, const Range& global,
                              const size_t* local, const std::vector<cl_event>& after = {}) {
    cl_event done = nullptr;
    Check(clEnqueueNDRangeKernel(queue.handle(), kernel(), global.dims, nullptr, global.size, local,
                                 static_cast<cl_uint>(after.size()), after.empty() ? nullptr : after.data(),
                                 &done),
          "clEnqueueNDRangeKernel");
    return cl::Event(done);  // adopts the enqueue's reference
  }

 private:
  static bool Complete(const cl::Event& event) {
    cl_int status = CL_COMPLETE;
    if (clGetEventInfo(event(), CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status, nullptr) !=
        CL_SUCCESS)
      return false;  // no answer: still waited for
    return status <= CL_COMPLETE;  // done, or ended with an error
  }
  bool IsFirst(const std::array<size_t, 4>& v) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    if (v[0] == 0) return driver_sized_.count(v) == 0;
    const auto it = widest_.find({v[0], v[1], v[2]});
    return it == widest_.end() || v[3] > it->second;
  }
  void Remember(const std::array<size_t, 4>& v) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    if (v[0] == 0) {
      driver_sized_.insert(v);
      return;
    }
    size_t& widest = widest_[{v[0], v[1], v[2]}];
    widest = std::max(widest, v[3]);
  }

  platform::Mutex mu_;
  // The kernel's last launch on each queue, and its last first launch.
  std::map<cl_command_queue, cl::Event> last_ ABSL_GUARDED_BY(mu_);
  cl::Event first_ ABSL_GUARDED_BY(mu_);
  cl_command_queue first_queue_ ABSL_GUARDED_BY(mu_) = nullptr;
  std::map<std::array<size_t, 3>, size_t> widest_ ABSL_GUARDED_BY(mu_);
  std::set<std::array<size_t, 4>> driver_sized_ ABSL_GUARDED_BY(mu_);
};

// One gate per kernel name for the whole process: the driver tells copies apart
// by the program's build and the kernel's name, not by the kernel object, and
// every queue's kernel objects come from the one program.
KernelGate& GateFor(const cl::Kernel& kernel) {
  static platform::Mutex mu;
  static auto* gates ABSL_GUARDED_BY(mu) = new std::map<std::string, KernelGate, std::less<>>();
  char name[256] = {};
  size_t size = 0;
  Check(clGetKernelInfo(kernel(), CL_KERNEL_FUNCTION_NAME, sizeof(name) - 1, name, &size),
        "clGetKernelInfo");
  platform::MutexLock lock(mu);
  const std::string_view key(name);
  auto it = gates->find(key);
  if (it == gates->end()) it = gates->try_emplace(std::string(key)).first;
  return it->second;  // never erased: lives for the run
}

}  // namespace

bool FirstLaunchUnderWay() { return g_first_launches.load() > 0; }

cl::Event EnqueueKernel(Queue& queue, const cl::Kernel& kernel, const Range& global, const size_t* local) {
  if (!queue.context()->cpu_device()) return KernelGate::EnqueueNow(queue, kernel, global, local);
  return GateFor(kernel).Enqueue(queue, kernel, global, local);
}

void Launch(Queue& queue, const cl::Kernel& kernel, const Range& global,
            std::vector<std::shared_ptr<const void>> keep_alive, const size_t* local) {
  // OpenCL 1.2 rejects a zero-sized range; there is no work item to run.
  if (global.empty()) return;
  cl::Event done = EnqueueKernel(queue, kernel, global, local);
  KeepAliveUntil(done, std::move(keep_alive));
  Check(clFlush(queue.handle()), "clFlush");
}

}  // namespace opencl
