// Nearest-neighbour conversion of an NV12 frame into an NV12 or I420 frame of
// any even size: the sample writer of the virtual camera.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Frame bytes of a 4:2:0 frame of w x h (luma plus two quarter-size chroma planes).
uint64_t Yuv420FrameBytes(int32_t width, int32_t height);

class NV12Scaler {
 public:
  enum Kind : int32_t { kNV12 = 0, kI420 = 1 };

  int32_t kind = kNV12;
  int32_t src_width = 1280, src_height = 720;
  int32_t dst_width = 1280, dst_height = 720;

  // Writes one target frame (kind, dst size) from an NV12 source of the source
  // size. The caller guarantees Yuv420FrameBytes of each size at the two
  // pointers. Not thread-safe: it keeps the column tables of the last sizes.
  void Scale(uint8_t* target, const uint8_t* source);

 private:
  // One gather row: out[i] = row[map[i]]; blocks of 8 outputs whose sources lie
  // within 16 bytes are done with one byte shuffle where the CPU has it.
  struct Gather {
    std::vector<int32_t> map;
    std::vector<int32_t> block_base;    // per 8 outputs; -1 when the block is scalar
    std::vector<uint8_t> block_mask;    // 16 bytes per block
    // Ratios whose pattern repeats every 8 outputs (3:2, 1:1, 1:3 ...) use one
    // mask and a fixed step for every block.
    size_t uniform_blocks = 0;  // leading blocks that follow the first block's mask
    int32_t uniform_step = 0;
    void Build(std::vector<int32_t> m, int32_t row_bytes);
    void Run(uint8_t* out, const uint8_t* row) const;
  };
  void Prepare();

  int32_t prepared_[5] = {-1, -1, -1, -1, -1};
  Gather luma_, chroma_nv12_;
  std::vector<uint8_t> chroma_row_;  // one gathered U/V row, split for I420
};
