/*
 * Runs a task on a detached thread while the caller waits in two stages, first for the worker to
 * start, then for it to finish. Both sides talk through one shared state under its mutex. A caller
 * that gives up marks the state abandoned and counts the worker, which takes itself off the count
 * when it ends.
 */
#include "platform/thread/timed_call.h"

#include <atomic>
#include <system_error>
#include <thread>

#include "platform/base/mutex.h"

namespace platform::thread {
namespace {

std::atomic<int> g_abandoned{0};

// Shared by the caller and the worker; whichever lets go last frees it.
struct CallState {
  platform::Mutex mutex;
  platform::CondVar cv;
  bool started ABSL_GUARDED_BY(mutex) = false;
  bool done ABSL_GUARDED_BY(mutex) = false;
  bool abandoned ABSL_GUARDED_BY(mutex) = false;
};

}  // namespace

CallOutcome RunWithTimeLimits(std::function<void()> task, TimeLimits limits) {
  auto state = std::make_shared<CallState>();
  try {
    std::thread worker([state, task = std::move(task)]() mutable {
      {
        platform::MutexLock lock(state->mutex);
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
        platform::MutexLock lock(state->mutex);
        state->done = true;
        // Read in the same locked step that sets done: the caller marks and counts under this
        // mutex too, so a worker subtracts only after it was added.
        was_abandoned = state->abandoned;
      }
      state->cv.notify_all();
      if (was_abandoned) g_abandoned.fetch_sub(1);
    });
    worker.detach();
  } catch (const std::system_error&) {
    return CallOutcome::kNotStarted;
  }

  platform::MutexLock lock(state->mutex);
  auto started = [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(state->mutex) { return state->started; };
  auto start_deadline = std::chrono::steady_clock::now() + limits.start;
  if (!state->cv.wait_until(lock, start_deadline, started)) {
    // The worker still runs the task if it starts later, so kNotStarted from here does not mean
    // the task never runs.
    state->abandoned = true;
    g_abandoned.fetch_add(1);
    return CallOutcome::kNotStarted;
  }
  auto done = [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(state->mutex) { return state->done; };
  // Counted from the start just seen, so with the default limits the caller may wait about 1000 +
  // 1000 ms in all.
  auto finish_deadline = std::chrono::steady_clock::now() + limits.finish;
  if (!state->cv.wait_until(lock, finish_deadline, done)) {
    state->abandoned = true;
    g_abandoned.fetch_add(1);
    return CallOutcome::kTimedOut;
  }
  return CallOutcome::kDone;
}

int AbandonedWorkers() { return g_abandoned.load(); }

}  // namespace platform::thread
