// One block of device memory that goes back to its allocator with its last
// holder; shared through shared pointers, never copied.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "opencl/cl.h"

namespace opencl {

class Allocator;
class Queue;

class Buffer {
 public:
  // The allocator's Allocate of size bytes.
  Buffer(std::shared_ptr<Allocator> allocator, uint64_t size);
  // Adopts an existing memory object; without an allocator nothing is handed back.
  Buffer(std::shared_ptr<Allocator> allocator, cl::Buffer memory);
  // Hands the block to the allocator's Release; never throws (a failure is logged
  // and the block is simply freed).
  ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  const cl::Buffer& memory() const { return memory_; }
  cl_mem handle() const { return memory_(); }

  // Blocking copies. Raise cl::Error "clEnqueueReadBuffer" / "clEnqueueWriteBuffer".
  void Read(Queue& queue, void* host, uint64_t offset, uint64_t size) const;
  void Write(Queue& queue, const void* host, uint64_t offset, uint64_t size);

 private:
  std::shared_ptr<Allocator> allocator_;
  cl::Buffer memory_;
};

// Keeps the objects alive until the event completes (a completion callback drops
// them). The event reference is released before the call returns. Raises
// cl::Error "clSetEventCallback".
void KeepAliveUntil(cl::Event event, std::vector<std::shared_ptr<const void>> objects);

}  // namespace opencl
