// Test clock for code whose threads sleep on a Clock: time moves only when the
// test says so, and a sleeper wakes when time reaches its deadline (or its stop
// is requested). The test steps time from one deadline to the next and waits,
// after each step, until the woken threads have done their work and sleep again,
// so every wake-up happens at an exact time and in a known order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <stop_token>

#include "platform/base/clock.h"

namespace backend::testing {

class StepClock final : public platform::base::Clock {
 public:
  // Far from 0, which the watchdogs read as "no beat".
  explicit StepClock(TimePoint start = TimePoint(std::chrono::seconds(1000))) : now_(start) {}

  TimePoint Now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void SleepFor(Duration duration, std::stop_token stop = {}) override {
    SleepUntil(Now() + duration, std::move(stop));
  }
  void SleepUntil(TimePoint deadline, std::stop_token stop = {}) override {
    std::unique_lock lock(mutex_);
    if (stop.stop_requested()) return;
    const uint64_t id = next_id_++;
    sleepers_[id] = deadline;
    changed_.notify_all();
    changed_.wait(lock, stop, [&] { return now_ >= deadline; });
    sleepers_.erase(id);
    changed_.notify_all();
  }

  // Waits until exactly `count` threads sleep, none of them due. False when
  // that does not happen within the (generous) limit.
  bool WaitSleepers(size_t count) {
    std::unique_lock lock(mutex_);
    return settle(lock, count);
  }

  // Moves time to `target` through every deadline on the way; at each one the
  // due sleepers wake, and the step waits until `count` threads sleep again.
  bool AdvanceTo(TimePoint target, size_t count) {
    std::unique_lock lock(mutex_);
    // Every earlier step ended settled; only the threads this call wakes are waited for.
    for (bool first = true;; first = false) {
      if (!first && !settle(lock, count)) return false;
      TimePoint next = TimePoint::max();
      for (const auto& [id, deadline] : sleepers_) next = std::min(next, deadline);
      if (next > target) {
        if (target > now_) now_ = target;
        return true;
      }
      now_ = next;
      changed_.notify_all();
    }
  }
  bool Advance(Duration duration, size_t count) { return AdvanceTo(Now() + duration, count); }

 private:
  bool settle(std::unique_lock<std::mutex>& lock, size_t count) {
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      if (sleepers_.size() != count) return false;
      for (const auto& [id, deadline] : sleepers_) {
        if (deadline <= now_) return false;
      }
      return true;
    });
  }

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  TimePoint now_;
  std::map<uint64_t, TimePoint> sleepers_;
  uint64_t next_id_ = 0;
};

}  // namespace backend::testing
