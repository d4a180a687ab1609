#include "pipeline/camera_node.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "image/image.h"
#include "image/pixel_format.h"
#include "opencl/allocator.h"
#include "opencl/image.h"
#include "opencl/transfer.h"
#include "pipeline/pipeline_test_support.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

using pipeline::Packet;

// Keeps every packet it is handed.
class Recorder : public pipeline::NodeIn {
 public:
  void push(opencl::Queue& upstream, std::shared_ptr<Packet> packet) override {
    // Waits for the GPU work of the upload and conversion, because the test later reads the image
    // through a different queue.
    upstream.Finish();
    packets.push_back(std::move(packet));
  }
  std::vector<std::shared_ptr<Packet>> packets;
};

class CameraNodeTest : public pipeline::testing::GpuTest {
 protected:
  // The node is never given this cache. It is emptied only because ClearAll reaches every
  // LookupAllocator, which is what makes the clearing visible here.
  CameraNodeTest() : cache_(std::make_shared<opencl::LookupAllocator>(
                         std::make_shared<opencl::BasicAllocator>(gpu_.context))) {}

  // Puts three blocks into the cache whose clearing shows a ClearAll.
  size_t seed_cache() {
    std::vector<cl::Buffer> held;
    // All three are held before any is released. Releasing each at once would let the next
    // Allocate reuse it, leaving a single cached block.
    for (int i = 0; i < 3; ++i) held.push_back(cache_->Allocate(777));
    for (auto& b : held) cache_->Release(b);
    return cache_->CachedBlocks();
  }

  std::shared_ptr<opencl::LookupAllocator> cache_;
};

TEST_F(CameraNodeTest, EmitsRgbPacketsAndClearsCachesOnTheFirstThreeFramesOfEachSize) {
  auto node = std::make_shared<CameraNode>(gpu_.context, gpu_.allocator);
  auto recorder = std::make_shared<Recorder>();
  node->next = recorder;
  int inputs = 0;

  // Trace of the counter: a new size sets it to 1, the second and third frames find 1 and 2 and
  // still clear, and the fourth finds 3 and does not. Only the last size is remembered, so coming
  // back to 64x48 at the end counts as new.
  struct Step {
    uint32_t w, h, format;
    bool clears;
    uint64_t same_size;
  } steps[] = {
      {64, 48, PixelFormat_RGB, true, 1},  // the very first frame
      {64, 48, PixelFormat_RGB, true, 2},
      {64, 48, PixelFormat_BGR, true, 3},  // a format change is no size change
      {64, 48, PixelFormat_RGB, false, 4},
      {96, 48, PixelFormat_RGB, true, 1},
      {96, 50, PixelFormat_BGR, true, 1},  // height alone
      {64, 48, PixelFormat_RGB, true, 1},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(testing::Message() << "frame " << i);
    // The first frame runs without a callback, which must be allowed. That leaves six calls for
    // seven frames.
    if (i == 1) node->set_on_input([&] { ++inputs; });
    auto frame = std::make_shared<image::Heap>(s.format, s.w, s.h, 0);
    for (uint32_t p = 0; p < s.w * s.h; ++p) {
      frame->data()[3 * p + 0] = 10;  // R for RGB, B for BGR
      frame->data()[3 * p + 1] = 20;
      frame->data()[3 * p + 2] = 30;
    }
    // Filled again for every frame, since an earlier clear would leave nothing to see.
    const size_t seeded = seed_cache();
    ASSERT_GE(seeded, 3u);
    const int64_t before = Packet::now_ticks();
    node->on_frame(frame);
    EXPECT_EQ(cache_->CachedBlocks() < seeded, s.clears);
    EXPECT_EQ(node->same_size_frames(), s.same_size);

    ASSERT_EQ(recorder->packets.size(), i + 1);
    const auto& packet = recorder->packets.back();
    EXPECT_TRUE(packet->stamps.empty()) << "the camera node adds no stamp";
    EXPECT_GE(packet->start, before);
    ASSERT_EQ(packet->image->format(), PixelFormat_RGB);
    EXPECT_EQ(packet->image->width(), s.w);
    EXPECT_EQ(packet->image->height(), s.h);
    auto host = opencl::Download(upstream_, packet->image);
    const uint8_t* px = host->data();
    if (s.format == PixelFormat_RGB) {
      EXPECT_EQ((std::vector<int>{px[0], px[1], px[2]}), (std::vector<int>{10, 20, 30}));
    } else {
      // The BGR frame has 10 in its blue byte, so after conversion red is 30 and blue 10.
      EXPECT_EQ((std::vector<int>{px[0], px[1], px[2]}), (std::vector<int>{30, 20, 10}));
    }
  }
  EXPECT_EQ(inputs, static_cast<int>(std::size(steps)) - 1) << "once per frame while set";

  platform::vandrel::testing::reset();
  std::weak_ptr<Recorder> downstream = recorder;
  // From here the node is the only owner of the recorder, so the weak pointer expires only if the
  // node releases it.
  recorder.reset();
  node.reset();
  EXPECT_TRUE(downstream.expired()) << "the camera node held the next node";
  bool logged = false;
  for (const auto& line : platform::vandrel::testing::logged()) {
    logged |= line.tag == "pipeline" && line.message == "CameraNode is destroyed";
  }
  EXPECT_TRUE(logged);
}

// Counts the packets that reach it, from any thread.
class Counter : public pipeline::NodeIn {
 public:
  void push(opencl::Queue& upstream, std::shared_ptr<Packet>) override {
    upstream.Finish();
    packets.fetch_add(1);
  }
  std::atomic<int> packets{0};
};

// The owner's teardown rests on close: it returns only once the frame under
// way has left the node (its packet handed on), and from then on no frame
// gets in and the input callback is not called again.
TEST_F(CameraNodeTest, CloseWaitsForTheFrameUnderWayAndLetsNoLaterOneIn) {
  auto node = std::make_shared<CameraNode>(gpu_.context, gpu_.allocator);
  auto counter = std::make_shared<Counter>();
  node->next = counter;
  std::promise<void> entered;
  std::atomic<bool> closing{false};
  std::atomic<int> inputs{0};
  node->set_on_input([&] {
    // Only the first call may set the promise; a second set_value would throw.
    if (inputs.fetch_add(1) == 0) entered.set_value();
    while (!closing.load()) std::this_thread::yield();
  });
  auto frame = [] { return std::make_shared<image::Heap>(PixelFormat_RGB, 64, 48, 0); };
  std::thread camera([&] { node->on_frame(frame()); });
  // From here the frame is inside the node and holds its door, so close has something to wait for.
  entered.get_future().wait();
  // Must come before close: the frame spins until it sees this flag, and close waits for the
  // frame, so the other order would hang.
  closing.store(true);
  node->close();
  // Checked before the join, so it is close and not the end of the thread that guarantees the
  // packet has left.
  EXPECT_EQ(counter->packets.load(), 1) << "close returned while a frame was inside";
  camera.join();

  node->on_frame(frame());
  EXPECT_EQ(counter->packets.load(), 1) << "a frame got in after close";
  EXPECT_EQ(inputs.load(), 1);
}

}  // namespace
