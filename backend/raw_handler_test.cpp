#include "backend/raw_handler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "backend/device_test_support.h"
#include "capture/callback.h"
#include "image/image.h"
#include "image/plain/pixel_format.h"
#include "opencl/cl.h"
#include "platform/base/clock.h"
#include "platform/capture/media_type.h"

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
    ++frames;
    if (throw_cl) {
      throw_cl = false;
      throw cl::Error(-5, "clEnqueueReadBuffer");
    }
    if (hold) hold(image);
  }
  int frames = 0;
  bool throw_cl = false;
  std::function<void(const std::shared_ptr<image::Image>&)> hold;
};

struct RawHandlerTest : ::testing::Test {
  void SetUp() override {
    platform::vandrel::testing::reset();
    current_device = nullptr;
    handler = std::make_unique<RawHandler>(endpoint, clock);
    handler->set_frame_delegate(next);
    TakePublished(endpoint);
  }
  void TearDown() override { current_device = nullptr; }

  // A frame that the pacer admits.
  void AdmittedFrame(std::shared_ptr<image::Image> image = Frame()) {
    clock->Advance(2s);
    handler->delegate()->on_frame(std::move(image));
  }

  std::shared_ptr<Event::Endpoint> endpoint = running_endpoint();
  std::shared_ptr<platform::base::SimulatedClock> clock = std::make_shared<platform::base::SimulatedClock>();
  std::shared_ptr<Next> next = std::make_shared<Next>();
  std::unique_ptr<RawHandler> handler;
};

TEST_F(RawHandlerTest, CaptureRequestsWithoutAStartOrStop) {
  EXPECT_EQ(Call(*handler, "raw.capture", 1), Rejected("wrong input"));
  EXPECT_EQ(Call(*handler, "raw.capture", "true"), Rejected("wrong input"));
  EXPECT_EQ(Call(*handler, "raw.capture", true), Rejected("session is null"));

  auto session = std::make_shared<FakeSession>();
  handler->set_session(session);
  EXPECT_EQ(TakePublished(endpoint), (std::vector<Published>{{"raw", "raw_capture", false}}));
  EXPECT_EQ(Call(*handler, "raw.capture", false), Rejected("already stopped"));
  session->running = true;
  EXPECT_EQ(Call(*handler, "raw.capture", true), Rejected("already started"));
  session->stop_ok = false;
  EXPECT_EQ(Call(*handler, "raw.capture", false), Rejected("failed to stop the camera"));
  EXPECT_TRUE(TakePublished(endpoint).empty());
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
  std::vector<std::pair<std::string, Json>> answers;
  std::vector<Published> before_answer, after_answer;
};

Observed StartOnce(RawHandler& handler, const std::shared_ptr<Event::Endpoint>& endpoint) {
  Observed seen;
  auto p = promise::make_promise<Json, Json>();
  auto record = [&](const std::string& kind, const Json& v) {
    seen.answers.emplace_back(kind, v);
    auto now = TakePublished(endpoint);
    seen.before_answer.insert(seen.before_answer.end(), now.begin(), now.end());
  };
  p->resolve_callback = [&](const Json& v) { record("resolve", v); };
  p->reject_callback = [&](const Json& e) { record("reject", e); };
  handler.handle(p, "raw.capture", true);
  seen.after_answer = TakePublished(endpoint);
  return seen;
}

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
  EXPECT_EQ(device->last_delegate, handler->delegate());
  EXPECT_EQ(handler->session(), reopened);
  EXPECT_TRUE(reopened->calls.empty());  // not started
  EXPECT_EQ(Logged("backend"),
            (std::vector<std::string>{"Failed to start the camera. Attempting to recover by resetting the camera."}));
}

TEST_F(RawHandlerTest, FailedReopenIsLoggedNotAnsweredAgain) {
  struct Case {
    const char* name;
    bool with_device;
  };
  for (const Case& c : {Case{"no current device", false}, Case{"device gives no session", true}}) {
    SCOPED_TRACE(c.name);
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
    EXPECT_TRUE(seen.after_answer.empty());
    EXPECT_EQ(handler->session(), nullptr);
    EXPECT_EQ(Logged("backend"),
              (std::vector<std::string>{"Failed to start the camera. Attempting to recover by resetting the camera.",
                                        "failed to get new session"}));
  }
}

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

TEST_F(RawHandlerTest, CameraLostWhileStreamingAsksForAHardReset) {
  handler->delegate()->on_device_lost("VIDIOC_DQBUF: No such device");
  EXPECT_EQ(TakePublished(endpoint), (std::vector<Published>{{"raw", "raw_capture_failed", nullptr},
                                                             {"sonix", "hard_reset", nullptr}}));
  auto logged = Logged("backend");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1], "Detecting DShow crash. Forcing a hard reset to attempt a recovery.");
}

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
    s.resize(static_cast<size_t>(in.gcount()));
    return s;
  }
  // Files in the folder other than `keep`: a write must leave nothing behind.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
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
  handler->delegate()->on_frame(Frame(2, 2));  // skipped by the pacer: nothing to serve anyway
  ASSERT_EQ(answers.seen, (std::vector<std::pair<std::string, Json>>{Resolved(true)}));
  EXPECT_EQ(handler->delegate()->requests.count(), 0);
  cv::Mat written = cv::imread(target.string(), cv::IMREAD_COLOR);
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(cv::norm(written, std::static_pointer_cast<image::CVImage>(frame)->mat(), cv::NORM_INF), 0);
  EXPECT_EQ(Leftovers(), (std::vector<std::string>{"shot.png"}));
  EXPECT_EQ(Logged("raw"), (std::vector<std::string>{"save snapshot to " + target.string()}));
}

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
  EXPECT_EQ(Leftovers(), (std::vector<std::string>{"a.bmp", "a.jpeg", "a.jpg", "a.png"}));
}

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
    EXPECT_EQ(next->frames, before + 1);  // the frames go on
    EXPECT_EQ(answers.seen, (std::vector<std::pair<std::string, Json>>{c.answer}));
  }
  EXPECT_TRUE(fs::is_symlink(folder / "link.png"));
  EXPECT_EQ(Bytes(victim, 100), "keep me");
  EXPECT_TRUE(fs::is_directory(folder / "dir.png"));
  EXPECT_EQ(Bytes(folder / "old.png", 4), "\x89PNG");
  EXPECT_EQ(Leftovers(), (std::vector<std::string>{"dir.png", "link.png", "old.png", "victim.txt"}));
}

TEST_F(SnapshotTest, TheSnapshotEventAndOtherQueuedRequests) {
  EXPECT_TRUE(handler->dispatch(MakeEvent("raw", "snapshot", Json{{"save_location", (folder / "e.png").string()}})));
  Answers other;
  handler->delegate()->requests.push(rpc::Request{other.promise(), "zoom", nullptr});
  AdmittedFrame();
  EXPECT_TRUE(fs::exists(folder / "e.png"));
  EXPECT_EQ(other.seen, (std::vector<std::pair<std::string, Json>>{Rejected("raw delegate: unknown method: zoom")}));
}

TEST_F(SnapshotTest, WithoutACameraNodeRequestsAreStillServed) {
  next.reset();
  Answers answers;
  handler->handle(answers.promise(), "snapshot", Json{{"save_location", (folder / "n.png").string()}});
  AdmittedFrame();
  EXPECT_EQ(answers.seen, (std::vector<std::pair<std::string, Json>>{Resolved(true)}));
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
    TakePublished(endpoint);
    EXPECT_EQ(handler->dispatch(c.event), c.handled);
    EXPECT_EQ(session->calls, c.calls);
    EXPECT_TRUE(TakePublished(endpoint).empty());
  }
}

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
