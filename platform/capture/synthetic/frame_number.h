// The frame number the synthetic camera draws into every frame, and its
// reader. The number is a row of large black and white cells in a band of its
// own along the bottom of the frame, under the picture, placed in proportion
// to the frame size, so it survives scaling, JPEG and NV12 conversion and
// never covers what the camera shows; pipeline and virtual-camera tests read
// it back from the frames they receive. Plain C++ with no image library, so
// that any target (the Windows virtual-camera tests included) can compile it.
//
// Layout: the band is the rows [22H/25, H); 34 cells side by side over x in
// [W/10, 9W/10) fill its height: a start mark (white, black, white), 24 data
// bits (most significant first, white = 1), 4 check bits, an end mark (black,
// black, white). A picture mirrored left to right is recognised by its marks
// and read the right way.
#pragma once

#include <cstdint>
#include <optional>

namespace platform::capture::synthetic {

inline constexpr int kFrameNumberCells = 34;
inline constexpr uint32_t kFrameNumberModulus = 1u << 24;  // numbers are drawn modulo 2^24

struct CellRect {
  int x0, y0, x1, y1;  // half-open
};
CellRect FrameNumberCell(int index, int width, int height);

// The first row of the number's band in a frame `height` rows high: the
// picture lies above it.
int FrameNumberBandTop(int height);

// Draws `frame_number` (modulo 2^24) into an interleaved 8-bit picture with
// `bytes_per_pixel` channels (1 for a luma plane): every channel of a white
// cell is 255, of a black cell 0.
void DrawFrameNumber(uint8_t* pixels, int width, int height, int stride, int bytes_per_pixel, uint32_t frame_number);

// Reads the number back from an interleaved 8-bit picture (RGB, BGR, RGBA ...:
// the cell brightness is the mean of the colour channels) or, with
// bytes_per_pixel 1, from a luma plane such as the Y plane of NV12. Empty when
// the marks or the check bits do not match, e.g. on a picture without a number.
std::optional<uint32_t> DecodeFrameNumber(const uint8_t* pixels, int width, int height, int stride,
                                          int bytes_per_pixel);

inline std::optional<uint32_t> DecodeFrameNumberFromLuma(const uint8_t* luma, int width, int height, int stride) {
  return DecodeFrameNumber(luma, width, height, stride, 1);
}

}  // namespace platform::capture::synthetic
