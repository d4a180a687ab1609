// Pixel-format codes of the virtual camera's own image types. Byte 3 is the
// kind (1 interleaved, 2 planar); byte 1 is the bytes per pixel of a plane.
#pragma once

#include <cstdint>

namespace image {

inline constexpr uint32_t PixelFormat_RGB = 0x01010318;
inline constexpr uint32_t PixelFormat_NV12 = 0x0204066D;
inline constexpr uint32_t PixelFormat_Mono = 0x02010140;
inline constexpr uint32_t PixelFormat_UV = 0x02020218;
inline constexpr uint32_t PixelFormat_U = 0x02010110;
inline constexpr uint32_t PixelFormat_V = 0x02010104;

// Bytes per pixel of an interleaved image or of a single plane.
inline constexpr int BytesPerPixel(uint32_t format) { return static_cast<int>((format >> 8) & 0xFF); }

}  // namespace image
