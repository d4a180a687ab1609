#include "pipeline/color_correction_node.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "pipeline/effect_test_support.h"

namespace {

using pipeline::Packet;
using namespace pipeline::testing;

// Records the packets and the name of the thread that delivered them.
class NamedRecorder : public pipeline::NodeIn {
 public:
  void push(opencl::Queue&, std::shared_ptr<Packet> packet) override {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lock(mutex);
    threads.emplace_back(name);
    packets.push_back(std::move(packet));
    arrived.notify_all();
  }
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> threads;
  std::vector<std::shared_ptr<Packet>> packets;
};

TEST_F(GpuTest, ColorCorrectionStandInPassesOrderedPacketsOnUntouchedOnItsWorker) {
  auto node = std::make_shared<ColorCorrectionNode>(std::make_shared<LoopbackBus>(), gpu_.context,
                                                    gpu_.allocator);
  auto recorder = std::make_shared<NamedRecorder>();
  node->next = recorder;
  node->start();
  auto frame = ToDevice(upstream_, Solid(PixelFormat_RGB, 4, 2, {1, 2, 3}));
  auto first = Packet::create(frame), second = Packet::create(frame), late = Packet::create(frame);
  node->push_ordered({0, 1}, upstream_, first);
  {
    // One worker: a second packet waits until the first has left.
    std::unique_lock lock(recorder->mutex);
    ASSERT_TRUE(recorder->arrived.wait_for(lock, std::chrono::seconds(30),
                                           [&] { return recorder->packets.size() == 1; }));
  }
  node->push_ordered({1, 3}, upstream_, second);
  node->push_ordered({2, 2}, upstream_, late);  // older than one already taken
  platform::vandrel::testing::reset();
  node.reset();
  EXPECT_TRUE(Logged("pipeline", "ColorCorrectionNode is destroyed"));
  ASSERT_EQ(recorder->packets.size(), 2u);
  EXPECT_EQ(recorder->packets[0], first);
  EXPECT_EQ(recorder->packets[1], second);
  for (const auto& p : recorder->packets) {
    EXPECT_TRUE(p->stamps.empty());
    EXPECT_EQ(p->image, frame);
  }
  // Thread names are cut to 15 bytes.
  EXPECT_EQ(recorder->threads, (std::vector<std::string>{"ColorCorrection", "ColorCorrection"}));
}

}  // namespace
