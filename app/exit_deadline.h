// A bound on the stop, for the one wait no quit should sit through: on a first
// start the OpenCL device may still be compiling kernels for frames nobody
// will see, which cannot be interrupted. Once the stop has taken longer than
// the limit and that is what it waits on (`compiling` says so), the process
// ends there with the run's exit code, after one WARN line that says so; a
// stop that is merely slow goes on in order. Nothing a user made waits on it:
// the store writes settings and profiles as they change (unsaved edits are not
// written at a stop either), and what is left is released by the system
// (threads, memory, files) or found stale by the next start (the frame
// memory's name, a temporary file of a write that was under way).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "platform/base/mutex.h"

class ExitDeadline {
 public:
  ExitDeadline(std::chrono::milliseconds limit, std::function<bool()> compiling)
      : limit_(limit), compiling_(std::move(compiling)) {}
  // Starts the count, once (later calls change nothing); `code` is what the
  // process ends with if it runs out. Any thread.
  void Arm(int code);
  // The teardown finished in time, or the count never started: nothing happens.
  ~ExitDeadline();
  ExitDeadline(const ExitDeadline&) = delete;
  ExitDeadline& operator=(const ExitDeadline&) = delete;

 private:
  const std::chrono::milliseconds limit_;
  const std::function<bool()> compiling_;
  platform::Mutex mu_;
  platform::CondVar done_cv_;
  bool done_ ABSL_GUARDED_BY(mu_) = false;
  std::thread watcher_ ABSL_GUARDED_BY(mu_);
};
