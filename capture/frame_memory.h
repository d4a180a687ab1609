// Reuse of the buffers that captured frames are made in. A 2160p BGR frame is
// 24 MB; once frames are decoded on several threads, the C library hands such
// blocks back to the system between frames, and faulting the pages in again
// for the next frame costs more than decoding it. Buffers freed here are kept
// (a few of each of a few sizes, rounded up to a quarter of their power of
// two) and handed out again.
//
// Threads: any. The allocator lives as long as the process: a frame may
// outlive the session that made it.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "platform/base/mutex.h"

namespace capture {

class FrameMemory final : public cv::MatAllocator {
 public:
  static FrameMemory& Get();

  // A matrix whose buffer comes from the kept ones and goes back on release.
  cv::Mat Make(int rows, int cols, int type);
  // Frees the kept buffers (nothing streams now).
  void Trim();
  // Buffers kept for reuse, for tests.
  size_t kept() const;

  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step, cv::AccessFlag flags,
                         cv::UMatUsageFlags usage) const override;
  bool allocate(cv::UMatData* data, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override;
  void deallocate(cv::UMatData* data) const override;

  // The size of the buffer kept for `bytes`.
  static size_t Capacity(size_t bytes);

 private:
  FrameMemory() = default;
  uchar* Take(size_t bytes) const;
  void Give(uchar* buffer, size_t bytes) const;

  mutable platform::Mutex mutex_;
  // (capacity, buffer), oldest first
  mutable std::vector<std::pair<size_t, uchar*>> kept_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace capture
