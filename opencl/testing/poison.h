// Output blocks filled with a known byte before a kernel runs, for the tests
// that compare runs: the lookup allocator hands a block back out as it was
// left, so a kernel leaving bytes of its output unwritten would still read
// back an earlier run's right answer from a reused block.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "opencl/allocator.h"
#include "opencl/cl.h"
#include "opencl/context.h"

namespace opencl::testing {

inline constexpr uint8_t kPoison = 0xA5;

inline std::atomic<int>& PoisonDepth() {
  static std::atomic<int> depth{0};
  return depth;
}

// While one lives, every block a PoisoningAllocator hands out is kPoison throughout.
class PoisonScope {
 public:
  PoisonScope() { ++PoisonDepth(); }
  ~PoisonScope() { --PoisonDepth(); }
  PoisonScope(const PoisonScope&) = delete;
  PoisonScope& operator=(const PoisonScope&) = delete;
};

// Hands out inner's blocks, filled with kPoison (on a queue of its own,
// finished before the block is returned) while a PoisonScope lives.
class PoisoningAllocator final : public Allocator {
 public:
  PoisoningAllocator(const Context& context, std::shared_ptr<Allocator> inner)
      : inner_(std::move(inner)),
        queue_(context.context(), context.context().getInfo<CL_CONTEXT_DEVICES>().at(0)) {}

  cl::Buffer Allocate(uint64_t size) override {
    cl::Buffer block = inner_->Allocate(size);
    if (PoisonDepth() > 0) {
      queue_.enqueueFillBuffer(block, kPoison, 0, block.getInfo<CL_MEM_SIZE>());
      queue_.finish();
    }
    return block;
  }
  void Release(cl::Buffer memory) override { inner_->Release(std::move(memory)); }
  void Trim() override { inner_->Trim(); }

 private:
  std::shared_ptr<Allocator> inner_;
  cl::CommandQueue queue_;
};

}  // namespace opencl::testing
