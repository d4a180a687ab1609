// The OpenCL C++ bindings as this program uses them: exceptions on, OpenCL 1.2
// entry points. Include this instead of <CL/opencl.hpp>.
#pragma once

#ifndef CL_HPP_ENABLE_EXCEPTIONS
#define CL_HPP_ENABLE_EXCEPTIONS
#endif
#ifndef CL_HPP_TARGET_OPENCL_VERSION
#define CL_HPP_TARGET_OPENCL_VERSION 120
#endif
#ifndef CL_HPP_MINIMUM_OPENCL_VERSION
#define CL_HPP_MINIMUM_OPENCL_VERSION 120
#endif
#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif

#include <CL/opencl.hpp>

#include <cstdio>

namespace opencl {

// Raises cl::Error carrying the code and the call's name (a string literal: the
// bindings keep the pointer, not a copy).
inline void Check(cl_int err, const char* call) {
  if (err != CL_SUCCESS) throw cl::Error(err, call);
}

// The line a caught OpenCL failure leaves on standard error, flushed at once:
// the code only, the bindings' message left out as on every platform.
inline void WriteErrorLine(const cl::Error& error) {
  std::fprintf(stderr, "OpenCL error: error code %d, <error message omitted due to Windwos issues>\n",
               static_cast<int>(error.err()));
  std::fflush(stderr);
}

}  // namespace opencl
