/*
 * Works out when each frame is due, maps that time to stream time and waits for a deadline; the
 * three parts share no state.
 */
#include "components/TessikCamera/core/frame_pacing.h"

int64_t FrameGrid::Advance(int64_t now_ticks) {
  next_ += interval_;
  if (now_ticks - next_ > kReanchorTicks) next_ = now_ticks;
  return next_;
}

int64_t StreamStamps::Stamp(uint64_t epoch, int64_t tick, int64_t counter_before, int64_t stream_now,
                            int64_t counter_after) {
  // Halving the difference, not a sum, cannot overflow on large counters: readings 1'000'000 and
  // 1'100'000 give 1'050'000.
  const int64_t counter_now = counter_before + (counter_after - counter_before) / 2;
  const int64_t offset = stream_now - counter_now;
  const bool fresh = !anchored_ || epoch != epoch_;
  const bool steady = counter_after - counter_before <= kMaxReadingSpread;
  if (fresh || (steady && (offset - offset_ > tolerance_ || offset_ - offset > tolerance_))) {
    anchored_ = true;
    epoch_ = epoch;
    offset_ = offset;
  }
  return tick + offset_;
}

void SleepUntil(uint64_t deadline, SleepOps& ops) {
  uint64_t now = ops.Now();
  if (now >= deadline) return;
  const uint64_t ms = (deadline - now) / 10'000;
  // Wakes a millisecond early and yields the rest: 333'333 ticks are 33 ms, so it sleeps 32.
  if (ms >= 2) ops.Sleep(static_cast<uint32_t>(ms > 0xFFFFFFFEull ? 0xFFFFFFFEull : ms - 1));
  while (ops.Now() < deadline) ops.Sleep(0);
}
