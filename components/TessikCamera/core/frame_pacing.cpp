#include "components/TessikCamera/core/frame_pacing.h"

int64_t FrameGrid::Advance(int64_t now_ticks) {
  next_ += interval_;
  if (now_ticks - next_ > kReanchorTicks) next_ = now_ticks;
  return next_;
}

void SleepUntil(uint64_t deadline, SleepOps& ops) {
  uint64_t now = ops.Now();
  if (now >= deadline) return;
  const uint64_t ms = (deadline - now) / 10'000;
  if (ms >= 2) ops.Sleep(static_cast<uint32_t>(ms > 0xFFFFFFFEull ? 0xFFFFFFFEull : ms - 1));
  while (ops.Now() < deadline) ops.Sleep(0);
}
