/*
 * Checks a capture request against the session's running state, then stops or starts the session
 * and reports the outcome through the promise, the bus and the return value. Refused requests
 * publish nothing and return kNone.
 */
#include "backend/raw_capture.h"

#include <stdexcept>

#include "bus/event.h"

namespace backend::internal {

using Json = nlohmann::json;

start_failure answer_capture(capture::Session* session, const rpc::PromisePtr& promise, const Json& params,
                             const std::string& source) {
  const auto refuse = [&](const char* error) {
    promise->reject(Json(error));
    return start_failure::kNone;
  };
  if (!params.is_boolean()) return refuse("wrong input");
  if (!session) return refuse("session is null");
  const bool want = params.get<bool>();
  const bool running = session->IsRunning();
  if (want && running) return refuse("already started");
  // Past this check the wanted and the running state differ, so want alone selects the branch:
  // false stops a running session, true starts an idle one.
  if (!want && !running) return refuse("already stopped");

  if (!want) {
    if (!session->Stop()) return refuse("failed to stop the camera");
    promise->resolve(true);
    Event::publish(source, "raw", "raw_capture", false);
    return start_failure::kNone;
  }

  bool started = false;
  bool camera_gone = false;
  try {
    started = session->Start();
  } catch (const std::domain_error&) {
    // Noted apart from a plain false, so that the same rejection can still return kCameraGone.
    camera_gone = true;
  }
  if (started) {
    promise->resolve(true);
    Event::publish(source, "raw", "raw_capture", true);
    return start_failure::kNone;
  }
  Event::publish(source, "raw", "raw_capture_failed", nullptr);
  promise->reject(Json("failed to start the camera"));
  return camera_gone ? start_failure::kCameraGone : start_failure::kFailed;
}

}  // namespace backend::internal
