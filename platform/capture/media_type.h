// Media types and GUIDs of the capture layer: the vocabulary in which camera
// backings describe their frame formats (and, through hresult.h, report
// failures), laid out like the DirectShow records the capture code was designed
// around so that its checks (format block sizes, subtype groups) hold unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/capture/hresult.h"

namespace platform::capture {

// A 16-byte identifier with the Windows field layout (data1..data3 little-endian
// in memory on this machine); equality compares all 16 bytes.
struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};
  friend bool operator==(const Guid&, const Guid&) = default;
};

// The media subtype identifier built from a four-character code.
constexpr Guid FourccGuid(uint32_t fourcc) {
  return Guid{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
}
constexpr uint32_t Fourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

inline constexpr Guid MEDIATYPE_Video = FourccGuid(Fourcc('v', 'i', 'd', 's'));
inline constexpr Guid MEDIASUBTYPE_MJPG = FourccGuid(Fourcc('M', 'J', 'P', 'G'));
inline constexpr Guid MEDIASUBTYPE_YUY2 = FourccGuid(Fourcc('Y', 'U', 'Y', '2'));
inline constexpr Guid MEDIASUBTYPE_NV12 = FourccGuid(Fourcc('N', 'V', '1', '2'));
inline constexpr Guid FORMAT_VideoInfo{0x05589f80, 0xc356, 0x11ce, {0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a}};
inline constexpr Guid PIN_CATEGORY_CAPTURE{0xfb6c4281, 0x0353, 0x11d1, {0x90, 0x5f, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba}};
inline constexpr Guid PIN_CATEGORY_PREVIEW{0xfb6c4282, 0x0353, 0x11d1, {0x90, 0x5f, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba}};
inline constexpr Guid CLSID_VideoInputDeviceCategory{0x860bb310, 0x5d01, 0x11d0, {0xbd, 0x3b, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86}};
inline constexpr Guid IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr Guid IID_IBaseFilter{0x56a86895, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr Guid IID_ISampleGrabberCB{0x0579154a, 0x2b53, 0x4994, {0xb0, 0xd0, 0xe7, 0x73, 0x14, 0x8e, 0xff, 0x85}};

#pragma pack(push, 1)
struct Rect32 {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};
// The bitmap header inside a video format block (40 bytes).
struct BitmapInfoHeader {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};
// The video format block (88 bytes); the frame interval is in 100 ns units.
struct VideoInfoHeader {
  Rect32 rcSource;
  Rect32 rcTarget;
  uint32_t dwBitRate = 0;
  uint32_t dwBitErrorRate = 0;
  int64_t AvgTimePerFrame = 0;
  BitmapInfoHeader bmiHeader;
};
#pragma pack(pop)
static_assert(sizeof(BitmapInfoHeader) == 40);
static_assert(sizeof(VideoInfoHeader) == 88);

// One frame format. The format block is shared and never changed once built,
// so copies of a media type (a callback's, a connection's) stay valid for as
// long as any of them lives.
struct MediaType {
  Guid majortype;
  Guid subtype;
  bool fixed_size_samples = false;
  bool temporal_compression = false;
  uint32_t sample_size = 0;
  Guid formattype;
  std::shared_ptr<const std::vector<uint8_t>> format;

  size_t format_size() const { return format ? format->size() : 0; }
  // The video header, or null when the block is too short to hold one.
  const VideoInfoHeader* video_info() const;
};

// A video media type of the given subtype and size; interval_100ns is the frame
// interval (333333 for 30 fps).
MediaType MakeVideoMediaType(const Guid& subtype, int32_t width, int32_t height, int64_t interval_100ns);

// True when the two describe the same subtype, size and frame interval.
bool SameVideoFormat(const MediaType& a, const MediaType& b);

// "MJPG 1920x1080 @333333" for log lines and test failures.
std::string Describe(const MediaType& media_type);

}  // namespace platform::capture
