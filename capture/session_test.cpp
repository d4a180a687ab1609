/*
 * Drives the capture layer from the camera scan to the decoded frame and checks what its sessions
 * promise. Whole sessions run on synthetic cameras, on fake sources with chosen media types and on
 * a fake V4L2 device; the rules for starting, losing a camera and finishing frames run on sessions
 * built by hand around a scripted media control. Frames can arrive from other threads, so tests
 * wait on a collector before they look at them. Log checks rely on the captured log being reset
 * before the step they are about.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>


#include <linux/videodev2.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "capture/callback.h"
#include "capture/capture.h"
#include "capture/test_fakes.h"
#include "image/pixel_format.h"
#include "platform/base/clock.h"
#include "platform/base/mutex.h"
#include "platform/capture/synthetic/frame_number.h"
#include "platform/capture/synthetic/synthetic_camera.h"
#include "platform/capture/v4l2/fake_v4l2_io.h"

namespace capture {
namespace {

namespace pc = platform::capture;
using testing::Collector;
using testing::FakeSource;
using testing::Logged;
using testing::ScanOne;
using testing::ScopedSources;

// The interval is in units of 100 ns: the default 333333 is about 30 frames per second, and the
// 666666 used below is about 15.
pc::MediaType Mt(const pc::Guid& subtype, int w, int h, int64_t interval = 333333) {
  return pc::MakeVideoMediaType(subtype, w, h, interval);
}

// A failed query is recorded as a test failure, but the list is still returned, so the caller's
// own comparison runs as well.
std::vector<Resolution> ResolutionsOf(Device& device) {
  std::vector<Resolution> out;
  EXPECT_TRUE(device.GetResolutions(out));
  return out;
}

// The 3 is the bytes per pixel of the decoded BGR or RGB image. A number that cannot be read
// becomes UINT32_MAX, so it cannot pass for frame 0.
uint32_t FrameNumberOf(const image::Image& image) {
  auto n = pc::synthetic::DecodeFrameNumber(image.data(), static_cast<int>(image.width()),
                                            static_cast<int>(image.height()), static_cast<int>(image.stride()), 3);
  return n.value_or(UINT32_MAX);
}

// Notes when each frame arrives on `clock`. Frames are handed over on the
// camera's streaming thread, so on the camera's own clock that is when the
// camera made them.
class ClockedCollector : public Collector {
 public:
  explicit ClockedCollector(std::shared_ptr<const platform::base::Clock> clock) : clock_(std::move(clock)) {}
  void on_frame(std::shared_ptr<image::Image> image) override {
    {
      // The time is noted before the base class counts the frame, so once WaitFor(10) returns
      // there are at least ten times to read. The lock is let go before the base class is called.
      platform::MutexLock lock(mutex_);
      times_.push_back(clock_->Now());
    }
    Collector::on_frame(std::move(image));
  }
  // Returns a copy made under the lock, because frames may still be arriving while the test reads
  // it.
  std::vector<platform::base::Clock::TimePoint> times() {
    platform::MutexLock lock(mutex_);
    return times_;
  }

 private:
  std::shared_ptr<const platform::base::Clock> clock_;
  platform::Mutex mutex_;
  std::vector<platform::base::Clock::TimePoint> times_ ABSL_GUARDED_BY(mutex_);
};

// Puts the process-wide synthetic camera on `clock` for one test.
class CameraClock {
 public:
  explicit CameraClock(std::shared_ptr<platform::base::Clock> clock) {
    pc::synthetic::SyntheticCamera::Instance()->SetClock(std::move(clock));
  }
  // The camera outlives the test, so its clock is taken off again; otherwise the next test to use
  // the camera would run on this test's simulated time.
  ~CameraClock() { pc::synthetic::SyntheticCamera::Instance()->SetClock(nullptr); }
};

// The synthetic camera through the real scan (TESSIK_CAMERA=synthetic).
TEST(SyntheticSession, ListsOpensSwitchesSizeAndStreams) {
  auto clock = std::make_shared<platform::base::SimulatedClock>();
  // Declared before the devices and the session, so it is destroyed after them and the clock stays
  // in place while a stream is still being shut down.
  const CameraClock camera_clock(clock);
  std::vector<std::shared_ptr<Device>> devices;
  ASSERT_TRUE(ScanDevices(devices));
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]->name, "Tessik Camera - Raw");
  EXPECT_NE(devices[0]->path.find("vid_0c45&pid_6366"), std::string::npos);
  EXPECT_EQ(ResolutionsOf(*devices[0]), (std::vector<Resolution>{{1280, 720}, {1920, 1080}, {3840, 2160}}));

  // The collector reads the very clock the camera waits on, which is what lets arrival times be
  // held against the frame grid.
  auto collector = std::make_shared<ClockedCollector>(clock);
  auto session = devices[0]->MakeSession(collector);
  ASSERT_NE(session, nullptr);
  EXPECT_FALSE(session->IsRunning()) << "opening never runs the graph";
  Resolution size;
  ASSERT_TRUE(session->GetResolution(size));
  EXPECT_EQ(size, Resolution(1280, 720));

  ASSERT_TRUE(session->Start());
  EXPECT_TRUE(session->IsRunning());
  ASSERT_TRUE(collector->WaitFor(10));
  // 30 frames per second on the camera's clock. The simulated clock moves only
  // when the camera waits for its next frame, and frames are decoded on other
  // threads, so each frame arrives at a point of the camera's 30 fps grid,
  // later than the one before or at the same point, never in between.
  const auto times = collector->times();
  // 333333 units of 100 ns are 33333300 ns, one frame interval on the grid.
  const int64_t interval_ns = std::chrono::nanoseconds(333333 * 100).count();
  for (size_t k = 1; k < 10; ++k) {
    // A step of 0 or of two intervals, 66666600 ns, is accepted, since decoding may delay a frame.
    // A step of 40000000 ns would leave a remainder of 6666700 and fail.
    const int64_t step = (times[k] - times[k - 1]).count();
    EXPECT_GE(step, 0) << "frame " << k;
    EXPECT_EQ(step % interval_ns, 0) << "frame " << k << " arrived off the grid";
  }
  // Ten equal times would pass the loop above, so this is the check that rules out a clock
  // standing still.
  EXPECT_GT(times[9], times[0]) << "the camera's clock moved on while streaming";
  auto frames = collector->frames();
  EXPECT_EQ(frames[0]->format(), PixelFormat_BGR);
  EXPECT_EQ(frames[0]->width(), 1280u);
  EXPECT_EQ(frames[0]->height(), 720u);
  EXPECT_LT(FrameNumberOf(*frames[0]), FrameNumberOf(*frames[1])) << "the drawn frame number counts up";

  // A running session is stopped around each change and runs again after it.
  for (const Resolution& wanted :
       {Resolution{1920, 1080}, Resolution{3840, 2160}, Resolution{1280, 720}}) {
    ASSERT_TRUE(session->SetResolution(wanted));
    EXPECT_TRUE(session->IsRunning());
    ASSERT_TRUE(session->GetResolution(size));
    EXPECT_EQ(size, wanted);
    // Frames of the previous size may still be in the collector and would satisfy the wait, so
    // they are dropped first.
    collector->Clear();
    ASSERT_TRUE(collector->WaitFor(2));
    const auto frame = collector->frames().back();
    EXPECT_EQ(frame->width(), static_cast<uint32_t>(wanted.first));
    EXPECT_EQ(frame->height(), static_cast<uint32_t>(wanted.second));
  }

  platform::vandrel::testing::reset();
  // 640x480 is not among the camera's sizes. The lookup fails before the running stream is
  // touched, unlike a format the device refuses, which leaves the session stopped.
  EXPECT_FALSE(session->SetResolution({640, 480}));
  EXPECT_TRUE(Logged("failed to find resolution"));
  EXPECT_TRUE(session->IsRunning()) << "an unknown size changes nothing";

  ASSERT_TRUE(session->Stop());
  EXPECT_TRUE(Logged("session stopped"));
  EXPECT_FALSE(session->IsRunning());
  const size_t after_stop = collector->count();
  // This is real time, not the simulated clock: it gives a stray frame the chance to arrive after
  // Stop and spoil the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(collector->count(), after_stop) << "Stop has joined the streaming thread";

  // A stopped session changes size without starting.
  ASSERT_TRUE(session->SetResolution({3840, 2160}));
  EXPECT_FALSE(session->IsRunning());
  ASSERT_TRUE(session->GetResolution(size));
  EXPECT_EQ(size, Resolution(3840, 2160));
}

TEST(SyntheticSession, Yuy2CameraDeliversRgb) {
  auto camera = std::make_shared<pc::synthetic::SyntheticCamera>(
      pc::synthetic::Options{pc::synthetic::Encoding::kYuy2, 85, /*paced=*/false});
  auto device = ScanOne({camera});
  ASSERT_NE(device, nullptr);
  auto collector = std::make_shared<Collector>();
  auto session = device->MakeSession(collector);
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(session->Start());
  ASSERT_TRUE(collector->WaitFor(2));
  session->Stop();
  const auto frame = collector->frames().front();
  // YUY2 frames come out in RGB order, whereas decoded MJPG frames are BGR, so a receiver has to
  // look at the format.
  EXPECT_EQ(frame->format(), PixelFormat_RGB);
  EXPECT_EQ(frame->width(), 1280u);
  EXPECT_EQ(frame->height(), 720u);
  // The first frame handed on is the camera's frame 0: nothing was dropped while the stream
  // started.
  EXPECT_EQ(FrameNumberOf(*frame), 0u);
}

TEST(SyntheticSession, DestroyingARunningSessionStopsTheStreamFirst) {
  auto camera = std::make_shared<pc::synthetic::SyntheticCamera>(
      pc::synthetic::Options{pc::synthetic::Encoding::kMjpg, 85, /*paced=*/false});
  auto device = ScanOne({camera});
  ASSERT_NE(device, nullptr);
  auto collector = std::make_shared<Collector>();
  auto session = device->MakeSession(collector);
  ASSERT_TRUE(session->Start());
  ASSERT_TRUE(collector->WaitFor(1));
  // No Stop call comes first, so destruction alone has to end the stream. The count is taken right
  // afterwards and must not grow.
  session.reset();
  const size_t count = collector->count();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(collector->count(), count);
  // The device lives on and opens again.
  session = device->MakeSession(collector);
  ASSERT_NE(session, nullptr);
}

// The camera is exclusive, as hardware is: a second session on it cannot start,
// and letting it go does not stop the first one's stream.
TEST(SyntheticSession, ASecondSessionOnTheSameCameraLeavesTheFirstAlone) {
  auto camera = std::make_shared<pc::synthetic::SyntheticCamera>(
      pc::synthetic::Options{pc::synthetic::Encoding::kMjpg, 85, /*paced=*/false});
  auto device = ScanOne({camera});
  ASSERT_NE(device, nullptr);
  auto first = std::make_shared<Collector>();
  auto session = device->MakeSession(first);
  ASSERT_TRUE(session->Start());
  // Opening a second session on the camera succeeds; the refusal comes only when it tries to
  // start.
  auto second = device->MakeSession(std::make_shared<Collector>());
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->Start());
  // Destroying the second session shuts down its own side of the same camera, and that must not
  // reach the stream held by the first.
  second.reset();
  // Frames gathered earlier would prove nothing, so the wait for three starts from an empty
  // collector.
  first->Clear();
  EXPECT_TRUE(first->WaitFor(3, std::chrono::seconds(5)));
  session->Stop();
}

TEST(Scan, KeepsMjpgElseYuy2AndSkipsCamerasWithNeither) {
  using pc::MEDIASUBTYPE_MJPG;
  using pc::MEDIASUBTYPE_NV12;
  using pc::MEDIASUBTYPE_YUY2;
  platform::vandrel::testing::reset();
  // YUY2 is listed first here, yet the MJPG types are kept: the choice goes by subtype, not by the
  // camera's order.
  auto both = std::make_shared<FakeSource>("both", std::vector<pc::MediaType>{
      Mt(MEDIASUBTYPE_YUY2, 640, 480), Mt(MEDIASUBTYPE_MJPG, 1920, 1080), Mt(MEDIASUBTYPE_MJPG, 1280, 720),
      Mt(MEDIASUBTYPE_MJPG, 1280, 720, 666666)});
  auto yuy2_nv12 = std::make_shared<FakeSource>("yuy2", std::vector<pc::MediaType>{
      Mt(MEDIASUBTYPE_NV12, 640, 480), Mt(MEDIASUBTYPE_YUY2, 320, 240)});
  auto nv12 = std::make_shared<FakeSource>("nv12", std::vector<pc::MediaType>{Mt(MEDIASUBTYPE_NV12, 640, 480)}, "Only NV12");
  ScopedSources scoped({both, yuy2_nv12, nv12});

  std::vector<std::shared_ptr<Device>> devices;
  ASSERT_TRUE(ScanDevices(devices));
  // The camera with only NV12 is left out, but the scan as a whole still succeeds with the other
  // two.
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]->path, "both");
  // The list follows the camera's order without merging: 1280x720 appears twice, once for each
  // frame interval, and the YUY2 size 640x480 is gone.
  EXPECT_EQ(ResolutionsOf(*devices[0]), (std::vector<Resolution>{{1920, 1080}, {1280, 720}, {1280, 720}}));
  EXPECT_EQ(devices[1]->path, "yuy2");
  EXPECT_EQ(ResolutionsOf(*devices[1]), (std::vector<Resolution>{{320, 240}}));
  EXPECT_TRUE(Logged("Only NV12: unsupported media subtype: MEDIASUBTYPE_NV12"));
  EXPECT_TRUE(Logged("failed to find any valid media type"));
  EXPECT_TRUE(Logged("failed to make a device: failed to find a valid pin"));
  EXPECT_TRUE(Logged("raw scan"));
}

TEST(Scan, NoCameraLeavesThePreviousListAlone) {
  std::vector<std::shared_ptr<Device>> devices;
  {
    auto camera = std::make_shared<FakeSource>("cam", std::vector<pc::MediaType>{Mt(pc::MEDIASUBTYPE_MJPG, 640, 480)});
    ScopedSources scoped({camera});
    ASSERT_TRUE(ScanDevices(devices));
  }
  // The first camera's registration ended with the block above, so this scan finds no source. It
  // has to fail without clearing the list passed in.
  ScopedSources none({});
  platform::vandrel::testing::reset();
  EXPECT_FALSE(ScanDevices(devices));
  EXPECT_TRUE(Logged("failed to create CLSID_VideoInputDeviceCategory"));
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]->path, "cam");
}

// The fault mended here: a name that is not UTF-8 would make the camera list's
// JSON throw; it arrives cleaned.
TEST(Scan, NamesAndPathsAreValidUtf8ForTheCameraList) {
  // The path and the name both carry bytes that are not UTF-8. In the name, e9 and ff each become
  // one U+FFFD, while the text around them is kept.
  auto camera = std::make_shared<FakeSource>("\\\\?\\usb#vid_0c45&pid_6366#caf\xe9",
                                             std::vector<pc::MediaType>{Mt(pc::MEDIASUBTYPE_MJPG, 640, 480)},
                                             "Cam\xe9ra \xff");
  auto device = ScanOne({camera});
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->name, "Cam\xef\xbf\xbdra \xef\xbf\xbd");
  // dump() throws on invalid UTF-8 by default. It is also the one check here that covers the path.
  nlohmann::json entry = {{"id", device->path}, {"name", device->name}};
  EXPECT_NO_THROW(entry.dump());
}

TEST(SessionOpen, SetResolutionPicksTheEarlierOfTwoRates) {
  auto camera = std::make_shared<FakeSource>("cam", std::vector<pc::MediaType>{
      Mt(pc::MEDIASUBTYPE_MJPG, 1280, 720, 666666), Mt(pc::MEDIASUBTYPE_MJPG, 640, 480),
      Mt(pc::MEDIASUBTYPE_MJPG, 1280, 720, 333333)});
  auto device = ScanOne({camera});
  auto session = device->MakeSession(std::make_shared<Collector>());
  // Moves to another size first, so that the return to 1280x720 has to look a type up again.
  ASSERT_TRUE(session->SetResolution({640, 480}));
  ASSERT_TRUE(session->SetResolution({1280, 720}));
  ASSERT_TRUE(session->Start());
  // Two types are 1280x720. The one listed first wins, so the slower interval of 666666 is used
  // although 333333 is also on offer.
  EXPECT_EQ(camera->started().video_info()->AvgTimePerFrame, 666666);
}

TEST(SessionOpen, FallsBackToRenderingWhenTheDirectConnectionFails) {
  platform::vandrel::testing::reset();
  // The pin's current format is the YUY2 one, which the MJPG grabber refuses.
  auto camera = std::make_shared<FakeSource>("cam", std::vector<pc::MediaType>{
      Mt(pc::MEDIASUBTYPE_YUY2, 640, 480), Mt(pc::MEDIASUBTYPE_MJPG, 1280, 720)});
  auto device = ScanOne({camera});
  auto collector = std::make_shared<Collector>();
  auto session = device->MakeSession(collector);
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(Logged("failed to connect the graph: VFW_E_INVALIDMEDIATYPE, rendering..."));
  Resolution size;
  ASSERT_TRUE(session->GetResolution(size));
  // 1280x720 belongs to the MJPG type. Still reporting 640x480 would mean that the refused YUY2
  // format had stayed in place.
  EXPECT_EQ(size, Resolution(1280, 720));
  ASSERT_TRUE(session->Start());
  cv::Mat bgr(720, 1280, CV_8UC3, cv::Scalar(0, 0, 0));
  std::vector<uint8_t> jpeg;
  cv::imencode(".jpg", bgr, jpeg);
  ASSERT_TRUE(camera->Push(jpeg));
  // Stop hands on frames that are still decoding before it returns, so the one pushed frame can be
  // counted without waiting.
  ASSERT_TRUE(session->Stop());
  EXPECT_EQ(collector->count(), 1u);
}

TEST(SessionOpen, RecoveryModeCameraOpensUnconnected) {
  // Both cameras offer the same format and differ only in the letter case of the path, so any
  // difference in how they open comes from the path check.
  const std::vector<pc::MediaType> caps{Mt(pc::MEDIASUBTYPE_MJPG, 640, 480)};
  auto recovery = std::make_shared<FakeSource>("\\\\?\\usb#vid_0c45&pid_636d&mi_00#x", caps);
  auto upper = std::make_shared<FakeSource>("\\\\?\\USB#VID_0C45&PID_636D&MI_00#x", caps);

  platform::vandrel::testing::reset();
  auto session = ScanOne({recovery})->MakeSession(std::make_shared<Collector>());
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(Logged("the device is in recovery mode of Tessik, skipping the graph connection"));
  Resolution size;
  // The session opened, but with nothing connected there is no format to report. Start below still
  // answers true, so its result alone does not mean that frames will come.
  EXPECT_FALSE(session->GetResolution(size));
  EXPECT_TRUE(Logged("failed to get media type from sample grabber: VFW_E_NOT_CONNECTED"));
  EXPECT_TRUE(session->Start());
  EXPECT_EQ(recovery->starts(), 0) << "an unconnected graph streams nothing";

  auto upper_session = ScanOne({upper})->MakeSession(std::make_shared<Collector>());
  ASSERT_NE(upper_session, nullptr);
  EXPECT_TRUE(upper_session->GetResolution(size)) << "the check is case-sensitive";
}

TEST(SessionOpen, DeviceNotOwnedBySharedPointerThrows) {
  std::vector<OwnedMediaType> types;
  types.emplace_back(new pc::MediaType(Mt(pc::MEDIASUBTYPE_MJPG, 640, 480)));
  // The device sits on the stack. MakeSession needs a shared pointer to it, and asking for one on
  // an object no shared_ptr owns throws std::bad_weak_ptr.
  DShowDevice device("p", "n", nullptr, nullptr, std::move(types));
  EXPECT_THROW(device.MakeSession(nullptr), std::bad_weak_ptr);
}

// A media control with scripted answers, for the state rules of Start.
class ScriptedControl : public pc::MediaControl {
 public:
  pc::HRESULT run_result = pc::S_OK;
  std::vector<std::pair<pc::HRESULT, pc::GraphState>> states;  // answers to GetState, in order
  // The timeout of each GetState call, in order, noted before anything else so that queries
  // answered without the script are recorded too.
  std::vector<int> waits;
  bool lost = false;
  pc::GraphState current = pc::GraphState::kStopped;
  pc::HRESULT Run() override {
    if (lost) throw pc::DeviceLost("gone");
    // Only S_OK makes the graph running. After S_FALSE or a failure it stays as it was, and the
    // scripted states say what happens next.
    if (run_result == pc::S_OK) current = pc::GraphState::kRunning;
    return run_result;
  }
  pc::HRESULT Stop() override {
    current = pc::GraphState::kStopped;
    return pc::S_OK;
  }
  pc::HRESULT GetState(int timeout_ms, pc::GraphState* state) override {
    waits.push_back(timeout_ms);
    // With a negative timeout, or once the script has run out, the current state is given at once.
    // A negative query therefore uses up no scripted answer.
    if (states.empty() || timeout_ms < 0) {
      *state = current;
      return pc::S_OK;
    }
    auto [hr, s] = states.front();
    states.erase(states.begin());
    *state = s;
    return hr;
  }
  // Keeps the handler so that a test can play the camera's part and report a loss by calling it.
  void SetDeviceLostHandler(std::function<void(const std::string&)> handler) override {
    lost_handler = std::move(handler);
  }
  std::function<void(const std::string&)> lost_handler;
};

class RefusingConfig : public pc::StreamConfig {
 public:
  pc::HRESULT GetNumberOfCapabilities(int*, int*) override { return pc::E_NOTIMPL; }
  pc::HRESULT GetStreamCaps(int, pc::MediaType*) override { return pc::E_NOTIMPL; }
  pc::HRESULT GetFormat(pc::MediaType*) override { return pc::E_NOTIMPL; }
  // The code differs from the E_NOTIMPL of the other methods, so the log line shows that setting
  // the format was the step that failed.
  pc::HRESULT SetFormat(const pc::MediaType&) override { return pc::VFW_E_INVALIDMEDIATYPE; }
};

// Builds a session without a scan: one MJPG type of 640x480, the given control and, if wanted, a
// stream config. `types` has been moved into the device by the time the callback needs the format,
// so it is read back from there. The callback gets no delegate, so these sessions suit tests that
// look at state rather than at frames.
std::shared_ptr<DShowSession> ScriptedSession(std::shared_ptr<ScriptedControl> control,
                                              std::shared_ptr<pc::StreamConfig> config = nullptr) {
  std::vector<OwnedMediaType> types;
  types.emplace_back(new pc::MediaType(Mt(pc::MEDIASUBTYPE_MJPG, 640, 480)));
  auto device = std::make_shared<DShowDevice>("p", "n", nullptr, std::move(config), std::move(types));
  auto callback = std::make_shared<DShowCallback>(nullptr, *device->media_types.front());
  return std::make_shared<DShowSession>(device, std::move(control), nullptr, std::move(callback));
}

TEST(SessionState, StartWaitsForTheGraphAsTheStateRulesSay) {
  using S = pc::GraphState;
  struct Case {
    const char* what;
    pc::HRESULT run;
    std::vector<std::pair<pc::HRESULT, S>> states;
    bool result;
    // The timeouts Start is expected to use. Comparing them catches a needless or missing query
    // even when the result is right.
    std::vector<int> waits;
  };
  // S_OK from Run needs no query. Otherwise Start asks with 200 ms, and an intermediate answer
  // earns one more query with 1000 ms; a second intermediate answer means failure, with no third
  // try. A failing Run is followed by a query as well, and a stopped graph then gives false.
  const Case cases[] = {
      {"runs at once", pc::S_OK, {}, true, {}},
      {"running within 200 ms", pc::S_FALSE, {{pc::S_OK, S::kRunning}}, true, {200}},
      {"still changing, then running", pc::S_FALSE,
       {{pc::VFW_S_STATE_INTERMEDIATE, S::kPaused}, {pc::S_OK, S::kRunning}}, true, {200, 1000}},
      {"still changing after the second wait", pc::S_FALSE,
       {{pc::VFW_S_STATE_INTERMEDIATE, S::kPaused}, {pc::VFW_S_STATE_INTERMEDIATE, S::kPaused}}, false, {200, 1000}},
      {"stopped", pc::E_FAIL, {{pc::S_OK, S::kStopped}}, false, {200}},
  };
  for (const Case& c : cases) {
    // A new control for each case, since answers are used up and waits pile up as the session
    // runs.
    auto control = std::make_shared<ScriptedControl>();
    control->run_result = c.run;
    control->states = c.states;
    auto session = ScriptedSession(control);
    EXPECT_EQ(session->Start(), c.result) << c.what;
    EXPECT_EQ(control->waits, c.waits) << c.what;
  }
}

TEST(SessionState, LostDeviceOnStartBecomesDomainError) {
  auto control = std::make_shared<ScriptedControl>();
  // Makes Run throw DeviceLost. The session has to turn that into std::domain_error with a fixed
  // text, so the detail "gone" does not appear in it.
  control->lost = true;
  auto session = ScriptedSession(control);
  platform::vandrel::testing::reset();
  try {
    session->Start();
    // Reached only if Start returns. An exception of another type passes the handler below and
    // fails the test too.
    FAIL() << "no exception";
  } catch (const std::domain_error& e) {
    EXPECT_STREQ(e.what(), "OS-level exception. Likely DShow segmentation fault. Ignoring.");
  }
  EXPECT_TRUE(Logged("OS-level exception. Likely DShow segmentation fault. Ignoring."));
}

// A stream that ends underneath a running session: the session says so at
// once, answers stopped, changes size and starts a fresh stream.
TEST(SessionState, AStreamLostWhileRunningIsReportedAndTheSessionStartsAfresh) {
  auto camera = std::make_shared<FakeSource>("cam", std::vector<pc::MediaType>{
      Mt(pc::MEDIASUBTYPE_MJPG, 1280, 720), Mt(pc::MEDIASUBTYPE_MJPG, 640, 480)});
  auto device = ScanOne({camera});
  ASSERT_NE(device, nullptr);
  auto collector = std::make_shared<Collector>();
  auto session = device->MakeSession(collector);
  ASSERT_TRUE(session->Start());
  platform::vandrel::testing::reset();
  // The loss has been reported by the time this returns, so the next line can read it without
  // waiting.
  ASSERT_TRUE(camera->EndStream("gone in the middle"));
  EXPECT_EQ(collector->losses(), std::vector<std::string>{"gone in the middle"}) << "reported as it happens";
  EXPECT_TRUE(Logged("the camera was lost while streaming: gone in the middle"));
  EXPECT_FALSE(session->IsRunning());
  ASSERT_TRUE(session->SetResolution({640, 480})) << "nothing streams the old format any more";
  EXPECT_FALSE(session->IsRunning());
  ASSERT_TRUE(session->Start());
  // One start for each Start call: changing the size after the loss began no stream of its own.
  EXPECT_EQ(camera->starts(), 2);
  // The new stream took the size set while nothing was running, not the 1280x720 it had when the
  // camera was lost.
  EXPECT_EQ(camera->started().video_info()->bmiHeader.biWidth, 640);
  EXPECT_TRUE(session->IsRunning());
}

TEST(SessionState, ALostReportReachesTheDelegateOnlyWhileItLives) {
  // The test keeps its own reference, so the control outlives the session and its handler can be
  // looked at after the session is gone.
  auto control = std::make_shared<ScriptedControl>();
  std::vector<OwnedMediaType> types;
  types.emplace_back(new pc::MediaType(Mt(pc::MEDIASUBTYPE_MJPG, 640, 480)));
  auto device = std::make_shared<DShowDevice>("p", "n", nullptr, nullptr, std::move(types));
  auto collector = std::make_shared<Collector>();
  auto session = std::make_shared<DShowSession>(
      device, control, nullptr, std::make_shared<DShowCallback>(collector, *device->media_types.front()));
  ASSERT_TRUE(control->lost_handler) << "every session listens";
  control->lost_handler("unplugged");
  EXPECT_EQ(collector->losses(), std::vector<std::string>{"unplugged"});
  collector.reset();
  control->lost_handler("again");  // the receiver is gone: nothing to call
  // A handler left in the control would point at a destroyed session, so the session has to take
  // it out as it goes.
  session.reset();
  EXPECT_FALSE(control->lost_handler) << "a destroyed session no longer listens";
}

// What a receiver heard, in order: "frame" or "lost".
class Events : public Delegate {
 public:
  void on_frame(std::shared_ptr<image::Image>) override { Add("frame"); }
  void on_device_lost(const std::string&) override { Add("lost"); }
  // A copy made under the lock, because frames are added from the decoding side.
  std::vector<std::string> heard() {
    platform::MutexLock lock(mutex_);
    return heard_;
  }

 private:
  void Add(const char* what) {
    platform::MutexLock lock(mutex_);
    heard_.push_back(what);
  }
  platform::Mutex mutex_;
  std::vector<std::string> heard_ ABSL_GUARDED_BY(mutex_);
};

// A frame still decoding when the stream ends, by Stop or by a lost camera, is
// handed on before Stop returns or the loss is told; none comes later.
TEST(SessionState, FramesStillDecodingGoOnBeforeStopReturnsOrTheLossIsTold) {
  struct Case {
    const char* what;
    // Ends the stream in one of two ways. Both have to wait for the frame in progress, but only a
    // loss adds an event of its own, and after the frame.
    std::function<void(DShowSession&, ScriptedControl&)> end;
    std::vector<std::string> heard;
  };
  const Case cases[] = {
      {"Stop", [](DShowSession& session, ScriptedControl&) { EXPECT_TRUE(session.Stop()); }, {"frame"}},
      {"lost", [](DShowSession&, ScriptedControl& control) { control.lost_handler("unplugged"); }, {"frame", "lost"}},
  };
  for (const Case& c : cases) {
    auto control = std::make_shared<ScriptedControl>();
    std::vector<OwnedMediaType> types;
    types.emplace_back(new pc::MediaType(Mt(pc::MEDIASUBTYPE_MJPG, 2, 2)));
    auto device = std::make_shared<DShowDevice>("p", "n", nullptr, nullptr, std::move(types));
    auto events = std::make_shared<Events>();
    // The gate is captured by reference in the decoder and the drain hook, so it is declared
    // before the callback and session that use them and is destroyed after both.
    testing::Gate held;
    DecodeOptions options;
    // Stands in for the JPEG decoder: it blocks until the gate opens, then gives a 2x2 picture
    // matching the media type. The sample's bytes are never parsed, so 100 ones will do.
    options.decode_mjpg = [&held](const uint8_t*, size_t) {
      held.Pass();
      return cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(0));
    };
    // The decode is let go only by the drain: one that is skipped leaves it held.
    options.on_drain = [&held] { held.Open(); };
    auto callback = std::make_shared<DShowCallback>(events, *device->media_types.front(), std::move(options));
    auto session = std::make_shared<DShowSession>(device, control, nullptr, callback);
    ASSERT_TRUE(session->Start()) << c.what;
    std::vector<uint8_t> bytes(100, 1);
    pc::MediaSample sample;
    sample.data = bytes.data();
    sample.length = static_cast<int32_t>(bytes.size());
    // The decode cannot finish while the gate is shut, so this call returning at all shows that
    // decoding is done elsewhere.
    ASSERT_EQ(callback->SampleCB(0, &sample), pc::S_OK) << c.what;
    // Waits until the decode has begun. Without this the stream could end before there was a frame
    // in progress, and the case would test nothing.
    ASSERT_TRUE(held.WaitReached()) << c.what;
    c.end(*session, *control);
    // Read at once, without waiting: the frame must already have been heard when the ending call
    // returned.
    EXPECT_EQ(events->heard(), c.heard) << c.what;
    // If the drain was skipped, the check above has failed and the gate is still shut. Opening it
    // lets the decode finish, so that destruction does not hang.
    held.Open();
    session.reset();
    callback.reset();
    EXPECT_EQ(events->heard(), c.heard) << c.what << ": nothing after";
  }
}

TEST(SessionState, FailedFormatChangeLeavesTheSessionStopped) {
  auto control = std::make_shared<ScriptedControl>();
  auto session = ScriptedSession(control, std::make_shared<RefusingConfig>());
  ASSERT_TRUE(session->Start());
  platform::vandrel::testing::reset();
  // 640x480 is a listed size, so the change gets as far as stopping the stream and setting the
  // format. When that is refused the stream is not started again.
  EXPECT_FALSE(session->SetResolution({640, 480}));
  EXPECT_TRUE(Logged("failed to set stream capture config: VFW_E_INVALIDMEDIATYPE"));
  EXPECT_FALSE(session->IsRunning());
}

// The V4L2 backing under the whole capture layer, on a canned camera.
TEST(V4l2Session, CannedCameraIsListedWithItsUsbIdsAndStreamsDecodedFrames) {
  cv::Mat picture(480, 640, CV_8UC3, cv::Scalar(200, 100, 50));
  std::vector<uint8_t> jpeg;
  cv::imencode(".jpg", picture, jpeg);
  pc::v4l2::FakeDevice cam;
  cam.card = "USB Camera";
  cam.usb = pc::v4l2::UsbIds{0x0c45, 0x6366, 0};
  // The YUYV format comes first and must be passed over for MJPEG. Of the MJPEG sizes, 640x480 has
  // two rates and so fills two places in the list expected below.
  cam.formats = {
      {V4L2_PIX_FMT_YUYV, {{640, 480, {{1, 30}}}}},
      {V4L2_PIX_FMT_MJPEG, {{640, 480, {{1, 30}, {1, 15}}}, {320, 240, {{1, 30}}}}},
  };
  // Captures `jpeg` by reference, so the picture has to stay alive for as long as the camera can
  // stream.
  cam.frame = [&](uint64_t, uint32_t, uint32_t) { return jpeg; };
  auto io = std::make_shared<pc::v4l2::FakeIo>(std::vector<pc::v4l2::FakeDevice>{cam});

  auto device = ScanOne(pc::v4l2::EnumerateDevices(io));
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->name, "USB Camera");
  // The ids 0c45, 6366 and interface 0 show up as vid, pid and mi_00, the form in which the layer
  // recognises particular cameras.
  EXPECT_EQ(device->path,
            "\\\\?\\usb#vid_0c45&pid_6366&mi_00#usb-0000:00:14.0-1#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global");
  EXPECT_EQ(ResolutionsOf(*device), (std::vector<Resolution>{{640, 480}, {640, 480}, {320, 240}}));

  auto collector = std::make_shared<Collector>();
  auto session = device->MakeSession(collector);
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(session->Start());
  ASSERT_TRUE(collector->WaitFor(3));
  EXPECT_EQ(io->applied("/dev/video0").pixel_format, static_cast<uint32_t>(V4L2_PIX_FMT_MJPEG));
  // The rate of 1/30 second is asked for in 100 ns units, 333333, the same units the media types
  // use.
  EXPECT_EQ(io->applied("/dev/video0").interval_numerator, 333333u);
  const auto frame = collector->frames().front();
  EXPECT_EQ(frame->format(), PixelFormat_BGR);
  EXPECT_EQ(frame->width(), 640u);
  ASSERT_TRUE(session->Stop());
  // Stop has to give the device back completely, with no descriptor left open.
  EXPECT_EQ(io->open_fds(), 0);

  io->Unplug("/dev/video0");
  // The camera went away after the scan, so only Start can notice. It throws the same
  // std::domain_error as for a device lost in Run.
  EXPECT_THROW(session->Start(), std::domain_error);
  EXPECT_FALSE(session->IsRunning());
}

// The camera unplugged mid-stream: the session stops answering running and the
// loss reaches the delegate while it happens, not at the next start.
TEST(V4l2Session, ACameraUnpluggedWhileStreamingIsReportedLostAtOnce) {
  struct Case {
    const char* what;
    std::function<void(pc::v4l2::FakeIo&)> unplug;
  };
  // A streaming thread can learn of the loss at two points, while waiting for a frame or while
  // taking a ready one out of the queue. Both must lead to the same report.
  const Case cases[] = {
      {"the wait for a frame fails", [](pc::v4l2::FakeIo& io) { io.Unplug("/dev/video0"); }},
      {"dequeueing a ready frame fails",
       [](pc::v4l2::FakeIo& io) { io.FailIoctl("/dev/video0", VIDIOC_DQBUF, ENODEV); }},
  };
  cv::Mat picture(480, 640, CV_8UC3, cv::Scalar(10, 20, 30));
  std::vector<uint8_t> jpeg;
  cv::imencode(".jpg", picture, jpeg);
  for (const Case& c : cases) {
    pc::v4l2::FakeDevice cam;
    cam.formats = {{V4L2_PIX_FMT_MJPEG, {{640, 480, {{1, 30}}}}}};
    cam.frame = [&](uint64_t, uint32_t, uint32_t) { return jpeg; };
    auto io = std::make_shared<pc::v4l2::FakeIo>(std::vector<pc::v4l2::FakeDevice>{cam});
    auto device = ScanOne(pc::v4l2::EnumerateDevices(io));
    ASSERT_NE(device, nullptr) << c.what;
    auto collector = std::make_shared<Collector>();
    auto session = device->MakeSession(collector);
    ASSERT_TRUE(session->Start()) << c.what;
    ASSERT_TRUE(collector->WaitFor(1)) << c.what;
    // Shows that the session was running beforehand, so the stopped answer further down is due to
    // the loss.
    EXPECT_TRUE(session->IsRunning()) << c.what;

    c.unplug(*io);
    // The loss is noticed while streaming, not in the call that pulls the plug, so the test has to
    // wait for it.
    ASSERT_TRUE(collector->WaitForLoss()) << c.what;
    // The state is checked right after the report, so a receiver that asks once it has been told
    // already finds the session stopped.
    EXPECT_FALSE(session->IsRunning()) << c.what;
    // Exactly one report is expected per lost stream, carrying the system's text for ENODEV.
    ASSERT_EQ(collector->losses().size(), 1u) << c.what;
    EXPECT_NE(collector->losses()[0].find("No such device"), std::string::npos) << collector->losses()[0];
    // Stopping after a loss still succeeds, and afterwards no descriptor may remain open.
    ASSERT_TRUE(session->Stop()) << c.what;
    EXPECT_EQ(io->open_fds(), 0) << "the ended stream is released: " << c.what;
  }
}

}  // namespace
}  // namespace capture
