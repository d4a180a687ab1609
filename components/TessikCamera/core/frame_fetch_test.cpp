/*
 * Runs ReadNewestFrame on one thread against plain memory laid out as the shared mapping, with the
 * test playing the writer. SetUp resets the header and slot fields, Publish fills a slot and
 * points the header at it, and Sink notes what the reader handed over. Sink's callback can change
 * the memory in the middle of a fetch, so an overtaking writer needs no second thread. As the
 * memory outlives each test, SetUp must run before frames are published.
 */
#include "components/TessikCamera/core/frame_fetch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "pipeline/vcam/frame_mapping.h"

namespace {

// 1.7 billion seconds in 100-ns ticks, fixed so that frame ages are exact to the tick.
constexpr int64_t kNow = 17'000'000'000'000'000;

// One mapping's worth of memory, shared by the tests (it is 99.5 MB).
vcam::FrameMapping& Memory() {
  static std::unique_ptr<uint8_t[]> bytes(new uint8_t[vcam::kMappingBytes]());
  return *reinterpret_cast<vcam::FrameMapping*>(bytes.get());
}

class Sink final : public FrameSink {
 public:
  void Fill(const uint8_t* nv12, int32_t width, int32_t height) override {
    ++calls;
    first_byte = nv12[0];
    w = width;
    h = height;
    // Runs before Fill returns, so the change falls between the reader's slot check and its
    // slot_unchanged test.
    if (during_fill) during_fill();
  }
  int calls = 0;
  int first_byte = -1;
  int32_t w = 0, h = 0;
  std::function<void()> during_fill;
};

class FrameFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& m = Memory();
    std::memset(&m.header, 0, sizeof m.header);
    // Clears only the start of each slot; wiping the pixels too would rewrite the large buffer for
    // every test and table case.
    for (auto& s : m.slots) std::memset(&s, 0, 24);
    m.header.state = 2;
  }
  // Publishes frame n the way the writer does.
  static void Publish(int32_t n, int32_t w, int32_t h, int64_t time, uint8_t first = 7) {
    auto& m = Memory();
    auto& slot = m.slots[n % 3];
    slot.number = n;
    slot.width = w;
    slot.height = h;
    slot.format = vcam::kFormatNV12;
    slot.time = time;
    slot.pixels[0] = first;
    // Set last, once the slot it points to is filled.
    m.header.newest = n;
  }
};

TEST_F(FrameFetch, FreshMappingGivesThePlaceholderButRecordsTheFetch) {
  Sink sink;
  EXPECT_FALSE(ReadNewestFrame(&Memory(), vcam::kMappingBytes, kNow, sink));
  EXPECT_EQ(sink.calls, 0);
  EXPECT_EQ(Memory().header.last_fetch, kNow);
  EXPECT_EQ(Memory().header.wanted_format, vcam::kFormatNV12);
}

// An age of 10,000,000 ticks passes and one more fails. INT64_MIN would overflow a signed
// subtraction, so it checks the unsigned one.
TEST_F(FrameFetch, UsesOnlyAValidFreshFrame) {
  struct Case {
    const char* what;
    std::function<void()> change;
    bool usable;
  } cases[] = {
      {"fresh frame", [] {}, true},
      {"exactly one second old", [] { Memory().slots[1].time = kNow - 10'000'000; }, true},
      {"older than a second", [] { Memory().slots[1].time = kNow - 10'000'001; }, false},
      {"time ahead of the reader's clock", [] { Memory().slots[1].time = kNow + 50'000'000; }, true},
      {"oldest time there is", [] { Memory().slots[1].time = INT64_MIN; }, false},
      {"writer's state is not 2", [] { Memory().header.state = 1; }, false},
      {"slot holds another number", [] { Memory().slots[1].number = 4; }, false},
      {"another format", [] { Memory().slots[1].format = 0x01010318; }, false},
      {"negative newest", [] { Memory().header.newest = -2; }, false},
      {"odd width", [] { Memory().slots[1].width = 1281; }, false},
      {"zero height", [] { Memory().slots[1].height = 0; }, false},
      {"negative width", [] { Memory().slots[1].width = -1280; }, false},
      {"frame larger than the slot", [] { Memory().slots[1].width = 8000; Memory().slots[1].height = 4000; }, false},
      {"4K fits", [] { Memory().slots[1].width = 3840; Memory().slots[1].height = 2160; }, true},
  };
  for (const auto& c : cases) {
    // GoogleTest calls SetUp once per test, not per case; Publish does not restore state, so a
    // changed one would leak into later cases.
    SetUp();
    Publish(1, 1280, 720, kNow - 1000);
    c.change();
    Sink sink;
    EXPECT_EQ(ReadNewestFrame(&Memory(), vcam::kMappingBytes, kNow, sink), c.usable) << c.what;
    EXPECT_EQ(sink.calls, c.usable ? 1 : 0) << c.what;
    EXPECT_EQ(Memory().header.last_fetch, kNow) << c.what;
  }
}

TEST_F(FrameFetch, TakesTheNewestSlotWithItsOwnSize) {
  Publish(1, 640, 360, kNow, 1);
  Publish(2, 1920, 1080, kNow, 2);
  Publish(4, 1280, 720, kNow, 4);  // slot 1 again
  Sink sink;
  EXPECT_TRUE(ReadNewestFrame(&Memory(), vcam::kMappingBytes, kNow, sink));
  // 4 % 3 = 1, so frame 4 replaced frame 1; a first byte of 2 would mean the older slot 2 was
  // read.
  EXPECT_EQ(sink.first_byte, 4);
  EXPECT_EQ(sink.w, 1280);
  EXPECT_EQ(sink.h, 720);
}

TEST_F(FrameFetch, AnObjectSmallerThanTheLayoutIsNeitherReadNorWritten) {
  Publish(1, 1280, 720, kNow);
  Sink sink;
  EXPECT_FALSE(ReadNewestFrame(&Memory(), vcam::kMappingBytes - 1, kNow, sink));
  EXPECT_EQ(sink.calls, 0);
  // Still the 0 from SetUp, so the reader returned before its header writes.
  EXPECT_EQ(Memory().header.last_fetch, 0);
}

TEST_F(FrameFetch, ACopyTheWriterOvertookIsFetchedOnceMoreThenDropped) {
  // The writer comes round to the slot being copied (frame 1 -> 4) and
  // commits it: the second fetch gets frame 4 whole.
  Publish(1, 1280, 720, kNow, 1);
  Sink sink;
  sink.during_fill = [&] {
    // calls is already 1 during the first copy, so only that one is disturbed.
    if (sink.calls == 1) Publish(4, 1280, 720, kNow, 4);
  };
  EXPECT_TRUE(ReadNewestFrame(&Memory(), vcam::kMappingBytes, kNow, sink));
  EXPECT_EQ(sink.calls, 2);
  EXPECT_EQ(sink.first_byte, 4);

  // Overtaken by a writer that has not committed the slot again: the second
  // try finds it holding another number, copies nothing, and the caller
  // shows the placeholder.
  SetUp();
  Publish(1, 1280, 720, kNow, 1);
  Sink racing;
  racing.during_fill = [&] {
    auto& slot = Memory().slots[Memory().header.newest % 3];
    // The number goes from 1 to 4 while newest stays 1, so the second check fails before Fill.
    slot.number += 3;  // the writer took the slot again (not yet committed)
  };
  EXPECT_FALSE(ReadNewestFrame(&Memory(), vcam::kMappingBytes, kNow, racing));
  EXPECT_EQ(racing.calls, 1);
}

}  // namespace
