/*
 * Pins down the layout tables, the derived stream numbers and the rule for host formats. The tests
 * are table-driven where many inputs share one check, and a row gives the input beside its
 * expected result. Rates for the offered types are compared with literals, so a change in rounding
 * or integer width shows up as a mismatch. No test depends on another.
 */
#include "components/TessikCamera/core/video_format.h"

#include <gtest/gtest.h>

namespace {

using namespace DShow;

TEST(VideoFormat, OfferedTypesAndTheirNumbers) {
  // Rows follow the order of kOfferedTypes, because the loop pairs them by index. NV12 and I420
  // both use 12 bits per pixel and so share their numbers: 1280 x 720 gives 1382400 bytes,
  // 41472041 bytes per second and, times 8, 331776328 bits.
  struct {
    int32_t code, w, h;
    int64_t sample_bytes;
    uint64_t bytes_per_second;
    uint32_t bit_rate;
  } expected[] = {
      {kNV12, 1280, 720, 1382400, 41472041, 331776328u},   {kI420, 1280, 720, 1382400, 41472041, 331776328u},
      {kNV12, 1920, 1080, 3110400, 93312093, 746496744u},  {kI420, 1920, 1080, 3110400, 93312093, 746496744u},
      {kNV12, 3840, 2160, 12441600, 373248373, 2985986984u}, {kI420, 3840, 2160, 12441600, 373248373, 2985986984u},
  };
  // The bound must match the length of both arrays; a new offered type needs a new row and a new
  // bound.
  for (size_t i = 0; i < 6; ++i) {
    const OfferedType& t = kOfferedTypes[i];
    EXPECT_EQ(t.code, expected[i].code);
    EXPECT_EQ(t.width, expected[i].w);
    EXPECT_EQ(t.height, expected[i].h);
    EXPECT_EQ(t.interval_ticks, 333333);
    const VideoInfoNumbers n = ComputeVideoInfo(t.code, t.width, t.height, t.interval_ticks);
    // The streamed index tells which row failed.
    EXPECT_EQ(n.image_size, expected[i].sample_bytes) << i;
    EXPECT_EQ(n.bytes_per_second, expected[i].bytes_per_second) << i;
    EXPECT_EQ(n.bit_rate, expected[i].bit_rate) << i;
  }
}

TEST(VideoFormat, TableRowsAndSubtypes) {
  // The first character sits in the lowest byte: N is 0x4E, V is 0x56, 1 is 0x31 and 2 is 0x32.
  EXPECT_EQ(LookupVideoFormat(kNV12).fourcc, 0x3231564Eu);
  EXPECT_EQ(LookupVideoFormat(kNV12).planes, 2);
  EXPECT_EQ(LookupVideoFormat(kI420).planes, 3);
  EXPECT_EQ(LookupVideoFormat(kXRGB).fourcc, MakeFourCC('R', 'G', 'B', '4'));
  EXPECT_EQ(LookupVideoFormat(kXRGB).subtype, kSubtypeRGB32);
  EXPECT_EQ(LookupVideoFormat(kHDYC).subtype, kGuidNull);
  // The parentheses around the Guid keep the macro from splitting its braced list at the commas.
  EXPECT_EQ(LookupVideoFormat(kNV12).subtype,
            (Guid{0x3231564E, 0, 0x10, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}}));
  // 999 is in no row, so this takes the fallback return.
  const VideoFormatInfo unknown = LookupVideoFormat(999);
  EXPECT_EQ(unknown.fourcc, 0u);
  EXPECT_EQ(unknown.bits_per_pixel, 0);

  struct {
    Guid subtype;
    bool found;
    int32_t code;
  } subtypes[] = {
      {FourCCSubtype(MakeFourCC('I', 'Y', 'U', 'V')), true, kI420}, {kSubtypeRGB24, true, kXRGB},
      {kSubtypeARGB32, true, kARGB},  {FourCCSubtype(MakeFourCC('N', 'V', '1', '2')), true, kNV12},
      {FourCCSubtype(MakeFourCC('H', 'D', 'Y', 'C')), false, 0},  {kGuidNull, false, 0},
  };
  for (const auto& c : subtypes) {
    // Set afresh for every row to a value no layout uses, so a code left over from an earlier row
    // cannot pass.
    int32_t code = -5;
    EXPECT_EQ(VideoFormatFromSubtype(c.subtype, &code), c.found);
    if (c.found) {
      EXPECT_EQ(code, c.code);
    }
  }
  int32_t code = 0;
  EXPECT_TRUE(VideoFormatFromFourCC(MakeFourCC('H', 'D', 'Y', 'C'), &code));
  EXPECT_EQ(code, kHDYC);
  EXPECT_TRUE(VideoFormatFromFourCC(MakeFourCC('R', 'G', 'B', '2'), &code));
  EXPECT_EQ(code, kXRGB);
  EXPECT_FALSE(VideoFormatFromFourCC(MakeFourCC('X', 'X', 'X', 'X'), &code));
}

TEST(VideoFormat, WhatAHostMaySet) {
  // Size rows sit just past a limit: 1279 and 721 are odd, while 3842 and 2162 are even and so
  // fail by range alone. 640 x 360 at 666666 ticks shows that a host is not bound to the offered
  // sizes or rate. 65536 x 65536 has a product that would be 0 in 32 bits.
  struct {
    int32_t code, w, h;
    int64_t interval;
    bool ok;
  } cases[] = {
      {kNV12, 1280, 720, 333333, true},     {kI420, 3840, 2160, 333333, true},  {kNV12, 640, 360, 666666, true},
      {kNV12, 1279, 720, 333333, false},    {kI420, 1280, 721, 333333, false},  {kYV12, 3, 2, 333333, false},
      {kNV12, 3842, 2160, 333333, false},   {kNV12, 3840, 2162, 333333, false},
      // Only the two layouts the camera writes: any other would leave unwritten samples.
      {kYUY2, 640, 480, 333333, false},     {kYV12, 1280, 720, 333333, false},  {kXRGB, 1280, 720, 333333, false},
      {kMJPG, 1280, 720, 333333, false},    {kUnknown, 1280, 720, 333333, false},
      {kNV12, 65536, 65536, 333333, false}, {kNV12, 1280, 720, 0, false},       {kNV12, 1280, 720, -1, false},
      {kNV12, 0, 720, 333333, false},       {kNV12, 1280, -720, 333333, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsAcceptableStreamFormat(c.code, c.w, c.h, c.interval), c.ok) << c.code << " " << c.w << "x" << c.h
                                                                             << " @" << c.interval;
}

// 46341 squared is 2147488281, just above the signed 32-bit maximum of 2147483647. The expected
// size is cut from 3221232421.5 to 3221232421.
TEST(VideoFormat, SampleBytesDoNotOverflow) {
  // 46341 x 46341 x 12 bits overflows 32 bits; the size must still be right.
  EXPECT_EQ(SampleBytes(kNV12, 46341, 46341), int64_t{46341} * 46341 * 12 / 8);
  // MJPG has 0 bits per pixel in the table, hence no fixed size.
  EXPECT_EQ(SampleBytes(kMJPG, 1280, 720), 0);
}

}  // namespace
