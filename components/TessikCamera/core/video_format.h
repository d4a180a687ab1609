// The pixel layouts the virtual camera's pin can describe, their media-type
// numbers, the six types the camera offers and the formats a host may choose.
// Free of Windows headers: GUIDs are plain records here.
#pragma once

#include <cstdint>

namespace DShow {

struct Guid {
  uint32_t data1;
  uint16_t data2, data3;
  uint8_t data4[8];
  bool operator==(const Guid&) const = default;
};

inline constexpr Guid kGuidNull{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
// {FOURCC-0000-0010-8000-00AA00389B71}
constexpr Guid FourCCSubtype(uint32_t fourcc) {
  return Guid{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

inline constexpr Guid kSubtypeARGB32{0x773C9AC0, 0x3274, 0x11D0, {0xB7, 0x24, 0x00, 0xAA, 0x00, 0x6C, 0x1A, 0x01}};
inline constexpr Guid kSubtypeRGB32{0xE436EB7E, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr Guid kSubtypeRGB24{0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

enum VideoFormat : int32_t {
  kUnknown = 1,
  kARGB = 100,
  kXRGB = 101,
  kI420 = 200,
  kNV12 = 201,
  kYV12 = 202,
  kY800 = 203,
  kP010 = 204,
  kYVYU = 300,
  kYUY2 = 301,
  kUYVY = 302,
  kHDYC = 303,
  kMJPG = 400,
  kH264 = 401,
};

struct VideoFormatInfo {
  int32_t code;
  uint32_t fourcc;
  Guid subtype;
  int32_t bits_per_pixel;
  int32_t planes;
};

// The table row of a code; codes outside the table get FOURCC 0, GUID_NULL, 0, 0.
VideoFormatInfo LookupVideoFormat(int32_t code);
// Code of a media subtype (RGB24 and IYUV included); false for another subtype.
bool VideoFormatFromSubtype(const Guid& subtype, int32_t* code);
// Code of a biCompression FOURCC; false for another FOURCC.
bool VideoFormatFromFourCC(uint32_t fourcc, int32_t* code);

// The numbers a video media type carries, computed in 64 bits.
struct VideoInfoNumbers {
  int64_t image_size;         // w * h * bits / 8
  uint64_t bytes_per_second;  // image_size * 10^7 / interval
  uint32_t bit_rate;          // low 32 bits of bytes_per_second * 8
};
VideoInfoNumbers ComputeVideoInfo(int32_t code, int32_t width, int32_t height, int64_t interval_ticks);

// Bytes of one sample of that format and size (0 when the format has no fixed size).
int64_t SampleBytes(int32_t code, int32_t width, int32_t height);

struct OfferedType {
  int32_t code;
  int32_t width, height;
  int64_t interval_ticks;
};
inline constexpr int64_t kFrameInterval30 = 333'333;
inline constexpr OfferedType kOfferedTypes[6] = {
    {kNV12, 1280, 720, kFrameInterval30},  {kI420, 1280, 720, kFrameInterval30},
    {kNV12, 1920, 1080, kFrameInterval30}, {kI420, 1920, 1080, kFrameInterval30},
    {kNV12, 3840, 2160, kFrameInterval30}, {kI420, 3840, 2160, kFrameInterval30},
};
inline constexpr int32_t kMaxWidth = 3840, kMaxHeight = 2160;

// Whether a host may set this format: NV12 or I420 (the layouts the camera
// writes), a positive interval, a size within the largest offered one, and
// even sides (the chroma planes are built from pixel pairs).
bool IsAcceptableStreamFormat(int32_t code, int32_t width, int32_t height, int64_t interval_ticks);

}  // namespace DShow
