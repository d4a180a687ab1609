/*
 * Checks the linear map between a 0..1 level and a raw volume range in both directions, then takes
 * the ALSA enumerator through listing, counting and taking an endpoint. The map test needs no
 * device; the enumeration test runs only where /dev/snd is absent, since real cards could change
 * the count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/audio/endpoint_volume.h"

namespace platform::audio {
namespace {

TEST(LevelMapping, LevelsSpreadLinearlyOverTheRawRangeAndReadBackQuantised) {
  struct Case {
    float level;
    long min, max;
    long raw;
  };
  // Over [-20, 12], 0.5 gives -20 + 0.5 * 32 = -4; over [16, 31], 0.25 gives 19.75, which rounds
  // to 20.
  for (const Case& c : {Case{0.0f, 0, 100, 0}, Case{1.0f, 0, 100, 100}, Case{0.5f, 0, 100, 50},
                        Case{0.006f, 0, 100, 1}, Case{0.004f, 0, 100, 0}, Case{0.5f, -20, 12, -4},
                        Case{0.25f, 16, 31, 20}, Case{-3.0f, 0, 100, 0}, Case{1.7f, 0, 100, 100},
                        Case{std::nanf(""), 0, 100, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.level << " over [" << c.min << ", " << c.max << "]");
    EXPECT_EQ(LevelToRaw(c.level, c.min, c.max), c.raw);
  }
  // A level read back is the step the device holds.
  EXPECT_FLOAT_EQ(RawToLevel(LevelToRaw(0.333f, 0, 31), 0, 31), 10.0f / 31);
  EXPECT_FLOAT_EQ(RawToLevel(-4, -20, 12), 0.5f);
  EXPECT_FLOAT_EQ(RawToLevel(200, 0, 100), 1.0f);
  EXPECT_FLOAT_EQ(RawToLevel(-5, 0, 100), 0.0f);
}

// This machine has no sound card: the enumeration succeeds and lists nothing.
TEST(AlsaEnumerator, AMachineWithoutSoundCardsListsNoCaptureEndpoint) {
  if (std::filesystem::exists("/dev/snd")) GTEST_SKIP() << "this machine has sound devices";
  auto enumerator = CreateAlsaEnumerator();
  ASSERT_NE(enumerator, nullptr);
  auto endpoints = enumerator->ActiveCaptureEndpoints();
  ASSERT_NE(endpoints, nullptr);
  // Starts nonzero so that a Count that succeeds without writing its result is caught.
  uint32_t count = 99;
  ASSERT_TRUE(endpoints->Count(count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(endpoints->Item(0), nullptr);
}

}  // namespace
}  // namespace platform::audio
