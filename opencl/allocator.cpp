/*
 * Serves device buffers from free lists keyed by bucket size and turns to a base allocator when
 * the fitting list is empty. Allocate rounds the request up to a bucket; Release asks OpenCL for
 * the block's size to find its list again, so no record per block is needed. Each lookup allocator
 * is registered from construction to destruction, which is how ClearAll reaches them.
 */
#include "opencl/allocator.h"

#include <cstdio>
#include <set>

#include "opencl/context.h"
#include "platform/base/debug_output.h"

namespace opencl {
namespace {

struct Registry {
  platform::Mutex mutex;
  std::set<LookupAllocator*> allocators ABSL_GUARDED_BY(mutex);
};

// Never destroyed: completion callbacks on driver threads may still release
// blocks while the process exits.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

BasicAllocator::BasicAllocator(std::shared_ptr<Context> context) : context_(std::move(context)) {}

cl::Buffer BasicAllocator::Allocate(uint64_t size) {
  cl_int err = CL_SUCCESS;
  cl_mem mem = clCreateBuffer(context_->context()(), CL_MEM_READ_WRITE,
                              static_cast<size_t>(size), nullptr, &err);
  Check(err, "clCreateBuffer");
  return cl::Buffer(mem);  // adopts the reference
}

// The by-value parameter drops its reference on return; nothing is kept for reuse.
void BasicAllocator::Release(cl::Buffer) {}

LookupAllocator::LookupAllocator(std::shared_ptr<Allocator> base) : base_(std::move(base)) {
  Registry& r = registry();
  platform::MutexLock lock(r.mutex);
  r.allocators.insert(this);
}

LookupAllocator::~LookupAllocator() {
  Registry& r = registry();
  platform::MutexLock lock(r.mutex);
  r.allocators.erase(this);
}

uint64_t LookupAllocator::AddBucket() {
  const size_t n = buckets_.size();
  // Needs two entries to add, which the initial 32 and 64 provide: 96, 160, 256 and so on.
  buckets_.push_back(buckets_[n - 1] + buckets_[n - 2]);
  return buckets_.back();
}

uint64_t LookupAllocator::BucketSizeLocked(uint64_t size) {
  while (buckets_.back() < size) AddBucket();
  // Buckets ascend: the first one not below the request.
  uint32_t lo = 0;
  // The growth above leaves the last bucket at or above size, so hi starts on a valid answer. For
  // 100 in 32, 64, 96, 160, lo moves from 0 to 2 to 3 and the result is 160.
  uint32_t hi = static_cast<uint32_t>(buckets_.size() - 1);
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (buckets_[mid] < size) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return buckets_[lo];
}

uint64_t LookupAllocator::BucketSize(uint64_t size) {
  platform::MutexLock lock(mutex_);
  return BucketSizeLocked(size);
}

size_t LookupAllocator::CachedBlocks() {
  platform::MutexLock lock(mutex_);
  size_t n = 0;
  for (const auto& [bucket, list] : free_) n += list.size();
  return n;
}

cl::Buffer LookupAllocator::Allocate(uint64_t size) {
  platform::MutexLock lock(mutex_);
  const uint64_t bucket = BucketSizeLocked(size);
  auto it = free_.find(bucket);
  if (it != free_.end() && !it->second.empty()) {
    cl::Buffer block = std::move(it->second.back());
    it->second.pop_back();
    return block;
  }
  // A debug line: on the console only when debug output is asked for.
  if (platform::base::DebugOutputOn()) {
    std::printf("OpenCL allocate %zu\n", static_cast<size_t>(bucket));
    std::fflush(stdout);
  }
  // Asks for the whole bucket, not the request, so the block fits any later request of that
  // bucket. The allocator's lock is still held here.
  return base_->Allocate(bucket);
}

void LookupAllocator::Release(cl::Buffer memory) {
  size_t size = 0;
  Check(clGetMemObjectInfo(memory(), CL_MEM_SIZE, sizeof(size), &size, nullptr),
        "clGetMemObjectInfo");
  platform::MutexLock lock(mutex_);
  // A block made at a bucket size maps back to the same bucket: 1088 gives 1088.
  free_[BucketSizeLocked(size)].push_back(std::move(memory));
}

void LookupAllocator::Trim() {
  std::map<uint64_t, std::vector<cl::Buffer>> dropped;
  {
    platform::MutexLock lock(mutex_);
    for (auto& [bucket, list] : free_) {
      // Passes a copy, so the list still holds its reference. If Release throws, the swap below is
      // not reached and the lists stay as they were.
      for (cl::Buffer& block : list) base_->Release(block);
    }
    dropped.swap(free_);
  }
  // The references go here, outside the lock.
}

void LookupAllocator::ClearAll() {
  Registry& r = registry();
  // Held through all the trims: a destructor on another thread waits here, so no allocator in the
  // set vanishes while it is visited.
  platform::MutexLock lock(r.mutex);
  for (LookupAllocator* allocator : r.allocators) allocator->Trim();
}

}  // namespace opencl
