/*
 * Ties device memory to the allocator it came from, and keeps host objects alive while the device
 * still works with them. A Buffer gives its block back on destruction; KeepAliveUntil instead
 * hands a list of shared pointers to an event, whose completion drops them and may thereby destroy
 * the last holder of a Buffer.
 */
#include "opencl/buffer.h"

#include "platform/log/logger.h"
#include "opencl/allocator.h"
#include "opencl/queue.h"

namespace opencl {

Buffer::Buffer(std::shared_ptr<Allocator> allocator, uint64_t size)
    : allocator_(std::move(allocator)), memory_(allocator_->Allocate(size)) {}

Buffer::Buffer(std::shared_ptr<Allocator> allocator, cl::Buffer memory)
    : allocator_(std::move(allocator)), memory_(std::move(memory)) {}

Buffer::~Buffer() {
  if (!allocator_ || memory_() == nullptr) return;
  try {
    allocator_->Release(memory_);
  } catch (const cl::Error& e) {
    log_error("opencl", "releasing a buffer failed (%i): %s", e.err(), e.what());
  } catch (const std::exception& e) {
    log_error("opencl", "releasing a buffer failed: %s", e.what());
  } catch (...) {
    log_error("opencl", "releasing a buffer failed");
  }
}

void Buffer::Read(Queue& queue, void* host, uint64_t offset, uint64_t size) const {
  Check(clEnqueueReadBuffer(queue.handle(), memory_(), CL_TRUE, static_cast<size_t>(offset),
                            static_cast<size_t>(size), host, 0, nullptr, nullptr),
        "clEnqueueReadBuffer");
}

void Buffer::Write(Queue& queue, const void* host, uint64_t offset, uint64_t size) {
  Check(clEnqueueWriteBuffer(queue.handle(), memory_(), CL_TRUE, static_cast<size_t>(offset),
                             static_cast<size_t>(size), host, 0, nullptr, nullptr),
        "clEnqueueWriteBuffer");
}

namespace {
using KeepList = std::vector<std::shared_ptr<const void>>;

// The runtime may call this on a thread of its own, so destructors of the kept objects can run
// there. The status is ignored: a command that failed must free the list too.
void CL_CALLBACK DropKept(cl_event, cl_int, void* user_data) {
  delete static_cast<KeepList*>(user_data);
}
}  // namespace

void KeepAliveUntil(cl::Event event, std::vector<std::shared_ptr<const void>> objects) {
  auto* kept = new KeepList(std::move(objects));
  const cl_int err = clSetEventCallback(event(), CL_COMPLETE, DropKept, kept);
  if (err != CL_SUCCESS) {
    // Without the callback the only safe moment to let go is after the event.
    cl_event e = event();
    clWaitForEvents(1, &e);
    // The callback was not registered, so ownership of the list is still here.
    delete kept;
    throw cl::Error(err, "clSetEventCallback");
  }
}

}  // namespace opencl
