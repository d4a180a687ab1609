// How a kernel launcher is written. A launcher is a free function in the opencl
// namespace that takes the worker's Queue first and returns a new shared
// opencl::Image:
//
//   std::shared_ptr<Image> MyOp(Queue& q, const std::shared_ptr<Image>& src) {
//     auto dst = MakeImage(q.allocator(), src->format(), 0, src->width(), src->height());
//     cl::Kernel k = q.GetKernel("MyKernel");           // from the queue's cache
//     SetArgs(k, dst, int(dst->stride()), src, int(src->stride()));  // parameter order
//     Launch(q, k, {dst->width(), dst->height()}, {src, dst});       // keep-alive list
//     return dst;
//   }
//
// Launch enqueues, keeps the listed objects alive until the kernel has run and
// flushes without waiting. Keep-alive rule: list every image or buffer the kernel
// reads or writes, intermediates included; otherwise a block can go back to the
// shared free lists while the kernel is still queued and be handed to another
// worker's queue. Later work on the same queue sees the result; another queue must
// wait for this queue to finish before it reads the result.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <vector>

#include "opencl/buffer.h"
#include "opencl/cl.h"
#include "opencl/image.h"
#include "opencl/queue.h"

namespace opencl {

namespace launch_detail {
inline void SetArg(cl_kernel k, cl_uint index, size_t size, const void* value) {
  Check(clSetKernelArg(k, index, size, value), "clSetKernelArg");
}
inline void Set(cl_kernel k, cl_uint i, const std::shared_ptr<Image>& image) {
  cl_mem mem = image->handle();
  SetArg(k, i, sizeof(mem), &mem);
}
inline void Set(cl_kernel k, cl_uint i, const std::shared_ptr<const Image>& image) {
  cl_mem mem = image->handle();
  SetArg(k, i, sizeof(mem), &mem);
}
inline void Set(cl_kernel k, cl_uint i, const Image& image) {
  cl_mem mem = image.handle();
  SetArg(k, i, sizeof(mem), &mem);
}
inline void Set(cl_kernel k, cl_uint i, const Buffer& buffer) {
  cl_mem mem = buffer.handle();
  SetArg(k, i, sizeof(mem), &mem);
}
inline void Set(cl_kernel k, cl_uint i, const std::shared_ptr<Buffer>& buffer) {
  Set(k, i, *buffer);
}
inline void Set(cl_kernel k, cl_uint i, const cl::Buffer& buffer) {
  cl_mem mem = buffer();
  SetArg(k, i, sizeof(mem), &mem);
}
// Scalars are passed as the exact type given (cl_int, cl_float, cl_uint ...).
template <typename T, typename = std::enable_if_t<std::is_arithmetic_v<T>>>
inline void Set(cl_kernel k, cl_uint i, T value) {
  SetArg(k, i, sizeof(T), &value);
}
}  // namespace launch_detail

// Sets the kernel's arguments in parameter order: images and buffers by their
// memory object, scalars by value (pass cl_int / cl_float explicitly). Raises
// cl::Error "clSetKernelArg".
template <typename... Args>
void SetArgs(const cl::Kernel& kernel, const Args&... args) {
  cl_uint index = 0;
  (launch_detail::Set(kernel(), index++, args), ...);
}

// Global range, up to three dimensions.
struct Range {
  Range(size_t x) : dims(1), size{x, 1, 1} {}
  Range(size_t x, size_t y) : dims(2), size{x, y, 1} {}
  Range(size_t x, size_t y, size_t z) : dims(3), size{x, y, z} {}
  cl_uint dims;
  size_t size[3];
  bool empty() const { return size[0] == 0 || size[1] == 0 || size[2] == 0; }
};

// Whether a kernel's first launch at a new size is under way on a CPU device
// (see EnqueueKernel): its runtime may be compiling the kernel, for seconds.
bool FirstLaunchUnderWay();

// Enqueues the kernel over the global range (no offset; the local size left to
// the driver when null) and returns its event, without flushing. On a CPU
// device a launch that may make the runtime compile and load a new copy of the
// kernel first waits for the kernel's other launches in flight, and holds the
// kernel's next launches until it has run (opencl/launch.cpp says why); it may
// add an entry to `keep_alive`, which the caller must keep until the kernel has
// run (as Launch does). Raises cl::Error "clEnqueueNDRangeKernel",
// "clGetKernelInfo", "clFlush" or "clWaitForEvents".
cl::Event EnqueueKernel(Queue& queue, const cl::Kernel& kernel, const Range& global, const size_t* local,
                        std::vector<std::shared_ptr<const void>>& keep_alive);

// Enqueues the kernel over the global range (no offset; the local size left to
// the driver unless given), keeps `keep_alive` alive until it has run and
// flushes without waiting. An empty range enqueues nothing. Raises cl::Error
// "clEnqueueNDRangeKernel", "clSetEventCallback" or "clFlush".
void Launch(Queue& queue, const cl::Kernel& kernel, const Range& global,
            std::vector<std::shared_ptr<const void>> keep_alive, const size_t* local = nullptr);

}  // namespace opencl
