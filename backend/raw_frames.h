// The raw camera's frame receiver: every capture session of the raw camera
// delivers to one internal::raw_event_delegate, which admits at most one frame
// per 33 ms, hands it to the pipeline's camera node and serves the snapshots
// waiting for a frame, telling the raw-camera watchdog how long it works on
// each. A camera lost while streaming goes to the recovery.
//
// Threads: on_frame and on_device_lost run on the session's capture thread;
// the rest is set up before any session delivers, or runs at teardown.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "backend/raw_snapshots.h"
#include "capture/capture.h"
#include "platform/base/clock.h"

namespace image {
class Image;
}

namespace backend {

class Watchdog;

namespace internal {

// Admits one frame per interval on `clock`, keeping the cadence: a frame that
// comes late passes and the schedule goes on from where it was, so late
// frames pass back to back until it has caught up; one more than a second
// late restarts the schedule from now. One thread at a time.
class rate_limiter {
 public:
  explicit rate_limiter(int64_t rate, std::shared_ptr<platform::base::Clock> clock = nullptr);
  // True when the frame is to be skipped.
  bool throttle();

  const int64_t interval_ms;
  int64_t next_ns = 0;  // on the clock; no frame passes before it

 private:
  std::shared_ptr<platform::base::Clock> clock_;
};

class raw_event_delegate : public capture::Delegate {
 public:
  // `source` is the bus name this receiver publishes under.
  raw_event_delegate(std::string source, std::shared_ptr<platform::base::Clock> clock = nullptr);
  ~raw_event_delegate() override;

  void on_frame(std::shared_ptr<image::Image> image) override;
  // The camera failed while streaming: the session no longer runs, which the
  // bus hears as ("raw", "raw_capture") false, so the pipeline stops its
  // watchdogs and a later start is a start; then it is answered as a start
  // that found the camera gone (a hard reset of the camera is asked for).
  void on_device_lost(const std::string& reason) override;

  // From here on frames are dropped at the door and snapshots refused;
  // returns once no on_frame is running any more, so nothing downstream is
  // reached after it. The requests still waiting are answered "failed": no
  // frame will serve them.
  void close();

  rate_limiter pacer;
  // Snapshot requests, served at each admitted frame once it has been handed on.
  snapshot_queue snapshots;
  // The pipeline's camera node; set before any session delivers frames.
  std::weak_ptr<capture::Delegate> frame_delegate;
  // Told when this thread begins and ends its work on an admitted frame (the
  // camera node, the nodes that run on it, the requests served); set before
  // any session delivers frames, and used by no frame after close().
  Watchdog* frame_watch = nullptr;

 private:
  const std::string source_;
  std::atomic<bool> closed_{false};
  std::atomic<int32_t> in_frame_{0};
};

}  // namespace internal
}  // namespace backend
