// Pauses that code under test can take without waiting: the stand-in for the
// waitable timers of the chip library, injected wherever a pause is part of a
// protocol (flash erase settle times, status polling).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace platform::thread {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void SleepFor(std::chrono::microseconds duration) = 0;
};

// Really waits.
class RealSleeper final : public Sleeper {
 public:
  void SleepFor(std::chrono::microseconds duration) override {
    if (duration.count() > 0) std::this_thread::sleep_for(duration);
  }
};

// Returns at once and adds the pause to a simulated clock; any thread may use it.
class SimulatedSleeper final : public Sleeper {
 public:
  void SleepFor(std::chrono::microseconds duration) override {
    if (duration.count() > 0) elapsed_us_.fetch_add(duration.count(), std::memory_order_relaxed);
    calls_.fetch_add(1, std::memory_order_relaxed);
  }
  std::chrono::microseconds elapsed() const {
    return std::chrono::microseconds(elapsed_us_.load(std::memory_order_relaxed));
  }
  int64_t calls() const { return calls_.load(std::memory_order_relaxed); }
  void Reset() {
    elapsed_us_.store(0);
    calls_.store(0);
  }

 private:
  std::atomic<int64_t> elapsed_us_{0};
  std::atomic<int64_t> calls_{0};
};

}  // namespace platform::thread
