// Pixel-format codes: the one vocabulary for pixel layout shared by host images,
// device images, kernel launchers and the shared frame memory.
//
// Bits 24-31: kind (1 = 8-bit interleaved, 2 = YUV plane or packed YUV,
// 3 = 32-bit float interleaved). Bits 16-23: pixels per group. Bits 8-15: bytes
// per group (bytes per pixel for kinds 1 and 3). Bits 0-7, kinds 1 and 3: channel
// index of red (bits 7-6), green (5-4), blue (3-2) and alpha (1-0).
#pragma once

#include <cstdint>

inline constexpr uint32_t PixelFormat_Mono = 0x01010100;
inline constexpr uint32_t PixelFormat_RGB = 0x01010318;
inline constexpr uint32_t PixelFormat_BGR = 0x01010390;
inline constexpr uint32_t PixelFormat_RGBA = 0x0101041B;
inline constexpr uint32_t PixelFormat_BGRA = 0x01010493;
inline constexpr uint32_t PixelFormat_ARGB = 0x0101046C;
inline constexpr uint32_t PixelFormat_ABGR = 0x010104E4;
inline constexpr uint32_t PixelFormat_Y = 0x02010140;
inline constexpr uint32_t PixelFormat_U = 0x02010110;
inline constexpr uint32_t PixelFormat_V = 0x02010104;
inline constexpr uint32_t PixelFormat_UV = 0x02020218;
inline constexpr uint32_t PixelFormat_UYVY = 0x02020400;
inline constexpr uint32_t PixelFormat_NV12 = 0x0204066D;
inline constexpr uint32_t PixelFormat_MonoF = 0x03010400;
inline constexpr uint32_t PixelFormat_RGBF = 0x03010C18;
inline constexpr uint32_t PixelFormat_BGRF = 0x03010C90;
inline constexpr uint32_t PixelFormat_RGBAF = 0x0301101B;
inline constexpr uint32_t PixelFormat_ARGBF = 0x0301106C;
inline constexpr uint32_t PixelFormat_BGRAF = 0x03011093;
inline constexpr uint32_t PixelFormat_ABGRF = 0x030110E4;

namespace image {

inline constexpr uint32_t kKindInterleaved8 = 1;
inline constexpr uint32_t kKindYuv = 2;
inline constexpr uint32_t kKindInterleavedF = 3;

constexpr uint32_t FormatKind(uint32_t code) { return code >> 24; }
constexpr uint32_t PixelsPerGroup(uint32_t code) { return (code >> 16) & 0xff; }
// Bytes of the smallest repeating group; the bytes per pixel for kinds 1 and 3.
constexpr uint32_t BytesPerGroup(uint32_t code) { return (code >> 8) & 0xff; }
constexpr uint32_t BytesPerPixel(uint32_t code) { return BytesPerGroup(code); }
constexpr uint32_t RedPos(uint32_t code) { return (code >> 6) & 3; }
constexpr uint32_t GreenPos(uint32_t code) { return (code >> 4) & 3; }
constexpr uint32_t BluePos(uint32_t code) { return (code >> 2) & 3; }
constexpr uint32_t AlphaPos(uint32_t code) { return code & 3; }

// Stride used when a constructor is given 0: width x bytes per group, computed in
// 32 bits and then widened.
constexpr int64_t DefaultStride(uint32_t code, uint32_t width) {
  return static_cast<int64_t>(static_cast<uint32_t>(width * BytesPerGroup(code)));
}

}  // namespace image
