// The OpenCL program's source files (opencl/kernels/*.cl), embedded by the
// build in program order (tessik_kernel_program in opencl/CMakeLists.txt).
#pragma once

#include <cstddef>
#include <span>

namespace opencl {

struct ProgramFile {
  const char* name;  // the file's name, for messages
  const char* text;  // NUL-terminated
  size_t length;     // bytes, the NUL not counted
};

// Every file of the program, in the order of the program's text.
std::span<const ProgramFile> ProgramFiles();

}  // namespace opencl
