// A bound on the stop, from the quit to the end of the process: the windows
// go, then the camera, the pipeline and the OpenCL device are let go of. On a
// first start the device may still be compiling kernels for frames nobody
// will see, which cannot be interrupted and which no quit should wait for.
// Nothing a user made waits on it: the store writes settings and profiles as
// they change (and unsaved edits are not written at a stop either), and the
// lock file goes before the pipeline. If the stop has not finished within the
// limit, the process ends there with the run's exit code, after one WARN line
// that says so; what is left is released by the system (threads, memory,
// files) or found stale by the next start (the frame memory's name, a
// temporary file of a write that was under way).
#pragma once

#include <chrono>
#include <thread>

#include "platform/base/mutex.h"

class ExitDeadline {
 public:
  explicit ExitDeadline(std::chrono::milliseconds limit) : limit_(limit) {}
  // Starts the count, once (later calls change nothing); `code` is what the
  // process ends with if it runs out. Any thread.
  void Arm(int code);
  // The teardown finished in time, or the count never started: nothing happens.
  ~ExitDeadline();
  ExitDeadline(const ExitDeadline&) = delete;
  ExitDeadline& operator=(const ExitDeadline&) = delete;

 private:
  const std::chrono::milliseconds limit_;
  platform::Mutex mu_;
  platform::CondVar done_cv_;
  bool done_ ABSL_GUARDED_BY(mu_) = false;
  std::thread watcher_ ABSL_GUARDED_BY(mu_);
};
