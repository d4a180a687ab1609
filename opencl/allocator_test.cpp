/*
 * Exercises the lookup allocator from bare bucket arithmetic up to blocks held by queued kernels,
 * along with kernel lookup and the layout checks of device images. The fixture's allocator is
 * observed through captured standard output, the count of cached blocks and raw cl_mem handles,
 * which show whether a block was reused. Inner scopes matter: leaving one destroys a Buffer and so
 * hands its block back before the next check.
 */
#include "opencl/allocator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "opencl/buffer.h"
#include "opencl/launch.h"
#include "opencl/test_support.h"
#include "opencl/transfer.h"

namespace opencl {
namespace {

using testing::ClTest;

TEST(LookupAllocatorBuckets, SmallestBucketNotBelowRequest) {
  // No device memory is touched: BucketSize only grows the bucket list.
  LookupAllocator allocator(nullptr);
  // Both sides of a boundary: 1088 = 416 + 672 keeps its bucket, while 1089 moves on to 672 + 1088
  // = 1760. One allocator serves all the rows, so later requests search a list that earlier ones
  // have grown.
  const std::pair<uint64_t, uint64_t> cases[] = {
      {0, 32},     {1, 32},     {32, 32},     {33, 64},           {64, 64},
      {65, 96},    {100, 160},  {1000, 1088}, {1050, 1088},       {1088, 1088},
      {1089, 1760}, {4608, 4608}, {6220800, 6285376}, {6285377, 10169952}};
  for (const auto& [request, bucket] : cases) {
    EXPECT_EQ(allocator.BucketSize(request), bucket) << request;
  }
}

class AllocatorTest : public ClTest {};

// Debug output on the console (TESSIK_LOG_DEBUG=1) for one scope.
class DebugOutput {
 public:
  // The last argument overwrites a value already set. The destructor removes the variable, so
  // later tests in the process run without it.
  DebugOutput() { setenv("TESSIK_LOG_DEBUG", "1", 1); }
  ~DebugOutput() { unsetenv("TESSIK_LOG_DEBUG"); }
};

TEST_F(AllocatorTest, PrintsNothingWithoutDebugOutput) {
  ::testing::internal::CaptureStdout();
  { Buffer b(allocator_, 3000); }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // The block did pass through the allocator and into a free list, so the empty output is not for
  // want of an allocation.
  EXPECT_EQ(allocator_->CachedBlocks(), 1u);
}

TEST_F(AllocatorTest, ReusesBlocksAndPrintsOncePerBucket) {
  DebugOutput debug;
  ::testing::internal::CaptureStdout();
  cl_mem first = nullptr;
  {
    Buffer b(allocator_, 1000);
    first = b.handle();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "OpenCL allocate 1088\n");
  EXPECT_EQ(allocator_->CachedBlocks(), 1u);

  ::testing::internal::CaptureStdout();
  {
    Buffer b(allocator_, 1050);  // same bucket: the same block, nothing printed
    EXPECT_EQ(b.handle(), first);
    size_t size = 0;
    clGetMemObjectInfo(b.handle(), CL_MEM_SIZE, sizeof(size), &size, nullptr);
    EXPECT_EQ(size, 1088u);  // the bucket size, not the request
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  // A block still held during ClearAll comes back when its holder lets go.
  auto held = std::make_shared<Buffer>(allocator_, 100);
  // Drops the cached 1088 block. The held one, 100 rounded up to 160, is in no free list and is
  // therefore untouched.
  LookupAllocator::ClearAll();
  EXPECT_EQ(allocator_->CachedBlocks(), 0u);
  held.reset();
  EXPECT_EQ(allocator_->CachedBlocks(), 1u);

  // Removes the 160 block just returned. The 1088 bucket was emptied by ClearAll, so the next
  // request for 1000 has to reach the base allocator and print again.
  allocator_->Trim();
  ::testing::internal::CaptureStdout();
  { Buffer b(allocator_, 1000); }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "OpenCL allocate 1088\n");
}

// Allocates normally but fails on every return, standing in for a driver error at release.
class ThrowingAllocator : public Allocator {
 public:
  explicit ThrowingAllocator(std::shared_ptr<Allocator> base) : base_(std::move(base)) {}
  cl::Buffer Allocate(uint64_t size) override { return base_->Allocate(size); }
  void Release(cl::Buffer) override { throw cl::Error(CL_INVALID_MEM_OBJECT, "clGetMemObjectInfo"); }

 private:
  std::shared_ptr<Allocator> base_;
};

TEST_F(AllocatorTest, BufferDestructorSwallowsReleaseFailure) {
  auto throwing = std::make_shared<ThrowingAllocator>(basic_);
  // An exception leaving the destructor would end the process through std::terminate, so the
  // Buffer has to catch it itself.
  EXPECT_NO_THROW({ Buffer b(throwing, 64); });
}

TEST_F(AllocatorTest, GetKernelCachesAndRejectsUnknownNames) {
  cl::Kernel a = queue_.GetKernel("ColorConvert");
  cl::Kernel b = queue_.GetKernel("ColorConvert");
  // Equal handles mean one shared kernel object, so arguments set through one copy also replace
  // those of the other.
  EXPECT_EQ(a(), b());
  try {
    queue_.GetKernel("NoSuchKernel");
    FAIL() << "no exception";
  } catch (const cl::Error& e) {
    EXPECT_STREQ(e.what(), "clCreateKernel");
    EXPECT_EQ(e.err(), CL_INVALID_KERNEL_NAME);
  }
}

TEST_F(AllocatorTest, ImageLayoutDefaultsAndChecks) {
  Image img(allocator_, PixelFormat_RGB, 0, 641, 3);
  EXPECT_EQ(img.stride(), 1923);
  EXPECT_EQ(img.size(), 1923 * 3);

  struct Case {
    uint32_t format, width, height;
    int64_t stride;
    const char* message;
  };
  // Each row is refused with its own message. The 640-wide BGR image also has a stride of 1920
  // against 1923, so its message shows that width is checked before stride too.
  const Case cases[] = {
      {PixelFormat_RGB, 641, 3, 1924, "stride mismatch"},
      {PixelFormat_BGR, 640, 3, 0, "width mismatch"},  // width checked before format
      {PixelFormat_RGB, 641, 2, 0, "height mismatch"},
      {PixelFormat_BGR, 641, 3, 0, "format mismatch"},
  };
  for (const Case& c : cases) {
    image::Heap host(c.format, c.width, c.height, c.stride);
    try {
      img.Write(queue_, host);
      FAIL() << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_THROW(img.Read(queue_, host), std::runtime_error);
  }
}

// A block that a queued kernel still uses must not go back to the free lists,
// where another queue could take it; it returns once the kernel has run.
TEST_F(AllocatorTest, BlocksOfQueuedKernelsAreNotReusedEarly) {
  auto src = DeviceImage(PixelFormat_BGR, 4, 4, std::vector<uint8_t>(48, 7));
  cl_int err = CL_SUCCESS;
  // Only the test can complete this event. The marker waiting on it holds back what is queued
  // afterwards, which keeps the conversion pending for as long as the checks need.
  cl_event gate = clCreateUserEvent(context_->context()(), &err);
  ASSERT_EQ(err, CL_SUCCESS);
  ASSERT_EQ(clEnqueueMarkerWithWaitList(queue_.handle(), 1, &gate, nullptr), CL_SUCCESS);

  cl_mem src_mem = nullptr;
  cl_mem dst_mem = nullptr;
  {
    auto dst = ColorConvert(queue_, src, PixelFormat_RGB);  // waits behind the gate
    src_mem = src->handle();
    dst_mem = dst->handle();
    src.reset();
  }
  // The test has let go of both images, yet neither block is cached: the pending launch still
  // holds them.
  EXPECT_EQ(allocator_->CachedBlocks(), 0u);

  Queue other(context_, allocator_);
  // Again 4 x 4 x 3 = 48 bytes, so the same 64-byte bucket as src and dst; a block returned too
  // early would be picked up here.
  auto taken = MakeImage(other.allocator(), PixelFormat_RGB, 0, 4, 4);
  EXPECT_NE(taken->handle(), src_mem);
  EXPECT_NE(taken->handle(), dst_mem);

  // Must come before Finish, which would otherwise wait forever on the gated work.
  ASSERT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
  clReleaseEvent(gate);
  queue_.Finish();
  // The completion callback may run on a driver thread just after the finish.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (allocator_->CachedBlocks() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The blocks of src and dst; taken is still alive and does not count.
  EXPECT_EQ(allocator_->CachedBlocks(), 2u);
}

}  // namespace
}  // namespace opencl
