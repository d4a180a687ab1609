// A call bounded by time limits: the task runs on a fresh worker thread; when
// the worker does not start or does not finish in time it is abandoned (never
// killed) and finishes on its own. The worker owns everything it touches through
// shared pointers, so an abandoned task can never write the caller's result.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace platform::thread {

enum class CallOutcome {
  kDone,        // the task ran to its end within the limits
  kNotStarted,  // the worker could not be created or did not start in time
  kTimedOut,    // the worker started but did not finish in time; it is abandoned
};

struct TimeLimits {
  std::chrono::milliseconds start{1000};   // for the worker to begin running
  std::chrono::milliseconds finish{1000};  // for the task to end once started
};

// Runs `task` on its own thread and waits within `limits`. Thread-safe; calls may
// overlap (callers serialise where their protocol needs it).
CallOutcome RunWithTimeLimits(std::function<void()> task, TimeLimits limits);

// Same, carrying the task's value back only when it ran to its end.
template <class R>
std::optional<R> CallWithTimeLimits(std::function<R()> fn, TimeLimits limits,
                                    CallOutcome* outcome = nullptr) {
  auto slot = std::make_shared<std::optional<R>>();
  CallOutcome result = RunWithTimeLimits(
      [slot, fn = std::move(fn)]() { *slot = fn(); }, limits);
  if (outcome) *outcome = result;
  if (result != CallOutcome::kDone) return std::nullopt;
  return std::move(*slot);
}

// Number of workers that were abandoned and have not finished yet (diagnostics
// and tests: a released hang brings it back to zero).
int AbandonedWorkers();

}  // namespace platform::thread
