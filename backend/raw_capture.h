// The raw camera's capture requests: "raw.capture" true starts the selected
// session, false stops it, and the bus hears what the session then does.
//
// Threads: the backend loop thread only, the one thread that touches the session.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "bus/rpc.h"
#include "capture/capture.h"

namespace backend::internal {

// How a start requested by "raw.capture" failed, for the recovery that follows.
enum class start_failure {
  kNone,        // no start failed (started, stopped, or refused)
  kFailed,      // the session did not start
  kCameraGone,  // the session's start found the camera gone (std::domain_error)
};

// Answers "raw.capture" on `session` (null when none is selected) and settles
// `promise` once. A stop or a start publishes ("raw", "raw_capture") with the
// new state after the answer; a failed start publishes ("raw",
// "raw_capture_failed") before it is answered "failed to start the camera".
// Events go out under `source`.
start_failure answer_capture(capture::Session* session, const rpc::PromisePtr& promise, const nlohmann::json& params,
                             const std::string& source);

}  // namespace backend::internal
