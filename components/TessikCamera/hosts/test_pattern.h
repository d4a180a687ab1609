// The numbered NV12 test frames that the frame writer publishes and the graph
// host recognises after scaling: every byte is a function of its source
// position, and luma also of the frame number, so a sample reveals which
// frame it came from and whether each byte came from the right place.
#pragma once

#include <cstdint>

inline uint8_t PatternY(int32_t x, int32_t y, int32_t number) { return static_cast<uint8_t>(x + 2 * y + number); }
inline uint8_t PatternU(int32_t pair, int32_t row) { return static_cast<uint8_t>(5 * pair + row + 64); }
inline uint8_t PatternV(int32_t pair, int32_t row) { return static_cast<uint8_t>(pair + 7 * row + 32); }

inline void WritePattern(uint8_t* nv12, int32_t width, int32_t height, int32_t number) {
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) nv12[static_cast<int64_t>(y) * width + x] = PatternY(x, y, number);
  uint8_t* chroma = nv12 + static_cast<int64_t>(width) * height;
  for (int32_t i = 0; i < height / 2; ++i) {
    for (int32_t k = 0; k < width / 2; ++k) {
      chroma[static_cast<int64_t>(i) * width + 2 * k] = PatternU(k, i);
      chroma[static_cast<int64_t>(i) * width + 2 * k + 1] = PatternV(k, i);
    }
  }
}
