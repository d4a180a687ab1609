#include "capture/frame_memory.h"

#include <bit>

namespace capture {

namespace {

// Enough for the frames a few decoding threads and the receiver hold at once,
// and the sample copies beside them.
constexpr size_t kKeep = 8;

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
    std::lock_guard lock(mutex_);
    freed.swap(kept_);
  }
  for (auto& [capacity, buffer] : freed) cv::fastFree(buffer);
}

size_t FrameMemory::kept() const {
  std::lock_guard lock(mutex_);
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
    std::lock_guard lock(mutex_);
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
  uchar* freed = nullptr;
  {
    std::lock_guard lock(mutex_);
    kept_.emplace_back(Capacity(bytes), buffer);
    if (kept_.size() > kKeep) {
      freed = kept_.front().second;
      kept_.erase(kept_.begin());
    }
  }
  if (freed) cv::fastFree(freed);
}

}  // namespace capture
