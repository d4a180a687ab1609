// Device memory for buffers and device images. The lookup allocator keeps the
// blocks its holders let go in free lists by bucket size and hands them out
// again last-in first-out, so a running pipeline allocates almost nothing per frame.
//
// A block reaches a free list only when its last holder lets go. Launchers keep
// every buffer a queued kernel reads or writes alive until that kernel has
// finished (opencl::Launch / opencl::KeepAliveUntil), so a block is never handed
// to another queue while work that uses it is still pending.
//
// Lock order: the process-wide registry lock before an allocator's own lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "opencl/cl.h"
#include "platform/base/mutex.h"

namespace opencl {

class Context;

class Allocator {
 public:
  virtual ~Allocator() = default;
  // A block of at least size bytes. Raises cl::Error "clCreateBuffer".
  virtual cl::Buffer Allocate(uint64_t size) = 0;
  // The last holder of a block hands it back. May raise cl::Error.
  virtual void Release(cl::Buffer memory) = 0;
  // Drops what the allocator keeps.
  virtual void Trim() {}
};

// New read-write buffers of exactly the requested size; Release does nothing.
class BasicAllocator : public Allocator {
 public:
  explicit BasicAllocator(std::shared_ptr<Context> context);
  cl::Buffer Allocate(uint64_t size) override;
  void Release(cl::Buffer memory) override;

 private:
  std::shared_ptr<Context> context_;
};

// Buckets growing like Fibonacci from 32 and 64 bytes; a block is at most about
// 1.62 times its request. Prints "OpenCL allocate %zu\n" to standard output for
// every block it has to take from the base allocator, when debug output is on
// (platform/base/debug_output.h).
class LookupAllocator : public Allocator {
 public:
  explicit LookupAllocator(std::shared_ptr<Allocator> base);
  ~LookupAllocator() override;
  LookupAllocator(const LookupAllocator&) = delete;
  LookupAllocator& operator=(const LookupAllocator&) = delete;

  cl::Buffer Allocate(uint64_t size) override;
  void Release(cl::Buffer memory) override;
  void Trim() override;

  // Trim on every live lookup allocator.
  static void ClearAll();

  // The smallest bucket size not below size.
  uint64_t BucketSize(uint64_t size);
  // Blocks waiting in the free lists (all buckets).
  size_t CachedBlocks();

 private:
  uint64_t BucketSizeLocked(uint64_t size) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  uint64_t AddBucket() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  std::shared_ptr<Allocator> base_;
  platform::Mutex mutex_;
  std::map<uint64_t, std::vector<cl::Buffer>> free_ ABSL_GUARDED_BY(mutex_);
  std::vector<uint64_t> buckets_ ABSL_GUARDED_BY(mutex_){32, 64};
};

}  // namespace opencl
