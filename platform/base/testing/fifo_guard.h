// Test helper: FIFOs in place of files, and a guard that frees whoever blocks
// in an open of one of them, so that a test of "never blocks" fails instead of
// hanging. A correct program never waits for the guard; the guard steps in only
// after a minute, when the open has certainly blocked. Header-only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::base::testing {

class FifoGuard {
 public:
  // Makes a FIFO at each path (replacing nothing: the paths must be free).
  explicit FifoGuard(std::vector<std::string> paths) : paths_(std::move(paths)) {
    // A writer freed by the guard finds the reader gone: an error, not a signal.
    ::signal(SIGPIPE, SIG_IGN);
    for (const std::string& path : paths_) made_ = ::mkfifo(path.c_str(), 0600) == 0 && made_;
    watcher_ = std::thread([this] { Watch(); });
  }
  ~FifoGuard() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    watcher_.join();
  }
  FifoGuard(const FifoGuard&) = delete;
  FifoGuard& operator=(const FifoGuard&) = delete;

  // Whether every FIFO could be made.
  bool made() const { return made_; }
  // Whether the guarded work was still going after the minute, so that the
  // guard had to free whatever blocked on the FIFOs.
  bool stepped_in() const { return stepped_in_.load(); }

 private:
  void Watch() {
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, std::chrono::minutes(1), [this] { return done_; })) return;
    stepped_in_ = true;
    // Opens the other end of each FIFO without blocking: a blocked reader gets a
    // writer (and then an end of file), a blocked writer gets a reader.
    while (!done_) {
      for (const std::string& path : paths_) {
        for (int flags : {O_WRONLY, O_RDONLY}) {
          const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
          if (fd >= 0) ::close(fd);
        }
      }
      wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; });
    }
  }

  std::vector<std::string> paths_;
  bool made_ = true;
  std::atomic<bool> stepped_in_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread watcher_;
};

}  // namespace platform::base::testing
