// The selected raw camera: its device, process-wide, and the capture session
// the raw handler holds on it, with the resolution that session runs at.
//
// Threads: the backend loop thread only, so nothing here has a lock.
#pragma once

#include <memory>
#include <string>

#include "bus/event.h"
#include "capture/capture.h"

namespace backend {

// The device of the selected camera; set by camera selection and read by the
// recovery of a failed start.
extern std::shared_ptr<capture::Device> current_device;

namespace internal {

class raw_selection {
 public:
  // `source` is the bus name the changes are told under.
  explicit raw_selection(std::string source) : source_(std::move(source)) {}

  // Takes the session (possibly empty) and publishes ("raw", "raw_capture") false.
  void set(std::shared_ptr<capture::Session> session);
  // Lets go of this reference to the session and tells nobody: whoever else
  // holds the session keeps it.
  void drop() { session_.reset(); }
  const std::shared_ptr<capture::Session>& session() const { return session_; }

  // ("raw", "resolution") [width, height]: sets the session to that size,
  // handled whether or not the camera takes it. An event of this endpoint's
  // own is handled and changes nothing; anything but a pair, or no session,
  // is not handled.
  bool on_resolution(const Event::EventPtr& event);
  // ("raw", "resolution_stat") [width, height], the size the user chose: when
  // the camera still runs at it, publishes ("raw", "resolution_real") and
  // answers not handled, which ends the event's dispatch; when the camera
  // changed it, publishes ("ui", "resolution_changed_externally") with the
  // camera's size and restores the chosen one.
  bool on_resolution_stat(const Event::EventPtr& event);

 private:
  const std::string source_;
  std::shared_ptr<capture::Session> session_;
};

}  // namespace internal
}  // namespace backend
