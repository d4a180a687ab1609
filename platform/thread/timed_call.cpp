#include "platform/thread/timed_call.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform::thread {
namespace {

std::atomic<int> g_abandoned{0};

// Shared by the caller and the worker; whichever lets go last frees it.
struct CallState {
  std::mutex mutex;
  std::condition_variable cv;
  bool started = false;
  bool done = false;
  bool abandoned = false;
};

}  // namespace

CallOutcome RunWithTimeLimits(std::function<void()> task, TimeLimits limits) {
  auto state = std::make_shared<CallState>();
  try {
    std::thread worker([state, task = std::move(task)]() mutable {
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->started = true;
      }
      state->cv.notify_all();
      try {
        task();
      } catch (...) {
        // A task's exception never leaves the worker; its caller sees no value.
      }
      task = nullptr;  // drop what the task owns before reporting the end
      bool was_abandoned;
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->done = true;
        was_abandoned = state->abandoned;
      }
      state->cv.notify_all();
      if (was_abandoned) g_abandoned.fetch_sub(1);
    });
    worker.detach();
  } catch (const std::system_error&) {
    return CallOutcome::kNotStarted;
  }

  std::unique_lock<std::mutex> lock(state->mutex);
  auto start_deadline = std::chrono::steady_clock::now() + limits.start;
  if (!state->cv.wait_until(lock, start_deadline, [&] { return state->started; })) {
    state->abandoned = true;
    g_abandoned.fetch_add(1);
    return CallOutcome::kNotStarted;
  }
  auto finish_deadline = std::chrono::steady_clock::now() + limits.finish;
  if (!state->cv.wait_until(lock, finish_deadline, [&] { return state->done; })) {
    state->abandoned = true;
    g_abandoned.fetch_add(1);
    return CallOutcome::kTimedOut;
  }
  return CallOutcome::kDone;
}

int AbandonedWorkers() { return g_abandoned.load(); }

}  // namespace platform::thread
