// How the virtual camera takes the newest frame out of a mapped view of the
// shared frame memory: every field is checked before the copy, and a copy the
// writer overtook is fetched again once and otherwise thrown away.
#pragma once

#include <cstddef>
#include <cstdint>

// Receives the slot's NV12 pixels while the view is mapped.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void Fill(const uint8_t* nv12, int32_t width, int32_t height) = 0;
};

// Oldest frame the camera still shows, in 100-ns ticks (a frame of exactly
// one second passes; a time ahead of the reader's clock passes too).
inline constexpr int64_t kMaxFrameAgeTicks = 10'000'000;

// Reads the view (mapped_bytes long) at the reader's time now_ticks (100 ns
// since 1970) and writes the fetch time and wanted format into its header.
// True when the sink was given one complete, fresh NV12 frame; false when the
// caller shows its placeholder (the sink may have written a discarded copy).
bool ReadNewestFrame(void* view, size_t mapped_bytes, int64_t now_ticks, FrameSink& sink);
