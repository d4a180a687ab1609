// The frame grid of the virtual camera's frame thread and the sleep that waits
// for each tick, over an injected clock so the rules test without sleeping.
#pragma once

#include <cstdint>

// Ticks of 100 ns.
inline constexpr int64_t kTicksPerSecond = 10'000'000;
inline constexpr int64_t kTicksPerMillisecond = 10'000;

// Deadlines t0 + k * interval. A host that falls behind gets the missed ticks
// back to back; one that falls more than a second behind (a long stall, a
// machine sleep) restarts the grid at the present instead of a burst.
class FrameGrid {
 public:
  static constexpr int64_t kReanchorTicks = kTicksPerSecond;

  FrameGrid(int64_t start_ticks, int64_t interval_ticks) : next_(start_ticks), interval_(interval_ticks) {}

  // Start time of the tick under way.
  int64_t current() const { return next_; }
  int64_t interval() const { return interval_; }
  // Moves to the next tick given the clock now; returns its start time, which
  // is the deadline to sleep until.
  int64_t Advance(int64_t now_ticks);

 private:
  int64_t next_;
  int64_t interval_;
};

// Stream times for the grid's ticks on a graph with a reference clock. A
// renderer presents a sample when its clock reaches the stream's start plus
// the sample's stamp, so counter readings as stamps would hold every sample
// back for as long as the machine has been up. A tick's stamp is its grid
// time moved by the offset between the two clocks; the offset is measured
// when a stream starts (a new epoch: Run, another clock) and measured again
// only when the clocks have drifted apart by more than the tolerance, so the
// stamps keep the grid's spacing.
class StreamStamps {
 public:
  // A clock reading bracketed by counter readings further apart than this
  // (the thread was preempted in between) says nothing about drift.
  static constexpr int64_t kMaxReadingSpread = 2 * kTicksPerMillisecond;

  explicit StreamStamps(int64_t tolerance_ticks) : tolerance_(tolerance_ticks) {}

  // counter_before and counter_after are counter readings taken just before
  // and after stream_now (the clock's time less the stream's start).
  int64_t Stamp(uint64_t epoch, int64_t tick, int64_t counter_before, int64_t stream_now, int64_t counter_after);

 private:
  int64_t tolerance_;
  bool anchored_ = false;
  uint64_t epoch_ = 0;
  int64_t offset_ = 0;  // stream time less counter time
};

// What a sleeper calls; lets tests record the calls.
struct SleepOps {
  virtual ~SleepOps() = default;
  virtual uint64_t Now() = 0;        // 100-ns ticks, never decreasing
  virtual void Sleep(uint32_t ms) = 0;  // 0 gives up the time slice
};

// Returns no earlier than Now() reaching the deadline: a coarse sleep to within
// one to two milliseconds, then yields.
void SleepUntil(uint64_t deadline, SleepOps& ops);
