/*
 * Compares the scaler with a slow, plain version of the same rule on random frames, across sizes
 * chosen to reach its different paths. Further tests check single pixels by hand, the split into U
 * and V planes, and a scaler whose sizes change between calls.
 */
#include "components/TessikCamera/core/nv12_scaler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// A fixed seed gives the same frame on each run, so a failure can be repeated.
std::vector<uint8_t> RandomFrame(int w, int h, uint32_t seed) {
  std::vector<uint8_t> f(Yuv420FrameBytes(w, h));
  std::mt19937 rng(seed);
  for (auto& b : f) b = static_cast<uint8_t>(rng());
  return f;
}

// The scaling rule written out plainly: nearest source pixel by integer
// division, chroma pairs likewise, U/V interleaved (NV12) or in planes (I420).
std::vector<uint8_t> Reference(const std::vector<uint8_t>& s, int sw, int sh, int dw, int dh, bool i420) {
  std::vector<uint8_t> t(Yuv420FrameBytes(dw, dh));
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) t[size_t(y) * dw + x] = s[size_t(int64_t(sh) * y / dh) * sw + int64_t(sw) * x / dw];
  // q is the size of one chroma plane, so in I420 V starts q bytes after U.
  const size_t sl = size_t(sw) * sh, dl = size_t(dw) * dh, q = size_t(dw / 2) * (dh / 2);
  for (int i = 0; i < dh / 2; ++i) {
    for (int k = 0; k < dw / 2; ++k) {
      // Chroma starts after sl luma bytes, and its rows are as long as luma rows; the factor 2
      // steps over whole U/V pairs.
      const size_t src = sl + size_t(int64_t(sh) * i / dh) * sw + 2 * size_t(int64_t(sw) * k / dw);
      if (i420) {
        t[dl + size_t(i) * (dw / 2) + k] = s[src];
        t[dl + q + size_t(i) * (dw / 2) + k] = s[src + 1];
      } else {
        t[dl + size_t(i) * dw + 2 * k] = s[src];
        t[dl + size_t(i) * dw + 2 * k + 1] = s[src + 1];
      }
    }
  }
  return t;
}

struct ScaleCase {
  int sw, sh, dw, dh;
};

class ScalerTable : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScalerTable, MatchesTheRuleAndStaysInsideTheTarget) {
  const ScaleCase c = GetParam();
  const auto source = RandomFrame(c.sw, c.sh, static_cast<uint32_t>(c.sw * 7 + c.dw));
  for (bool i420 : {false, true}) {
    SCOPED_TRACE(i420 ? "I420" : "NV12");
    NV12Scaler scaler;
    scaler.kind = i420 ? NV12Scaler::kI420 : NV12Scaler::kNV12;
    scaler.src_width = c.sw;
    scaler.src_height = c.sh;
    scaler.dst_width = c.dw;
    scaler.dst_height = c.dh;
    const size_t bytes = Yuv420FrameBytes(c.dw, c.dh);
    // The 64 marker bytes after the frame would reveal a 16-byte store running past its end.
    std::vector<uint8_t> target(bytes + 64, 0xA5);
    scaler.Scale(target.data(), source.data());
    const auto expected = Reference(source, c.sw, c.sh, c.dw, c.dh, i420);
    ASSERT_EQ(0, std::memcmp(target.data(), expected.data(), bytes));
    for (size_t i = bytes; i < target.size(); ++i) ASSERT_EQ(target[i], 0xA5) << "wrote past the frame";
  }
}

// Width 98 is twelve blocks of 8 plus 2 left over, and its 49 chroma pairs leave one after the
// 8-pair steps. A target width of 2 has no full block, and a 2-byte source row is too short for a
// 16-byte load. In the threefold shrink a block's last luma source lies 21 bytes from its first,
// so it cannot use one shuffle.
INSTANTIATE_TEST_SUITE_P(Sizes, ScalerTable,
                         ::testing::Values(ScaleCase{1280, 720, 1280, 720},   // copy / de-interleave
                                           ScaleCase{1920, 1080, 1280, 720},  // the common shrink
                                           ScaleCase{1280, 720, 3840, 2160},  // threefold growth
                                           ScaleCase{3840, 2160, 1280, 720},  // threefold shrink
                                           ScaleCase{1280, 720, 1920, 1080},
                                           ScaleCase{642, 362, 98, 34},       // widths off the block size
                                           ScaleCase{34, 18, 2, 2},
                                           ScaleCase{2, 2, 64, 16}));

TEST(NV12Scaler, ShrinkTakesSourcePixelThreeHalves) {
  const auto source = RandomFrame(1920, 1080, 1);
  NV12Scaler scaler;
  scaler.src_width = 1920;
  scaler.src_height = 1080;
  std::vector<uint8_t> t(Yuv420FrameBytes(1280, 720));
  scaler.Scale(t.data(), source.data());
  // Odd positions show that the division rounds down: row 357 reads source row 535, and column
  // 1279 reads column 1918.
  for (int y : {0, 1, 2, 357, 719})
    for (int x : {0, 1, 5, 640, 1279}) EXPECT_EQ(t[size_t(y) * 1280 + x], source[size_t(3 * y / 2) * 1920 + 3 * x / 2]);
  // Chroma pair k of row i from pair 3k/2 of row 3i/2.
  for (int i : {0, 1, 359})
    for (int k : {0, 1, 639}) {
      const size_t src = 1920 * 1080 + size_t(3 * i / 2) * 1920 + 2 * size_t(3 * k / 2);
      EXPECT_EQ(t[1280 * 720 + size_t(i) * 1280 + 2 * k], source[src]);
      EXPECT_EQ(t[1280 * 720 + size_t(i) * 1280 + 2 * k + 1], source[src + 1]);
    }
}

// With equal sizes, I420 copies the luma rows and splits the chroma straight from the source,
// without a column table. The checked pairs include the first and the last of the plane, where a
// wrong plane offset would show.
TEST(NV12Scaler, SameSizeI420SplitsEvenAndOddChromaBytes) {
  const auto source = RandomFrame(1280, 720, 2);
  NV12Scaler scaler;
  scaler.kind = NV12Scaler::kI420;
  std::vector<uint8_t> t(Yuv420FrameBytes(1280, 720));
  scaler.Scale(t.data(), source.data());
  const size_t luma = 1280 * 720, q = luma / 4;
  EXPECT_EQ(0, std::memcmp(t.data(), source.data(), luma));
  for (size_t k : {size_t{0}, size_t{1}, q / 2, q - 1}) {
    EXPECT_EQ(t[luma + k], source[luma + 2 * k]);
    EXPECT_EQ(t[luma + q + k], source[luma + 2 * k + 1]);
  }
}

TEST(NV12Scaler, FollowsSizeChangesBetweenCalls) {
  NV12Scaler scaler;
  const auto big = RandomFrame(1920, 1080, 3);
  std::vector<uint8_t> t(Yuv420FrameBytes(1920, 1080));
  scaler.src_width = 1920;
  scaler.src_height = 1080;
  // Builds tables for a 1280 x 720 target, which fills just part of the buffer.
  scaler.Scale(t.data(), big.data());
  scaler.dst_width = 1920;
  scaler.dst_height = 1080;
  // The sizes now match, so this call has to copy the whole frame and ignore the tables left from
  // the call before.
  scaler.Scale(t.data(), big.data());
  EXPECT_EQ(0, std::memcmp(t.data(), big.data(), t.size()));
}

}  // namespace
