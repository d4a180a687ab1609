#include "opencl/launch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "image/plain/pixel_format.h"
#include "opencl/allocator.h"
#include "opencl/kawase.h"
#include "opencl/test_support.h"

namespace opencl {
namespace {

cl_ulong Profiled(const cl::Event& event, cl_profiling_info what) {
  cl_ulong at = 0;
  Check(clGetEventProfilingInfo(event(), what, sizeof(at), &at, nullptr), "clGetEventProfilingInfo");
  return at;
}

// On the CPU device a kernel's first launch over a wider grid than before (for
// which the runtime loads a new copy of the kernel) runs only once the
// kernel's launches in flight on other queues have ended: the runtime's count
// of a copy's users is kept wrongly when the copy is made while the kernel
// still runs elsewhere, and the process later aborts in it. A child process of
// its own, so that this is the kernel's first use.
TEST(LaunchDeathTest, AKernelsFirstWiderLaunchWaitsForItsLaunchesInFlight) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto context = testing::SharedContext();
        if (!context->cpu_device()) std::exit(0);
        auto allocator = std::make_shared<LookupAllocator>(std::make_shared<BasicAllocator>(context));
        Queue narrow(context, allocator, CL_QUEUE_PROFILING_ENABLE);
        Queue wide(context, allocator, CL_QUEUE_PROFILING_ENABLE);
        narrow.set_shape(LaunchShape::kRows);
        wide.set_shape(LaunchShape::kRows);
        // In the row shape a grid is as wide as the image is tall: 2000 rows
        // of much work, then 4000 rows of little.
        auto big = MakeImage(allocator, PixelFormat_RGB, 0, 8192, 2000);
        auto tall = MakeImage(allocator, PixelFormat_RGB, 0, 64, 4000);
        cl::Event first;
        cl::Event second;
        auto a = KawaseBlur(narrow, big, 1, 0.5f, &first);
        auto b = KawaseBlur(wide, tall, 1, 0.5f, &second);
        narrow.Finish();
        wide.Finish();
        const cl_ulong first_end = Profiled(first, CL_PROFILING_COMMAND_END);
        const cl_ulong second_start = Profiled(second, CL_PROFILING_COMMAND_START);
        std::exit(second_start >= first_end ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace opencl
