// The backend's handler of the selected physical ("raw") camera. It wires the
// pieces that each do one job to the bus and to one another:
// - the selection (backend/raw_selection.h): the session it holds on the
//   selected camera, and that session's resolution;
// - the capture requests (backend/raw_capture.h): "raw.capture" starts and
//   stops that session;
// - the recovery (backend/raw_recovery.h) of a start that failed and of a
//   camera lost while streaming;
// - the frame receiver (backend/raw_frames.h), internal::raw_event_delegate,
//   that every session of the raw camera delivers to: it paces the frames
//   into the pipeline's camera node and serves
// - the snapshots (backend/raw_snapshots.h), "snapshot" and ("raw",
//   "snapshot"), at the next admitted frame.
//
// Threads: the methods and event handlers run on the backend loop thread, one
// at a time; only that thread touches the session. The receiver's on_frame and
// on_device_lost run on the session's capture thread; the snapshot queue is
// the only hand-over between the two, so snapshot answers leave from the
// capture thread.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "backend/raw_frames.h"
#include "backend/raw_selection.h"
#include "bus/rpc.h"
#include "bus/subscriber.h"
#include "capture/capture.h"
#include "platform/base/clock.h"

namespace backend {

class Watchdog;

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
  const std::shared_ptr<capture::Session>& session() const { return selection_.session(); }

 protected:
  // Stops this handler's session and closes the frame receiver: once it
  // returns no frame is inside or reaches the pipeline. For teardown.
  void stop_frames();

 private:
  // The bus name this handler publishes under.
  std::string source() const;
  void raw_capture(const rpc::PromisePtr& promise, const nlohmann::json& params);
  void snapshot(const rpc::PromisePtr& promise, const nlohmann::json& params);
  bool on_snapshot(const Event::EventPtr& event);

  internal::raw_selection selection_;
  std::shared_ptr<internal::raw_event_delegate> delegate_;
  bus::Subscriptions subscriptions_;  // last: the handlers end before the rest goes
};

}  // namespace backend
