/*
 * Binds one worker to the context's first device: the constructor opens a command queue there and
 * derives the launch shape from the device's type. Launchers then take kernels by name, set
 * arguments on them and enqueue on the same queue, so kernels_ and shape_ are plain state of the
 * owning thread, without locks. The destructor and the move assignment both drain the old command
 * queue before letting go of it.
 */
#include "opencl/queue.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "opencl/allocator.h"
#include "opencl/context.h"

namespace opencl {

// Missing row code outranks the environment, so forcing "rows" cannot select code the program
// lacks. A value other than the two names falls through to the device type.
LaunchShape DefaultLaunchShape(cl_device_type type, bool has_row_shape) {
  if (!has_row_shape) return LaunchShape::kPixels;
  if (const char* forced = std::getenv("TESSIK_OPENCL_SHAPE")) {
    if (std::strcmp(forced, "pixels") == 0) return LaunchShape::kPixels;
    if (std::strcmp(forced, "rows") == 0) return LaunchShape::kRows;
  }
  return (type & CL_DEVICE_TYPE_CPU) ? LaunchShape::kRows : LaunchShape::kPixels;
}

void Queue::set_shape(LaunchShape shape) {
  shape_ = shape == LaunchShape::kRows && !context_->has_row_shape() ? LaunchShape::kPixels : shape;
}

Queue::Queue(std::shared_ptr<Context> context, std::shared_ptr<Allocator> allocator,
             cl_command_queue_properties properties)
    : context_(std::move(context)), allocator_(std::move(allocator)) {
  cl_context ctx = context_->context()();
  size_t bytes = 0;
  Check(clGetContextInfo(ctx, CL_CONTEXT_DEVICES, 0, nullptr, &bytes), "clGetContextInfo");
  std::vector<cl_device_id> devices(bytes / sizeof(cl_device_id));
  if (devices.empty()) throw cl::Error(CL_INVALID_CONTEXT, "clGetContextInfo");
  Check(clGetContextInfo(ctx, CL_CONTEXT_DEVICES, bytes, devices.data(), nullptr),
        "clGetContextInfo");
  cl_int err = CL_SUCCESS;
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
  cl_command_queue q = clCreateCommandQueue(ctx, devices[0], properties, &err);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  Check(err, "clCreateCommandQueue");
  queue_ = cl::CommandQueue(q);  // adopts the reference
  cl_device_type type = 0;
  Check(clGetDeviceInfo(devices[0], CL_DEVICE_TYPE, sizeof(type), &type, nullptr), "clGetDeviceInfo");
  shape_ = DefaultLaunchShape(type, context_->has_row_shape());
}

// The lookup compares text, not addresses, but the stored key views the caller's characters. The
// returned copy names the same kernel object, so arguments set through it are still set for the
// next caller.
cl::Kernel Queue::GetKernel(const char* name) {
  const std::string_view key(name);
  auto it = kernels_.find(key);
  if (it == kernels_.end()) {
    cl_int err = CL_SUCCESS;
    cl_kernel kernel = clCreateKernel(context_->program()(), name, &err);
    Check(err, "clCreateKernel");
    it = kernels_.emplace(key, cl::Kernel(kernel)).first;
  }
  return it->second;  // a copy is a new reference
}

Queue::~Queue() {
  if (queue_() != nullptr) clFinish(queue_());
}

Queue& Queue::operator=(Queue&& other) {
  if (this != &other) {
    if (queue_() != nullptr) clFinish(queue_());
    queue_ = std::move(other.queue_);
    context_ = std::move(other.context_);
    allocator_ = std::move(other.allocator_);
    kernels_ = std::move(other.kernels_);
    shape_ = other.shape_;
  }
  return *this;
}

void Queue::Finish() { Check(clFinish(queue_()), "clFinish"); }

}  // namespace opencl
