// Test support: a consumer of the shared frame memory in a process of its own,
// as the programs that open the virtual camera are.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "pipeline/vcam/client.h"

namespace vcam::testing {

// Runs `read` in a child forked at construction, so construct it before the
// test makes any thread or OpenCL state; the child's report comes back
// through a pipe. A reader still running when this goes is killed.
template <typename Report>
class ReaderProcess {
  static_assert(std::is_trivially_copyable_v<Report>, "the report crosses a pipe as bytes");

 public:
  explicit ReaderProcess(const std::function<Report()>& read) {
    if (pipe(pipe_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(pipe_[0]);
      const Report r = read();
      (void)!write(pipe_[1], &r, sizeof r);
      _exit(0);
    }
    close(pipe_[1]);
    if (pid_ < 0) close(pipe_[0]);
  }
  ReaderProcess(const ReaderProcess&) = delete;
  ReaderProcess& operator=(const ReaderProcess&) = delete;
  ~ReaderProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(pipe_[0]);
  }

  bool started() const { return pid_ > 0; }

  // Waits for the reader to finish; nothing when it ended without a report.
  std::optional<Report> wait() {
    if (pid_ <= 0) return std::nullopt;
    Report r{};
    const ssize_t n = read(pipe_[0], &r, sizeof r);
    close(pipe_[0]);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    if (n != static_cast<ssize_t>(sizeof r)) return std::nullopt;
    return r;
  }

 private:
  int pipe_[2] = {-1, -1};
  pid_t pid_ = -1;
};

struct ReadSpan {
  int frames = 0;          // distinct frames read
  double seconds = 0;      // from the first frame to the last
  bool timed_out = false;  // no frame before giving up
};

// Polls the memory `name` a few times per frame interval and hands each new
// frame to `on_frame`, until it returns false, `read_seconds` (when given)
// have passed since the first frame, or `give_up` since the start.
inline ReadSpan ReadNewFrames(const std::string& name, std::chrono::seconds give_up,
                              std::optional<double> read_seconds,
                              const std::function<bool(const Frame&)>& on_frame) {
  using Clock = std::chrono::steady_clock;
  ReadSpan span;
  auto client = CreateClient(name);
  const auto end = Clock::now() + give_up;
  std::optional<Clock::time_point> first, last;
  int32_t last_number = 0;
  while (Clock::now() < end) {
    if (first && read_seconds && Clock::now() - *first > std::chrono::duration<double>(*read_seconds)) break;
    auto got = client->GetFrame();
    if (!got.ok() || got.value == nullptr || got.value->number == last_number) {
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
      continue;
    }
    last_number = got.value->number;
    last = Clock::now();
    if (!first) first = last;
    ++span.frames;
    if (!on_frame(*got.value)) break;
  }
  span.timed_out = !first.has_value();
  if (first) span.seconds = std::chrono::duration<double>(*last - *first).count();
  return span;
}

}  // namespace vcam::testing
