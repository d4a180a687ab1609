// The backend's handler of the selected physical ("raw") camera: starts and
// stops its capture session and recovers a failed start, takes snapshots of
// the raw frames, applies resolution changes and restores the user's
// resolution when the camera changed it.
//
// Every session of the raw camera delivers to one frame receiver,
// internal::raw_event_delegate, which admits at most one frame per 33 ms,
// hands it to the pipeline's camera node and serves the snapshots waiting for
// a frame (at most kMaxWaitingSnapshots), telling the raw-camera watchdog how
// long it works on each. A camera lost while streaming is told on the bus as
// capture stopped.
//
// Threads: the methods and event handlers run on the backend loop thread, one
// at a time; only that thread touches the session. The receiver's on_frame and
// on_device_lost run on the session's capture thread; the request queue is the
// only hand-over between the two, so snapshot answers leave from the capture
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bus/lists.h"
#include "bus/rpc.h"
#include "bus/subscriber.h"
#include "capture/capture.h"
#include "platform/base/clock.h"

namespace image {
class Image;
}

namespace backend {

class Watchdog;

// The device of the selected camera, process-wide; set by camera selection and
// read by the recovery of a failed start. Backend loop thread only.
extern std::shared_ptr<capture::Device> current_device;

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

// Writes `image` to the text member "save_location" of `params` (by its
// lower-case extension: PNG, BMP or JPEG) and settles `promise` once: true, or
// "failed" (also when the encoder throws). The file is written beside the
// target under a temporary name and renamed over it; a target that exists and
// is not a regular file (a link, a folder) is refused.
void save_snapshot(const std::shared_ptr<image::Image>& image, const rpc::PromisePtr& promise,
                   const nlohmann::json& params);

// How many snapshots may wait for a frame at once. Each is written on the
// capture thread at the next admitted frame, so a flood of requests would
// hold the camera for as long as the pictures take to encode.
inline constexpr int32_t kMaxWaitingSnapshots = 8;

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

  // Queues a request for the next admitted frame. Refused at once with
  // "failed" when kMaxWaitingSnapshots already wait or the receiver is closed.
  // The backend loop thread only.
  void queue(rpc::Request request);

  // From here on frames are dropped at the door; returns once no on_frame is
  // running any more, so nothing downstream is reached after it. The requests
  // still waiting are answered "failed": no frame will serve them.
  void close();

  rate_limiter pacer;
  // Snapshot requests waiting for the next admitted frame; pushed by queue(),
  // popped by on_frame, and after the last frame by close() and the destructor.
  lists::sync<lists::queue_sc<rpc::Request>, rpc::Request> requests;
  // The pipeline's camera node; set before any session delivers frames.
  std::weak_ptr<capture::Delegate> frame_delegate;
  // Told when this thread begins and ends its work on an admitted frame (the
  // camera node, the nodes that run on it, the requests served); set before
  // any session delivers frames, and used by no frame after close().
  Watchdog* frame_watch = nullptr;

 private:
  void serve(const std::shared_ptr<image::Image>& image);
  // Answers every waiting request "failed".
  void refuse_waiting();

  const std::string source_;
  std::atomic<bool> closed_{false};
  std::atomic<int32_t> in_frame_{0};
};

}  // namespace internal

class RawHandler : public virtual rpc::LookupHandler, public virtual Event::Subscriber {
 public:
  // `endpoint` builds the shared subscriber when this is the most-derived
  // object; `clock` paces the frames (the real clock when null).
  explicit RawHandler(std::shared_ptr<Event::Endpoint> endpoint,
                      std::shared_ptr<platform::base::Clock> clock = nullptr);
  ~RawHandler() override;

  // Takes the session (possibly empty) and publishes ("raw", "raw_capture") false.
  void set_session(std::shared_ptr<capture::Session> session);
  // The receiver that frames are passed on to; held weakly. Before any session.
  void set_frame_delegate(const std::shared_ptr<capture::Delegate>& next);
  // The watchdog of the frames the camera node receives: it hears how long
  // the frame thread works on each one (Watchdog::work_begun, work_done), in
  // which no frame can come, so a pipeline that holds the thread up is not
  // taken for a camera that went silent. Before any session; it must outlive
  // the frames (stop_frames ends them).
  void set_frame_watch(Watchdog* watchdog);
  // The frame receiver every session of the raw camera must deliver to.
  const std::shared_ptr<internal::raw_event_delegate>& delegate() const { return delegate_; }
  const std::shared_ptr<capture::Session>& session() const { return session_; }

 protected:
  // Stops this handler's session and closes the frame receiver: once it
  // returns no frame is inside or reaches the pipeline. For teardown.
  void stop_frames();

 private:
  void raw_capture(const rpc::PromisePtr& promise, const nlohmann::json& params);
  void snapshot(const rpc::PromisePtr& promise, const nlohmann::json& params);
  bool on_snapshot(const Event::EventPtr& event);
  bool on_resolution(const Event::EventPtr& event);
  bool on_resolution_stat(const Event::EventPtr& event);

  std::shared_ptr<capture::Session> session_;
  std::shared_ptr<internal::raw_event_delegate> delegate_;
  bus::Subscriptions subscriptions_;  // last: the handlers end before the rest goes
};

}  // namespace backend
