/*
 * Answers questions about pixel layouts from three constant tables: layout code to description,
 * media subtype to code, and FOURCC to code. The lookups are linear scans that stop at the first
 * match. SampleBytes takes its bit count from the first table, and ComputeVideoInfo builds the
 * stream rates on SampleBytes, so a layout with zero bits ends up with zero size and zero rates.
 * IsAcceptableStreamFormat consults no table. Nothing here changes shared state, so the functions
 * can be called in any order.
 */
#include "components/TessikCamera/core/video_format.h"

namespace DShow {
namespace {

// Columns are code, FOURCC, subtype, bits per pixel and planes. A row with 0 bits makes
// SampleBytes return 0 for that layout.
constexpr VideoFormatInfo kTable[] = {
    {kARGB, MakeFourCC('A', 'R', 'G', 'B'), kSubtypeARGB32, 32, 1},
    {kXRGB, MakeFourCC('R', 'G', 'B', '4'), kSubtypeRGB32, 32, 1},
    {kI420, MakeFourCC('I', '4', '2', '0'), FourCCSubtype(MakeFourCC('I', '4', '2', '0')), 12, 3},
    {kNV12, MakeFourCC('N', 'V', '1', '2'), FourCCSubtype(MakeFourCC('N', 'V', '1', '2')), 12, 2},
    {kYV12, MakeFourCC('Y', 'V', '1', '2'), FourCCSubtype(MakeFourCC('Y', 'V', '1', '2')), 12, 2},
    {kY800, MakeFourCC('Y', '8', '0', '0'), FourCCSubtype(MakeFourCC('Y', '8', '0', '0')), 8, 1},
    {kP010, MakeFourCC('P', '0', '1', '0'), FourCCSubtype(MakeFourCC('P', '0', '1', '0')), 0, 0},
    {kYVYU, MakeFourCC('Y', 'V', 'Y', 'U'), FourCCSubtype(MakeFourCC('Y', 'V', 'Y', 'U')), 16, 1},
    {kYUY2, MakeFourCC('Y', 'U', 'Y', '2'), FourCCSubtype(MakeFourCC('Y', 'U', 'Y', '2')), 16, 1},
    {kUYVY, MakeFourCC('U', 'Y', 'V', 'Y'), FourCCSubtype(MakeFourCC('U', 'Y', 'V', 'Y')), 16, 1},
    {kHDYC, MakeFourCC('H', 'D', 'Y', 'C'), kGuidNull, 0, 0},
    {kMJPG, MakeFourCC('M', 'J', 'P', 'G'), FourCCSubtype(MakeFourCC('M', 'J', 'P', 'G')), 0, 0},
    {kH264, MakeFourCC('H', '2', '6', '4'), FourCCSubtype(MakeFourCC('H', '2', '6', '4')), 0, 0},
};

struct SubtypeCode {
  Guid subtype;
  int32_t code;
};
// Several subtypes may share a code, so the mapping does not round-trip: RGB24 reads as kXRGB,
// whose row in kTable names RGB32.
constexpr SubtypeCode kSubtypes[] = {
    {kSubtypeRGB32, kXRGB},
    {kSubtypeRGB24, kXRGB},
    {kSubtypeARGB32, kARGB},
    {FourCCSubtype(MakeFourCC('I', '4', '2', '0')), kI420},
    {FourCCSubtype(MakeFourCC('I', 'Y', 'U', 'V')), kI420},
    {FourCCSubtype(MakeFourCC('Y', 'V', '1', '2')), kYV12},
    {FourCCSubtype(MakeFourCC('N', 'V', '1', '2')), kNV12},
    {FourCCSubtype(MakeFourCC('Y', '8', '0', '0')), kY800},
    {FourCCSubtype(MakeFourCC('P', '0', '1', '0')), kP010},
    {FourCCSubtype(MakeFourCC('Y', 'V', 'Y', 'U')), kYVYU},
    {FourCCSubtype(MakeFourCC('Y', 'U', 'Y', '2')), kYUY2},
    {FourCCSubtype(MakeFourCC('U', 'Y', 'V', 'Y')), kUYVY},
    {FourCCSubtype(MakeFourCC('H', '2', '6', '4')), kH264},
    {FourCCSubtype(MakeFourCC('M', 'J', 'P', 'G')), kMJPG},
};

struct FourCCCode {
  uint32_t fourcc;
  int32_t code;
};
// Holds HDYC, which kSubtypes lacks, so that layout is recognised by its FOURCC alone.
constexpr FourCCCode kFourCCs[] = {
    {MakeFourCC('Y', '8', '0', '0'), kY800}, {MakeFourCC('P', '0', '1', '0'), kP010},
    {MakeFourCC('I', '4', '2', '0'), kI420}, {MakeFourCC('I', 'Y', 'U', 'V'), kI420},
    {MakeFourCC('N', 'V', '1', '2'), kNV12}, {MakeFourCC('Y', 'V', '1', '2'), kYV12},
    {MakeFourCC('R', 'G', 'B', '2'), kXRGB}, {MakeFourCC('R', 'G', 'B', '4'), kXRGB},
    {MakeFourCC('Y', 'U', 'Y', '2'), kYUY2}, {MakeFourCC('H', '2', '6', '4'), kH264},
    {MakeFourCC('A', 'R', 'G', 'B'), kARGB}, {MakeFourCC('H', 'D', 'Y', 'C'), kHDYC},
    {MakeFourCC('M', 'J', 'P', 'G'), kMJPG}, {MakeFourCC('Y', 'V', 'Y', 'U'), kYVYU},
    {MakeFourCC('U', 'Y', 'V', 'Y'), kUYVY},
};

}  // namespace

VideoFormatInfo LookupVideoFormat(int32_t code) {
  for (const auto& row : kTable)
    if (row.code == code) return row;
  // The unknown code is echoed back, so a caller must look at the other fields to tell a miss from
  // a hit.
  return VideoFormatInfo{code, 0, kGuidNull, 0, 0};
}

bool VideoFormatFromSubtype(const Guid& subtype, int32_t* code) {
  for (const auto& row : kSubtypes) {
    if (row.subtype == subtype) {
      *code = row.code;
      return true;
    }
  }
  // On a miss *code keeps the caller's value.
  return false;
}

bool VideoFormatFromFourCC(uint32_t fourcc, int32_t* code) {
  for (const auto& row : kFourCCs) {
    if (row.fourcc == fourcc) {
      *code = row.code;
      return true;
    }
  }
  return false;
}

int64_t SampleBytes(int32_t code, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  // The cast widens the whole product to 64 bits. Dividing last matters: 1280 x 720 x 12 / 8 is
  // 1382400, while 12 / 8 taken first would give 1.
  return static_cast<int64_t>(width) * height * LookupVideoFormat(code).bits_per_pixel / 8;
}

VideoInfoNumbers ComputeVideoInfo(int32_t code, int32_t width, int32_t height, int64_t interval_ticks) {
  VideoInfoNumbers n{};
  n.image_size = SampleBytes(code, width, height);
  // Guards the division; without a positive interval both rates stay 0. For 1382400 bytes at
  // 333333 ticks the quotient is cut to 41472041.
  if (interval_ticks > 0)
    n.bytes_per_second = static_cast<uint64_t>(n.image_size) * 10'000'000ull / static_cast<uint64_t>(interval_ticks);
  // Wraps once the rate reaches 536870912 bytes per second; the largest offered type, at
  // 373248373, still fits.
  n.bit_rate = static_cast<uint32_t>(n.bytes_per_second * 8);
  return n;
}

bool IsAcceptableStreamFormat(int32_t code, int32_t width, int32_t height, int64_t interval_ticks) {
  if (code != kNV12 && code != kI420) return false;
  if (interval_ticks <= 0) return false;
  // Each side is compared on its own, so no product can overflow here.
  if (width <= 0 || height <= 0 || width > kMaxWidth || height > kMaxHeight) return false;
  return width % 2 == 0 && height % 2 == 0;
}

}  // namespace DShow
