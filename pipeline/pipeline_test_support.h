// Test helpers for the pipeline's tests: one OpenCL context per test binary
// (pocl here), a lookup allocator and an upstream queue per test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "opencl/allocator.h"
#include "opencl/context.h"
#include "opencl/queue.h"
#include "platform/testing/test_home.h"

namespace pipeline::testing {

struct Gpu {
  std::shared_ptr<opencl::Context> context;
  std::shared_ptr<opencl::Allocator> allocator;
};

inline std::shared_ptr<opencl::Context> SharedContext() {
  // The device choice reads the per-user store; removed at exit.
  static platform::testing::TempHome home;
  (void)home;
  static std::shared_ptr<opencl::Context> context = std::make_shared<opencl::Context>();
  return context;
}

class GpuTest : public ::testing::Test {
 protected:
  GpuTest()
      : gpu_{SharedContext(), std::make_shared<opencl::LookupAllocator>(
                                  std::make_shared<opencl::BasicAllocator>(SharedContext()))},
        upstream_(gpu_.context, gpu_.allocator) {}

  Gpu gpu_;
  opencl::Queue upstream_;
};

}  // namespace pipeline::testing
