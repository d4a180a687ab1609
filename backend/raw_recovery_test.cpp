/*
 * Checks what the bus, the log and the selected session show after a camera fails to start or
 * disappears. Most tests drive the handler alone: StartFailing selects a session with a scripted
 * outcome, StartOnce sorts the bus traffic by whether it came before or after the answer, and the
 * test then checks the recovery that followed. The last test runs the whole handler over a
 * scripted camera, where published events reach the pipeline only once Dispatch passes them on.
 * current_device is a global, so a test that needs a device sets it before the start.
 */
#include "backend/raw_recovery.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backend/raw_handler_test_support.h"
#include "backend/testing/pipeline_parts.h"

namespace backend {
namespace {

using namespace backend::testing;
using namespace std::chrono_literals;

// What the bus held when the request was answered, and what came after.
struct Observed {
  // A list, so that a second answer to the same request would show up as an extra entry.
  std::vector<std::pair<std::string, Json>> answers;
  std::vector<Published> before_answer, after_answer;
};

Observed StartOnce(RawHandler& handler, const std::shared_ptr<Event::Endpoint>& endpoint) {
  Observed seen;
  auto p = promise::make_promise<Json, Json>();
  // Runs inside the answer itself, so what it takes off the endpoint was published before the
  // request was answered. It holds locals by reference, so the answer has to come before this
  // function returns.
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

// Selects a session whose start fails with `outcome` and asks for a start:
// it is answered once, "failed to start the camera", after the bus has heard
// ("raw", "raw_capture_failed") alone. Gives the session and what the bus
// heard after the answer.
std::pair<std::shared_ptr<FakeSession>, std::vector<Published>> StartFailing(
    RawHandler& handler, const std::shared_ptr<Event::Endpoint>& endpoint, FakeSession::Outcome outcome) {
  auto session = std::make_shared<FakeSession>();
  session->starts = {outcome};
  handler.set_session(session);
  // Throws away what selecting the session put on the bus, which would otherwise count as
  // published before the answer.
  TakePublished(endpoint);
  Observed seen = StartOnce(handler, endpoint);
  EXPECT_EQ(seen.answers, (std::vector<std::pair<std::string, Json>>{Rejected("failed to start the camera")}));
  EXPECT_EQ(seen.before_answer, (std::vector<Published>{{"raw", "raw_capture_failed", nullptr}}));
  return {session, seen.after_answer};
}

TEST_F(RawHandlerTest, FailedStartReopensTheCurrentDeviceAndAnswersOnce) {
  auto device = std::make_shared<FakeDevice>("cam-1", "Camera");
  auto reopened = std::make_shared<FakeSession>();
  device->sessions.push_back(reopened);
  current_device = device;

  auto [session, after_answer] = StartFailing(*handler, endpoint, FakeSession::Outcome::kFail);
  // Comes from raw_selection::set as it takes the reopened session.
  EXPECT_EQ(after_answer, (std::vector<Published>{{"raw", "raw_capture", false}}));
  EXPECT_EQ(device->makes, 1);
  // The new session has to deliver to the same receiver, or its frames would not reach the
  // handler.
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
  // Both cases leave reopen_after_failed_start with a null session: the first never calls
  // MakeSession, the second gets null from it.
  for (const Case& c : {Case{"no current device", false}, Case{"device gives no session", true}}) {
    SCOPED_TRACE(c.name);
    platform::vandrel::testing::reset();
    auto device = std::make_shared<FakeDevice>("cam-1", "Camera");
    device->sessions.push_back(nullptr);
    current_device = c.with_device ? device : nullptr;

    auto [session, after_answer] = StartFailing(*handler, endpoint, FakeSession::Outcome::kFail);
    // The recovery returns before raw_selection::set, so no "raw_capture" event follows.
    EXPECT_TRUE(after_answer.empty());
    EXPECT_EQ(handler->session(), nullptr);
    EXPECT_EQ(Logged("backend"),
              (std::vector<std::string>{"Failed to start the camera. Attempting to recover by resetting the camera.",
                                        "failed to get new session"}));
  }
}

TEST_F(RawHandlerTest, CameraGoneAtStartAsksForAHardReset) {
  auto device = std::make_shared<FakeDevice>("cam-1", "Camera");
  current_device = device;

  // A start that throws, unlike one that merely fails, leads to the hard reset and not to a
  // reopen, so the device is not asked for a session.
  auto [session, after_answer] = StartFailing(*handler, endpoint, FakeSession::Outcome::kThrow);
  EXPECT_EQ(after_answer, (std::vector<Published>{{"sonix", "hard_reset", nullptr}}));
  EXPECT_EQ(handler->session(), session);  // kept
  EXPECT_EQ(device->makes, 0);
  EXPECT_EQ(Logged("backend"),
            (std::vector<std::string>{"Detecting DShow crash. Forcing a hard reset to attempt a recovery."}));
}

TEST_F(RawHandlerTest, CameraLostWhileStreamingIsToldAsStoppedThenAsAFailureAndAsksForAHardReset) {
  handler->delegate()->on_device_lost("VIDIOC_DQBUF: No such device");
  EXPECT_EQ(TakePublished(endpoint), (std::vector<Published>{{"raw", "raw_capture", false},
                                                             {"raw", "raw_capture_failed", nullptr},
                                                             {"sonix", "hard_reset", nullptr}}));
  auto logged = Logged("backend");
  // Guards the index below; the first entry is the error that carries the reason.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1], "Detecting DShow crash. Forcing a hard reset to attempt a recovery.");
}

// The camera is pulled out while it streams: the bus hears that capture
// stopped, the pipeline's watchdogs stop instead of counting the silence as a
// stall, and a new start streams and feeds them again.
TEST_F(HandlerCameraTest, ALostCameraStopsCaptureAndTheWatchdogsAndANewStartStreamsAgain) {
  Open();
  ASSERT_TRUE(Frame());
  ASSERT_TRUE(PipelineParts::raw_camera_watchdog(*handler).started());
  // Both sleepers must be waiting first, so that the later count of 0 means they ended and not
  // that they had yet to begin.
  ASSERT_TRUE(watchdogs->WaitSleepers(2));
  published.clear();

  ASSERT_TRUE(camera->EndStream("VIDIOC_DQBUF: No such device"));
  // Until the events are dispatched, the pipeline has not heard that capture is off.
  Dispatch();
  EXPECT_EQ(published, (std::vector<Published>{{"raw", "raw_capture", false},
                                               {"raw", "raw_capture_failed", nullptr},
                                               {"sonix", "hard_reset", nullptr}}));
  EXPECT_FALSE(PipelineParts::capturing(*handler));
  EXPECT_FALSE(PipelineParts::raw_camera_watchdog(*handler).started());
  ASSERT_TRUE(watchdogs->WaitSleepers(0)) << "the watchdog goes on watching a camera that is gone";
  // Lets 30 seconds of silence pass with no sleeper left; a watchdog still running could report a
  // stall here.
  ASSERT_TRUE(watchdogs->Advance(30s, 0));
  EXPECT_EQ(Stalls(), std::vector<std::string>{});

  // The state the bus was told is the session's: a stop is refused, a start starts.
  EXPECT_EQ(Call(methods(), "raw.capture", false), Rejected("already stopped"));
  published.clear();
  EXPECT_EQ(Call(methods(), "raw.capture", true), Resolved(true));
  Dispatch();
  EXPECT_EQ(published, (std::vector<Published>{{"raw", "raw_capture", true}}));
  // One start from Open and one from the request above.
  EXPECT_EQ(camera->starts(), 2);
  ASSERT_TRUE(Frame());
  EXPECT_TRUE(PipelineParts::raw_camera_watchdog(*handler).started());
  EXPECT_TRUE(watchdogs->WaitSleepers(2));
}

}  // namespace
}  // namespace backend
