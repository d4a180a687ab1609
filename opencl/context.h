// The process's one OpenCL context on one device and the one program built from
// every kernel source.
//
// The program's text is the build's table of OpenCL C files (opencl/kernels,
// listed in order in opencl/CMakeLists.txt; opencl/program_files.h), followed
// by any source added at run time with RegisterKernelSource before the Context
// is built. All of it forms one text: kernel and helper-function names must be
// unique across files, and a macro one file defines stays defined for the
// files after it (#undef what you define for yourself).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "opencl/cl.h"
#include "platform/base/clock.h"

namespace opencl {

struct KernelSource {
  const char* text;
  uint64_t length;
  const KernelSource* next;
};

// Adds one source after the table's files, for the next Context built (not
// copied: the text must live for the whole run). Lock-free; always returns true.
bool RegisterKernelSource(const char* text, size_t length);

// One string per source: the table's files in order, then the added sources,
// newest first; logs DEBUG "%i kernels detected".
std::vector<std::string> CollectKernelSources();

// Number of "kernel void name" headings in one source (up to its first NUL).
int CountKernels(const char* text);
inline int CountKernels(const std::string& text) { return CountKernels(text.c_str()); }

// The device type the device choice accepts: the setting TESSIK_OPENCL_DEVICE_TYPE,
// "gpu" (default), "cpu" or "all".
cl_device_type DeviceTypeSetting();

// Where device discovery finds platforms and devices: the OpenCL runtime, or in
// tests a stand-in for a machine with other platforms and devices.
class DeviceLister {
 public:
  virtual ~DeviceLister() = default;
  // Every platform in the runtime's order. Raises cl::Error when the query
  // fails, including the answer that there is no platform.
  virtual std::vector<cl_platform_id> Platforms() const = 0;
  // The platform's devices of `type` in the runtime's order; empty when it has
  // none. Raises cl::Error when the query fails.
  virtual std::vector<cl_device_id> Devices(cl_platform_id platform, cl_device_type type) const = 0;
};

// The OpenCL runtime's platforms and devices.
const DeviceLister& RuntimeDevices();

// The devices of the accepted type on all platforms, in enumeration order; empty
// (with WARN "unable to get devices") on any failure. Never throws.
std::vector<cl::Device> GpuDevices(const DeviceLister& lister = RuntimeDevices());

// Names of the accepted devices of the first platform only. Raises cl::Error when
// a query fails, including the answer that there is no platform.
std::vector<std::string> GpuNames(const DeviceLister& lister = RuntimeDevices());

// Lower-case hex MD5 of the device's name followed by its vendor (32 digits).
// Raises cl::Error "clGetDeviceInfo".
std::string DeviceHash(const cl::Device& device);

// The index of the first fingerprint equal (byte for byte) to the stored one;
// 0 when nothing is stored or nothing matches.
size_t ChooseDevice(const std::vector<std::string>& fingerprints,
                    const std::optional<std::string>& stored);

// Chooses the device (the fingerprint remembered under "OpenCL_HASH", else the
// first) and creates a context on it; empty on failure. Never throws.
std::optional<cl::Context> GetDefaultContext(const DeviceLister& lister = RuntimeDevices());

// Up to five GetDefaultContext attempts 250 ms apart; then the "OpenCL Error"
// dialog and std::runtime_error. The clock and the lister are injectable for tests.
cl::Context AcquireContext();
cl::Context AcquireContext(platform::base::Clock& clock, const DeviceLister& lister = RuntimeDevices());

class Context {
 public:
  // Returns only with a usable context and a built program: throws
  // std::runtime_error when no context can be acquired, aborts the process when
  // the program cannot be created or built.
  Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  const cl::Context& context() const { return context_; }
  const cl::Program& program() const { return program_; }

  // Whether the program carries the kernels' row-shape code (opencl/kernels/row_shape.cl):
  // built with it for CPU devices, or for any device when the setting
  // TESSIK_OPENCL_SHAPE is "rows". GPU programs leave it out, so that its
  // vector code costs their per-pixel kernels nothing.
  bool has_row_shape() const { return row_shape_; }

  // Whether the device is the processor (pocl here): its runtime compiles and
  // loads each kernel's machine code per launch size, and Launch brings those
  // first launches in one at a time (opencl/launch.cpp).
  bool cpu_device() const { return cpu_device_; }

 private:
  bool row_shape_ = false;
  bool cpu_device_ = false;
  // Declared in this order so the program is released before the context.
  cl::Context context_;
  cl::Program program_;
};

}  // namespace opencl
