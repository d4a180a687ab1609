#include "components/TessikCamera/core/frame_pacing.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int64_t kI = 333333;

TEST(FrameGrid, KeepsTheGridAndCatchesUpShortStallsBackToBack) {
  FrameGrid grid(1'000'000, kI);
  EXPECT_EQ(grid.current(), 1'000'000);
  // On time: the next deadline is one interval on.
  EXPECT_EQ(grid.Advance(1'000'000 + 1000), 1'000'000 + kI);
  // A downstream that blocked for 100 ms: the ticks whose times passed are
  // due at once, each on its own grid time; then the pace is normal again.
  const int64_t after_block = 1'000'000 + kI + 1'000'000;
  std::vector<int64_t> due;
  for (int i = 0; i < 4; ++i) due.push_back(grid.Advance(after_block));
  EXPECT_EQ(due[0], 1'000'000 + 2 * kI);
  EXPECT_EQ(due[1], 1'000'000 + 3 * kI);
  EXPECT_EQ(due[2], 1'000'000 + 4 * kI);
  for (int64_t d : due) EXPECT_EQ((d - 1'000'000) % kI, 0);
}

TEST(FrameGrid, RestartsAtThePresentAfterALongStall) {
  FrameGrid grid(0, kI);
  // Just under a second behind: still on the grid.
  EXPECT_EQ(grid.Advance(kI + kTicksPerSecond), kI);
  // Five seconds behind (machine sleep): no burst of 150 late frames.
  const int64_t now = 5 * kTicksPerSecond;
  EXPECT_EQ(grid.Advance(now), now);
  EXPECT_EQ(grid.Advance(now), now + kI);
}

TEST(StreamStamps, StampsStreamTimesOnTheGridsSpacing) {
  // Counter at 5e9 (some uptime) when the stream time is 2 ms; tolerance one frame.
  constexpr int64_t c0 = 5'000'000'000;
  struct Step {
    const char* what;
    uint64_t epoch;
    int64_t tick, before, stream, after;
    int64_t stamp;
  } steps[] = {
      {"first tick, due 1 ms ago: stamped with its own stream time", 1, c0 - 10'000, c0, 20'000, c0, 10'000},
      {"clock reads 1.5 ms off: still on the grid", 1, c0 - 10'000 + kI, c0 + kI, 20'000 + kI + 15'000, c0 + kI,
       10'000 + kI},
      {"a late tick keeps its grid stamp", 1, c0 - 10'000 + 2 * kI, c0 + 3 * kI, 20'000 + 3 * kI, c0 + 3 * kI,
       10'000 + 2 * kI},
      {"preempted between the readings: no drift taken", 1, c0 - 10'000 + 3 * kI, c0 + 3 * kI, 20'000 + 5 * kI,
       c0 + 3 * kI + 30'000, 10'000 + 3 * kI},
      {"clocks drifted apart by more than a frame: measured again", 1, c0 + 4 * kI, c0 + 4 * kI,
       20'000 + 5 * kI + 1, c0 + 4 * kI, 20'000 + 5 * kI + 1},
      // The old mapping would give this tick 20'001 + 6I; the new Run's is 10 ms later.
      {"a new stream (Run) starts its own mapping, however close to the old", 2, c0 + 5 * kI, c0 + 5 * kI,
       120'001 + 6 * kI, c0 + 5 * kI, 120'001 + 6 * kI},
      {"and keeps it", 2, c0 + 6 * kI, c0 + 6 * kI + 5'000, 120'001 + 7 * kI + 5'000, c0 + 6 * kI + 5'000,
       120'001 + 7 * kI},
  };
  StreamStamps stamps(kI);
  for (const auto& s : steps) EXPECT_EQ(stamps.Stamp(s.epoch, s.tick, s.before, s.stream, s.after), s.stamp) << s.what;
}

TEST(StreamStamps, APreemptedFirstReadingStillAnchors) {
  StreamStamps stamps(kI);
  EXPECT_EQ(stamps.Stamp(7, 1'000'000, 1'000'000, 0, 1'000'000 + 100'000), -50'000);
  EXPECT_EQ(stamps.Stamp(8, 2'000'000, 2'000'000, 0, 2'000'000 + 100'000), -50'000);
}

class FakeSleep final : public SleepOps {
 public:
  explicit FakeSleep(uint64_t now) : now_(now) {}
  uint64_t Now() override { return now_; }
  void Sleep(uint32_t ms) override {
    calls.push_back(ms);
    now_ += ms == 0 ? 2'000 : uint64_t{ms} * 10'000;  // a yield costs 0.2 ms here
  }
  std::vector<uint32_t> calls;

 private:
  uint64_t now_;
};

TEST(SleepUntil, CoarseSleepThenYieldsUntilTheDeadline) {
  struct {
    uint64_t left;
    uint32_t first_sleep;  // 0: no positive sleep at all
  } cases[] = {{333'333, 32}, {20'000, 1}, {15'000, 0}, {1, 0}};
  for (const auto& c : cases) {
    FakeSleep ops(1'000'000);
    SleepUntil(1'000'000 + c.left, ops);
    EXPECT_GE(ops.Now(), 1'000'000 + c.left);
    ASSERT_FALSE(ops.calls.empty());
    EXPECT_EQ(ops.calls[0], c.first_sleep) << c.left;
    for (size_t i = 1; i < ops.calls.size(); ++i) EXPECT_EQ(ops.calls[i], 0u);
  }
  FakeSleep past(5'000'000);
  SleepUntil(4'000'000, past);
  EXPECT_TRUE(past.calls.empty());
}

}  // namespace
