/*
 * Drives the handler through its method table and dispatcher with fake cameras in place of the
 * platform's scan, and checks both the answers and the events left on the bus. Call returns how a
 * promise settled, and TakePublished empties the record of events, so a test that compares events
 * first drains what earlier steps published. A scan has to come before a select, because a camera
 * is looked up in the list of the last successful scan. The teardown tests destroy the handler
 * themselves and keep shared pointers to the session, receiver or camera node to see what
 * happened.
 */
#include "backend/handler.h"

#include <unistd.h>

#include "backend/device_test_support.h"
#include "backend/testing/pipeline_parts.h"
#include "image/image.h"
#include "image/plain/pixel_format.h"
#include "pipeline/camera_node.h"

namespace backend {
namespace {

using namespace backend::testing;

struct HandlerTest : ::testing::Test {
  void SetUp() override {
    platform::vandrel::testing::reset();
    current_device = nullptr;
    cam1->sizes = {{1920, 1080}, {1280, 720}, {1280, 720}};
    cam2->sizes = {{640, 480}};
    HandlerOptions options;
    // The lambda reads scan_ok and found when it is called, so a test can change either after the
    // handler is built. On failure it leaves the output list untouched.
    options.scan = [this](std::vector<std::shared_ptr<capture::Device>>& devices) {
      ++scans;
      if (!scan_ok) return false;
      devices = found;
      return true;
    };
    // The process id keeps two test processes running at once from using the same mapping name.
    options.pipeline.mapping_name = "TessikFMO-handler-test-" + std::to_string(::getpid());
    handler = std::make_unique<Handler>(endpoint, std::move(options));
    // Drops whatever construction published, so a test's first comparison sees its own events
    // only.
    TakePublished(endpoint);
  }
  void TearDown() override {
    // The handler goes before the global it works with. Clearing current_device then keeps this
    // test's camera from showing up as the current one in the next test.
    handler.reset();
    current_device = nullptr;
  }
  // Scans and selects `id`; the bus is left empty.
  void Select(const std::string& id) {
    // A failed ASSERT returns from this helper only; the calling test carries on after it.
    ASSERT_EQ(Call(*handler, "raw.scan", nullptr).first, "resolve");
    ASSERT_EQ(Call(*handler, "raw.set", id), Resolved(true));
    TakePublished(endpoint);
  }

  std::shared_ptr<Event::Endpoint> endpoint = running_endpoint();
  std::shared_ptr<FakeDevice> cam1 = std::make_shared<FakeDevice>("\\\\?\\usb#vid_0c45&pid_6366#1", "Tessik Camera - Raw");
  std::shared_ptr<FakeDevice> cam2 = std::make_shared<FakeDevice>("\\\\?\\usb#vid_046d&pid_0825#2", "Other Camera");
  // Declared after cam1 and cam2 because its initialiser copies their pointers.
  std::vector<std::shared_ptr<capture::Device>> found{cam1, cam2};
  bool scan_ok = true;
  int scans = 0;
  std::unique_ptr<Handler> handler;
};

TEST_F(HandlerTest, ScanListsTheCamerasByIdAndAFailedScanKeepsThem) {
  Json answer;
  std::vector<Published> before_answer;
  auto p = promise::make_promise<Json, Json>();
  // The bus is drained inside the resolve callback, so before_answer holds just the events
  // published before the answer. A raw_list event sent after resolving would be missing from it.
  p->resolve_callback = [&](const Json& v) {
    answer = v;
    before_answer = TakePublished(endpoint);
  };
  handler->handle(p, "raw.scan", "ignored");
  // Keyed by device path, which is repeated as "id". The duplicate 1280x720 entry of cam1 is
  // expected twice: the scan does not merge equal sizes.
  const Json expected = {
      {cam1->path,
       {{"id", cam1->path}, {"name", "Tessik Camera - Raw"}, {"resolutions_list", {{1920, 1080}, {1280, 720}, {1280, 720}}}}},
      {cam2->path, {{"id", cam2->path}, {"name", "Other Camera"}, {"resolutions_list", {{640, 480}}}}},
  };
  EXPECT_EQ(answer, expected);
  EXPECT_EQ(before_answer, (std::vector<Published>{{"raw", "raw_list", expected}}));

  // A failed scan publishes nothing and leaves both cameras in the list, so cam2 can still be
  // selected.
  scan_ok = false;
  EXPECT_EQ(Call(*handler, "raw.scan", nullptr), Rejected("failed to get raw cameras"));
  EXPECT_TRUE(TakePublished(endpoint).empty());
  EXPECT_EQ(handler->cameras().size(), 2u);
  EXPECT_EQ(Call(*handler, "raw.set", cam2->path), Resolved(true));

  // A successful scan that finds nothing does replace the list: the answer is an empty object, not
  // an error, and cam2 can no longer be found.
  scan_ok = true;
  found.clear();
  EXPECT_EQ(Call(*handler, "raw.scan", nullptr), Resolved(Json::object()));
  EXPECT_EQ(Call(*handler, "raw.set", cam2->path), Rejected("unable to find camera"));
}

TEST_F(HandlerTest, SetSelectsReplacesAndDeselects) {
  ASSERT_EQ(Call(*handler, "raw.scan", nullptr).first, "resolve");
  TakePublished(endpoint);
  // Neither a string nor null. Null is left out because it is the valid request to deselect.
  for (Json bad : {Json(5), Json(true), Json::object(), Json::array({cam1->path})}) {
    EXPECT_EQ(Call(*handler, "raw.set", bad), Rejected("invalid param"));
  }
  // A real id without its first character: only the whole id matches. The refusal publishes
  // nothing and leaves current_device null.
  EXPECT_EQ(Call(*handler, "raw.set", cam1->path.substr(1)), Rejected("unable to find camera"));
  EXPECT_TRUE(TakePublished(endpoint).empty());
  EXPECT_EQ(current_device, nullptr);

  for (int round = 0; round < 2; ++round) {  // the same id again opens a new session
    SCOPED_TRACE(round);
    auto session = std::make_shared<FakeSession>();
    // Each round queues its own session, so finding it in the handler proves that selecting the
    // same id opened a new one instead of keeping the old.
    cam1->sessions.push_back(session);
    EXPECT_EQ(Call(*handler, "raw.set", cam1->path), Resolved(true));
    EXPECT_EQ(TakePublished(endpoint),
              (std::vector<Published>{{"raw", "raw_capture", false}, {"raw", "raw_id", cam1->path}}));
    EXPECT_EQ(current_device, cam1);
    EXPECT_EQ(handler->selected_session(), session);
    EXPECT_EQ(handler->session(), session);
    EXPECT_EQ(cam1->last_delegate, handler->delegate());
    EXPECT_TRUE(session->calls.empty());  // not started
  }

  // Held for the use count below: 1 means this copy is the last owner, so neither
  // selected_session() nor session() keeps the camera's session alive.
  auto selected = handler->selected_session();
  EXPECT_EQ(Call(*handler, "raw.set", nullptr), Resolved(true));
  EXPECT_EQ(TakePublished(endpoint), (std::vector<Published>{{"raw", "raw_capture", false},
                                                             {"uvc", "uvc_info", Json::object()},
                                                             {"uvc", "features", Json::array()},
                                                             {"raw", "raw_id", nullptr}}));
  EXPECT_EQ(handler->selected_session(), nullptr);
  EXPECT_EQ(handler->session(), nullptr);
  EXPECT_EQ(current_device, cam1);  // left as it was
  EXPECT_EQ(selected.use_count(), 1);  // released by the handler

  // Deselecting with nothing selected still detaches and answers.
  EXPECT_EQ(Call(*handler, "raw.set", nullptr), Resolved(true));
  EXPECT_EQ(TakePublished(endpoint).size(), 4u);
}

TEST_F(HandlerTest, FailedSelectKeepsTheSelectedCameraAndItsDevice) {
  Select(cam1->path);
  auto selected = handler->selected_session();
  // A null entry makes the fake camera's next open yield no session. The failure must come before
  // any state changes: no event, same session, same current device.
  cam2->sessions.push_back(nullptr);
  EXPECT_EQ(Call(*handler, "raw.set", cam2->path), Rejected("failed to get new session"));
  EXPECT_TRUE(TakePublished(endpoint).empty());
  EXPECT_EQ(handler->selected_session(), selected);
  EXPECT_EQ(handler->session(), selected);
  EXPECT_EQ(current_device, cam1);

  // So a failed start of the kept session can still reopen the camera.
  auto reopened = std::make_shared<FakeSession>();
  // The kept session fails its start and cam1 has a second one ready. The capture request is still
  // rejected, yet session() is now the reopened one, which came from cam1. Had current_device
  // moved to cam2, the reopen would have gone to the wrong camera.
  std::static_pointer_cast<FakeSession>(selected)->starts = {FakeSession::Outcome::kFail};
  cam1->sessions.push_back(reopened);
  EXPECT_EQ(Call(*handler, "raw.capture", true), Rejected("failed to start the camera"));
  EXPECT_EQ(handler->session(), reopened);
}

TEST_F(HandlerTest, ConnectNeedsADirectShowSession) {
  // With no session the request is refused before the published controls are touched.
  EXPECT_EQ(Call(*handler, "uvc.connect", nullptr), Rejected("session is null"));
  EXPECT_TRUE(TakePublished(endpoint).empty());

  Select(cam1->path);
  // The fake session is of another kind. This refusal, unlike the one above, comes with the two
  // events that empty the published info and features.
  EXPECT_EQ(Call(*handler, "uvc.connect", nullptr), Rejected("invalid dshow session"));
  EXPECT_EQ(TakePublished(endpoint),
            (std::vector<Published>{{"uvc", "uvc_info", Json::object()}, {"uvc", "features", Json::array()}}));

  // Disconnecting succeeds with nothing connected and publishes the same two empty values.
  EXPECT_EQ(Call(*handler, "uvc.disconnect", nullptr), Resolved(true));
  EXPECT_EQ(TakePublished(endpoint),
            (std::vector<Published>{{"uvc", "uvc_info", Json::object()}, {"uvc", "features", Json::array()}}));
}

TEST_F(HandlerTest, PermissionsAreGranted) {
  // Requesting and checking give the same answer here, because the platform status is known and
  // granted for both kinds.
  for (const char* method : {"raw.cam_perm", "raw.mic_perm", "raw.check_cam_perm", "raw.check_mic_perm"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(Call(*handler, method, nullptr), Resolved(true));
  }
}

TEST_F(HandlerTest, CrashAndBreakEventsFailWithoutEndingTheProcess) {
  // The event counts as not handled, and its text payload must turn up in the log.
  EXPECT_FALSE(handler->dispatch(MakeEvent("backend", "crash_backend", "requested by the test")));
  bool logged = false;
  for (const auto& line : platform::vandrel::testing::logged())
    logged |= line.message.find("requested by the test") != std::string::npos;
  EXPECT_TRUE(logged);
  // Payloads that are not strings must take the same path without throwing on the conversion.
  for (Json other : {Json(true), Json(3), Json(nullptr)}) {
    EXPECT_FALSE(handler->dispatch(MakeEvent("backend", "crash_backend", other)));
  }
  EXPECT_FALSE(handler->dispatch(MakeEvent("backend", "break_event", nullptr)));
}

TEST_F(HandlerTest, TeardownStopsTheCameraAndClosesTheFrameReceiver) {
  Select(cam1->path);
  auto session = std::static_pointer_cast<FakeSession>(handler->selected_session());
  // Set by hand, since no test step starts the capture; teardown then has a running camera to
  // stop.
  session->running = true;
  // This shared pointer keeps the receiver alive past the handler, so a late frame can be sent to
  // it.
  std::shared_ptr<internal::raw_event_delegate> receiver = handler->delegate();
  handler.reset();
  EXPECT_EQ(session->calls, (std::vector<std::string>{"stop"}));
  // A frame that still arrives through a session held elsewhere goes nowhere.
  struct Counter : capture::Delegate {
    int frames = 0;
    void on_frame(std::shared_ptr<image::Image>) override { ++frames; }
  };
  auto counter = std::make_shared<Counter>();
  // Attached after the teardown, so a count of zero comes from the receiver being closed and not
  // from its having no delegate to call.
  receiver->frame_delegate = counter;
  cv::Mat bgr(2, 2, CV_8UC3, cv::Scalar(1, 2, 3));
  receiver->on_frame(image::MakeCVImage(bgr, PixelFormat_BGR));
  EXPECT_EQ(counter->frames, 0);
  bool destroyed = false;
  for (const auto& line : platform::vandrel::testing::logged())
    destroyed |= line.tag == "backend" && line.message == "backend handler is destroyed";
  EXPECT_TRUE(destroyed);
}

// A session stopping hands on the frames it was still decoding, as a capture
// session does: at teardown they are dropped at the closed receiver, not
// handed one after the other through the pipeline that is about to go.
TEST_F(HandlerTest, FramesStillDecodingAtTeardownDoNotEnterThePipeline) {
  // Delivers one more frame from inside Stop, before the stop is recorded. The receiver therefore
  // has to be shut before the session is stopped, or that frame goes through.
  struct DrainingSession : FakeSession {
    std::shared_ptr<capture::Delegate> receiver;
    bool Stop() override {
      cv::Mat bgr(2, 2, CV_8UC3, cv::Scalar(1, 2, 3));
      if (receiver) receiver->on_frame(image::MakeCVImage(bgr, PixelFormat_BGR));
      return FakeSession::Stop();
    }
  };
  auto session = std::make_shared<DrainingSession>();
  session->receiver = handler->delegate();
  // Queued before the select, so that opening cam1 hands out this session.
  cam1->sessions.push_back(session);
  Select(cam1->path);
  session->running = true;
  // Holding the node lets its frame counter be read after the handler is gone.
  std::shared_ptr<CameraNode> camera = PipelineParts::camera(*handler);
  handler.reset();
  EXPECT_EQ(session->calls, (std::vector<std::string>{"stop"}));
  EXPECT_EQ(camera->same_size_frames(), 0u) << "a frame entered the pipeline during teardown";
}

}  // namespace
}  // namespace backend
