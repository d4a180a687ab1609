/*
 * Runs the node on an OpenCL device with real shared memory and reads the result through a client
 * in the same process. make_node starts the worker and counts output callbacks under a mutex;
 * publish pushes one packet and waits for that count to rise, which puts the checks after the
 * worker's commit. Log lines are read back from a test log that SetUp clears before each fixture
 * test. The latency counter is also fed directly, without a device.
 */
#include "pipeline/virtual_camera_node.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <cmath>
#include <algorithm>
#include <thread>

#include "image/image.h"
#include "image/pixel_format.h"
#include "opencl/image.h"
#include "opencl/transfer.h"
#include "pipeline/pipeline_test_support.h"
#include "pipeline/vcam/client.h"
#include "pipeline/vcam/testing/cutter_process.h"
#include "platform/base/clock.h"
#include "platform/base/mutex.h"
#include "platform/mapping/mapping.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

using pipeline::Packet;

// The process id keeps test processes that run at the same time off each other's shared memory.
std::string unique_name(const char* what) {
  return std::string("TessikFMOTest-") + what + "-" + std::to_string(getpid());
}

// The NV12 the output must carry, worked out on the CPU from the conversion's
// arithmetic: full-range luma in 16-bit fixed point, studio-range chroma in
// float truncated per pixel, then the rounded mean of each 2x2 block. A device
// compiler may fuse the chroma's multiply-adds, so `fused` gives that variant.
std::vector<uint8_t> reference_nv12(const std::vector<uint8_t>& rgb, int w, int h, bool fused) {
  // One luma byte per pixel and half as many chroma bytes: 1280x720 gives 921600 + 460800 =
  // 1382400.
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3 / 2);
  auto px = [&](int x, int y) { return &rgb[(static_cast<size_t>(y) * w + x) * 3]; };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = px(x, y);
      // The three weights add up to 65536, so white stays 255, and 32768 rounds to nearest. Pure
      // red gives (19595 * 255 + 32768) >> 16 = 76.
      out[static_cast<size_t>(y) * w + x] =
          static_cast<uint8_t>((19595 * p[0] + 38470 * p[1] + 7471 * p[2] + 32768) >> 16);
    }
  }
  for (int by = 0; by < h / 2; ++by) {
    for (int bx = 0; bx < w / 2; ++bx) {
      int cb = 0, cr = 0;
      for (int d = 0; d < 4; ++d) {
        // d walks the 2x2 block: its low bit is the column, its high bit the row.
        const uint8_t* p = px(2 * bx + (d & 1), 2 * by + (d >> 1));
        const float r = p[0], g = p[1], b = p[2];
        // An fma rounds once where the plain form rounds the product and then the sum, so a result
        // close to a whole number can truncate to a different byte.
        const float fcr =
            fused ? std::fma(-0.071f, b, std::fma(0.439f, r, -(0.368f * g))) + 128.0f
                  : 0.439f * r - 0.368f * g - 0.071f * b + 128.0f;
        const float fcb =
            fused ? std::fma(0.439f, b, std::fma(-0.148f, r, -(0.291f * g))) + 128.0f
                  : -0.148f * r - 0.291f * g + 0.439f * b + 128.0f;
        // The cast drops the fraction before the four values are summed. For pure red, fcb is
        // about 90.26 and counts as 90, and fcr is about 239.95 and counts as 239.
        cb += std::clamp(static_cast<int>(fcb), 0, 255);
        cr += std::clamp(static_cast<int>(fcr), 0, 255);
      }
      // Chroma starts after the w * h luma bytes. Each row of blocks takes w bytes, one Cb and Cr
      // pair for every two columns.
      uint8_t* c = &out[static_cast<size_t>(w) * h + static_cast<size_t>(by) * w + 2 * bx];
      // Adding 2 before the shift rounds the mean of four: a sum of 361 gives 90, a sum of 362
      // gives 91.
      c[0] = static_cast<uint8_t>((cb + 2) >> 2);
      c[1] = static_cast<uint8_t>((cr + 2) >> 2);
    }
  }
  return out;
}

class VirtualCameraNodeTest : public pipeline::testing::GpuTest {
 protected:
  void SetUp() override { platform::vandrel::testing::reset(); }

  std::unique_ptr<VirtualCameraNode> make_node(
      std::shared_ptr<platform::base::Clock> clock = platform::base::RealClock::Instance()) {
    auto node = std::make_unique<VirtualCameraNode>(gpu_.context, gpu_.allocator, name_, clock);
    // Set before the worker starts, because the node reads the callback without a lock. It runs on
    // the worker, hence the mutex around the count.
    node->set_on_output([this] {
      platform::MutexLock lock(mutex_);
      ++outputs_;
      output_cv_.notify_all();
    });
    // The qualified name is needed: the node's own start() hides this one and starts no worker.
    node->BufferNode::start();
    return node;
  }

  std::shared_ptr<Packet> rgb_packet(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h) {
    // Rows are packed tight at 3 * w bytes, the same layout reference_nv12 indexes.
    image::Unsafe host(const_cast<uint8_t*>(rgb.data()), PixelFormat_RGB, w, h, 3 * w);
    return Packet::create(opencl::Upload(upstream_, host));
  }

  // Pushes and waits until the node has published it.
  void publish(VirtualCameraNode& node, std::shared_ptr<Packet> packet) {
    platform::MutexLock lock(mutex_);
    // The count is read before the push; read afterwards, it could already include this frame, and
    // the wait would run into its timeout.
    const int before = outputs_;
    // Let go for the push, so that push does not run under the mutex the output callback takes.
    lock.unlock();
    node.push(upstream_, std::move(packet));
    lock.lock();
    auto published = [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return outputs_ > before; };
    // A timeout fails the test but returns only from publish; the calling test runs on.
    ASSERT_TRUE(output_cv_.wait_for(lock, std::chrono::seconds(20), published));
  }

  // Searches the message alone, but returns the tag, a space and the message, so that callers can
  // check the tag as a prefix.
  std::vector<std::string> logged_containing(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& line : platform::vandrel::testing::logged()) {
      if (line.message.find(text) != std::string::npos) out.push_back(line.tag + " " + line.message);
    }
    return out;
  }

  std::string name_ = unique_name("vcamnode");
  platform::Mutex mutex_;
  platform::CondVar output_cv_;
  int outputs_ ABSL_GUARDED_BY(mutex_) = 0;
};

TEST_F(VirtualCameraNodeTest, PublishesA720pFrameAsNv12MatchingTheCpuReference) {
  const int w = 1280, h = 720;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  // The fixed seed makes each run check the same picture.
  std::mt19937 random(7);
  for (auto& b : rgb) b = static_cast<uint8_t>(random());
  // Saturated corners: pure red and white blocks.
  for (int d = 0; d < 4; ++d) {
    // Covers the four pixels of the top left 2x2 block, so that the first chroma pair comes from
    // pure red alone.
    uint8_t* red = &rgb[((d >> 1) * w + (d & 1)) * 3];
    red[0] = 255, red[1] = 0, red[2] = 0;
  }

  auto node = make_node();
  auto packet = rgb_packet(rgb, w, h);
  publish(*node, packet);
  // process stamps the packet before it commits and calls back, so the stamp is there once publish
  // returns.
  ASSERT_EQ(packet->stamps.size(), 1u);
  EXPECT_EQ(packet->stamps[0].label, "vcam");

  auto got = vcam::CreateClient(name_)->GetFrame();
  ASSERT_TRUE(got.ok()) << got.error;
  ASSERT_NE(got.value, nullptr);
  EXPECT_EQ(got.value->number, 1);
  EXPECT_EQ(got.value->width, w);
  EXPECT_EQ(got.value->height, h);
  EXPECT_EQ(got.value->format, 0x0204066Du);
  ASSERT_EQ(got.value->pixels.size(), 1382400u);
  const std::vector<uint8_t> plain = reference_nv12(rgb, w, h, false);
  const std::vector<uint8_t> fused = reference_nv12(rgb, w, h, true);
  EXPECT_EQ(got.value->pixels[0], 76);       // red luma
  EXPECT_EQ(got.value->pixels[921600], 90);  // red Cb, the chroma plane right after luma
  EXPECT_EQ(got.value->pixels[921601], 239);  // red Cr
  size_t mismatches = 0, first = 0;
  for (size_t i = 0; i < plain.size(); ++i) {
    const uint8_t b = got.value->pixels[i];
    // Each byte may match either variant on its own. The count goes up only for a byte that
    // matches neither, and `first` keeps the index of the first such byte.
    if (b != plain[i] && b != fused[i] && mismatches++ == 0) first = i;
  }
  EXPECT_EQ(mismatches, 0u) << "first at byte " << first;

  EXPECT_TRUE(node->start());
  EXPECT_TRUE(node->stop());
  auto promise = promise::make_promise<std::chrono::system_clock::time_point, std::string>();
  std::chrono::system_clock::time_point fetched{};
  promise->resolve_callback = [&](const auto& t) { fetched = t; };
  node->last_update(promise);
  EXPECT_GT(fetched.time_since_epoch().count(), 0) << "the client's fetch time";

  node.reset();
  EXPECT_EQ(logged_containing("VirtualCameraNode is destroyed").size(), 1u);
  EXPECT_EQ(vcam::CreateClient(name_)->GetFrame().error, "cant open file mapping")
      << "the writer removes the memory when it goes";
}

TEST_F(VirtualCameraNodeTest, LogsTheLatencyLineEvery150Frames) {
  auto node = make_node();
  std::vector<uint8_t> rgb(64 * 64 * 3, 100);
  // The sample is added before the output callback runs, so a due line is in the log when publish
  // returns. i = 148 is the 149th frame and logs nothing yet; the 150th brings the first line and
  // the 300th the second.
  for (int i = 0; i < 300; ++i) {
    publish(*node, rgb_packet(rgb, 64, 64));
    if (i == 148) {
      EXPECT_TRUE(logged_containing("frame latency").empty());
    }
    if (i == 149) {
      EXPECT_EQ(logged_containing("frame latency").size(), 1u);
    }
  }
  const auto lines = logged_containing("frame latency: min/ave/max (µs): ");
  ASSERT_EQ(lines.size(), 2u);
  // rfind with position 0 can match only at the start, so this checks the tag prefix.
  EXPECT_EQ(lines[0].rfind("pipeline ", 0), 0u) << lines[0];
}

// A frame the slot cannot carry is never written: the previous one stays newest.
TEST_F(VirtualCameraNodeTest, FramesThatDoNotFitASlotAreDroppedWithALogLine) {
  auto node = make_node();
  std::vector<uint8_t> rgb(64 * 64 * 3, 50);
  publish(*node, rgb_packet(rgb, 64, 64));
  // The first two share a size and make one run; the third has an odd width and starts another.
  struct Case {
    uint32_t w, h;
  } cases[] = {{7680, 4320}, {7680, 4320}, {65, 64}};
  for (const Case& c : cases) {
    // A refused frame brings no output callback, so publish would time out here; the loop waits
    // for the queue to empty instead.
    node->push(upstream_, Packet::create(opencl::MakeImage(gpu_.allocator, PixelFormat_RGB, 0,
                                                           c.w, c.h)));
    while (node->waiting() != 0) std::this_thread::yield();  // taken: the next push drops nothing
  }
  // One worker handles the packets in turn, so once this frame is out the refused ones have been
  // dealt with.
  publish(*node, rgb_packet(rgb, 64, 64));
  auto got = vcam::CreateClient(name_)->GetFrame();
  ASSERT_NE(got.value, nullptr);
  EXPECT_EQ(got.value->number, 2) << "nothing was committed for the refused frames";
  EXPECT_EQ(got.value->width, 64);
  const auto lines = logged_containing("does not fit the virtual camera");
  ASSERT_EQ(lines.size(), 2u) << "one line per run of refused frames";
  EXPECT_NE(lines[0].find("7680x4320"), std::string::npos);
  EXPECT_NE(lines[1].find("65x64"), std::string::npos);
}

// Another process of the same user cutting the memory short between frames:
// the node makes it anew and publishes on, and says so once a minute at most.
TEST_F(VirtualCameraNodeTest, MemoryCutShortByOthersIsMadeAnewWithALineAMinute) {
  // Simulated time stands still until Advance, so the first three cuts fall within one minute
  // however slowly the test runs.
  auto clock = std::make_shared<platform::base::SimulatedClock>();
  auto node = make_node(clock);
  std::vector<uint8_t> rgb(64 * 64 * 3, 50);
  publish(*node, rgb_packet(rgb, 64, 64));
  auto cut_short = [this] {
    // Opens the object by its system name and truncates it to nothing, as another process could; a
    // mapping of it then has no memory behind it.
    const int fd = shm_open(platform::mapping::SystemName(name_).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, 0), 0);
    close(fd);
  };
  const char kLine[] = "virtual camera memory changed by another process";
  for (int i = 0; i < 3; ++i) {
    cut_short();
    publish(*node, rgb_packet(rgb, 64, 64));
  }
  auto lines = logged_containing(kLine);
  // The first change is logged at once, as there is no earlier line to keep a distance from; the
  // other two are held back.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("(1 times"), std::string::npos) << lines[0];

  clock->Advance(std::chrono::seconds(61));
  cut_short();
  publish(*node, rgb_packet(rgb, 64, 64));
  lines = logged_containing(kLine);
  ASSERT_EQ(lines.size(), 2u);
  // The two changes held back and the one after the 61 seconds make three.
  EXPECT_NE(lines[1].find("(3 times"), std::string::npos) << lines[1];

  auto got = vcam::CreateClient(name_)->GetFrame();
  ASSERT_TRUE(got.ok()) << got.error;
  ASSERT_NE(got.value, nullptr);
  EXPECT_EQ(got.value->pixels.size(), 64u * 64 * 3 / 2);
}

// The same while a process of the same user cuts the memory short and grows
// it again in a loop, as frames are read back from the device into it: the
// node lives on, and once the other process stops, it publishes whole frames.
TEST_F(VirtualCameraNodeTest, LivesOnWhileAnotherProcessCutsTheMemoryInALoop) {
  constexpr uint32_t kWidth = 1280, kHeight = 720;
  std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
  std::mt19937 random(3);
  for (auto& b : rgb) b = static_cast<uint8_t>(random());
  auto node = make_node();
  publish(*node, rgb_packet(rgb, kWidth, kHeight));

  vcam::testing::CutterProcess cutter(name_);
  ASSERT_TRUE(cutter.started());
  // A frame caught by a cut may not be published, so the loop waits for each packet to be taken
  // and not for its output.
  for (int i = 0; i < 100; ++i) {
    node->push(upstream_, rgb_packet(rgb, kWidth, kHeight));
    while (node->waiting() != 0) std::this_thread::yield();  // taken: the next push drops nothing
  }
  cutter.Stop();

  // The second is sure to wait for a frame pushed after the cutter stopped.
  publish(*node, rgb_packet(rgb, kWidth, kHeight));
  // The loop's last frame may still be in process when the first publish reads the count, and its
  // output can then end that wait early. By this call that frame is done, so the output waited for
  // here belongs to a frame pushed after the stop.
  publish(*node, rgb_packet(rgb, kWidth, kHeight));
  auto got = vcam::CreateClient(name_)->GetFrame();
  ASSERT_TRUE(got.ok()) << got.error;
  ASSERT_NE(got.value, nullptr);
  // Stricter than the byte by byte check of the 720p test: the whole frame has to equal one
  // variant, so a partly written frame fails.
  EXPECT_TRUE(got.value->pixels == reference_nv12(rgb, kWidth, kHeight, false) ||
              got.value->pixels == reference_nv12(rgb, kWidth, kHeight, true));
}

// Figures of the latency statistics, fed directly.
class RecordingCounter : public counter::Counter<vcam::Ticks> {
 public:
  RecordingCounter() : counter::Counter<vcam::Ticks>(150) {}
  void report(vcam::Ticks mn, vcam::Ticks mx, vcam::Ticks avg) override {
    // Stored as minimum, average, maximum, though the average arrives last; the checks below index
    // by this order.
    reports.push_back({mn.count(), avg.count(), mx.count()});
  }
  std::vector<std::array<int64_t, 3>> reports;
};

TEST(TimestampCounter, ReportsMinAverageMaxPerPeriodAndStartsAfresh) {
  RecordingCounter c;
  for (int i = 0; i < 150; ++i) c.add(vcam::Ticks(25000));
  ASSERT_EQ(c.reports.size(), 1u);
  EXPECT_EQ(c.reports[0], (std::array<int64_t, 3>{25000, 25000, 25000}));
  c.add(vcam::Ticks(7));  // alone defines the next period's figures
  // With the 7 before and the 100000 after, these 148 samples fill the second period of 150.
  for (int i = 0; i < 148; ++i) c.add(vcam::Ticks(10 + i % 3));
  c.add(vcam::Ticks(100000));
  ASSERT_EQ(c.reports.size(), 2u);
  EXPECT_EQ(c.reports[1][0], 7);
  EXPECT_EQ(c.reports[1][2], 100000);
  int64_t total = 7 + 100000;
  for (int i = 0; i < 148; ++i) total += 10 + i % 3;
  // The mean is cut to whole ticks: 101634 / 150 gives 677. Samples left over from the first
  // period would raise it.
  EXPECT_EQ(c.reports[1][1], total / 150);

  platform::vandrel::testing::reset();
  TimestampCounter line;
  for (int i = 0; i < 150; ++i) line.add(vcam::Ticks(25000));
  const auto logged = platform::vandrel::testing::logged();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, 0);
  EXPECT_EQ(logged[0].tag, "pipeline");
  EXPECT_EQ(logged[0].message, "frame latency: min/ave/max (µs): 2500/2500/2500");
}

}  // namespace
