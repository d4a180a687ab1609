/*
 * Checks the latency text against hand-set ticks, and creation and stamping against the real
 * clock, with null images so that no GPU is needed.
 */
#include "pipeline/packet.h"

#include <gtest/gtest.h>

namespace pipeline {
namespace {

TEST(Packet, LatencyTextPerStageInMicroseconds) {
  Packet p;
  p.start = 1000;
  EXPECT_EQ(p.latency_text(), "");
  // 2.5 ms, 1.2 ms, the same tick, a step back, then +/-19 ticks (truncated).
  for (auto [tick, label] : std::vector<std::pair<int64_t, const char*>>{
           {26000, "blur"}, {38000, "vcam"}, {38000, "same"}, {37000, "back"},
           {37019, "up"}, {37000, "down"}}) {
    p.stamps.push_back(Stamp{tick, label});
  }
  // From 37000 to 37019 is 19 ticks, or 1.9 µs, shown as 1; the way back shows -1, not -2, because
  // integer division truncates toward zero.
  EXPECT_EQ(p.latency_text(),
            " blur:2500\xC2\xB5s vcam:1200\xC2\xB5s same:0\xC2\xB5s back:-100\xC2\xB5s "
            "up:1\xC2\xB5s down:-1\xC2\xB5s");
}

TEST(Packet, CreateAndStamp) {
  const int64_t before = Packet::now_ticks();
  auto packet = Packet::create(nullptr);
  EXPECT_GE(packet->start, before);
  // 100 ns ticks since 1970: well past 2020 (about 1.6e16).
  EXPECT_GT(packet->start, 16000000000000000LL);
  EXPECT_TRUE(packet->stamps.empty());
  packet->stamp("blur", nullptr);
  ASSERT_EQ(packet->stamps.size(), 1u);
  EXPECT_EQ(packet->stamps[0].label, "blur");
  // Equality is allowed because both clock readings can fall on the same tick.
  EXPECT_GE(packet->stamps[0].tick, packet->start);
}

}  // namespace
}  // namespace pipeline
