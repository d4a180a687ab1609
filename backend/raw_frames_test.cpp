#include "backend/raw_frames.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/raw_handler_test_support.h"
#include "capture/callback.h"

namespace backend {
namespace {

using namespace backend::testing;
using namespace std::chrono_literals;
namespace pc = platform::capture;

// Pacing on an injected clock: the frame times in ms, and which pass.
TEST(RateLimiterTest, PacesToTheThirtyThreeMillisecondGrid) {
  auto clock = std::make_shared<platform::base::SimulatedClock>();
  internal::rate_limiter pacer(30, clock);
  EXPECT_EQ(pacer.interval_ms, 33);
  auto at = [&](std::chrono::microseconds t) {
    clock->Advance(t - std::chrono::duration_cast<std::chrono::microseconds>(clock->Now().time_since_epoch()));
    return !pacer.throttle();
  };

  // A 60 fps camera: every other frame passes.
  std::string passed;
  for (int k = 0; k < 60; ++k) passed += at(std::chrono::microseconds(16667 * k)) ? 'x' : '.';
  std::string alternate;
  for (int k = 0; k < 30; ++k) alternate += "x.";
  EXPECT_EQ(passed, alternate);

  // More than a second without frames: the first passes and the schedule restarts from it.
  const auto restart = std::chrono::microseconds(16667 * 59) + 1500ms;
  EXPECT_TRUE(at(restart));
  EXPECT_FALSE(at(restart + 32ms));
  EXPECT_TRUE(at(restart + 33ms));

  // 500 ms late: frames 1 ms apart pass back to back until the schedule has caught up.
  const auto late = restart + 33ms + 33ms + 500ms;
  int back_to_back = 0;
  while (back_to_back < 100 && at(late + std::chrono::milliseconds(back_to_back))) ++back_to_back;
  EXPECT_EQ(back_to_back, 16);
}

TEST_F(RawHandlerTest, FramesArePacedBeforeTheyReachTheCameraNode) {
  auto delegate = handler->delegate();
  for (int k = 0; k < 10; ++k) {
    delegate->on_frame(Frame());
    clock->Advance(16667us);
  }
  EXPECT_EQ(next->frames, 5);
}

TEST_F(RawHandlerTest, CloseWaitsForTheFrameInsideAndDropsTheRest) {
  std::promise<void> inside, release;
  std::shared_future<void> released = release.get_future().share();
  next->hold = [&](const std::shared_ptr<image::Image>&) {
    inside.set_value();
    released.wait();
  };
  std::thread camera([&] { AdmittedFrame(); });
  inside.get_future().wait();
  auto closed = std::async(std::launch::async, [&] { handler->delegate()->close(); });
  EXPECT_EQ(closed.wait_for(100ms), std::future_status::timeout);
  release.set_value();
  camera.join();
  EXPECT_EQ(closed.wait_for(10s), std::future_status::ready);
  next->hold = nullptr;
  AdmittedFrame();
  EXPECT_EQ(next->frames, 1);
}

TEST_F(SnapshotTest, OpenClErrorInTheCameraNodeIsWrittenAndTheStreamGoesOn) {
  // Through the capture layer's callback, as a YUY2 camera delivers frames.
  const int w = 4, h = 2;
  capture::DShowCallback callback(handler->delegate(), pc::MakeVideoMediaType(pc::MEDIASUBTYPE_YUY2, w, h, 333333));
  std::vector<uint8_t> yuy2(w * h * 2, 128);
  pc::MediaSample sample;
  sample.data = yuy2.data();
  sample.length = static_cast<int32_t>(yuy2.size());
  Answers answers;
  handler->handle(answers.promise(), "snapshot", Json{{"save_location", (folder / "cl.png").string()}});

  next->throw_cl = true;
  clock->Advance(2s);
  ::testing::internal::CaptureStderr();
  callback.SampleCB(0, &sample);
  callback.Drain();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("OpenCL error: error code -5, <error message omitted due to Windwos issues>\n"),
            std::string::npos);
  EXPECT_TRUE(answers.seen.empty());  // not served by the failed frame

  clock->Advance(2s);
  callback.SampleCB(0, &sample);
  callback.Drain();
  EXPECT_EQ(next->frames, 2);
  EXPECT_EQ(answers.seen, (std::vector<std::pair<std::string, Json>>{Resolved(true)}));
}

// Hands frames on to the camera node, holding one on the frame thread when told.
class Relay : public capture::Delegate {
 public:
  explicit Relay(std::shared_ptr<capture::Delegate> next) : next_(std::move(next)) {}
  void on_frame(std::shared_ptr<image::Image> image) override {
    if (hold_next) {
      hold_next = false;
      gate.Pass();
    }
    next_->on_frame(std::move(image));
  }
  std::atomic<bool> hold_next{false};
  capture::testing::Gate gate;

 private:
  std::shared_ptr<capture::Delegate> next_;
};

// A frame held on the camera's frame thread for longer than the stall limit
// (a first use of an effect on a loaded machine): the camera is not reported
// stuck; a camera that then sends nothing is.
TEST_F(HandlerCameraTest, AFrameHeldOnTheFrameThreadIsNoCameraStall) {
  auto relay = std::make_shared<Relay>(handler->camera_delegate());
  handler->set_frame_delegate(relay);
  Open();
  ASSERT_TRUE(Frame());
  ASSERT_TRUE(watchdogs->WaitSleepers(2));

  relay->hold_next = true;
  pacing->Advance(1s);
  std::thread frame_thread([&] { camera->Push(std::vector<uint8_t>(kWidth * kHeight * 2, 128)); });
  ASSERT_TRUE(relay->gate.WaitReached());
  ASSERT_TRUE(watchdogs->Advance(12s, 2));
  EXPECT_EQ(Stalls(), std::vector<std::string>{}) << "a frame held by the pipeline taken for a camera gone";
  relay->gate.Open();
  frame_thread.join();

  ASSERT_TRUE(watchdogs->Advance(6s, 2));
  EXPECT_EQ(Stalls(), std::vector<std::string>{"capture_stuck=true"});
  ASSERT_TRUE(Frame());
  ASSERT_TRUE(watchdogs->Advance(1s, 2));
  EXPECT_EQ(Stalls(), (std::vector<std::string>{"capture_stuck=true", "capture_stuck=false"}));
}

}  // namespace
}  // namespace backend
