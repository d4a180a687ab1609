/*
 * Checks how buffer sizes are rounded and when a released buffer is reused, kept or freed. The
 * allocator is one object for the whole process, so the second test empties it before counting.
 * Its counts build on one another, so the steps must stay in this order.
 */
#include "capture/frame_memory.h"

#include <gtest/gtest.h>

#include <vector>

namespace capture {
namespace {

TEST(FrameMemory, SizesRoundUpToAQuarterOfTheirPowerOfTwo) {
  // For 4097 the power of two is 4096 and its quarter 1024; the one byte over takes a whole
  // quarter, giving 5120.
  const struct {
    size_t bytes, capacity;
  } cases[] = {
      {1, 4096}, {4096, 4096}, {4097, 5120}, {1 << 20, 1 << 20}, {(1 << 20) + 1, 1310720},
      {1920 * 1080 * 3, 6291456}, {3840 * 2160 * 3, 25165824},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FrameMemory::Capacity(c.bytes), c.capacity) << c.bytes;
    EXPECT_GE(FrameMemory::Capacity(c.bytes), c.bytes);
  }
}

TEST(FrameMemory, AReleasedBufferIsHandedOutAgainButNeverOneStillHeld) {
  FrameMemory& memory = FrameMemory::Get();
  memory.Trim();
  cv::Mat first = memory.Make(1080, 1920, CV_8UC3);
  ASSERT_EQ(first.step, 1920u * 3) << "rows packed back to back";
  const uchar* buffer = first.data;
  cv::Mat held = first;  // a receiver still holds the frame
  first.release();
  EXPECT_EQ(memory.kept(), 0u);
  cv::Mat second = memory.Make(1080, 1920, CV_8UC3);
  EXPECT_NE(second.data, buffer);
  held.release();
  EXPECT_EQ(memory.kept(), 1u);
  cv::Mat third = memory.Make(1079, 1920, CV_8UC3);  // same size class
  EXPECT_EQ(third.data, buffer);
  EXPECT_EQ(memory.kept(), 0u);

  std::vector<cv::Mat> many;
  for (int i = 0; i < 20; ++i) many.push_back(memory.Make(64, 64, CV_8UC3));
  many.clear();
  EXPECT_EQ(memory.kept(), 8u) << "a few of a size are kept, the rest go back to the system";
  // Five more sizes, one buffer each: the size given back longest ago goes.
  for (int rows : {100, 200, 300, 400, 500}) memory.Make(rows, 640, CV_8UC3).release();
  // The 64 x 64 size and rows 100 to 300 fill the four places; 400 then frees all eight small
  // buffers and 500 the one for 100.
  EXPECT_EQ(memory.kept(), 4u);
  cv::Mat again = memory.Make(100, 640, CV_8UC3);
  EXPECT_EQ(memory.kept(), 4u) << "the 64 x 64 ones and the first new size went, so this one is made anew";
  again.release();
  memory.Trim();
  EXPECT_EQ(memory.kept(), 0u);
}

}  // namespace
}  // namespace capture
