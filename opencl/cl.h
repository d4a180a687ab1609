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

namespace opencl {

// Raises cl::Error carrying the code and the call's name (a string literal: the
// bindings keep the pointer, not a copy).
inline void Check(cl_int err, const char* call) {
  if (err != CL_SUCCESS) throw cl::Error(err, call);
}

}  // namespace opencl
