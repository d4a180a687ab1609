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
