/*
 * A watcher thread, started by the first Arm, sleeps until the limit passes or the destructor sets
 * done_. Past the limit it asks compiling_ every 100 ms and ends the process at the first true.
 */
#include "app/exit_deadline.h"

#include <unistd.h>

#include <cstdio>

#include "platform/log/logger.h"

void ExitDeadline::Arm(int code) {
  platform::MutexLock lock(mu_);
  if (watcher_.joinable()) return;
  watcher_ = std::thread([this, limit = limit_, code] {
    auto end = std::chrono::steady_clock::now() + limit;
    platform::MutexLock lock(mu_);
    for (;;) {
      if (done_cv_.wait_until(lock, end, [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return done_; })) return;
      if (compiling_()) break;
      end += std::chrono::milliseconds(100);
    }
    log_warn("main",
             "the stop is still waiting after %lld ms for the OpenCL device, which is compiling kernels "
             "for frames no one will see; ending without waiting for it",
             static_cast<long long>(limit.count()));
    // _exit flushes no stdio buffers, so the warning could be lost without this.
    std::fflush(nullptr);
    ::_exit(code);
  });
}

ExitDeadline::~ExitDeadline() {
  std::thread watcher;
  {
    platform::MutexLock lock(mu_);
    done_ = true;
    // Joined outside the lock, because the watcher needs mu_ to see done_ and return.
    watcher = std::move(watcher_);
  }
  done_cv_.notify_all();
  if (watcher.joinable()) watcher.join();
}
