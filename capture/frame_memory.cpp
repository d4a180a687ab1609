#include "capture/frame_memory.h"

#include <algorithm>
#include <bit>

namespace capture {

namespace {

// Buffers of one size kept at most: more than the frames that a few decoding
// threads, the hand-over and the receiver hold at once.
constexpr size_t kKeepPerSize = 8;
// Sizes kept at most (sample copies and frames, and room for a size change);
// the size given back longest ago goes first.
constexpr size_t kKeepSizes = 4;

}  // namespace

FrameMemory& FrameMemory::Get() {
  static FrameMemory* const memory = new FrameMemory;  // never destroyed: frames may outlive everything
  return *memory;
}

size_t FrameMemory::Capacity(size_t bytes) {
  constexpr size_t kSmallest = 4096;
  if (bytes <= kSmallest) return kSmallest;
  const size_t power = std::bit_floor(bytes);
  const size_t quarter = power / 4;
  return power + (bytes - power + quarter - 1) / quarter * quarter;
}

cv::Mat FrameMemory::Make(int rows, int cols, int type) {
  cv::Mat mat;
  mat.allocator = this;
  mat.create(rows, cols, type);
  return mat;
}

void FrameMemory::Trim() {
  std::vector<std::pair<size_t, uchar*>> freed;
  {
    platform::MutexLock lock(mutex_);
    freed.swap(kept_);
  }
  for (auto& [capacity, buffer] : freed) cv::fastFree(buffer);
}

size_t FrameMemory::kept() const {
  platform::MutexLock lock(mutex_);
  return kept_.size();
}

cv::UMatData* FrameMemory::allocate(int dims, const int* sizes, int type, void* data, size_t* step, cv::AccessFlag,
                                    cv::UMatUsageFlags) const {
  // Rows packed back to back unless the caller brings its own buffer and steps.
  size_t bytes = CV_ELEM_SIZE(type);
  for (int i = dims - 1; i >= 0; --i) {
    if (step) {
      if (data && step[i] != cv::Mat::AUTO_STEP) {
        CV_Assert(bytes <= step[i]);
        bytes = step[i];
      } else {
        step[i] = bytes;
      }
    }
    bytes *= sizes[i];
  }
  auto* u = new cv::UMatData(this);
  if (data) {
    u->data = u->origdata = static_cast<uchar*>(data);
    u->flags |= cv::UMatData::USER_ALLOCATED;
  } else {
    u->data = u->origdata = Take(bytes);
  }
  u->size = bytes;
  return u;
}

bool FrameMemory::allocate(cv::UMatData* data, cv::AccessFlag, cv::UMatUsageFlags) const { return data != nullptr; }

void FrameMemory::deallocate(cv::UMatData* u) const {
  if (!u) return;
  if (!(u->flags & cv::UMatData::USER_ALLOCATED)) Give(u->origdata, u->size);
  delete u;
}

uchar* FrameMemory::Take(size_t bytes) const {
  const size_t capacity = Capacity(bytes);
  {
    platform::MutexLock lock(mutex_);
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
      if (it->first != capacity) continue;
      uchar* buffer = it->second;
      kept_.erase(std::next(it).base());
      return buffer;
    }
  }
  return static_cast<uchar*>(cv::fastMalloc(capacity));
}

void FrameMemory::Give(uchar* buffer, size_t bytes) const {
  const size_t capacity = Capacity(bytes);
  std::vector<uchar*> freed;
  {
    platform::MutexLock lock(mutex_);
    size_t same = 0;
    std::vector<size_t> sizes;
    for (const auto& [c, b] : kept_) {
      if (c == capacity) ++same;
      if (std::find(sizes.begin(), sizes.end(), c) == sizes.end()) sizes.push_back(c);
    }
    if (same >= kKeepPerSize) {
      freed.push_back(buffer);
    } else {
      if (same == 0 && sizes.size() >= kKeepSizes) {
        const size_t oldest = kept_.front().first;
        for (auto it = kept_.begin(); it != kept_.end();) {
          if (it->first == oldest) {
            freed.push_back(it->second);
            it = kept_.erase(it);
          } else {
            ++it;
          }
        }
      }
      kept_.emplace_back(capacity, buffer);
    }
  }
  for (uchar* b : freed) cv::fastFree(b);
}

}  // namespace capture
