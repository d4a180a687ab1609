#include "pipeline/blur_node.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "opencl/blend.h"
#include "opencl/kawase.h"
#include "opencl/morphology.h"
#include "opencl/resize.h"
#include "opencl/sharpen.h"
#include "opencl/sparse_blur.h"
#include "pipeline/effect_test_support.h"

namespace {

using pipeline::Packet;
using namespace pipeline::testing;

// What a segmenter saw; outlives the node that owns the segmenter.
struct SpyRecord {
  std::function<void()> during;  // runs inside segment(), between the two activity checks
  std::mutex mutex;
  std::set<std::thread::id> threads;
  int calls = 0;
  int32_t padding = 0;
  // Raw pointers, compared for identity only. The test must keep the images alive, or a freed
  // address could come back for another frame.
  std::vector<const opencl::Image*> frames;  // the frames segmented, in order
};

// The stand-in mask, with a record of who asked for it.
class SpySegmenter : public PersonSegmenter {
 public:
  explicit SpySegmenter(std::shared_ptr<SpyRecord> record) : record_(std::move(record)) {}
  std::shared_ptr<opencl::Image> segment(opencl::Queue& queue,
                                         const std::shared_ptr<opencl::Image>& frame) override {
    {
      std::lock_guard lock(record_->mutex);
      record_->threads.insert(std::this_thread::get_id());
      ++record_->calls;
      record_->frames.push_back(frame.get());
    }
    // Called with the record's lock released, so a callback may block or change the node's
    // settings without keeping anyone out of the record.
    if (record_->during) record_->during();
    return inner_.segment(queue, frame);
  }
  void set_mask_padding(int32_t padding) override {
    record_->padding = padding;
    // Passed on as well as recorded, so the mask that the node receives really has the padding.
    inner_.set_mask_padding(padding);
  }

 private:
  std::shared_ptr<SpyRecord> record_;
  EllipseMaskSegmenter inner_;
};

// The frame work written out as the launchers it is made of, run directly.
HostPixels ReferenceBlur(opencl::Queue& q, const std::shared_ptr<opencl::Image>& frame,
                         int32_t iteration, int32_t edge_strength, float strength) {
  EllipseMaskSegmenter segmenter;
  auto mask = segmenter.segment(q, frame);
  // The mask is refined at 512x288 whatever the frame size and brought to the frame's size only at
  // the end.
  mask = opencl::ScaleDown8(q, mask, 512, 288);
  // A higher edge strength means less smoothing: 0 gives 33 here and 22 in the next pass, 5 gives
  // 18 and 12, 10 gives 3 and 2.
  mask = opencl::Blur16(q, mask, static_cast<float>((11 - edge_strength) * 3), nullptr, 150);
  mask = opencl::Blur16(q, mask, static_cast<float>((11 - edge_strength) * 2), nullptr, 150);
  mask = opencl::Dilation(q, mask, 3);
  mask = opencl::Erosion(q, mask, 3);
  // Integer division sets the number of extra passes: iteration 3 gives none, 4 gives one with 5,
  // and 8 gives two, with 10 and then 5.
  for (int k = iteration / 4; k >= 1; --k)
    mask = opencl::Blur16(q, mask, static_cast<float>(5 * k), nullptr, 150);
  mask = opencl::ScaleDown8(q, mask, frame->width(), frame->height());
  auto sharp = opencl::AdaptiveSharpenWithMask(q, frame, mask, strength);
  auto background = frame;
  // Runs iteration - 1 passes, each reading the result of the one before. Iterations 0 and 1 run
  // none, so the background stays the plain frame; 3 runs passes 1 and 2.
  for (int i = 1; i < iteration; ++i) background = opencl::KawaseBlur(q, background, i, 0.83f);
  return ToHost(q, opencl::AlphaBlending(q, sharp, background, mask));
}

class BlurNodeTest : public GpuTest {
 protected:
  std::shared_ptr<BlurNode> MakeNode(int pool = 1) {
    // The node calls this factory once for each slot, so a pool of 4 leaves four records. The
    // tests take spies_[k] to be the record of slot k.
    auto node = std::make_shared<BlurNode>(bus_, gpu_.context, gpu_.allocator, pool, [this] {
      spies_.push_back(std::make_shared<SpyRecord>());
      return std::make_unique<SpySegmenter>(spies_.back());
    });
    node->next = recorder_;
    return node;
  }

  // Runs one frame through process on slot `slot` and returns what left.
  std::shared_ptr<Packet> Run(BlurNode& node, const std::shared_ptr<opencl::Image>& frame,
                              int slot = 0) {
    // process hands the frame on before it returns, so the count can be compared right after the
    // call without waiting.
    const size_t before = recorder_->packets.size();
    node.process({slot, ++ticket_}, queue_, Packet::create(frame));
    EXPECT_EQ(recorder_->packets.size(), before + 1) << "the frame was not handed on";
    return recorder_->packets.empty() ? nullptr : recorder_->packets.back();
  }

  // Goes over the bus rather than straight to the handler, so the node's own subscription is
  // tested too. The tests read the node's state right after this, which needs the bus to deliver
  // within publish.
  void Status(const pubsub::Json& status) { bus_->publish("color_correction", "status", status); }

  std::shared_ptr<LoopbackBus> bus_ = std::make_shared<LoopbackBus>();
  std::shared_ptr<OrderedRecorder> recorder_ = std::make_shared<OrderedRecorder>();
  std::vector<std::shared_ptr<SpyRecord>> spies_;
  opencl::Queue queue_{gpu_.context, gpu_.allocator};
  int32_t ticket_ = 0;
};

TEST_F(BlurNodeTest, PauseReasonsAndNothingToDoLeaveFramesUntouched) {
  auto node = MakeNode();
  auto frame = ToDevice(queue_, Noise(PixelFormat_RGB, 32, 18, 1));
  // The steps build on each other and must stay in this order. After the third step both pause
  // reasons are set, so lifting the toggle alone is not enough, and the node works again only once
  // colour correction is disabled too.
  struct Step {
    const char* what;
    std::function<void()> act;
    bool works;
  } steps[] = {
      {"defaults", [] {}, true},
      {"toggle off", [&] { node->set_enabled(false); }, false},
      {"colour correction enabled on top", [&] { Status({{"enabled", true}}); }, false},
      {"toggle on: colour correction still pauses", [&] { node->set_enabled(true); }, false},
      {"status without enabled changes nothing",
       [&] { Status({{"started", false}, {"progress", 0.5}}); }, false},
      {"colour correction disabled", [&] { Status({{"enabled", false}}); }, true},
      {"status without enabled while working", [&] { Status({{"started", true}}); }, true},
      {"toggle off again", [&] { node->set_enabled(false); }, false},
      {"colour correction disabled does not undo the toggle",
       [&] { Status({{"enabled", false}}); }, false},
      {"toggle on", [&] { node->set_enabled(true); }, true},
      {"iteration 0, sharpen 0", [&] { node->set_iteration(0); node->set_sharpen_ratio(0.0f); },
       false},
      {"sharpen alone is work", [&] { node->set_sharpen_ratio(0.1f); }, true},
      {"blur alone is work", [&] { node->set_sharpen_ratio(0.0f); node->set_iteration(1); }, true},
      {"a negative ratio is no work", [&] { node->set_iteration(0); node->set_sharpen_ratio(-1.0f); },
       false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    EXPECT_EQ(node->is_active(), s.works);
    auto out = Run(*node, frame);
    ASSERT_NE(out, nullptr);
    if (s.works) {
      EXPECT_EQ(Labels(*out), std::vector<std::string>{"blur"});
      EXPECT_NE(out->image, frame);
      // The pixels are compared as well as the pointer, since a new image with the same content
      // would pass the check above.
      EXPECT_NE(ToHost(queue_, out->image), ToHost(queue_, frame)) << "no visible effect";
    } else {
      EXPECT_TRUE(out->stamps.empty());
      EXPECT_EQ(out->image, frame) << "a paused node passes the packet's own image";
    }
  }
}

// The change is made inside segment(), after process has found the node active. Such a frame still
// gets its stamp, unlike one that meets a node already paused, but leaves with the image it came
// with.
TEST_F(BlurNodeTest, BecomingInactiveWhileTheMaskIsMadeStampsTheUnchangedImage) {
  auto node = MakeNode();
  auto frame = ToDevice(queue_, Noise(PixelFormat_RGB, 32, 18, 2));
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"toggle off", [&] { node->set_enabled(false); }},
      {"colour correction enabled", [&] { Status({{"enabled", true}}); }},
      {"nothing left to do", [&] { node->set_iteration(0); node->set_sharpen_ratio(0.0f); }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    // Each change leaves the node inactive, so everything it may have touched is put back first.
    // Otherwise the next frame would never reach the segmenter and the callback would not run.
    node->set_enabled(true);
    Status({{"enabled", false}});
    node->set_iteration(3);
    node->set_sharpen_ratio(0.6f);
    spies_[0]->during = change;
    auto out = Run(*node, frame);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Labels(*out), std::vector<std::string>{"blur"});
    EXPECT_EQ(out->image, frame);
    spies_[0]->during = nullptr;
  }
}

TEST_F(BlurNodeTest, FrameWorkEqualsItsLaunchersRunDirectly) {
  auto node = MakeNode();
  // Iterations 0 and 1 run no Kawase pass, 4 and 8 add mask passes, and edge strengths 0 and 10
  // are the far ends of the smoothing. The height picks the sharpening curve, so the frames are
  // only a few columns wide to keep the work small. Height 480 has no curve: its strength is 0,
  // but the blur still makes it work.
  struct Case {
    int32_t iteration, edge_strength;
    uint32_t width, height;
    float sharpen_ratio, strength;
  } cases[] = {
      {0, 5, 24, 720, 0.6f, 0.9f},   {1, 5, 24, 720, 0.6f, 0.9f},  {3, 5, 24, 720, 0.6f, 0.9f},
      {4, 5, 24, 720, 0.6f, 0.9f},   {8, 5, 24, 720, 0.6f, 0.9f},  {3, 0, 24, 720, 0.6f, 0.9f},
      {3, 10, 24, 720, 0.6f, 0.9f},  {8, 0, 24, 720, 0.6f, 0.9f},
      {3, 5, 16, 1080, 0.6f, 1.2f},  {3, 5, 16, 720, 7.0f, 10.5f}, {3, 5, 40, 480, 7.0f, 0.0f},
      {3, 5, 16, 720, 12.0f, 15.0f}, {3, 5, 16, 1080, 40.0f, 20.0f},
      {3, 5, 8, 2160, 10.5f, 40.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "iteration " << c.iteration << ", edge " << c.edge_strength
                                    << ", " << c.width << "x" << c.height << ", ratio "
                                    << c.sharpen_ratio);
    node->set_iteration(c.iteration);
    node->set_edge_strength(c.edge_strength);
    node->set_sharpen_ratio(c.sharpen_ratio);
    // Checked before the pixels, so a wrong curve shows up as a wrong number and not just as a
    // differing image.
    EXPECT_FLOAT_EQ(node->sharpen_strength(c.height), c.strength);
    auto frame = ToDevice(queue_, Noise(PixelFormat_RGB, c.width, c.height, c.height + c.width));
    auto out = Run(*node, frame);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Labels(*out), std::vector<std::string>{"blur"});
    const HostPixels want = ReferenceBlur(queue_, frame, c.iteration, c.edge_strength, c.strength);
    EXPECT_EQ(FirstDifference(ToHost(queue_, out->image), want), "");
  }
}

TEST_F(BlurNodeTest, SharpenStrengthFollowsTheCurveOfTheFrameHeight) {
  auto node = MakeNode();
  // Below their ends the curves give 1.5 times the ratio at 720 lines, 2 times at 1080 and 4 times
  // at 2160. They then stay at 15, 20 and 40, so 720 gives 15 for ratio 10 and for 15 alike. The
  // height must match exactly: 1079 gets 0. Ratios of zero or less give 0 too.
  struct Case {
    uint32_t height;
    float ratio, strength;
  } cases[] = {
      {1080, 0.6f, 1.2f},  {720, 7.0f, 10.5f}, {2160, 2.5f, 10.0f}, {480, 7.0f, 0.0f},
      {1079, 5.0f, 0.0f},  {720, 0.0f, 0.0f},  {1080, -3.0f, 0.0f}, {720, 10.0f, 15.0f},
      {720, 15.0f, 15.0f}, {1080, 20.0f, 20.0f}, {2160, 40.0f, 40.0f},
  };
  for (const Case& c : cases) {
    node->set_sharpen_ratio(c.ratio);
    EXPECT_FLOAT_EQ(node->sharpen_strength(c.height), c.strength)
        << c.height << " lines, ratio " << c.ratio;
  }
}

TEST_F(BlurNodeTest, AHugeIterationIsKeptButBlursNoFurtherThanTheCeiling) {
  auto node = MakeNode();
  node->set_iteration(1000000000);
  node->set_sharpen_ratio(0.0f);
  EXPECT_EQ(node->iteration(), 1000000000);
  // Even the ceiling of 128 means 127 Kawase passes and 32 extra mask passes, run once by the node
  // and once by the reference, so the frame is tiny.
  auto frame = ToDevice(queue_, Noise(PixelFormat_RGB, 8, 8, 3));
  auto out = Run(*node, frame);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(FirstDifference(ToHost(queue_, out->image),
                            ReferenceBlur(queue_, frame, BlurNode::kIterationCeiling, 5, 0.0f)),
            "");
  EXPECT_EQ(node->iteration(), 1000000000) << "the stored value is reported unchanged";
}

TEST_F(BlurNodeTest, EachWorkerUsesItsOwnSlotsSegmenterAndPaddingReachesEvery) {
  auto node = MakeNode(4);
  ASSERT_EQ(spies_.size(), 4u);
  node->set_mask_padding(-7);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(spies_[k]->padding, -7) << "slot " << k;

  // Direct calls: the slot alone picks the segmenter.
  auto frame = ToDevice(queue_, Noise(PixelFormat_RGB, 16, 9, 4));
  // Out of order and with slot 3 twice in a row, so a node that took its segmenters in turn,
  // ignoring the ticket, would fail.
  for (int slot : {2, 0, 3, 3, 1}) {
    const int before = spies_[slot]->calls;
    Run(*node, frame, slot);
    EXPECT_EQ(spies_[slot]->calls, before + 1) << "slot " << slot;
  }

  // Running workers: each segmenter serves one thread, no two the same one.
  for (auto& s : spies_) s->threads.clear();
  node->start();
  for (int i = 0; i < 40; ++i) node->push(upstream_, Packet::create(frame));
  std::weak_ptr<OrderedRecorder> downstream = recorder_;
  platform::vandrel::testing::reset();
  // Drops the fixture's own reference, so the node is the last owner of the recorder and the weak
  // pointer shows whether it let go.
  recorder_.reset();
  node.reset();  // the workers finish what waits, then end
  EXPECT_TRUE(downstream.expired()) << "the node kept its next node";
  EXPECT_TRUE(Logged("pipeline", "BlurNode is destroyed"));
  std::set<std::thread::id> all;
  size_t used = 0;
  for (auto& s : spies_) {
    // At most one and not exactly one: a worker that got no frame leaves its record empty. The
    // records are read without their locks, which is fine once the node has ended its workers.
    EXPECT_LE(s->threads.size(), 1u);
    used += s->threads.size();
    all.insert(s->threads.begin(), s->threads.end());
  }
  EXPECT_GE(used, 1u);
  // The sum counts a shared thread once per slot, the set only once. Two slots on one thread would
  // give used 2 but a set of 1.
  EXPECT_EQ(all.size(), used) << "two slots shared a thread";
}

TEST(BlurNodePool, OnACpuDeviceFollowsTheAllowedCoresUpToTheMost) {
  // On a CPU device the pool is the smaller of the core count and 4, so 3 cores give 3 and 6 give
  // 4. Other devices get 4 even with a single core.
  struct Case {
    bool cpu_device;
    int allowed_cpus;
    int pool;
  } cases[] = {
      {true, 1, 1}, {true, 2, 2}, {true, 3, 3}, {true, 4, 4}, {true, 6, 4}, {true, 256, 4},
      {true, 0, 4},  // the mask could not be read
      {false, 1, 4}, {false, 2, 4}, {false, 64, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BlurNode::PoolSizeFor(c.cpu_device, 4, c.allowed_cpus), c.pool)
        << (c.cpu_device ? "CPU device, " : "GPU, ") << c.allowed_cpus << " cores";
  }
}

// pocl here: the context's device is a CPU.
TEST_F(BlurNodeTest, ThePoolOfTheContextsDeviceFollowsTheCoresGiven) {
  cl_device_id device = nullptr;
  cl_device_type type = 0;
  // The buffer has room for one device id. OpenCL reports an error if the context holds more, so
  // success also shows that there is just one device to ask about.
  ASSERT_EQ(clGetContextInfo(gpu_.context->context()(), CL_CONTEXT_DEVICES, sizeof device, &device, nullptr),
            CL_SUCCESS);
  ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof type, &type, nullptr), CL_SUCCESS);
  const bool cpu = (type & CL_DEVICE_TYPE_CPU) != 0;
  // The expected value depends on the device type found, so the test holds on a GPU as well.
  for (int cores : {1, 2, 3, 8}) EXPECT_EQ(BlurNode::PoolSizeFor(*gpu_.context, 4, cores), cpu ? std::min(cores, 4) : 4);
  EXPECT_EQ(BlurNode::PoolSizeFor(*gpu_.context, 4), cpu ? std::min(platform::base::AllowedCpus(), 4) : 4);
  // The line above needs this: a count of 0 means unknown and gives 4, where std::min would expect
  // 0.
  EXPECT_GE(platform::base::AllowedCpus(), 1);
}

// Two cores: two frames in the workers, two waiting; a newer frame pushes the
// oldest waiting one out instead of queueing behind it.
TEST_F(BlurNodeTest, APoolSizedForTwoCoresHoldsTwoFramesWaitingAndDropsTheOldest) {
  const int pool = BlurNode::PoolSizeFor(true, 4, 2);
  auto node = MakeNode(pool);
  ASSERT_EQ(spies_.size(), 2u);
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  bool release = false;
  for (auto& spy : spies_) {
    // Holds a worker inside segment() until the test lets go. Once release is true the wait
    // returns at once, so the frames taken later pass straight through. The callback uses the
    // test's locals by reference, so the node has to be gone before they are.
    spy->during = [&] {
      std::unique_lock lock(mutex);
      ++inside;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
    };
  }
  std::vector<std::shared_ptr<opencl::Image>> frames;
  for (uint32_t i = 0; i < 10; ++i) frames.push_back(ToDevice(queue_, Noise(PixelFormat_RGB, 16, 9, 100 + i)));

  node->start();
  node->push(upstream_, Packet::create(frames[0]));
  node->push(upstream_, Packet::create(frames[1]));
  {
    // Both workers must be busy before more frames come, or one of the later frames could be taken
    // straight away and the drop count would vary.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return inside == 2; }))
        << "the workers did not take the first two frames";
  }
  // Eight frames meet a full pool with room for two waiting. Each newcomer pushes out the oldest,
  // so 2 to 7 are dropped and 8 and 9 remain.
  for (size_t i = 2; i < frames.size(); ++i) node->push(upstream_, Packet::create(frames[i]));
  EXPECT_EQ(node->waiting(), 2);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(inside, 2) << "a third frame was taken into the device";
    release = true;
  }
  changed.notify_all();
  node.reset();  // the workers finish what waits, then end

  // Which worker takes which frame is left to chance, so order is ignored. A multiset still
  // notices a frame that was segmented twice.
  std::multiset<const opencl::Image*> segmented;
  for (auto& spy : spies_) segmented.insert(spy->frames.begin(), spy->frames.end());
  EXPECT_EQ(segmented, (std::multiset<const opencl::Image*>{frames[0].get(), frames[1].get(), frames[8].get(),
                                                            frames[9].get()}))
      << "the two oldest and the two newest frames are worked on, the rest dropped";
  EXPECT_FALSE(recorder_->packets.empty()) << "the newest frame is handed on";
}

TEST(EllipseMaskSegmenter, MaskIsLowOnACentredEllipseAndPaddingScalesWithTheFrameHeight) {
  // The mask is 0 on the person and 255 on the background. The probes at 60 and 68 columns and at
  // 44 and 52 rows from the centre enclose half-axes of about 64 and 48.
  EllipseMaskSegmenter s;
  const cv::Mat plain = s.mask_for(720);
  ASSERT_EQ(plain.cols, 256);
  ASSERT_EQ(plain.rows, 144);
  ASSERT_EQ(plain.type(), CV_8UC1);
  EXPECT_EQ(plain.at<uint8_t>(72, 128), 0) << "person in the middle";
  EXPECT_EQ(plain.at<uint8_t>(0, 0), 255);
  EXPECT_EQ(plain.at<uint8_t>(143, 255), 255);
  EXPECT_EQ(plain.at<uint8_t>(72, 128 + 60), 0);
  EXPECT_EQ(plain.at<uint8_t>(72, 128 + 68), 255);
  EXPECT_EQ(plain.at<uint8_t>(72 + 44, 128), 0);
  EXPECT_EQ(plain.at<uint8_t>(72 + 52, 128), 255);

  // The radius is the padding times height / 720, cut to a whole number. Padding 10 at 720 moves
  // the edge on the middle row from 64 to about 74, so 72 is person and 77 background. Padding -10
  // at 1440 moves it in to about 44, so 46 is background. Padding 1 at 360 gives 0.5 and so no
  // change. The last two would overflow 32 bits when scaled by 2160 / 720.
  struct Case {
    int32_t padding;
    uint32_t height;
    int x;          // column probed on the middle row
    uint8_t value;  // expected there
  } cases[] = {
      {10, 720, 128 + 64 + 8, 0},    // radius 10: the person grows past 8
      {10, 720, 128 + 64 + 13, 255},
      {10, 360, 128 + 64 + 3, 0},    // radius 5
      {10, 360, 128 + 64 + 8, 255},
      {-10, 720, 128 + 64 - 8, 255},  // the background grows in
      {-10, 720, 128 + 64 - 13, 0},
      {-10, 1440, 128 + 64 - 18, 255},  // radius 20
      {1, 360, 128 + 64 + 2, 255},   // radius 0: unchanged
      {2147483647, 2160, 128, 0},    // everything is person
      {-2147483647, 2160, 128, 255}, // everything is background
  };
  for (const Case& c : cases) {
    // Each call replaces the padding before it. If paddings added up, the later cases would fail.
    s.set_mask_padding(c.padding);
    EXPECT_EQ(s.mask_for(c.height).at<uint8_t>(72, c.x), c.value)
        << "padding " << c.padding << " at height " << c.height << ", x " << c.x;
  }
}

}  // namespace
