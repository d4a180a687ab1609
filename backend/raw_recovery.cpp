#include "backend/raw_recovery.h"

#include <utility>

#include "bus/event.h"
#include "platform/log/logger.h"

namespace backend::internal {

void ask_hard_reset(const std::string& source) {
  log_warn("backend", "Detecting DShow crash. Forcing a hard reset to attempt a recovery.");
  Event::publish(source, "sonix", "hard_reset", nullptr);
}

void reopen_after_failed_start(raw_selection& selection, const std::shared_ptr<capture::Delegate>& receiver) {
  log_warn("backend", "Failed to start the camera. Attempting to recover by resetting the camera.");
  selection.drop();
  std::shared_ptr<capture::Session> reopened = current_device ? current_device->MakeSession(receiver) : nullptr;
  if (!reopened) {
    log_error("backend", "failed to get new session");
    return;
  }
  selection.set(std::move(reopened));
}

void camera_lost(const std::string& source, const std::string& reason) {
  log_error("backend", "the camera stopped streaming: %s", reason.c_str());
  // First the state: the pipeline stops counting the silence as a stall, and
  // "raw.capture" answers from what the session really does.
  Event::publish(source, "raw", "raw_capture", false);
  Event::publish(source, "raw", "raw_capture_failed", nullptr);
  ask_hard_reset(source);
}

}  // namespace backend::internal
