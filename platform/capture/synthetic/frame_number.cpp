/*
 * Turns a number into a row of black and white cells, paints them along the bottom of a picture
 * and reads them back. Drawing and reading both take their geometry from FrameNumberCell and their
 * check from CheckBits, so the two sides stay in step, while Encode and Parse each spell out the
 * cell order and must change together. Reading averages the middle of each cell, splits the
 * averages at a level taken from the picture itself, and parses the row as seen, then reversed.
 * Nothing is kept between calls.
 */
#include "platform/capture/synthetic/frame_number.h"

#include <array>

namespace platform::capture::synthetic {
namespace {

using Cells = std::array<bool, kFrameNumberCells>;
constexpr std::array<bool, 3> kStart{true, false, true};
constexpr std::array<bool, 3> kEnd{false, false, true};
// A multiple of four, because CheckBits folds the data four bits at a time. Marks, data and check
// must add up to kFrameNumberCells (3 + 24 + 4 + 3 = 34), or Encode would overrun the array or
// leave cells unset.
constexpr int kDataBits = 24;

// XORs the six groups of four bits, so a single flipped data bit changes exactly one check bit.
// For 1000 (0x3E8), 3 ^ E ^ 8 = 5, which is inverted to A.
uint32_t CheckBits(uint32_t data) {
  uint32_t x = 0;
  for (int i = 0; i < kDataBits; i += 4) x ^= (data >> i) & 0xf;
  return ~x & 0xf;  // inverted so that an all-black row never passes
}

Cells Encode(uint32_t frame_number) {
  const uint32_t data = frame_number % kFrameNumberModulus;
  Cells cells{};
  int i = 0;
  for (bool b : kStart) cells[i++] = b;
  for (int bit = kDataBits - 1; bit >= 0; --bit) cells[i++] = (data >> bit) & 1;
  const uint32_t check = CheckBits(data);
  for (int bit = 3; bit >= 0; --bit) cells[i++] = (check >> bit) & 1;
  for (bool b : kEnd) cells[i++] = b;
  return cells;
}

template <size_t N>
bool HasAt(const Cells& cells, int at, const std::array<bool, N>& mark) {
  for (size_t k = 0; k < N; ++k)
    if (cells[at + k] != mark[k]) return false;
  return true;
}

std::optional<uint32_t> Parse(const Cells& cells) {
  if (!HasAt(cells, 0, kStart) || !HasAt(cells, kFrameNumberCells - 3, kEnd)) return std::nullopt;
  uint32_t data = 0;
  for (int i = 3; i < 3 + kDataBits; ++i) data = data << 1 | (cells[i] ? 1u : 0u);
  uint32_t check = 0;
  for (int i = 3 + kDataBits; i < 3 + kDataBits + 4; ++i) check = check << 1 | (cells[i] ? 1u : 0u);
  if (check != CheckBits(data)) return std::nullopt;
  return data;
}

}  // namespace

CellRect FrameNumberCell(int index, int width, int height) {
  const long long x_begin = width / 10, x_end = static_cast<long long>(width) * 9 / 10;
  const long long span = x_end - x_begin;
  CellRect r;
  // Multiplying before dividing makes each cell end exactly where the next begins. At width 1280
  // the span is 1024 from x = 128, so cell 10 covers [429, 459).
  r.x0 = static_cast<int>(x_begin + span * index / kFrameNumberCells);
  r.x1 = static_cast<int>(x_begin + span * (index + 1) / kFrameNumberCells);
  r.y0 = FrameNumberBandTop(height);
  r.y1 = height;
  return r;
}

int FrameNumberBandTop(int height) { return static_cast<int>(static_cast<long long>(height) * 22 / 25); }

void DrawFrameNumber(uint8_t* pixels, int width, int height, int stride, int bytes_per_pixel, uint32_t frame_number) {
  if (!pixels || width <= 0 || height <= 0 || bytes_per_pixel <= 0) return;
  const Cells cells = Encode(frame_number);
  for (int i = 0; i < kFrameNumberCells; ++i) {
    const CellRect r = FrameNumberCell(i, width, height);
    const uint8_t value = cells[i] ? 255 : 0;
    for (int y = r.y0; y < r.y1; ++y) {
      uint8_t* row = pixels + static_cast<long long>(y) * stride;
      for (long long b = static_cast<long long>(r.x0) * bytes_per_pixel; b < static_cast<long long>(r.x1) * bytes_per_pixel;
           ++b)
        row[b] = value;
    }
  }
}

std::optional<uint32_t> DecodeFrameNumber(const uint8_t* pixels, int width, int height, int stride,
                                          int bytes_per_pixel) {
  if (!pixels || width < kFrameNumberCells * 2 || height < 8 || bytes_per_pixel <= 0) return std::nullopt;
  // A cell is uniform, so the mean over all bytes of a pixel (alpha included,
  // when there is one) tells white from black whatever the channel order.
  std::array<double, kFrameNumberCells> level{};
  for (int i = 0; i < kFrameNumberCells; ++i) {
    const CellRect r = FrameNumberCell(i, width, height);
    // The central half of the cell: away from edges blurred by scaling or JPEG.
    const int qx = (r.x1 - r.x0) / 4, qy = (r.y1 - r.y0) / 4;
    // A cell under four pixels wide or high has a quarter of 0 and is averaged over its full
    // extent that way.
    const int x0 = r.x0 + qx, x1 = r.x1 - qx, y0 = r.y0 + qy, y1 = r.y1 - qy;
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    uint64_t sum = 0;
    for (int y = y0; y < y1; ++y) {
      const uint8_t* p = pixels + static_cast<long long>(y) * stride + static_cast<long long>(x0) * bytes_per_pixel;
      for (long long b = 0; b < static_cast<long long>(x1 - x0) * bytes_per_pixel; ++b) sum += p[b];
    }
    level[i] = static_cast<double>(sum) / (static_cast<double>(x1 - x0) * (y1 - y0) * bytes_per_pixel);
  }
  // The marks guarantee both colours: split halfway and insist on a clear gap.
  double hi = 0, lo = 255;
  for (double v : level) {
    hi = v > hi ? v : hi;
    lo = v < lo ? v : lo;
  }
  if (hi - lo < 60) return std::nullopt;
  // Opaque alpha lifts a black RGBA cell to 63.75, and the halfway level follows it to about 159.
  const double threshold = (hi + lo) / 2;
  Cells cells{}, mirrored{};
  for (int i = 0; i < kFrameNumberCells; ++i) {
    cells[i] = level[i] > threshold;
    mirrored[kFrameNumberCells - 1 - i] = cells[i];
  }
  // A mirrored row begins white, black, black, which fails the start mark, so it cannot pass as a
  // straight one.
  if (auto n = Parse(cells)) return n;
  return Parse(mirrored);
}

}  // namespace platform::capture::synthetic
