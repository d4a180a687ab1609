// The program's one source of monotonic time and of pauses taken on it: every
// timer, pacing loop and protocol wait asks a Clock, so that tests can hand
// in a SimulatedClock and run without waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace platform::base {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  // Both pauses return early once `stop` is requested (at once if it already
  // is); a pause that is not positive returns at once.
  virtual void SleepFor(Duration duration, std::stop_token stop = {}) = 0;
  virtual void SleepUntil(TimePoint deadline, std::stop_token stop = {}) = 0;
};

// A time point of a Clock as whole nanoseconds since the clock's epoch, the
// form the trackers and tuners keep their time stamps in.
inline int64_t ToNanoseconds(Clock::TimePoint time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// The clock's present time as ToNanoseconds gives it.
inline int64_t NowNanoseconds(const Clock& clock) { return ToNanoseconds(clock.Now()); }

// The time between one step of a filter or a simulation and the next, read
// from the clock at each step. Not thread-safe: one owner steps it.
class StepTimer {
 public:
  // Seconds since the previous step; 0 for the first step and for the first
  // after Restart.
  double Step(const Clock& clock) {
    const int64_t now = NowNanoseconds(clock);
    if (!started_) {
      started_ = true;
      last_ns_ = now;
    }
    const double seconds = static_cast<double>(now - last_ns_) * 1e-9;
    last_ns_ = now;
    return seconds;
  }
  void Restart() { started_ = false; }

 private:
  int64_t last_ns_ = 0;
  bool started_ = false;
};

// std::chrono::steady_clock, and pauses that really wait.
class RealClock final : public Clock {
 public:
  // The process's real clock; lives as long as the process.
  static const std::shared_ptr<RealClock>& Instance() {
    static const auto* clock = new std::shared_ptr<RealClock>(std::make_shared<RealClock>());
    return *clock;
  }

  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  void SleepFor(Duration duration, std::stop_token stop = {}) override {
    if (duration <= Duration::zero()) return;
    SleepUntil(Now() + duration, std::move(stop));
  }
  void SleepUntil(TimePoint deadline, std::stop_token stop = {}) override {
    if (!stop.stop_possible()) {
      std::this_thread::sleep_until(deadline);
      return;
    }
    // A private wait that only the stop request (or the deadline) ends.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_until(lock, stop, deadline, [] { return false; });
  }
};

// Time that moves only when someone sleeps on it or calls Advance: a sleep
// returns at once, having moved the clock by its duration (SleepFor) or up to
// its deadline (SleepUntil; a deadline already past moves nothing). A sleep
// whose stop is already requested returns without moving the clock. Any thread
// may use it; concurrent sleeps each move the one shared time.
class SimulatedClock final : public Clock {
 public:
  explicit SimulatedClock(TimePoint start = TimePoint{}) : now_(start.time_since_epoch().count()) {}

  TimePoint Now() const override { return TimePoint(Duration(now_.load(std::memory_order_acquire))); }
  void SleepFor(Duration duration, std::stop_token stop = {}) override {
    if (stop.stop_requested()) return;
    Advance(duration);
  }
  void SleepUntil(TimePoint deadline, std::stop_token stop = {}) override {
    if (stop.stop_requested()) return;
    const Duration::rep target = deadline.time_since_epoch().count();
    Duration::rep seen = now_.load(std::memory_order_relaxed);
    while (seen < target && !now_.compare_exchange_weak(seen, target, std::memory_order_acq_rel)) {
    }
  }
  // Moves the clock forward by `duration` (not backward: a negative one is ignored).
  void Advance(Duration duration) {
    if (duration > Duration::zero()) now_.fetch_add(duration.count(), std::memory_order_acq_rel);
  }

 private:
  std::atomic<Duration::rep> now_;
};

}  // namespace platform::base
