// The backend's device-facing handler: the microphone, pipeline, raw camera,
// camera-chip and UVC handlers in one object over the backend's one method
// table and event dispatcher. It keeps the cameras of the last scan and the
// session of the selected camera, and serves "raw.scan", "raw.set", the
// permission requests, "uvc.connect", "uvc.disconnect" and the events
// ("backend", "crash_backend") and ("backend", "break_event").
//
// Threads: built on the main thread before the backend loop starts; every
// method and event handler then runs on the backend loop thread, one at a
// time, so the device list, the session and backend::current_device have no
// lock. Destroyed after the backend loop thread has been joined.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/audio_handler.h"
#include "backend/pipeline.h"
#include "backend/raw_handler.h"
#include "backend/sonix_handler.h"
#include "backend/uvc_handler.h"
#include "capture/capture.h"
#include "platform/base/clock.h"

namespace backend {

// Permission kinds: the camera (0) and the microphone (1).
enum PermissionKind : int { kCameraPermission = 0, kMicrophonePermission = 1 };

struct PermissionStatus {
  bool known = false;
  bool granted = false;
};

// The platform's permission status; known and granted here, for both kinds.
PermissionStatus raw_perm_status(int kind);
// Asks the platform; here the callback gets true at once, on the calling thread.
void raw_perm_request(int kind, std::function<void(bool granted)> callback);
// "raw.cam_perm" / "raw.mic_perm": the status when known, else the platform's answer.
void raw_perm(const rpc::PromisePtr& promise, int kind);
// "raw.check_cam_perm" / "raw.check_mic_perm": the status, null when unknown.
void raw_check_perm(const rpc::PromisePtr& promise, int kind);

// Where the handler finds cameras and paces frames; tests replace either.
struct HandlerOptions {
  // capture::ScanDevices when unset.
  std::function<bool(std::vector<std::shared_ptr<capture::Device>>&)> scan;
  // Paces the camera's frames; the real clock when unset.
  std::shared_ptr<platform::base::Clock> clock;
  PipelineOptions pipeline;
};

class Handler : public AudioHandler, public Pipeline, public RawHandler, public SonixHandler, public UVCHandler {
 public:
  // Frames of every session opened later flow: the raw handler's receiver,
  // then the pipeline's camera node. The pipeline's workers are not started.
  explicit Handler(std::shared_ptr<Event::Endpoint> endpoint, HandlerOptions options = {});
  // Stops the pipeline's queued work, shuts the frame receiver (waiting for a
  // frame in flight) and stops the camera before the bases go, so no frame is
  // inside the pipeline while it is torn down and none still decoding is
  // handed through it.
  ~Handler() override;

  const std::vector<std::shared_ptr<capture::Device>>& cameras() const { return devices_; }
  // The selected camera's session; "uvc.connect" attaches its controls.
  const std::shared_ptr<capture::Session>& selected_session() const { return session_; }

 private:
  void raw_scan(const rpc::PromisePtr& promise);
  void raw_set(const rpc::PromisePtr& promise, const nlohmann::json& params);
  void uvc_connect(const rpc::PromisePtr& promise);
  void uvc_disconnect(const rpc::PromisePtr& promise);
  bool on_crash_backend(const Event::EventPtr& event);
  bool on_break_event(const Event::EventPtr& event);

  std::function<bool(std::vector<std::shared_ptr<capture::Device>>&)> scan_;
  std::vector<std::shared_ptr<capture::Device>> devices_;
  std::shared_ptr<capture::Session> session_;
  bus::Subscriptions subscriptions_;  // last: the handlers end before the rest goes
};

}  // namespace backend
