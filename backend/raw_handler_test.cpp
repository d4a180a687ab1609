/*
 * Drives RawHandler against fake sessions and devices, and the whole Handler against a scripted
 * camera, and compares answers, published events, log lines, frames passed on and files on disk.
 * Time is injected: one simulated clock decides which frames the pacer admits, and a second,
 * stepped clock lets the watchdogs run out without real waiting. Tests drain what setup and
 * set_session published before they act, so that a comparison covers the action alone.
 * SnapshotTest builds on RawHandlerTest and adds a scratch folder, while HandlerCameraTest is a
 * fixture of its own.
 */
#include "backend/raw_handler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "backend/device_test_support.h"
#include "backend/handler.h"
#include "backend/watchdog_test_clock.h"
#include "capture/callback.h"
#include "capture/test_fakes.h"
#include "image/image.h"
#include "image/plain/pixel_format.h"
#include "opencl/cl.h"
#include "platform/base/clock.h"
#include "platform/capture/media_type.h"
#include "pipeline/pipeline_test_support.h"

// Reports ThreadSanitizer makes inside libraries it cannot see into: GDAL,
// which OpenCV's image codecs load for the snapshots, takes two of its own
// mutexes in both orders while it registers its drivers; TBB, under OpenCV's
// colour conversion, hands memory between its own threads by means the
// sanitizer does not know.
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libgdal.so\nrace:libtbb.so\n"; }

namespace backend {
namespace {

using namespace backend::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace pc = platform::capture;

// Builds a BGR picture whose pixels all differ: blue grows by 20 per column and green by 50 per
// row, with red fixed at 200. A flipped, transposed or channel-swapped copy therefore does not
// compare equal. The values fit a byte up to 13 columns (12 * 20 = 240) and 6 rows (5 * 50 = 250);
// beyond that they wrap and pixels may repeat.
std::shared_ptr<image::Image> Frame(int width = 8, int height = 4) {
  cv::Mat bgr(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(x * 20, y * 50, 200);
  return image::MakeCVImage(bgr, PixelFormat_BGR);
}

// Receives what the raw camera's receiver passes on; may throw instead.
class Next : public capture::Delegate {
 public:
  void on_frame(std::shared_ptr<image::Image> image) override {
    // Counted before the throw and the hold, so a frame that fails or is still held here has been
    // counted too.
    ++frames;
    if (throw_cl) {
      // Cleared before throwing, so one setting fails one frame and the next passes.
      throw_cl = false;
      throw cl::Error(-5, "clEnqueueReadBuffer");
    }
    if (hold) hold(image);
  }
  int frames = 0;
  bool throw_cl = false;
  // Runs on the thread that delivers the frame; a test that blocks in it keeps that frame inside
  // the receiver's on_frame. It is a plain member, so change it only while no other thread can be
  // delivering.
  std::function<void(const std::shared_ptr<image::Image>&)> hold;
};

// Fixture for a RawHandler alone, with frames handed straight to its delegate on the calling
// thread. The handler is declared last and so is destroyed first, before the endpoint, clock and
// camera node it was given.
struct RawHandlerTest : ::testing::Test {
  void SetUp() override {
    platform::vandrel::testing::reset();
    // current_device outlives a single test, so it is cleared on the way in as well as in
    // TearDown; a device left over would otherwise be reopened by a failed start.
    current_device = nullptr;
    handler = std::make_unique<RawHandler>(endpoint, clock);
    handler->set_frame_delegate(next);
    // Throws away what construction published, so that a test's first comparison starts from an
    // empty list.
    TakePublished(endpoint);
  }
  void TearDown() override { current_device = nullptr; }

  // A frame that the pacer admits.
  void AdmittedFrame(std::shared_ptr<image::Image> image = Frame()) {
    // Two seconds is past the pacer's one-second restart limit: its next time is at most 33 ms
    // after the previous frame, so the new frame is at least 1.967 s late and restarts the
    // schedule. The frame thus passes whatever the test sent before.
    clock->Advance(2s);
    handler->delegate()->on_frame(std::move(image));
  }

  std::shared_ptr<Event::Endpoint> endpoint = running_endpoint();
  std::shared_ptr<platform::base::SimulatedClock> clock = std::make_shared<platform::base::SimulatedClock>();
  // The handler keeps the node weakly, so this pointer is what keeps it alive; resetting it takes
  // the node away.
  std::shared_ptr<Next> next = std::make_shared<Next>();
  std::unique_ptr<RawHandler> handler;
};

// Walks one handler through the refusals and then a full stop and start. The order matters, since
// each request depends on the running state the previous ones left in the fake session.
TEST_F(RawHandlerTest, CaptureRequestsWithoutAStartOrStop) {
  EXPECT_EQ(Call(*handler, "raw.capture", 1), Rejected("wrong input"));
  EXPECT_EQ(Call(*handler, "raw.capture", "true"), Rejected("wrong input"));
  // A well-formed request gets past the input check and fails on the missing session instead,
  // which shows that the input is judged first.
  EXPECT_EQ(Call(*handler, "raw.capture", true), Rejected("session is null"));

  auto session = std::make_shared<FakeSession>();
  handler->set_session(session);
  EXPECT_EQ(TakePublished(endpoint), (std::vector<Published>{{"raw", "raw_capture", false}}));
  EXPECT_EQ(Call(*handler, "raw.capture", false), Rejected("already stopped"));
  session->running = true;
  EXPECT_EQ(Call(*handler, "raw.capture", true), Rejected("already started"));
  // A stop that fails publishes nothing and leaves the session running, which is why the same
  // request can succeed further down.
  session->stop_ok = false;
  EXPECT_EQ(Call(*handler, "raw.capture", false), Rejected("failed to stop the camera"));
  EXPECT_TRUE(TakePublished(endpoint).empty());
  // One entry, from the failed stop: the two requests refused for the running state never reached
  // the session's start or stop.
  EXPECT_EQ(session->calls, (std::vector<std::string>{"stop"}));

  session->stop_ok = true;
  EXPECT_EQ(Call(*handler, "raw.capture", false), Resolved(true));
  EXPECT_EQ(TakePublished(endpoint), (std::vector<Published>{{"raw", "raw_capture", false}}));
  EXPECT_EQ(Call(*handler, "raw.capture", true), Resolved(true));
  EXPECT_EQ(TakePublished(endpoint), (std::vector<Published>{{"raw", "raw_capture", true}}));

  handler->set_session(nullptr);
  EXPECT_EQ(TakePublished(endpoint), (std::vector<Published>{{"raw", "raw_capture", false}}));
}

// What the bus held when the request was answered, and what came after.
struct Observed {
  // Pairs of kind and value in the order they came; a request answered twice would show up as two
  // entries.
  std::vector<std::pair<std::string, Json>> answers;
  std::vector<Published> before_answer, after_answer;
};

// Sends one start and splits the published events at the moment of the answer. The callbacks refer
// to locals of this function, so it suits only requests that are answered before handle returns.
Observed StartOnce(RawHandler& handler, const std::shared_ptr<Event::Endpoint>& endpoint) {
  Observed seen;
  auto p = promise::make_promise<Json, Json>();
  auto record = [&](const std::string& kind, const Json& v) {
    seen.answers.emplace_back(kind, v);
    // Draining here takes what was published up to the answer; what is left when handle has
    // returned was published after it.
    auto now = TakePublished(endpoint);
    seen.before_answer.insert(seen.before_answer.end(), now.begin(), now.end());
  };
  p->resolve_callback = [&](const Json& v) { record("resolve", v); };
  p->reject_callback = [&](const Json& e) { record("reject", e); };
  handler.handle(p, "raw.capture", true);
  seen.after_answer = TakePublished(endpoint);
  return seen;
}

// A start that returns failure, as opposed to one that throws, leads to a new session from the
// current device. The failure event goes out before the rejection; the reopening, seen by its
// raw_capture false, comes after it.
TEST_F(RawHandlerTest, FailedStartReopensTheCurrentDeviceAndAnswersOnce) {
  auto device = std::make_shared<FakeDevice>("cam-1", "Camera");
  auto reopened = std::make_shared<FakeSession>();
  device->sessions.push_back(reopened);
  current_device = device;
  auto session = std::make_shared<FakeSession>();
  session->starts = {FakeSession::Outcome::kFail};
  handler->set_session(session);
  TakePublished(endpoint);

  Observed seen = StartOnce(*handler, endpoint);
  EXPECT_EQ(seen.answers, (std::vector<std::pair<std::string, Json>>{Rejected("failed to start the camera")}));
  EXPECT_EQ(seen.before_answer, (std::vector<Published>{{"raw", "raw_capture_failed", nullptr}}));
  EXPECT_EQ(seen.after_answer, (std::vector<Published>{{"raw", "raw_capture", false}}));
  EXPECT_EQ(device->makes, 1);
  // The new session must deliver to the same receiver, or the camera node and the waiting
  // snapshots would get no frames from it.
  EXPECT_EQ(device->last_delegate, handler->delegate());
  EXPECT_EQ(handler->session(), reopened);
  EXPECT_TRUE(reopened->calls.empty());  // not started
  EXPECT_EQ(Logged("backend"),
            (std::vector<std::string>{"Failed to start the camera. Attempting to recover by resetting the camera."}));
}

// Both ways of getting no new session end alike: the handler is left with an empty session, a
// second log line is written and the promise is not touched again.
TEST_F(RawHandlerTest, FailedReopenIsLoggedNotAnsweredAgain) {
  struct Case {
    const char* name;
    bool with_device;
  };
  for (const Case& c : {Case{"no current device", false}, Case{"device gives no session", true}}) {
    SCOPED_TRACE(c.name);
    // Clears the log between the cases, as the log comparison at the end expects exactly this
    // case's two lines.
    platform::vandrel::testing::reset();
    auto device = std::make_shared<FakeDevice>("cam-1", "Camera");
    device->sessions.push_back(nullptr);
    current_device = c.with_device ? device : nullptr;
    auto session = std::make_shared<FakeSession>();
    session->starts = {FakeSession::Outcome::kFail};
    handler->set_session(session);
    TakePublished(endpoint);

    Observed seen = StartOnce(*handler, endpoint);
    EXPECT_EQ(seen.answers, (std::vector<std::pair<std::string, Json>>{Rejected("failed to start the camera")}));
    EXPECT_EQ(seen.before_answer, (std::vector<Published>{{"raw", "raw_capture_failed", nullptr}}));
    // Unlike set_session(nullptr), which publishes raw_capture false, a failed reopening adds no
    // event after the answer.
    EXPECT_TRUE(seen.after_answer.empty());
    EXPECT_EQ(handler->session(), nullptr);
    EXPECT_EQ(Logged("backend"),
              (std::vector<std::string>{"Failed to start the camera. Attempting to recover by resetting the camera.",
                                        "failed to get new session"}));
  }
}

// A start that throws means the camera is gone. Opening it again is not tried: the session stays
// in place, the device is asked for no other, and a hard reset is requested once the answer is
// out.
TEST_F(RawHandlerTest, CameraGoneAtStartAsksForAHardReset) {
  auto device = std::make_shared<FakeDevice>("cam-1", "Camera");
  current_device = device;
  auto session = std::make_shared<FakeSession>();
  session->starts = {FakeSession::Outcome::kThrow};
  handler->set_session(session);
  TakePublished(endpoint);

  Observed seen = StartOnce(*handler, endpoint);
  EXPECT_EQ(seen.answers, (std::vector<std::pair<std::string, Json>>{Rejected("failed to start the camera")}));
  EXPECT_EQ(seen.before_answer, (std::vector<Published>{{"raw", "raw_capture_failed", nullptr}}));
  EXPECT_EQ(seen.after_answer, (std::vector<Published>{{"sonix", "hard_reset", nullptr}}));
  EXPECT_EQ(handler->session(), session);  // kept
  EXPECT_EQ(device->makes, 0);
  EXPECT_EQ(Logged("backend"),
            (std::vector<std::string>{"Detecting DShow crash. Forcing a hard reset to attempt a recovery."}));
}

// Calls the receiver directly, with no session set, so the events come from the loss alone. Their
// order is part of the check: listeners hear that capture stopped before they hear of the failure.
TEST_F(RawHandlerTest, CameraLostWhileStreamingIsToldAsStoppedThenAsAFailureAndAsksForAHardReset) {
  handler->delegate()->on_device_lost("VIDIOC_DQBUF: No such device");
  EXPECT_EQ(TakePublished(endpoint), (std::vector<Published>{{"raw", "raw_capture", false},
                                                             {"raw", "raw_capture_failed", nullptr},
                                                             {"sonix", "hard_reset", nullptr}}));
  auto logged = Logged("backend");
  // The first line is required to be there but its text is left open. The size check is an ASSERT
  // because the next line reads index 1.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1], "Detecting DShow crash. Forcing a hard reset to attempt a recovery.");
}

// The whole backend handler over a real capture session of a scripted YUY2
// camera, with the pacing and the watchdogs on clocks of the test's own.
struct HandlerCameraTest : ::testing::Test {
  static constexpr int kWidth = 64, kHeight = 32;

  void SetUp() override {
    platform::vandrel::testing::reset();
    current_device = nullptr;
    // The device comes from a member initialiser, which cannot fail a test by itself, so its
    // result is checked here before anything uses it.
    ASSERT_NE(device, nullptr);
    HandlerOptions options;
    // The init-capture copies the shared pointer, so the scan holds the device itself rather than
    // reaching through the fixture.
    options.scan = [device = device](std::vector<std::shared_ptr<capture::Device>>& out) {
      out = {device};
      return true;
    };
    options.clock = pacing;
    // The process id keeps test processes that run side by side from using the same mapping name.
    options.pipeline.mapping_name = "TessikFMOTest-raw-" + std::to_string(::getpid());
    options.pipeline.context = pipeline::testing::SharedContext();
    options.pipeline.watchdog_clock = watchdogs;
    handler = std::make_unique<Handler>(endpoint, options);
  }
  void TearDown() override {
    // The handler goes while the camera, clocks and endpoint it works with still exist, and before
    // the shared current_device is cleared.
    handler.reset();
    current_device = nullptr;
  }

  rpc::LookupHandler& methods() { return *handler; }
  // Lets the handler see what reached its endpoint (its own events among
  // them) and keeps what it published there.
  void Dispatch() {
    Event::EventPtr e;
    // Runs until the queue is empty, including events that handling an earlier one put there, so a
    // chain of reactions is complete on return. An event is recorded before it is dispatched,
    // which keeps the list in queue order.
    while (endpoint->queue()->pop(e)) {
      if (e->source == endpoint->name()) published.emplace_back(e->topic, e->event, e->data);
      handler->dispatch(e);
    }
  }
  // Filters the whole recorded list without clearing it, so later calls return the earlier stall
  // reports again, followed by the new ones.
  std::vector<std::string> Stalls() {
    Dispatch();
    std::vector<std::string> out;
    for (const auto& [topic, event, data] : published)
      if (event == "capture_stuck") out.push_back(event + "=" + data.dump());
    return out;
  }
  // Brings the camera up through the bus methods in the order they depend on: scan finds the
  // device, set selects it by path, capture starts it. The final Dispatch lets the handler react
  // to its own start event.
  void Open() {
    EXPECT_EQ(Call(methods(), "raw.scan", nullptr).first, "resolve");
    EXPECT_EQ(Call(methods(), "raw.set", device->path), Resolved(true));
    EXPECT_EQ(Call(methods(), "raw.capture", true), Resolved(true));
    Dispatch();
  }
  // A YUY2 frame the pacer admits; it is handed on on the calling thread.
  bool Frame() {
    // One second is longer than the 33 ms interval, and the pacer's next time is never more than
    // one interval past the last admitted frame, so this frame passes.
    pacing->Advance(1s);
    // YUY2 takes two bytes per pixel, so the buffer is 64 * 32 * 2 = 4096 bytes; 128 throughout is
    // a uniform mid grey.
    return camera->Push(std::vector<uint8_t>(kWidth * kHeight * 2, 128));
  }

  std::shared_ptr<capture::testing::FakeSource> camera = std::make_shared<capture::testing::FakeSource>(
      "cam", std::vector<pc::MediaType>{pc::MakeVideoMediaType(pc::MEDIASUBTYPE_YUY2, kWidth, kHeight, 333333)});
  std::shared_ptr<capture::Device> device = capture::testing::ScanOne({camera});
  std::shared_ptr<Event::Endpoint> endpoint = running_endpoint();
  std::shared_ptr<platform::base::SimulatedClock> pacing = std::make_shared<platform::base::SimulatedClock>();
  // Apart from the pacing clock, so that a test can let watchdog time pass without making a frame
  // due, and the reverse.
  std::shared_ptr<backend::testing::StepClock> watchdogs = std::make_shared<backend::testing::StepClock>();
  std::unique_ptr<Handler> handler;
  std::vector<Published> published;
};

// The camera is pulled out while it streams: the bus hears that capture
// stopped, the pipeline's watchdogs stop instead of counting the silence as a
// stall, and a new start streams and feeds them again.
TEST_F(HandlerCameraTest, ALostCameraStopsCaptureAndTheWatchdogsAndANewStartStreamsAgain) {
  Open();
  ASSERT_TRUE(Frame());
  ASSERT_TRUE(handler->raw_camera_watchdog.started());
  // In these tests the count of sleepers goes with the watchdogs: 2 while they run, 0 once they
  // have stopped.
  ASSERT_TRUE(watchdogs->WaitSleepers(2));
  // Drops the events of opening, so the next comparison holds just what the loss caused.
  published.clear();

  ASSERT_TRUE(camera->EndStream("VIDIOC_DQBUF: No such device"));
  // The loss is only published by the receiver; it is this dispatch that lets the handler hear
  // raw_capture false and stop its watchdogs.
  Dispatch();
  EXPECT_EQ(published, (std::vector<Published>{{"raw", "raw_capture", false},
                                               {"raw", "raw_capture_failed", nullptr},
                                               {"sonix", "hard_reset", nullptr}}));
  EXPECT_FALSE(handler->capturing.load());
  EXPECT_FALSE(handler->raw_camera_watchdog.started());
  ASSERT_TRUE(watchdogs->WaitSleepers(0)) << "the watchdog goes on watching a camera that is gone";
  // Thirty seconds is well beyond the 6 s of silence that
  // AFrameHeldOnTheFrameThreadIsNoCameraStall needs for a report, so a watchdog still running
  // would show up in Stalls.
  ASSERT_TRUE(watchdogs->Advance(30s, 0));
  EXPECT_EQ(Stalls(), std::vector<std::string>{});

  // The state the bus was told is the session's: a stop is refused, a start starts.
  EXPECT_EQ(Call(methods(), "raw.capture", false), Rejected("already stopped"));
  published.clear();
  EXPECT_EQ(Call(methods(), "raw.capture", true), Resolved(true));
  Dispatch();
  EXPECT_EQ(published, (std::vector<Published>{{"raw", "raw_capture", true}}));
  // One start from Open and one from the request above; the same session was started again without
  // a new selection.
  EXPECT_EQ(camera->starts(), 2);
  ASSERT_TRUE(Frame());
  EXPECT_TRUE(handler->raw_camera_watchdog.started());
  EXPECT_TRUE(watchdogs->WaitSleepers(2));
}

// Hands frames on to the camera node, holding one on the frame thread when told.
class Relay : public capture::Delegate {
 public:
  explicit Relay(std::shared_ptr<capture::Delegate> next) : next_(std::move(next)) {}
  void on_frame(std::shared_ptr<image::Image> image) override {
    if (hold_next) {
      // Cleared before waiting, so one setting holds one frame and those after it run through.
      hold_next = false;
      gate.Pass();
    }
    next_->on_frame(std::move(image));
  }
  // Atomic because the test thread sets it while the frame thread reads and clears it.
  std::atomic<bool> hold_next{false};
  capture::testing::Gate gate;

 private:
  std::shared_ptr<capture::Delegate> next_;
};

// A frame held on the camera's frame thread for longer than the stall limit
// (a first use of an effect on a loaded machine): the camera is not reported
// stuck; a camera that then sends nothing is.
TEST_F(HandlerCameraTest, AFrameHeldOnTheFrameThreadIsNoCameraStall) {
  // The handler keeps its frame delegate weakly, so this local must live as long as frames are to
  // pass through it.
  auto relay = std::make_shared<Relay>(handler->camera_delegate());
  // Put in place before Open, since the delegate may not change once a session delivers frames.
  handler->set_frame_delegate(relay);
  Open();
  ASSERT_TRUE(Frame());
  ASSERT_TRUE(watchdogs->WaitSleepers(2));

  relay->hold_next = true;
  pacing->Advance(1s);
  // Push hands the frame on in the calling thread and so blocks at the gate until it opens; it
  // needs a thread of its own for the test to go on.
  std::thread frame_thread([&] { camera->Push(std::vector<uint8_t>(kWidth * kHeight * 2, 128)); });
  ASSERT_TRUE(relay->gate.WaitReached());
  // Twice the 6 s that bring a report further down, yet none may come, since the frame thread is
  // still at work on the held frame.
  ASSERT_TRUE(watchdogs->Advance(12s, 2));
  EXPECT_EQ(Stalls(), std::vector<std::string>{}) << "a frame held by the pipeline taken for a camera gone";
  relay->gate.Open();
  // After the join the frame has been worked off, so the silence that follows is the camera's own.
  frame_thread.join();

  ASSERT_TRUE(watchdogs->Advance(6s, 2));
  EXPECT_EQ(Stalls(), std::vector<std::string>{"capture_stuck=true"});
  ASSERT_TRUE(Frame());
  ASSERT_TRUE(watchdogs->Advance(1s, 2));
  // The list is cumulative: the first entry is the report already seen, the second its withdrawal
  // once a frame has arrived.
  EXPECT_EQ(Stalls(), (std::vector<std::string>{"capture_stuck=true", "capture_stuck=false"}));
}

// Pacing on an injected clock: the frame times in ms, and which pass.
TEST(RateLimiterTest, PacesToTheThirtyThreeMillisecondGrid) {
  auto clock = std::make_shared<platform::base::SimulatedClock>();
  internal::rate_limiter pacer(30, clock);
  // The interval is a whole number of milliseconds: 1000 / 30 is cut to 33.
  EXPECT_EQ(pacer.interval_ms, 33);
  // Sets the clock to the absolute time t by advancing it by the difference, then sends one frame.
  // The result is turned round, so true means the frame passed; the times are given in rising
  // order.
  auto at = [&](std::chrono::microseconds t) {
    clock->Advance(t - std::chrono::duration_cast<std::chrono::microseconds>(clock->Now().time_since_epoch()));
    return !pacer.throttle();
  };

  // A 60 fps camera: every other frame passes.
  std::string passed;
  // Frame 0 passes and sets the next time to 33 ms. Frame 1 at 16.667 ms is early, frame 2 at
  // 33.334 ms passes and sets 66 ms, not 66.334, because the schedule counts from the grid. Frame
  // 58 at 966.686 ms is the last to pass and leaves 990 ms, for which frame 59 at 983.353 ms is
  // too early.
  for (int k = 0; k < 60; ++k) passed += at(std::chrono::microseconds(16667 * k)) ? 'x' : '.';
  std::string alternate;
  for (int k = 0; k < 30; ++k) alternate += "x.";
  EXPECT_EQ(passed, alternate);

  // More than a second without frames: the first passes and the schedule restarts from it.
  const auto restart = std::chrono::microseconds(16667 * 59) + 1500ms;
  // The restart is at 2483.353 ms, more than a second past the 990 ms that were due, so the
  // schedule now counts from this frame. The next time is exactly 33 ms later, hence the skip at
  // 32 and the pass at 33, as a frame on the dot is admitted.
  EXPECT_TRUE(at(restart));
  EXPECT_FALSE(at(restart + 32ms));
  EXPECT_TRUE(at(restart + 33ms));

  // 500 ms late: frames 1 ms apart pass back to back until the schedule has caught up.
  const auto late = restart + 33ms + 33ms + 500ms;
  // The schedule is 500 ms behind. Each pass moves it on by 33 ms while the frames move by 1 ms,
  // so frame n passes as long as 33n <= 500 + n. That holds up to n = 15 (495 <= 515) and fails at
  // 16 (528 > 516), which makes 16 passes. The bound of 100 ends the loop if skipping never sets
  // in.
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
  // The frames come 16.667 ms apart against a 33 ms interval, so the second, fourth and so on are
  // skipped and 5 of the 10 arrive.
  EXPECT_EQ(next->frames, 5);
}

// Adds a folder of this process's own, emptied before and removed after each test, so the tests
// can compare its complete contents.
struct SnapshotTest : RawHandlerTest {
  void SetUp() override {
    RawHandlerTest::SetUp();
    folder = fs::temp_directory_path() / ("snapshots-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override {
    fs::remove_all(folder);
    RawHandlerTest::TearDown();
  }
  std::string Bytes(const fs::path& p, size_t n) {
    std::ifstream in(p, std::ios::binary);
    std::string s(n, '\0');
    in.read(s.data(), static_cast<std::streamsize>(n));
    // Cut to what was really read: a shorter file gives a shorter string and a missing one an
    // empty string, so a caller may ask for more bytes than it expects.
    s.resize(static_cast<size_t>(in.gcount()));
    return s;
  }
  // Files in the folder other than `keep`: a write must leave nothing behind.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    // Directory iteration has no set order; sorting makes the list comparable. Folders and links
    // are listed as well as files.
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path folder;
};

TEST_F(SnapshotTest, AnsweredAtTheNextAdmittedFrameWithTheRawPicture) {
  Answers answers;
  const fs::path target = folder / "shot.png";
  handler->handle(answers.promise(), "snapshot", Json{{"save_location", target.string()}});
  EXPECT_TRUE(answers.seen.empty());
  EXPECT_EQ(handler->delegate()->requests.count(), 1);

  auto frame = Frame();
  AdmittedFrame(frame);
  // The clock has not moved since the admitted frame, so this one falls before the next due time.
  // Its different size would show in the file if it were used.
  handler->delegate()->on_frame(Frame(2, 2));  // skipped by the pacer: nothing to serve anyway
  ASSERT_EQ(answers.seen, (std::vector<std::pair<std::string, Json>>{Resolved(true)}));
  EXPECT_EQ(handler->delegate()->requests.count(), 0);
  cv::Mat written = cv::imread(target.string(), cv::IMREAD_COLOR);
  ASSERT_FALSE(written.empty());
  // The largest difference over all pixels and channels must be 0, which PNG allows because it is
  // lossless.
  EXPECT_EQ(cv::norm(written, std::static_pointer_cast<image::CVImage>(frame)->mat(), cv::NORM_INF), 0);
  EXPECT_EQ(Leftovers(), (std::vector<std::string>{"shot.png"}));
  EXPECT_EQ(Logged("raw"), (std::vector<std::string>{"save snapshot to " + target.string()}));
}

// The extension alone chooses the format, and its case counts: .PNG and .Jpg are refused just like
// .gif or no extension at all. Files that were written are checked by their leading bytes, so a
// wrong format under the right name is noticed.
TEST_F(SnapshotTest, WrittenByTheLowerCaseExtensionOnly) {
  struct Case {
    const char* name;
    std::string magic;  // empty: "failed"
  };
  const Case cases[] = {
      {"a.png", "\x89PNG"}, {"a.bmp", "BM"},  {"a.jpg", "\xFF\xD8\xFF"}, {"a.jpeg", "\xFF\xD8\xFF"},
      {"a.PNG", ""},        {"a.Jpg", ""},    {"a.gif", ""},             {"noextension", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answers answers;
    handler->handle(answers.promise(), "snapshot", Json{{"save_location", (folder / c.name).string()}});
    AdmittedFrame();
    ASSERT_EQ(answers.seen.size(), 1u);
    if (c.magic.empty()) {
      EXPECT_EQ(answers.seen[0], Rejected("failed"));
      EXPECT_FALSE(fs::exists(folder / c.name));
    } else {
      EXPECT_EQ(answers.seen[0], Resolved(true));
      EXPECT_EQ(Bytes(folder / c.name, c.magic.size()), c.magic);
    }
  }
  // The refused names are missing from the list, and so is anything a write might have left beside
  // its target.
  EXPECT_EQ(Leftovers(), (std::vector<std::string>{"a.bmp", "a.jpeg", "a.jpg", "a.png"}));
}

// Puts a link, a folder and an old file where snapshots are to go. The link and the folder must be
// refused and stay as they were, whereas a plain existing file is replaced.
TEST_F(SnapshotTest, NeverWritesThroughALinkIntoAFolderOrNowhere) {
  const fs::path victim = folder / "victim.txt";
  std::ofstream(victim) << "keep me";
  fs::create_symlink(victim, folder / "link.png");
  fs::create_directories(folder / "dir.png");
  std::ofstream(folder / "old.png") << "old";

  struct Case {
    const char* name;
    Json params;
    std::pair<std::string, Json> answer;
  };
  const Case cases[] = {
      {"link", Json{{"save_location", (folder / "link.png").string()}}, Rejected("failed")},
      {"directory", Json{{"save_location", (folder / "dir.png").string()}}, Rejected("failed")},
      {"missing folder", Json{{"save_location", (folder / "none" / "a.png").string()}}, Rejected("failed")},
      {"no location", Json{{"path", "x.png"}}, Rejected("failed")},
      {"location not text", Json{{"save_location", 7}}, Rejected("failed")},
      {"not an object", Json::array({"x.png"}), Rejected("failed")},
      {"existing file replaced", Json{{"save_location", (folder / "old.png").string()}}, Resolved(true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answers answers;
    handler->handle(answers.promise(), "snapshot", c.params);
    const int before = next->frames;
    AdmittedFrame();
    // A request that cannot be met must not disturb the stream: the node gets its frame before the
    // requests are served.
    EXPECT_EQ(next->frames, before + 1);  // the frames go on
    EXPECT_EQ(answers.seen, (std::vector<std::pair<std::string, Json>>{c.answer}));
  }
  EXPECT_TRUE(fs::is_symlink(folder / "link.png"));
  // Up to 100 bytes are asked for, so text added to the victim would be seen as well as text
  // overwritten.
  EXPECT_EQ(Bytes(victim, 100), "keep me");
  EXPECT_TRUE(fs::is_directory(folder / "dir.png"));
  EXPECT_EQ(Bytes(folder / "old.png", 4), "\x89PNG");
  EXPECT_EQ(Leftovers(), (std::vector<std::string>{"dir.png", "link.png", "old.png", "victim.txt"}));
}

TEST_F(SnapshotTest, TheSnapshotEventAndOtherQueuedRequests) {
  // The event carries no promise the test could watch, so the file on disk is the proof that it
  // was served.
  EXPECT_TRUE(handler->dispatch(MakeEvent("raw", "snapshot", Json{{"save_location", (folder / "e.png").string()}})));
  Answers other;
  handler->delegate()->requests.push(rpc::Request{other.promise(), "zoom", nullptr});
  AdmittedFrame();
  EXPECT_TRUE(fs::exists(folder / "e.png"));
  EXPECT_EQ(other.seen, (std::vector<std::pair<std::string, Json>>{Rejected("raw delegate: unknown method: zoom")}));
}

// A frame whose pixels cannot be read: the encoder throws.
class UnreadableFrame : public image::Image {
 public:
  uint8_t* data() const override { throw std::runtime_error("no pixels"); }
  // Agrees with the size below, 8 pixels of 3 bytes, so just the format and the pixels are
  // unreadable.
  int64_t stride() const override { return 24; }
  uint32_t format() const override { throw std::runtime_error("no pixels"); }
  uint32_t width() const override { return 8; }
  uint32_t height() const override { return 4; }
};

// Every request is answered once: at the next frame, or at once when too many
// wait already, when the encoder throws, when the receiver is closed.
TEST_F(SnapshotTest, EveryRequestIsAnsweredOnceAndTheWaitingOnesAreBounded) {
  // Exactly as many requests as may wait, so the next one is the first over the limit.
  std::vector<Answers> waiting(internal::kMaxWaitingSnapshots);
  for (size_t i = 0; i < waiting.size(); ++i) {
    const fs::path target = folder / (std::to_string(i) + ".png");
    handler->handle(waiting[i].promise(), "snapshot", Json{{"save_location", target.string()}});
  }
  Answers refused;
  handler->handle(refused.promise(), "snapshot", Json{{"save_location", (folder / "over.png").string()}});
  EXPECT_EQ(refused.seen, (std::vector<std::pair<std::string, Json>>{Rejected("failed")})) << "refused at once";
  // Over the limit as well: the event still counts as handled, but its request is dropped, which
  // shows later as a missing event.png.
  EXPECT_TRUE(
      handler->dispatch(MakeEvent("raw", "snapshot", Json{{"save_location", (folder / "event.png").string()}})));
  EXPECT_EQ(handler->delegate()->requests.count(), internal::kMaxWaitingSnapshots);
  AdmittedFrame();
  // A single admitted frame serves the whole queue, not one request per frame.
  for (Answers& a : waiting) EXPECT_EQ(a.seen, (std::vector<std::pair<std::string, Json>>{Resolved(true)}));
  EXPECT_FALSE(fs::exists(folder / "over.png"));
  EXPECT_FALSE(fs::exists(folder / "event.png"));

  // The encoder throws: the request is answered, the next one is served.
  Answers thrown, after;
  handler->handle(thrown.promise(), "snapshot", Json{{"save_location", (folder / "thrown.png").string()}});
  // The camera node does not read the image, so the exception comes while the snapshot is served.
  // It must end there as a rejection and not leave on_frame.
  AdmittedFrame(std::make_shared<UnreadableFrame>());
  EXPECT_EQ(thrown.seen, (std::vector<std::pair<std::string, Json>>{Rejected("failed")}));
  handler->handle(after.promise(), "snapshot", Json{{"save_location", (folder / "after.png").string()}});
  AdmittedFrame();
  EXPECT_EQ(after.seen, (std::vector<std::pair<std::string, Json>>{Resolved(true)}));
  EXPECT_FALSE(fs::exists(folder / "thrown.png"));

  // No frame will come once the receiver is closed.
  Answers queued, late;
  handler->handle(queued.promise(), "snapshot", Json{{"save_location", (folder / "queued.png").string()}});
  // No frame is inside, so close returns without waiting; the request in the queue is refused
  // before it does.
  handler->delegate()->close();
  EXPECT_EQ(queued.seen, (std::vector<std::pair<std::string, Json>>{Rejected("failed")}));
  // After close the queue takes nothing more, so the answer comes within the call instead of
  // waiting for a frame.
  handler->handle(late.promise(), "snapshot", Json{{"save_location", (folder / "late.png").string()}});
  EXPECT_EQ(late.seen, (std::vector<std::pair<std::string, Json>>{Rejected("failed")}));
  EXPECT_EQ(handler->delegate()->requests.count(), 0);
  for (const std::string& name : Leftovers()) EXPECT_EQ(name.find(".snapshot-"), std::string::npos) << name;
}

TEST_F(SnapshotTest, RequestsStillWaitingWhenTheReceiverGoesAreAnswered) {
  Answers answers;
  handler->handle(answers.promise(), "snapshot", Json{{"save_location", (folder / "never.png").string()}});
  // Neither stop_frames nor close is called here. The handler holds the one reference to its
  // receiver, so the reset destroys the receiver together with the queue, and the waiting request
  // must be answered on that way out.
  handler.reset();
  EXPECT_EQ(answers.seen, (std::vector<std::pair<std::string, Json>>{Rejected("failed")}));
}

TEST_F(SnapshotTest, WithoutACameraNodeRequestsAreStillServed) {
  // The receiver's weak pointer can no longer be locked, so it skips the hand-over and goes
  // straight on to the snapshots.
  next.reset();
  Answers answers;
  handler->handle(answers.promise(), "snapshot", Json{{"save_location", (folder / "n.png").string()}});
  AdmittedFrame();
  EXPECT_EQ(answers.seen, (std::vector<std::pair<std::string, Json>>{Resolved(true)}));
}

// The receiver writes the error line and throws on, past the serving of snapshots. So the request
// stays in the queue, and the next admitted frame answers it.
TEST_F(SnapshotTest, OpenClErrorInTheCameraNodeIsWrittenAndTheStreamGoesOn) {
  // Through the capture layer's callback, as a YUY2 camera delivers frames.
  const int w = 4, h = 2;
  capture::DShowCallback callback(handler->delegate(), pc::MakeVideoMediaType(pc::MEDIASUBTYPE_YUY2, w, h, 333333));
  // Two bytes per pixel again: 4 * 2 * 2 = 16.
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
  // Looks for the line within the captured text, so other output to stderr does not matter, but
  // the line itself is compared letter for letter.
  EXPECT_NE(err.find("OpenCL error: error code -5, <error message omitted due to Windwos issues>\n"),
            std::string::npos);
  EXPECT_TRUE(answers.seen.empty());  // not served by the failed frame

  clock->Advance(2s);
  callback.SampleCB(0, &sample);
  callback.Drain();
  // The failed frame counts too, as the node counts before it throws.
  EXPECT_EQ(next->frames, 2);
  EXPECT_EQ(answers.seen, (std::vector<std::pair<std::string, Json>>{Resolved(true)}));
}

// The hold keeps one frame inside on_frame while another thread calls close. Close has to wait for
// that frame, return once it is through, and turn away the frame sent afterwards.
TEST_F(RawHandlerTest, CloseWaitsForTheFrameInsideAndDropsTheRest) {
  std::promise<void> inside, release;
  std::shared_future<void> released = release.get_future().share();
  next->hold = [&](const std::shared_ptr<image::Image>&) {
    inside.set_value();
    released.wait();
  };
  std::thread camera([&] { AdmittedFrame(); });
  // Makes sure the frame is past the receiver's closed check before close is called; otherwise it
  // could be dropped at the door and there would be nothing to wait for.
  inside.get_future().wait();
  auto closed = std::async(std::launch::async, [&] { handler->delegate()->close(); });
  // Close is stuck on the count of frames inside, so the future cannot be ready while the frame is
  // held.
  EXPECT_EQ(closed.wait_for(100ms), std::future_status::timeout);
  release.set_value();
  camera.join();
  EXPECT_EQ(closed.wait_for(10s), std::future_status::ready);
  // Safe to change as the camera thread has been joined. A frame wrongly let through would then be
  // counted below instead of setting the promise a second time.
  next->hold = nullptr;
  AdmittedFrame();
  EXPECT_EQ(next->frames, 1);
}

// Separates handled from successful: a set that fails is still handled, while a malformed value or
// a missing session is not. An event from the handler's own endpoint is handled without touching
// the session, so the handler does not answer itself.
TEST_F(RawHandlerTest, ResolutionEvents) {
  auto session = std::make_shared<FakeSession>();
  struct Case {
    const char* name;
    Event::EventPtr event;
    bool with_session;
    bool set_ok;
    bool handled;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"a pair", MakeEvent("raw", "resolution", Json::array({1280, 720})), true, true, true, {"set_resolution 1280x720"}},
      {"a failing set", MakeEvent("raw", "resolution", Json::array({1280, 720})), true, false, true,
       {"set_resolution 1280x720"}},
      {"three values", MakeEvent("raw", "resolution", Json::array({1280, 720, 30})), true, true, false, {}},
      {"not numbers", MakeEvent("raw", "resolution", Json::array({"1280", "720"})), true, true, false, {}},
      {"not an array", MakeEvent("raw", "resolution", Json{{"w", 1}}), true, true, false, {}},
      {"no session", MakeEvent("raw", "resolution", Json::array({1280, 720})), false, true, false, {}},
      {"its own event", MakeEvent("raw", "resolution", Json::array({1280, 720}), endpoint->name()), true, true, true,
       {}},
      {"stat of other values", MakeEvent("raw", "resolution_stat", Json::array({"a", 1})), true, true, false, {}},
      {"stat of three", MakeEvent("raw", "resolution_stat", Json::array({1, 2, 3})), true, true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session->calls.clear();
    session->set_ok = c.set_ok;
    handler->set_session(c.with_session ? session : nullptr);
    // Removes the raw_capture false that set_session has just published, so the last check sees
    // the event's own effects.
    TakePublished(endpoint);
    EXPECT_EQ(handler->dispatch(c.event), c.handled);
    EXPECT_EQ(session->calls, c.calls);
    EXPECT_TRUE(TakePublished(endpoint).empty());
  }
}

// The event carries the chosen size, which is compared with the one the session reports. If they
// match, the real size is published and the event is left unhandled; if not, the found size is
// announced to the ui and the chosen one set again.
TEST_F(RawHandlerTest, ResolutionStatRestoresTheChosenSize) {
  auto session = std::make_shared<FakeSession>();
  handler->set_session(session);
  TakePublished(endpoint);

  session->resolution = capture::Resolution{1920, 1080};
  EXPECT_FALSE(handler->dispatch(MakeEvent("raw", "resolution_stat", Json::array({1920, 1080}))));
  EXPECT_EQ(TakePublished(endpoint), (std::vector<Published>{{"raw", "resolution_real", Json::array({1920, 1080})}}));
  EXPECT_EQ(session->calls, (std::vector<std::string>{"get_resolution"}));

  session->calls.clear();
  session->resolution = capture::Resolution{640, 480};
  EXPECT_TRUE(handler->dispatch(MakeEvent("raw", "resolution_stat", Json::array({1920, 1080}))));
  EXPECT_EQ(TakePublished(endpoint),
            (std::vector<Published>{{"ui", "resolution_changed_externally", Json::array({640, 480})}}));
  EXPECT_EQ(session->calls, (std::vector<std::string>{"get_resolution", "set_resolution 1920x1080"}));

  // Neither failure changes the result, which stays handled; a failed set and a size that cannot
  // be read differ in the line they log.
  session->set_ok = false;
  session->resolution = capture::Resolution{640, 480};
  EXPECT_TRUE(handler->dispatch(MakeEvent("raw", "resolution_stat", Json::array({1920, 1080}))));
  session->resolution.reset();
  EXPECT_TRUE(handler->dispatch(MakeEvent("raw", "resolution_stat", Json::array({1920, 1080}))));
  EXPECT_EQ(Logged("backend"),
            (std::vector<std::string>{"failed to set current resolution", "failed to get current resolution"}));
}

}  // namespace
}  // namespace backend
