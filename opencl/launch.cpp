#include "opencl/launch.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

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
// So on such a device a launch that may need a new copy waits until no launch
// of that kernel is in flight, and the kernel's other launches wait until it has
// run (the new copy is then first in the list and serves every narrower grid).
// A launch may need a new copy when its grid is wider than any launched before
// with the same work-group size, or, with the size left to the driver, when it
// is the first over its grid. Launches of other kernels are not held up, and
// once a kernel has met its sizes no launch waits.
class KernelGate {
 public:
  // Enqueues as EnqueueKernel says, on a CPU device under the rule above.
  cl::Event Enqueue(Queue& queue, const cl::Kernel& kernel, const Range& global, const size_t* local,
                    std::vector<std::shared_ptr<const void>>& keep_alive) {
    std::array<size_t, 4> variant{0, 0, 0, 0};  // the work-group size, and the widest grid
    if (local != nullptr) {
      variant = {local[0], local[1], local[2], 0};
      for (cl_uint d = 0; d < global.dims; ++d) variant[3] = std::max(variant[3], global.size[d]);
    } else {
      variant = {0, global.size[0], global.size[1], global.size[2]};
    }
    platform::MutexLock lock(mu_);
    idle_.wait(lock, [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return !first_launch_running_; });
    const bool first = IsFirst(variant);
    if (first) {
      first_launch_running_ = true;
      g_first_launches.fetch_add(1);
      idle_.wait(lock, [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return in_flight_ == 0; });
    }
    ++in_flight_;
    // Counted off when the kernel has run (KeepAliveUntil lets go of the list then).
    keep_alive.push_back(std::shared_ptr<const void>(this, [](const void* self) {
      auto* gate = const_cast<KernelGate*>(static_cast<const KernelGate*>(self));
      platform::MutexLock done(gate->mu_);
      --gate->in_flight_;
      gate->idle_.notify_all();
    }));
    lock.unlock();
    if (!first) return EnqueueNow(queue, kernel, global, local);

    // Whatever happens, the others may go on afterwards.
    struct Reopen {
      KernelGate* gate;
      ~Reopen() {
        platform::MutexLock again(gate->mu_);
        gate->first_launch_running_ = false;
        g_first_launches.fetch_sub(1);
        gate->idle_.notify_all();
      }
    } reopen{this};
    // Should the enqueue fail, the caller's keep-alive list counts this launch
    // off as it goes.
    cl::Event event = EnqueueNow(queue, kernel, global, local);
    Check(clFlush(queue.handle()), "clFlush");
    cl_event raw = event();
    Check(clWaitForEvents(1, &raw), "clWaitForEvents");
    platform::MutexLock again(mu_);
    Remember(variant);
    return event;
  }

  static cl::Event EnqueueNow(Queue& queue, const cl::Kernel& kernel, const Range& global,
                              const size_t* local) {
    cl_event done = nullptr;
    Check(clEnqueueNDRangeKernel(queue.handle(), kernel(), global.dims, nullptr, global.size, local, 0,
                                 nullptr, &done),
          "clEnqueueNDRangeKernel");
    return cl::Event(done);  // adopts the enqueue's reference
  }

 private:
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
  platform::CondVar idle_;
  int in_flight_ ABSL_GUARDED_BY(mu_) = 0;
  bool first_launch_running_ ABSL_GUARDED_BY(mu_) = false;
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

cl::Event EnqueueKernel(Queue& queue, const cl::Kernel& kernel, const Range& global, const size_t* local,
                        std::vector<std::shared_ptr<const void>>& keep_alive) {
  if (!queue.context()->cpu_device()) return KernelGate::EnqueueNow(queue, kernel, global, local);
  return GateFor(kernel).Enqueue(queue, kernel, global, local, keep_alive);
}

void Launch(Queue& queue, const cl::Kernel& kernel, const Range& global,
            std::vector<std::shared_ptr<const void>> keep_alive, const size_t* local) {
  // OpenCL 1.2 rejects a zero-sized range; there is no work item to run.
  if (global.empty()) return;
  cl::Event done = EnqueueKernel(queue, kernel, global, local, keep_alive);
  KeepAliveUntil(done, std::move(keep_alive));
  Check(clFlush(queue.handle()), "clFlush");
}

}  // namespace opencl
